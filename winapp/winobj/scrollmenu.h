// scrollmenu.h
//    ScrollMenu: a pop-up menu that shows a window of at most 20 rows over a
//    list of any length.  The list is read entry by entry on demand
//    (fpRead: a list function here, an array, a directory in the derived
//    menus); only the visible rows are menu entries, entry i showing list
//    entry top + i and returning that index when chosen.  Moving past the
//    visible rows reads the next entries and scrolls; arrows on the frame
//    tell that entries lie above or below; META starts an incremental
//    search.
//
// The list ends at the first index whose text and secondary text are both
// the high value; an entry with a null text is a separator.
#pragma once

#include "winapp/winobj/poppablemenu.h"

namespace kv {

class ScrollMenu : public PoppableMenu {
public:
    using ListFn = const String (*)(int32);

    ScrollMenu(const String &title, ListFn fn, int32 height, int32 width, int32 row, int32 col,
               bool showHot);
    ScrollMenu(ListFn fn, int32 height, int32 width, int32 row, int32 col, bool showHot);
    // Removes the window (and the rows' entries) first.
    ~ScrollMenu() override;

    // Another list: list function, height (at most 20) and width; the
    // list is shown from its start.
    void newSMenu(ListFn fn, int32 height, int32 width);

    // The fixed height and width.
    void calcDim(int32 &height, int32 &width) override;
    // List entry n: its text, secondary text and attribute; both texts the
    // high value past the end.  Here: the list function's text, no
    // secondary text (the high value), attribute 0.
    virtual void fpRead(int32 n, String &text, String &secText, int32 &attr);
    void textOpt(int32 n, String &text, String &secText);

    // Hidden: the rows are read first, from the current position.
    bool display(int32 row, int32 col) override;
    // Deletes the rows' entries, then removes the window.
    void unDisplay() override;
    // When shown: the list is read again from its start and redrawn.
    void reFill();
    // The visible rows read again (the list must not have changed its
    // length there) and redrawn.
    void refresh();
    // The list index of the marked row.
    int32 prevItem() const { return top_ + marked_; }

    bool incCurrItem(int32 n) override;
    bool decCurrItem(int32 n) override;
    void fillWindow(bool keepMark) override;
    bool incFind() override;

protected:
    // Reads the rows from the current position: the current entry is in
    // view, as low as needed.
    void fillItems();
    void refreshItems();
    // List entry n as a row's entry (code n); null past the end.
    std::unique_ptr<MenuItem> rowEntry(int32 n);
    static bool isEnd(const String &text, const String &secText)
    {
        return text.isHigh() && secText.isHigh();
    }
    // Scroll by one row: the entry below the window enters at the bottom /
    // the entry above at the top.
    void pushBottom(std::unique_ptr<MenuItem> e);
    void pushTop(std::unique_ptr<MenuItem> e);

    ListFn listFn_;
    int32 top_ = 0;   // list index of the first row
    int32 rows_ = 0;  // the fixed height: rows shown at most
    int32 cols_ = 0;  // the fixed width
};

}  // namespace kv
