// menu.cpp
//    Menu: its entries, the hot-letter lookup and the end of a run the menus
//    share.
#include "winapp/winobj/menu.h"

#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"

namespace kv {

Menu::Menu(int32 row, int32 col) : WinObj(row, col) {}

Menu::~Menu() = default;

void Menu::unDisplay()
{
    WinObj::unDisplay();
    // marked_ is left alone, so a start entry set by setCurrent survives taking the menu down.
    current_ = -1;
}

void Menu::addItem(const MenuItem &item)
{
    // Once the menu holds 20 entries, further entries are dropped silently.
    if (nItems_ >= MAX_ITEMS)
        return;
    // The copy keeps the sub-menu pointer, but the menu owns only the entry itself.
    items_[nItems_++] = std::make_unique<MenuItem>(item);
}

void Menu::newCurrItem(int32) {}

Menu &Menu::operator<<(const MenuItem &item)
{
    addItem(item);
    return *this;
}

Menu &Menu::operator<<(const String &text)
{
    // This overload takes char hk, so the entry is a code entry whose code is -1.
    addItem(MenuItem(text, '~', 0));
    return *this;
}

void Menu::setSecText(const String &text, int32 code)
{
    // Every matching entry is changed, not only the first; code -1 also reaches non-code entries.
    for (int32 i = 0; i < nItems_; ++i)
        if (items_[i]->retCod() == code)
            items_[i]->setSecText(text);
}

int32 Menu::findHot(unsigned char key) const
{
    const char want = toUpperCase(static_cast<char>(key));
    for (int32 i = 0; i < nItems_; ++i) {
        const char hot = items_[i]->hotLetter();
        // An entry without a hot letter reports NUL and never matches a key.
        if (hot != '\0' && toUpperCase(hot) == want)
            return i;
    }
    return -1;
}

int32 Menu::endRun(bool wasHidden, const std::function<void()> &redraw)
{
    wi->cursor(true);
    if (wasHidden) {
        // unDisplay also clears current_.
        unDisplay();
    } else {
        if (keepCurrent_)
            marked_ = current_;
        current_ = -1;
        redraw();
    }
    // END makes the run's result -1 whatever was chosen.
    return lastKey_ == WK_END ? -1 : 0;
}

}  // namespace kv
