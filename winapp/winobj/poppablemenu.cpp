// poppablemenu.cpp
//    PoppableMenu: sizing, drawing, moving the highlight and the key loop.
#include "winapp/winobj/poppablemenu.h"

#include <algorithm>

#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/menuchars.h"

namespace kv {

// The title becomes the window's label; Menu sets up the entries, and showHot_ is read only when
// fillWindow draws a hot letter.
PoppableMenu::PoppableMenu(const String &title, int32 row, int32 col, bool showHot)
    : Menu(row, col), showHot_(showHot)
{
    label_ = title;
}

PoppableMenu::PoppableMenu(int32 row, int32 col, bool showHot) : Menu(row, col), showHot_(showHot)
{}

PoppableMenu::~PoppableMenu() { Menu::unDisplay(); }

void PoppableMenu::calcDim(int32 &height, int32 &width)
{
    // One line per entry, separators included, so the window is exactly as tall as the list.
    height = nItems_;
    int32 widest = 0;
    bool subMenus = false;
    for (int32 i = 0; i < nItems_; ++i) {
        widest = std::max(widest,
                          shownLength(items_[i]->getText()) + shownLength(items_[i]->getSecText()));
        subMenus = subMenus || items_[i]->isMenu();
    }
    // The text and the secondary text share a line, so the widest pair counts; 2 more columns hold
    // the blanks at both ends, and 4 when any entry opens a sub-menu, leaving room for its arrow;
    // e.g. "Open" with "F3" gives 6, so the width is 8, or 10 with a sub-menu entry.
    width = widest + (subMenus ? 4 : 2);
}

bool PoppableMenu::display(int32 row, int32 col)
{
    if (!wi->hidden()) {
        front();
        fillWindow(false);
        return true;
    }
    if (nItems_ == 0 && !dspAlways_)
        return false;
    calcDim(height_, width_);
    WinObj::display(row, col);
    fillWindow(false);
    Window::refresh();
    return true;
}

// Each entry takes one line of exactly the window's width w: a blank, the
// text, the arrow of a sub-menu entry (or a blank), the secondary text
// right-aligned, a blank.  The text is cut where it would push the rest
// past the line; the last line leaves its last column alone, since writing
// there would scroll the window.
void PoppableMenu::fillWindow(bool keepMark)
{
    Window &w = *wi;
    const int32 wd = width_;
    w.erase();
    for (int32 i = 0; i < nItems_; ++i) {
        const MenuItem &it = *items_[i];
        const bool last = i == nItems_ - 1;
        if (it.isLine()) {
            // A separator on the last line is drawn with wrap off, so that its run of horizontal
            // characters cannot scroll the window.
            if (last)
                w.wrap(false);
            // The tees go one column outside each side of the entry area, joining the separator to
            // the sides of the frame.
            w(i, -1) << MC_LEFT_TEE;
            w(i, wd) << MC_RIGHT_TEE;
            w(i, 0);
            for (int32 k = 0; k < wd; ++k)
                w << MC_HORIZ;
            if (last)
                w.wrap(true);
            continue;
        }
        // A current entry takes the highlight attribute even when it is also the marked one;
        // otherwise the mark's attribute wins over the entry's own.
        const bool asMark = keepMark && i == marked_;
        const int32 attr = i == current_ ? oAttr_ : asMark ? hkAttr_ : it.getDspAttr();
        String sec = it.getSecText();
        int32 c = shownLength(sec);
        // The secondary text is cut to wd-2 columns (none when wd < 2), so end is never negative.
        if (c > wd - 2) {
            c = std::max(wd - 2, 0);
            sec = String(sec, c);
        }
        const int32 end = wd - c - 2;
        const String &text = it.getText();
        // Worked example: wd 10 and secondary "F3" give end 6; a plain entry may show 6 columns of
        // text, a sub-menu entry 5, keeping column 6 for its arrow.
        const int32 lim = std::max(0, std::min(shownLength(text), it.isMenu() ? end - 1 : end));
        w(i, 0).setAttr(attr) << ' ';
        // The hot letter is marked only when hot letters are shown, the entry is not drawn as the
        // mark, and the letter falls within the part of the text that is shown.
        const int32 hot = showHot_ && !asMark ? it.getNHKey() : -1;
        if (hot >= 0 && hot < lim) {
            w << String(text(0, hot));
            w.setAttr(hkAttr_) << text[hot];
            w.setAttr(attr) << String(text(hot + 1, lim - hot - 1));
        } else {
            w << String(text(0, lim));
        }
        // col follows the cursor: column 0 holds the blank, the text takes columns 1 to lim.
        int32 col = 1 + lim;
        for (; col < end; ++col)
            w << ' ';
        if (it.isMenu())
            w << MC_RARROW;
        else if (col == end)
            w << ' ';
        w << sec;
        w.setAttr(it.getDspAttr());
        if (!last)
            w << ' ';
    }
    // The cursor rests on the current entry's text, or on the first line when no entry is current.
    w(std::max(current_, 0), 1);
    w.setAttr(0);
    Window::flush();
}

bool PoppableMenu::incCurrItem(int32 n)
{
    if (nItems_ == 0)
        return true;
    // The double modulo keeps the index in range for negative sums: 5 entries, current 1, n = 3
    // gives (-2 % 5 + 5) % 5 = 3.
    current_ = ((current_ + n) % nItems_ + nItems_) % nItems_;
    // At most nItems_ steps, so a menu made only of separators cannot loop forever.
    for (int32 k = 0; k < nItems_ && items_[current_]->isLine(); ++k)
        current_ = (current_ + 1) % nItems_;
    newCurrItem(current_);
    return true;
}

bool PoppableMenu::decCurrItem(int32 n)
{
    if (nItems_ == 0)
        return true;
    current_ = ((current_ - n) % nItems_ + nItems_) % nItems_;
    for (int32 k = 0; k < nItems_ && items_[current_]->isLine(); ++k)
        current_ = (current_ - 1 + nItems_) % nItems_;
    newCurrItem(current_);
    return true;
}

// The plain menu has no incremental search: META chooses nothing.
bool PoppableMenu::incFind() { return false; }

void PoppableMenu::settleCurrent()
{
    if (nItems_ == 0)
        return;
    // Past the entries: the last one; on a separator: the next entry (the
    // one before when coming from past the end).
    const bool past = current_ >= nItems_;
    if (current_ < 0 || past)
        current_ = past ? nItems_ - 1 : 0;
    if (!items_[current_]->isLine())
        return;
    // A step of nItems_ - 1 is one step back modulo nItems_: with 5 entries and a separator at 4,
    // the search tries 3, then 2.
    const int32 step = past ? nItems_ - 1 : 1;
    for (int32 k = 1; k < nItems_; ++k) {
        const int32 i = (current_ + k * step) % nItems_;
        if (!items_[i]->isLine()) {
            current_ = i;
            // The window is redrawn only when the highlight actually moved.
            fillWindow(false);
            return;
        }
    }
}

int32 PoppableMenu::nothingShown()
{
    showedNothing_ = true;
    currOpt_ = -1;
    lastKey_ = WK_CURS_RIGHT;
    return -1;
}

int32 PoppableMenu::execute(unsigned char)
{
    showedNothing_ = false;
    if (!active_)
        return nothingShown();
    const bool wasHidden = wi->hidden();
    // A run starts on the marked entry, else on the first; settleCurrent then moves it off a
    // separator or back inside the list.
    current_ = marked_ == -1 ? 0 : marked_;
    if (wasHidden) {
        if (!display(-1, -1)) {
            current_ = -1;
            return nothingShown();
        }
    } else {
        // An already shown menu is redrawn, keeping the mark only when the highlight is meant to
        // stay.
        fillWindow(leaveHilit_);
    }
    settleCurrent();
    if (marked_ == -1)
        newCurrItem(current_);
    currOpt_ = -1;
    wi->cursor(false);
    for (bool done = false; !done;) {
        unsigned char key = wi->getKey();
        if (key == 0)
            key = WK_END;  // the window cannot take keys any more: give up
        lastKey_ = key;
        bool choose = false;
        switch (key) {
        case WK_END: done = true; break;
        case WK_CURS_UP:
        case WK_PAGE_UP:
            if (!decCurrItem(key == WK_CURS_UP ? 1 : height_))
                wi->beep();
            fillWindow(false);
            break;
        case WK_CURS_DOWN:
        case WK_PAGE_DOWN:
            incCurrItem(key == WK_CURS_DOWN ? 1 : height_);  // at the end: stays
            fillWindow(false);
            break;
        case WK_CURS_LEFT:
        case WK_CURS_RIGHT:
        case WK_TAB:
        case WK_CTRLX:
            // The menu ends without a choice (currOpt_ stays -1), and lastKey_ tells the caller
            // which way it was left.
            if (movedKeys_ || pullDown_)
                done = true;
            else
                wi->beep();
            break;
        case WK_META: choose = incFind(); break;
        case ' ':
        case WK_ENTER:
        // HELP chooses the current entry, just as space and ENTER do.
        case WK_HELP: choose = true; break;
        default: {
            // A hot letter moves the highlight to its entry and chooses it at once.
            const int32 i = findHot(key);
            if (i < 0) {
                wi->beep();
                break;
            }
            current_ = i;
            fillWindow(false);
            choose = true;
            break;
        }
        }
        if (!choose)
            continue;
        if (nItems_ == 0) {
            // Nothing to choose: move on as the cursor key right does.
            currOpt_ = -1;
            lastKey_ = WK_CURS_RIGHT;
            done = true;
        } else {
            currOpt_ = items_[current_]->execute();
            // -1 from the entry keeps the loop going; any other value ends the run with that value
            // as currOpt_.
            done = currOpt_ != -1;
        }
    }
    return endRun(wasHidden, [this] { fillWindow(leaveHilit_); });
}

}  // namespace kv
