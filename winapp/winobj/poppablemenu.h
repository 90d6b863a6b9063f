// poppablemenu.h
//    PoppableMenu: a vertical pop-up menu, one entry a line in a framed
//    window sized to its entries.  The keys move the highlight, a hot
//    letter or ENTER chooses; a chosen entry that returns -1 (a function
//    that did its work, a sub-menu left without a choice) keeps the menu
//    open.  As the sub-menu of a menu-bar entry (pullDown) the cursor keys
//    left and right, TAB and CTRLX end it, so that the bar moves on.
//
// The scrolling menus derive from it and replace the sizing, the moves,
// the drawing and the incremental search (the META key).
#pragma once

#include "winapp/winobj/menu.h"

namespace kv {

class PoppableMenu : public Menu {
public:
    // The title is the window's label; showHot: hot letters are marked.
    PoppableMenu(const String &title, int32 row, int32 col, bool showHot);
    PoppableMenu(int32 row, int32 col, bool showHot);
    // Removes the window first.
    ~PoppableMenu() override;

    // Shown: to the front and redrawn.  Hidden: shown with the size of its
    // entries; nothing is shown (false) when it has none, unless dspAlways.
    bool display(int32 row, int32 col) override;
    // Runs the menu until an entry is chosen or it is left (the key is not
    // used).  -1 when the END key ended it, else 0; the chosen value is
    // currOpt().  A menu that shows nothing returns -1 at once with
    // CURS_RIGHT as its last key, so that a menu bar moves on.
    int32 execute(unsigned char key) override;

    virtual void calcDim(int32 &height, int32 &width);
    // Move the highlight n entries on / back, over separators; false when
    // it cannot move (the menu rings the bell).
    virtual bool incCurrItem(int32 n);
    virtual bool decCurrItem(int32 n);
    // Draws the entries; keepMark: the marked entry is shown in the hot
    // letters' attribute.
    virtual void fillWindow(bool keepMark);
    // The META key; true: the current entry is chosen.
    virtual bool incFind();

    void setPullDown(bool on) { pullDown_ = on; }
    bool getPullDown() const { return pullDown_; }
    // The cursor keys left and right, TAB and CTRLX end the menu.
    void allowMovedKeys() { movedKeys_ = true; }
    // The highlight stays drawn while the menu is not running.
    void leaveHilit() { leaveHilit_ = true; }
    // The last run showed nothing: no entries (without dspAlways) or the
    // menu is inactive.
    bool showedNothing() const { return showedNothing_; }

protected:
    // The highlight moved on a separator or past the entries (a start
    // entry out of date) goes to the next entry that can be chosen.
    void settleCurrent();

    bool pullDown_ = false;
    bool movedKeys_ = false;
    bool showHot_;
    bool leaveHilit_ = false;
    bool showedNothing_ = false;

private:
    int32 nothingShown();
};

}  // namespace kv
