// extstringmenu.cpp
//    ExtStringMenu: the one-line rows and the information panel.
#include "winapp/winobj/extstringmenu.h"

#include <algorithm>

#include "kfound/basic/report.h"
#include "winapp/window/window.h"
#include "winapp/winobj/infopanel.h"

namespace kv {

ExtStringMenu::ExtStringMenu(const String &title, const String *list, int32 count, int32 infoHeight,
                             int32 row, int32 col, int32 maxWidth)
    : StringMenu(title, list, count, row, col, maxWidth)
{
    // The menu is cut to at most five rows. The panel's row is infoHeight + 2 above the menu's,
    // room for its lines and its frame: a menu at row 10 with infoHeight 4 puts the panel at row
    // 4.
    newSMenu(nullptr, std::min(rows_, 5), cols_);
    allowMovedKeys();
    info_ = std::make_unique<InfoPanel>(String(), infoHeight, cols_, row - infoHeight - 2, col);
}

// The panel is taken off the screen before info_ deletes it.
ExtStringMenu::~ExtStringMenu() { ExtStringMenu::unDisplay(); }

bool ExtStringMenu::display(int32 row, int32 col)
{
    if (!StringMenu::display(row, col))
        return false;
    // The panel is shown only when it is switched on and not already on screen.
    if (showInfo_ && info_->window()->hidden())
        info_->display(-1, -1);
    return true;
}

void ExtStringMenu::unDisplay()
{
    if (info_)
        info_->unDisplay();
    StringMenu::unDisplay();
}

void ExtStringMenu::newCurrItem(int32 n)
{
    KV_ASSERT(info_ != nullptr);
    if (showInfo_) {
        if (info_->window()->hidden())
            info_->display(-1, -1);
    } else {
        info_->unDisplay();
    }
    // -1 (no current entry) shows the first entry; an index past the list shows the null text.
    if (n < 0)
        n = 0;
    const String whole = n < count_ ? list_[n] : String();
    info_->show(String(whole, std::max(cols_ - 2, 0)));
}

void ExtStringMenu::fpRead(int32 n, String &text, String &secText, int32 &attr)
{
    StringMenu::fpRead(n, text, secText, attr);
    if (isEnd(text, secText))
        return;
    // White space is collapsed before the cut so that more of a multi-line string fits on the row;
    // the end entry is left as StringMenu gave it.
    text.prune();
    const int32 room = std::max(cols_ - 2, 0);
    if (text.length() > room)
        text = String(text, room);
}

void ExtStringMenu::dispinfo()
{
    showInfo_ = !showInfo_;
    if (!showInfo_) {
        info_->unDisplay();
        return;
    }
    if (wi->hidden())
        return;  // shown with the menu
    info_->display(-1, -1);
    // The current entry is top_ plus the cursor's row, a row of -1 counting as the first.
    newCurrItem(top_ + std::max(current_, 0));
}

}  // namespace kv
