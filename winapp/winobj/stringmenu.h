// stringmenu.h
//    StringMenu: a scrolling menu over an array of Strings (the caller's;
//    it must outlive the menu).  The list ends at `count` or at the first
//    null String; the window is as wide as the longest string (within the
//    screen, and within maxWidth unless that is -1) and at most 20 rows
//    high.  Choosing returns the string's index.
#pragma once

#include "winapp/winobj/scrollmenu.h"

namespace kv {

class StringMenu : public ScrollMenu {
public:
    StringMenu(const String &title, const String *list, int32 count, int32 row, int32 col,
               int32 maxWidth);
    ~StringMenu() override;

    // list[n] as the text, no secondary text, attribute 0.
    void fpRead(int32 n, String &text, String &secText, int32 &attr) override;

protected:
    int32 count_;
    const String *list_;  // not owned
};

}  // namespace kv
