// strmask.cpp
//    String::compileMask and String::format: the edit masks for String
//    values.
//
// Fixed characters of a mask pass through format unchanged; only input
// positions are paired with attribute bytes, so a mask mixing both checks
// every typed character against its own position's attribute.
#include <cstring>
#include <string>

#include "kfound/expr/mask.h"
#include "kfound/itypes/kstring.h"

namespace kv {

String &String::compileMask()
{
    if (isHigh() || !*this)
        return *this;
    char attr[MASK_BUF_SIZE];
    char disp[MASK_BUF_SIZE];
    if (kv::compileMask(toCharPtr(*this), attr, disp) != 0) {
        *this = String();
        return *this;
    }
    std::string c;
    c += MASK_MARK;
    c += disp;
    c += MASK_MARK;
    c += attr;
    *this = String(static_cast<int32>(c.size()), c.data());
    return *this;
}

String String::format(const String &mask) const
{
    String compiled = mask;
    if (!compiled || compiled.isHigh())
        return String();
    if (compiled[0] != MASK_MARK)
        compiled.compileMask();
    if (!compiled)
        return String();
    const String display = maskDisplayPart(compiled);
    const String attrs = maskAttrPart(compiled);
    const char *d = display ? toCharPtr(display) : "";
    const char *a = attrs ? toCharPtr(attrs) : "";
    const std::size_t n = std::strlen(d);
    std::string out(n + 1, ' ');
    processMask(out.data(), n + 1, d, (isHigh() || !*this) ? "" : toCharPtr(*this));
    out.resize(std::strlen(out.c_str()));
    // Walk the layout beside the output: an input position takes the next
    // attribute byte; fixed characters (and escapes) pass.
    const char *m = d;
    if (*m == 'l' || *m == 'L' || *m == 'r' || *m == 'R')
        ++m;
    std::size_t ai = 0;
    const std::size_t na = std::strlen(a);
    for (std::size_t i = 0; i < out.size() && *m != '\0'; ++i, ++m) {
        if (*m == '\\') {
            ++m;
            if (*m == '\0')
                break;
            continue;
        }
        if (*m != '_' && *m != '#' && *m != MASK_CHECK)
            continue;
        const int attr = ai < na ? static_cast<int>(static_cast<unsigned char>(a[ai++]))
                                 : static_cast<int>(MA_ANY);
        const std::string typed = out.substr(0, i);
        const int c = TstChrMask(static_cast<unsigned char>(out[i]), attr, typed.c_str());
        if (c == 0) {
            out.resize(i);
            break;
        }
        out[i] = static_cast<char>(c);
    }
    return String(static_cast<int32>(out.size()), out.data());
}

}  // namespace kv
