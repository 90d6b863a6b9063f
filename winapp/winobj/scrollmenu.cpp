// scrollmenu.cpp
//    ScrollMenu: reading the rows, scrolling, the frame marks and the
//    incremental search.
//
// Invariants: items_[0, nItems_) are the rows, row i showing list entry
// top_ + i; nItems_ <= rows_, and nItems_ < rows_ only where the list ends
// (or before the rows are read); current_ is a row index.
#include "winapp/winobj/scrollmenu.h"

#include <algorithm>

#include "kfound/basic/kvctype.h"
#include "kfound/basic/report.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/menuchars.h"

namespace kv {

namespace {

bool isSeparator(const String &text) { return shownLength(text) == 0; }

}  // namespace

ScrollMenu::ScrollMenu(const String &title, ListFn fn, int32 height, int32 width, int32 row,
                       int32 col, bool showHot)
    : PoppableMenu(title, row, col, showHot)
{
    newSMenu(fn, height, width);
}

ScrollMenu::ScrollMenu(ListFn fn, int32 height, int32 width, int32 row, int32 col, bool showHot)
    : PoppableMenu(row, col, showHot)
{
    newSMenu(fn, height, width);
}

ScrollMenu::~ScrollMenu() { ScrollMenu::unDisplay(); }

void ScrollMenu::newSMenu(ListFn fn, int32 height, int32 width)
{
    listFn_ = fn;
    top_ = 0;
    rows_ = std::min(height, MAX_ITEMS);
    cols_ = width;
    height_ = rows_;
    width_ = cols_;
}

void ScrollMenu::calcDim(int32 &height, int32 &width)
{
    height = rows_;
    width = cols_;
}

void ScrollMenu::fpRead(int32 n, String &text, String &secText, int32 &attr)
{
    secText = String::high();
    attr = 0;
    text = listFn_ != nullptr && n >= 0 ? listFn_(n) : String::high();
}

void ScrollMenu::textOpt(int32 n, String &text, String &secText)
{
    int32 attr;
    fpRead(n, text, secText, attr);
}

std::unique_ptr<MenuItem> ScrollMenu::rowEntry(int32 n)
{
    String text, sec;
    int32 attr = 0;
    if (n < 0)
        return nullptr;
    fpRead(n, text, sec, attr);
    if (isEnd(text, sec))
        return nullptr;
    auto e = std::make_unique<MenuItem>(text, n, '\0', attr);
    e->setSecText(sec);
    if (showHot_)
        e->setHotIndex(0);
    return e;
}

void ScrollMenu::fillItems()
{
    const int32 c = current_;
    top_ = c >= rows_ - 1 ? c - rows_ + 1 : 0;
    current_ = c - top_;
    int32 i = 0;
    for (; i < rows_; ++i) {
        std::unique_ptr<MenuItem> e = rowEntry(top_ + i);
        if (!e)
            break;
        items_[i] = std::move(e);
    }
    for (int32 k = i; k < nItems_; ++k)
        items_[k].reset();
    nItems_ = i;
    // A start past the end of a shorter list: the window shows the list's
    // last rows instead of nothing.
    while (nItems_ < rows_ && top_ > 0) {
        std::unique_ptr<MenuItem> e = rowEntry(top_ - 1);
        if (!e)
            break;
        --top_;
        pushTop(std::move(e));
        ++current_;
    }
}

void ScrollMenu::refreshItems()
{
    int32 i = 0;
    for (; i < rows_; ++i) {
        std::unique_ptr<MenuItem> e = rowEntry(top_ + i);
        if (!e)
            break;
        KV_ASSERT(i < nItems_);
        items_[i] = std::move(e);
    }
    KV_ASSERT(i == nItems_);
}

bool ScrollMenu::display(int32 row, int32 col)
{
    if (wi->hidden())
        fillItems();
    return PoppableMenu::display(row, col);
}

void ScrollMenu::unDisplay()
{
    for (int32 i = 0; i < nItems_; ++i)
        items_[i].reset();
    nItems_ = 0;
    Menu::unDisplay();
}

void ScrollMenu::reFill()
{
    if (wi->hidden())
        return;
    current_ = -1;
    fillItems();
    fillWindow(false);
}

void ScrollMenu::refresh()
{
    refreshItems();
    fillWindow(false);
}

void ScrollMenu::pushBottom(std::unique_ptr<MenuItem> e)
{
    if (nItems_ < rows_) {
        items_[nItems_++] = std::move(e);
        return;
    }
    for (int32 i = 0; i + 1 < nItems_; ++i)
        items_[i] = std::move(items_[i + 1]);
    items_[nItems_ - 1] = std::move(e);
    ++top_;
}

void ScrollMenu::pushTop(std::unique_ptr<MenuItem> e)
{
    if (nItems_ < rows_)
        ++nItems_;
    for (int32 i = nItems_ - 1; i > 0; --i)
        items_[i] = std::move(items_[i - 1]);
    items_[0] = std::move(e);
}

bool ScrollMenu::incCurrItem(int32 n)
{
    if (nItems_ == 0)
        return false;
    int32 p = std::max(current_, 0) + n;
    while (p < nItems_ && items_[p]->isLine())
        ++p;
    if (p < nItems_) {
        current_ = p;
        newCurrItem(top_ + current_);
        return true;
    }
    // Past the last row: the first entry from there that is no separator,
    // or the end of the list, decides how far the window scrolls.
    int32 target = top_ + p;
    for (;; ++target) {
        String text, sec;
        int32 attr;
        fpRead(target, text, sec, attr);
        if (isEnd(text, sec) || !isSeparator(text))
            break;
    }
    const int32 steps = target - (top_ + nItems_ - 1);
    int32 done = 0;
    for (; done < steps; ++done) {
        std::unique_ptr<MenuItem> e = rowEntry(top_ + nItems_);
        if (!e)
            break;
        pushBottom(std::move(e));
    }
    current_ = nItems_ - 1;
    while (current_ > 0 && items_[current_]->isLine())
        --current_;  // the list ended on separators
    newCurrItem(top_ + current_);
    return done > 0;
}

bool ScrollMenu::decCurrItem(int32 n)
{
    if (nItems_ == 0)
        return false;
    int32 p = std::max(current_, 0) - n;
    while (p >= 0 && items_[p]->isLine())
        --p;
    if (p >= 0) {
        current_ = p;
        newCurrItem(top_ + current_);
        return true;
    }
    if (top_ == 0) {
        // Already at the start of the list: a page up goes to its first
        // entry; on that entry it rings the bell.
        int32 first = 0;
        while (first < nItems_ && items_[first]->isLine())
            ++first;
        if (first >= nItems_ || first >= current_)
            return false;
        current_ = first;
        newCurrItem(top_ + current_);
        return true;
    }
    int32 target = top_ + p;
    for (; target >= 0; --target) {
        String text, sec;
        int32 attr;
        fpRead(target, text, sec, attr);
        if (isEnd(text, sec)) {
            target = -1;
            break;
        }
        if (!isSeparator(text))
            break;
    }
    const int32 steps = target < 0 ? top_ : top_ - target;
    for (int32 k = 0; k < steps; ++k) {
        std::unique_ptr<MenuItem> e = rowEntry(top_ - 1);
        KV_ASSERT(e != nullptr);  // the entries above the window exist
        --top_;
        pushTop(std::move(e));
    }
    current_ = 0;
    while (current_ + 1 < nItems_ && items_[current_]->isLine())
        ++current_;  // the list starts with separators
    newCurrItem(top_ + current_);
    return true;
}

void ScrollMenu::fillWindow(bool keepMark)
{
    wi->setBorder(border_, label_);
    PoppableMenu::fillWindow(keepMark);
    Window &w = *wi;
    if (top_ != 0) {
        w(0, -1) << MC_UARROW;
        w(0, width_) << MC_UARROW;
    }
    if (nItems_ == rows_ && nItems_ > 0) {
        String text, sec;
        int32 attr;
        fpRead(top_ + rows_, text, sec, attr);
        if (!isEnd(text, sec)) {
            w(rows_ - 1, -1) << MC_DARROW;
            w(rows_ - 1, width_) << MC_DARROW;
        }
    }
    w(std::max(current_, 0), 1);
    Window::flush();
}

// Typed characters are added to the search text (upper-cased) and the
// list is scanned from the current entry on for the first entry whose text
// holds it; when none does, the search starts afresh with the bell.
bool ScrollMenu::incFind()
{
    Window &w = *wi;
    auto mark = [&] {
        w(-1, width_ - 2) << MC_BULLET;
        Window::flush();
    };
    mark();
    String search;
    bool chosen = false;
    for (;;) {
        const unsigned char key = w.getKey();
        if (key == 0 || key == WK_END)
            break;
        if (key == WK_ENTER) {
            chosen = true;
            break;
        }
        if (key == WK_META) {
            search = String();
            continue;
        }
        if ((ctypeOf(key) & (CT_UPPER | CT_LOWER | CT_DIGIT | CT_PUNCT | CT_BLANK)) == 0) {
            w.beep();
            continue;
        }
        search += toUpperCase(static_cast<char>(key));
        const int32 from = top_ + std::max(current_, 0);
        bool found = false;
        for (int32 n = from;; ++n) {
            String text, sec;
            int32 attr;
            fpRead(n, text, sec, attr);
            if (isEnd(text, sec))
                break;
            if (!isSeparator(text) && text.toUpper().index(search) >= 0) {
                if (n != from)
                    incCurrItem(n - from);
                fillWindow(false);
                mark();
                found = true;
                break;
            }
        }
        if (!found) {
            search = String();
            w.beep();
        }
    }
    fillWindow(false);
    return chosen;
}

}  // namespace kv
