// boxtext.cpp
//    Splitting a box's text into its lines.
#include "winapp/winobj/boxtext.h"

#include <algorithm>

namespace kv {

std::vector<String> boxLines(const String &text, int32 max)
{
    std::vector<String> lines;
    if (text.isNull() || text.isHigh())
        return lines;
    const int32 len = text.length();
    // Each pass takes the text up to the next newline (or to its end) and steps past that newline.
    // So "a\n\nb" gives "a", an empty line and "b", and a newline at the end stops the loop
    // because at reaches len.
    for (int32 at = 0; at < len && static_cast<int32>(lines.size()) < max;) {
        int32 nl = text.index('\n', at);
        if (nl < 0)
            nl = len;
        lines.push_back(String(text(at, nl - at)));
        at = nl + 1;
    }
    return lines;
}

String cutLine(const String &line, int32 n)
{
    if (n < 1 || line.isHigh())
        return String();
    return line.length() <= n ? line : String(line(0, n));
}

}  // namespace kv
