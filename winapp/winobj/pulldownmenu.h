// pulldownmenu.h
//    PullDownMenu: the horizontal menu bar.  Its entries open pop-up menus
//    below them (or return a code, or call a function); inside an open
//    pull-down the cursor keys left and right close it and open the
//    neighbour's, so the user walks along the bar with the pull-downs open.
//    The END key in the bar or in an open pull-down ends the bar with -1.
#pragma once

#include "winapp/winobj/menu.h"

namespace kv {

class PullDownMenu : public Menu {
public:
    // height is limited to 20; a width of 0 or less is the whole width of
    // the parent window.  No frame; the bar is drawn in reverse video and
    // its current entry plain.
    PullDownMenu(int32 row, int32 col, int32 height, int32 width);
    // Removes the window first.
    ~PullDownMenu() override;

    bool display(int32 row, int32 col) override;
    // key: a first key to handle (NUL: read one).  -1 when END ended the
    // bar, else 0; the chosen value is currOpt().
    int32 execute(unsigned char key) override;
    // As Menu::addItem; the menu a sub-menu entry opens learns that it is a
    // pull-down.
    void addItem(const MenuItem &item) override;

    // The last entry is drawn at the right end of the bar.
    void setRight(bool on) { right_ = on; }
    bool getRight() const { return right_; }

    void fillWindow();

private:
    // Opens the current entry, and on along the bar while its pull-down is
    // left sideways; true when the bar is done.
    bool openCurrent();
    // A pull-down placed by the window manager's cursor rule (row and
    // column -1) appears under its bar entry.
    void pointRootCursor();

    bool right_ = false;
    int32 startCol_ = 0;  // column of the current entry's text
};

}  // namespace kv
