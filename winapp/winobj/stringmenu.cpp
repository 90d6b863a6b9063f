// stringmenu.cpp
//    StringMenu: its size from the strings, and reading them.
#include "winapp/winobj/stringmenu.h"

#include <algorithm>

#include "winapp/window/window.h"

namespace kv {

StringMenu::StringMenu(const String &title, const String *list, int32 count, int32 row, int32 col,
                       int32 maxWidth)
    : ScrollMenu(title, nullptr, 0, 0, row, col, false), count_(count), list_(list)
{
    // width becomes the widest shown length among the strings before count or the first null
    // String, and n ends as the number of those strings.
    int32 width = 0, n = 0;
    int32 screen = -1;  // the root window's width, asked when first needed
    for (; n < count && !list[n].isNull(); ++n) {
        const int32 len = shownLength(list[n]);
        if (len <= width)
            continue;
        if (screen < 0)
            screen = Window::rootWindow()->width();
        // A string wider than the screen less 6 caps the width at the screen less 4. For example,
        // on 80 columns a 100-character string gives 76, and the 2 added below make 78.
        width = len > screen - 6 ? screen - 4 : len;
    }
    if (maxWidth != -1)
        width = std::min(width, maxWidth);
    // The height is the string count, cut to MAX_ITEMS.
    newSMenu(nullptr, std::min(n, MAX_ITEMS), width + 2);
}

StringMenu::~StringMenu() = default;

void StringMenu::fpRead(int32 n, String &text, String &secText, int32 &attr)
{
    attr = 0;
    // Below 0, at count or later, or at a null String, both texts are the high value, which
    // ScrollMenu reads as the list's end.
    if (n >= 0 && n < count_ && !list_[n].isNull()) {
        text = list_[n];
        secText = String();
        return;
    }
    text = secText = String::high();
}

}  // namespace kv
