// direlem.cpp
//    The shown form of a directory entry's name.
#include "winapp/dbrowser/direlem.h"

#include <cstdio>

namespace kv {

String visibleName(const String &name)
{
    // A null name is returned unchanged, as there is nothing to copy or scan.
    if (!name)
        return name;
    const char *text = toCharPtr(name);
    const int32 n = name.length();
    int32 i = 0;
    // The first pass finds the first byte that needs changing. Names without one are returned as
    // they are, without building a copy.
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            break;
        ++i;
    }
    if (i == n)
        return name;  // the common case: nothing to make visible
    String shown(name, i);
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // XOR with 0x40 gives the caret letter: 0x01 becomes 'A', 0x1b becomes '[', and 0x7f
        // becomes '?'.
        if (c < 0x20 || c == 0x7f) {
            shown += '^';
            shown += static_cast<char>(c ^ 0x40);
        } else if (c >= 0x80 && c < 0xa0) {
            // Five bytes hold a backslash, 'x', two hex digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace kv
