// extstringmenu.h
//    ExtStringMenu: a string menu of five rows for long, multi-line
//    strings.  Each row shows its string on one line (white space
//    collapsed, cut to the menu's width); an information panel above the
//    menu, switched on and off with dispinfo(), shows the whole current
//    string, line by line.  The cursor keys left and right, TAB and CTRLX
//    end the menu.
#pragma once

#include <memory>

#include "winapp/winobj/stringmenu.h"

namespace kv {

class InfoPanel;

class ExtStringMenu : public StringMenu {
public:
    // The panel is infoHeight lines high (below 20), as wide as the menu,
    // its lines ending one frame line above the menu's.
    ExtStringMenu(const String &title, const String *list, int32 count, int32 infoHeight, int32 row,
                  int32 col, int32 maxWidth);
    // Removes the menu and the panel, and deletes the panel.
    ~ExtStringMenu() override;

    // The menu, and the panel when it is switched on.
    bool display(int32 row, int32 col) override;
    // The menu and the panel.
    void unDisplay() override;
    // The panel (when switched on) shows list entry n (-1: the first).
    void newCurrItem(int32 n) override;
    // As StringMenu's, white space collapsed and cut to the menu's width.
    void fpRead(int32 n, String &text, String &secText, int32 &attr) override;

    // Switches the panel on (shown with the current entry) or off.
    void dispinfo();

private:
    std::unique_ptr<InfoPanel> info_;
    bool showInfo_ = false;
};

}  // namespace kv
