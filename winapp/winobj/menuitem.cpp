// menuitem.cpp
//    MenuItem: construction, the hot letter and what choosing an entry does.
#include "winapp/winobj/menuitem.h"

#include "kfound/basic/report.h"
#include "winapp/winobj/poppablemenu.h"

namespace kv {

// A text that shows nothing (null, high value or empty) forces a separator of any kind, and its
// text becomes null with no hot letter.
MenuItem::MenuItem(const String &text, Kind kind, char hk, int32 attr)
    : text_(text), dspAttr_(attr), kind_(shownLength(text) == 0 ? LINE : kind)
{
    if (kind_ == LINE)
        text_ = String();
    else if (hk != '\0')
        setHotKey(hk);
}

MenuItem::MenuItem(const String &text, char hk, int32 attr) : MenuItem(text, CODE, hk, attr) {}

MenuItem::MenuItem(const String &text, int32 code, char hk, int32 attr)
    : MenuItem(text, CODE, hk, attr)
{
    // code_ is set after the delegated constructor, which leaves it at -1.
    code_ = code;
}

MenuItem::MenuItem(const String &text, PoppableMenu &menu, char hk, int32 attr)
    : MenuItem(text, SUB_MENU, hk, attr)
{
    menu_ = &menu;
}

MenuItem::MenuItem(const String &text, Function fn, char hk, int32 attr)
    : MenuItem(text, FUNCTION, hk, attr)
{
    fn_ = fn;
}

// Members take their defaults first, and operator= then overwrites every one.
MenuItem::MenuItem(const MenuItem &other) { *this = other; }

MenuItem &MenuItem::operator=(const MenuItem &other)
{
    KV_ASSERT(other.kind_ >= SUB_MENU && other.kind_ <= LINE);
    text_ = other.text_;
    secText_ = other.secText_;
    dspAttr_ = other.dspAttr_;
    hotIndex_ = other.hotIndex_;
    lastKey_ = other.lastKey_;
    kind_ = other.kind_;
    code_ = other.code_;
    menu_ = other.menu_;
    fn_ = other.fn_;
    return *this;
}

void MenuItem::setHotKey(char c)
{
    if (shownLength(text_) == 0) {
        hotIndex_ = -1;
        return;
    }
    // Example: "~Save" with '~' gives at 0; the marker is deleted, leaving "Save" with hot index
    // 0, 'S'.
    const int32 at = text_.index(c);
    if (at < 0) {
        hotIndex_ = 0;
        return;
    }
    text_.delChar(at);
    // For "Sav~", at is 3 and the length after deletion is 3, so the first character becomes the
    // hot letter.
    hotIndex_ = at < shownLength(text_) ? at : 0;
    // A text that was only the marker is empty now and has no hot letter.
    if (shownLength(text_) == 0)
        hotIndex_ = -1;
}

int32 MenuItem::execute()
{
    switch (kind_) {
    case SUB_MENU:
        // The sub-menu runs with key 0, and its ending key is kept so the caller can see END or
        // another key.
        menu_->execute(0);
        lastKey_ = menu_->lastKey();
        return menu_->currOpt();
    case CODE: return code_;
    // A function entry without a function gives -1, like a separator.
    case FUNCTION: return fn_ != nullptr ? fn_() : -1;
    case LINE: break;
    }
    return -1;
}

}  // namespace kv
