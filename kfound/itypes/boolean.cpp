// boolean.cpp
//    Boolean: construction, stored form and the mask display.
#include "kfound/itypes/boolean.h"

#include <cstdlib>
#include <cstring>

#include "kfound/itypes/ldst.h"
#include "kfound/itypes/num.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

// The library's default mask, looked up once the message files are open and
// then kept for the life of the process.
const char *defaultMask()
{
    // The cached mask lives in a function-local static, so it is shared by every Boolean and
    // fetched at most once per process.
    static String mask;
    static bool known = false;
    // Until the message tables are ready nothing is cached, so a call made before they open
    // returns the built-in text and a later call still picks up BOOLMASK.
    if (!known && msgTablesReady()) {
        mask = libMsg("BOOLMASK", "Yes\nNo\n");
        known = true;
    }
    return known ? toCharPtr(mask) : "Yes\nNo\n";
}

}  // namespace

Boolean::Boolean(const char *text)
{
    // The null pointer is tested first, so the high-pointer test and the dereference never see it.
    if (text == nullptr || isHighCharPtr(text) || *text == '\0')
        v_ = -1;
    else
        *this = Boolean(static_cast<int>(toInt(text) < 0 ? -1 : toInt(text) == 0 ? 0 : 1));
}

void Boolean::store(char *&cursor) const
{
    // The word takes 4 bytes, and the cursor is moved past them here, so the next field starts
    // right after it.
    stlong(v_, cursor);
    cursor += 4;
}

void Boolean::load(const char *&cursor)
{
    const int32 v = ldlong(cursor);
    cursor += 4;
    *this = Boolean(static_cast<int>(v < 0 ? -1 : v == 0 ? 0 : 1));
}

const char *Boolean::format(const char *mask) const
{
    // The text is returned by pointer into this buffer, so a second call overwrites what the first
    // one returned.
    static char buf[256];
    if (mask == nullptr || isHighCharPtr(mask) || *mask == '\0')
        mask = defaultMask();
    const char *from = mask;
    const char *nl1 = std::strchr(mask, '\n');
    const char *nl2 = nl1 != nullptr ? std::strchr(nl1 + 1, '\n') : nullptr;
    const char *to;
    // With the default mask "Yes\nNo\n", true copies "Yes", false copies "No", and null starts
    // after the second line feed and so gets the empty text.
    if (v_ == 1) {
        to = nl1 != nullptr ? nl1 : mask + std::strlen(mask);
    } else if (v_ == 0) {
        if (nl1 == nullptr) {
            // A mask without any line feed has no second line, so false shows as the empty text.
            from = to = mask;
        } else {
            from = nl1 + 1;
            to = nl2 != nullptr ? nl2 : from + std::strlen(from);
        }
    } else {
        // With fewer than two line feeds, from and to are both the mask start, so null shows as
        // the empty text.
        from = nl2 != nullptr ? nl2 + 1 : mask;
        to = nl2 != nullptr ? from + std::strlen(from) : mask;
    }
    std::size_t n = static_cast<std::size_t>(to - from);
    // The copy is cut to 255 characters so that the terminating NUL still fits.
    if (n > sizeof buf - 1)
        n = sizeof buf - 1;
    std::memcpy(buf, from, n);
    buf[n] = '\0';
    return buf;
}

const char *Boolean::format(const String &mask) const
{
    // A high String is passed on as a null mask, which selects the default mask.
    return format(mask.isHigh() ? nullptr : toCharPtr(mask));
}

Boolean toBoolean(int32 v) { return Boolean(static_cast<int>(v)); }
Boolean toBoolean(const Num &n) { return toBoolean(toInt(n)); }

const char *toCharPtr(Boolean b)
{
    if (b.isNull())
        return nullptr;
    return b.value() ? "1" : "0";
}

}  // namespace kv
