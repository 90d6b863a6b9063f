// pulldownmenu.cpp
//    PullDownMenu: drawing the bar and walking along it.
#include "winapp/winobj/pulldownmenu.h"

#include <algorithm>

#include "kfound/basic/report.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/poppablemenu.h"

namespace kv {

PullDownMenu::PullDownMenu(int32 row, int32 col, int32 height, int32 width) : Menu(row, col)
{
    height_ = std::min(height, MAX_ITEMS);
    width_ = width > 0 ? width : -1;
    border_ = 0;
    nattr_ = WA_HIGHLIGHT;
    oAttr_ = 0;
}

PullDownMenu::~PullDownMenu() { Menu::unDisplay(); }

void PullDownMenu::addItem(const MenuItem &item)
{
    // Entries past MAX_ITEMS are dropped without notice.
    if (nItems_ >= MAX_ITEMS)
        return;
    Menu::addItem(item);
    // The entry just stored is the last one; its sub-menu is told it is a pull-down, so that the
    // sideways keys end it and the bar can move on.
    const MenuItem &added = *items_[nItems_ - 1];
    if (added.isMenu()) {
        KV_ASSERT(added.subMenu());
        added.subMenu()->setPullDown(true);
    }
}

// Entries follow each other, each after a blank, the last at the right end
// when right is set.  Wrap is off: a bar too narrow for its entries cuts
// them instead of scrolling itself.
void PullDownMenu::fillWindow()
{
    Window &w = *wi;
    w.wrap(false);
    w.erase();
    int32 col = 0;
    for (int32 i = 0; i < nItems_; ++i) {
        const MenuItem &it = *items_[i];
        const String &text = it.getText();
        const int32 len = shownLength(text);
        w << ' ';
        ++col;
        // The last entry is padded so that its text ends one column short of the bar's width:
        // width 40 and length 4 put it in columns 35 to 38.
        if (i == nItems_ - 1 && right_)
            for (; col < width_ - len - 1; ++col)
                w << ' ';
        const int32 attr = i == current_ ? oAttr_ : nattr_;
        if (i == current_) {
            w.setAttr(oAttr_);
            // Recorded for the cursor at the end and for pointRootCursor.
            startCol_ = col;
        }
        const int32 hot = it.getNHKey();
        if (hot >= 0) {
            w << String(text(0, hot));
            w.setAttr(hkAttr_) << text[hot];
            w.setAttr(attr) << String(text(hot + 1));
        } else {
            w << text;
        }
        col += len;
        if (i == current_)
            w.setAttr(nattr_);
    }
    w(0, startCol_);
    Window::flush();
}

bool PullDownMenu::display(int32 row, int32 col)
{
    if (!wi->hidden()) {
        front();
        fillWindow();
        return true;
    }
    if (nItems_ == 0 && !dspAlways_)
        return false;
    WinObj::display(row, col);
    fillWindow();
    Window::refresh();
    return true;
}

void PullDownMenu::pointRootCursor()
{
    const int32 row = wi->orgRow(), col = wi->orgCol();
    // The cursor is moved only when the bar has a place on the screen.
    if (row >= 0 && col >= 0)
        (*Window::rootWindow())(row, col + startCol_);
}

bool PullDownMenu::openCurrent()
{
    if (nItems_ == 0) {
        wi->beep();
        return false;
    }
    int32 step = 1;     // the way along the bar
    int32 skipped = 0;  // pull-downs in a row that showed nothing
    for (;;) {
        MenuItem &it = *items_[current_];
        if (it.isMenu())
            pointRootCursor();
        currOpt_ = it.execute();
        // The key that left the sub-menu decides whether and which way the bar moves on.
        if (it.isMenu())
            lastKey_ = it.lastKey();
        if (currOpt_ != -1)
            return true;
        // A function entry that returned -1 leaves the bar running.
        if (!it.isMenu())
            return false;
        if (lastKey_ == WK_END)
            return true;
        if (it.subMenu()->showedNothing()) {
            // An empty pull-down: on to the next entry the same way, but
            // never round the whole bar.
            if (++skipped >= nItems_)
                return false;
        } else {
            skipped = 0;
            // CURS_RIGHT steps right; any other sideways key (CURS_LEFT, TAB, CTRLX) steps left,
            // and an empty pull-down keeps the last direction.
            step = lastKey_ == WK_CURS_RIGHT ? 1 : -1;
        }
        // Adding nItems_ keeps the index positive when step is -1.
        current_ = (current_ + step + nItems_) % nItems_;
        fillWindow();
    }
}

int32 PullDownMenu::execute(unsigned char key)
{
    if (!active_)
        return -1;
    currOpt_ = -1;
    // A marked entry out of range falls back to the first.
    current_ = marked_ >= 0 && marked_ < nItems_ ? marked_ : 0;
    const bool wasHidden = wi->hidden();
    if (!display(-1, -1)) {
        current_ = -1;
        return -1;
    }
    wi->cursor(false);
    // A key passed in is handled first, without reading one.
    bool passed = key != 0;
    if (!passed)
        key = wi->getKey();
    for (;;) {
        if (key == 0)
            key = WK_END;  // the window cannot take keys any more: give up
        lastKey_ = key;
        bool done = false;
        switch (key) {
        case WK_END: done = true; break;
        case WK_CURS_LEFT:
        case WK_CURS_RIGHT:
            if (nItems_ > 0) {
                // Adding nItems_ - 1 steps one to the left modulo the count, so the first entry
                // wraps to the last.
                current_ = (current_ + (key == WK_CURS_LEFT ? nItems_ - 1 : 1)) % nItems_;
                fillWindow();
            }
            break;
        case WK_ENTER:
        case WK_CURS_DOWN:
        case WK_HELP: done = openCurrent(); break;
        default: {
            const int32 i = findHot(key);
            if (i < 0) {
                wi->beep();
                break;
            }
            current_ = i;
            fillWindow();
            // A hot letter passed in only makes an entry whose isCod() is true current, without
            // opening it; a typed hot letter always opens.
            if (!(passed && items_[i]->isCod()))
                done = openCurrent();
            break;
        }
        }
        if (done)
            break;
        key = wi->getKey();
        // Only the first key counts as passed in.
        passed = false;
    }
    return endRun(wasHidden, [this] { fillWindow(); });
}

}  // namespace kv
