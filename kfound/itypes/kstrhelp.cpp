// kstrhelp.cpp
//    The C-text helpers that come with String: number to text and back,
//    searching, case folding by the suite's own class table, and hashing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "kfound/itypes/kstring.h"

namespace kv {

const char *toCharPtr(int32 v, int32 width, int32 base)
{
    // One static buffer, as callers expect: valid until the next call.
    static char buf[256];
    const int32 radix = base < 0 ? -static_cast<std::int64_t>(base) : base;
    if (radix < 2 || radix > 16) {
        buf[0] = '\0';
        return buf;
    }
    char digits[40];
    int n = 0;
    bool minus = false;
    if (!(base == 10 && v == NULL_LONG)) {  // the null long prints no digits
        uint32 u = static_cast<uint32>(v);
        if (base < 0 && v < 0) {
            minus = true;
            u = 0u - u;
        }
        do {
            digits[n++] = "0123456789abcdef"[u % static_cast<uint32>(radix)];
            u /= static_cast<uint32>(radix);
        } while (u != 0);
        if (minus)
            digits[n++] = '-';
    }
    // Padding goes in front of everything, the sign included; the width is
    // bounded by the buffer.
    const int limit = static_cast<int>(sizeof buf) - 1;
    int pad = width < 0 ? -std::max<std::int64_t>(width, -limit) : std::min(width, limit);
    const char fill = width < 0 ? '0' : ' ';
    pad = std::max(pad - n, 0);
    int o = 0;
    while (o < pad)
        buf[o++] = fill;
    while (n > 0)
        buf[o++] = digits[--n];
    buf[o] = '\0';
    return buf;
}

String toString(int32 v, int32 width, int32 base) { return String(toCharPtr(v, width, base)); }

int32 toInt(const String &s, int32 base) noexcept
{
    if (s.isNull())
        return NULL_LONG;
    if (s.isHigh())
        return HIGH_LONG;
    const char *c = toCharPtr(s);
    while (isSpace(*c))
        ++c;
    bool minus = false;
    if (*c == '-') {
        minus = true;
        ++c;
    }
    if (base == 0) {
        if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
            base = 16;
            c += 2;
        } else if (c[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    if (base < 2 || base > 36)
        return 0;
    uint32 v = 0;  // no overflow check: the value wraps in 32 bits
    for (;; ++c) {
        int d;
        if (*c >= '0' && *c <= '9')
            d = *c - '0';
        else if (*c >= 'a' && *c <= 'z')
            d = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'Z')
            d = *c - 'A' + 10;
        else
            break;
        if (d >= base)
            break;
        v = v * static_cast<uint32>(base) + static_cast<uint32>(d);
    }
    return static_cast<int32>(minus ? 0u - v : v);
}

int32 toInt(const char *s) noexcept
{
    if (isHighCharPtr(s))
        return HIGH_LONG;
    if (s == nullptr)
        return 0;
    // A value beyond 32 bits saturates, as atol did where long had 32 bits.
    const long long v = std::strtoll(s, nullptr, 10);
    return v > HIGH_LONG ? HIGH_LONG : v < NULL_LONG ? NULL_LONG : static_cast<int32>(v);
}

const char *strStr(const char *text, const char *pat) noexcept
{
    if (text == nullptr || isHighCharPtr(text) || pat == nullptr || isHighCharPtr(pat) ||
        *text == '\0' || *pat == '\0')
        return nullptr;
    return std::strstr(text, pat);
}

const char *strStrBackw(const char *begin, const char *pat, const char *pos) noexcept
{
    if (begin == nullptr || isHighCharPtr(begin) || pat == nullptr || isHighCharPtr(pat) ||
        *pat == '\0' || pos == nullptr || pos <= begin)
        return nullptr;
    const std::size_t k = std::strlen(pat);
    for (const char *p = pos; p > begin;) {
        --p;
        if (std::strncmp(p, pat, k) == 0)
            return p;
    }
    return nullptr;
}

int memCmpI(const char *a, const char *b, int32 n) noexcept
{
    for (int32 i = 0; i < n; ++i) {
        const int x = static_cast<unsigned char>(toUpperCase(a[i]));
        const int y = static_cast<unsigned char>(toUpperCase(b[i]));
        if (x != y)
            return x - y;
    }
    return 0;
}

// The class table folds the accented letters of the suite's character set
// too: 0xE0-0xFF are the lower-case partners of 0xC0-0xDF.
char toUpperCase(char c) noexcept
{
    return isLower(c) ? static_cast<char>(static_cast<unsigned char>(c) - 32) : c;
}

char toLowerCase(char c) noexcept
{
    return isUpper(c) ? static_cast<char>(static_cast<unsigned char>(c) + 32) : c;
}

int32 hashVal(const String &s, int32 n) noexcept
{
    if (n <= 0 || s.isNull())
        return 0;
    if (s.isHigh())
        return 1 % n;
    uint32 h = 0;
    const char *c = toCharPtr(s);
    for (int32 i = 0; i < s.length(); ++i)
        h = h * 31u + static_cast<uint32>(static_cast<int32>(static_cast<signed char>(c[i])));
    return static_cast<int32>(h % static_cast<uint32>(n));
}

}  // namespace kv
