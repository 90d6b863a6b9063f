// format.cpp
//    The format engine: conversion parsing, padding, implied decimals, and
//    the built-in conversions (integers, texts, masks, decimal numbers,
//    floating point, three-state booleans, environment variables).
//
// The engine writes character by character to a sink and allocates nothing;
// each conversion works in a work buffer on the engine's stack.  Nothing here
// reads past the end of the format: a conversion cut short by the end of
// the format ends formatting there.
#include "kfound/expr/format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "kfound/basic/report.h"
#include "kfound/expr/mask.h"
#include "kfound/itypes/boolean.h"
#include "kfound/itypes/num.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/internat.h"

namespace kv {

const FmtArg FmtArgs::none_{};

FmtArg::FmtArg(const Boolean &b) : type_(Type::Signed) { u_.i = b.value(); }

std::int64_t FmtArg::asSigned() const
{
    switch (type_) {
    case Type::Signed: return u_.i;
    case Type::Unsigned: return static_cast<std::int64_t>(u_.u);
    case Type::Double:
        // Out-of-range doubles would be undefined behaviour in the cast.
        if (!(u_.d > -9.2e18 && u_.d < 9.2e18))
            return u_.d < 0 ? INT64_MIN : INT64_MAX;
        return static_cast<std::int64_t>(u_.d);
    default: return 0;
    }
}

std::uint64_t FmtArg::asUnsigned() const
{
    switch (type_) {
    case Type::Signed: return static_cast<std::uint64_t>(u_.i);
    case Type::Unsigned: return u_.u;
    case Type::Double: return static_cast<std::uint64_t>(asSigned());
    default: return 0;
    }
}

double FmtArg::asDouble() const
{
    switch (type_) {
    case Type::Signed: return static_cast<double>(u_.i);
    case Type::Unsigned: return static_cast<double>(u_.u);
    case Type::Double: return u_.d;
    default: return 0.0;
    }
}

namespace {

constexpr const char HIGH_VALUE_TEXT[] = "(high value)";
constexpr int32 FMT_LIMIT = 65535;  // widths and precisions
constexpr int32 LAYOUT_SIZE = 256;  // implied-decimals layout buffer
constexpr int32 MAX_DECIMALS = 255;

// The characters of a text argument (C text or String) for the text
// conversions: null prints "(null)" for C text and empty for a String, the
// high value "(high value)".  Null result: the argument is no text.
const char *textOf(const FmtArg &a)
{
    if (a.type() == FmtArg::Type::CText) {
        const char *s = a.cText();
        if (s == nullptr)
            return "(null)";
        if (isHighCharPtr(s))
            return HIGH_VALUE_TEXT;
        return s;
    }
    if (a.type() == FmtArg::Type::Str) {
        const String &s = *a.string();
        return s.isHigh() ? HIGH_VALUE_TEXT : toCharPtr(s);
    }
    return nullptr;
}

// Digits of v backwards, ending at end (exclusive); returns the start.
char *digitsBackwards(std::uint64_t v, unsigned base, bool upper, char *end)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char *p = end;
    do {
        *--p = digits[v % base];
        v /= base;
    } while (v != 0);
    return p;
}

// ---- floating point ----------------------------------------------------------

// A double as decimal digits: value = 0.d[0]d[1]... * 10^pos.  The digits are
// the shortest that read back as the same double, so rounding half up on
// them rounds what the value prints as, not its binary tail.
struct Decimal {
    char d[40];
    int n = 0;
    int pos = 0;
    bool neg = false;
};

Decimal decimalOf(double v)
{
    Decimal x;
    x.neg = std::signbit(v);
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    *r.ptr = '\0';
    const char *p = buf;
    x.d[x.n++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9' && x.n < 39)
            x.d[x.n++] = *p++;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    int e = 0;
    if (*p == 'e')
        std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
    x.pos = e + 1;
    while (x.n > 1 && x.d[x.n - 1] == '0')
        --x.n;
    if (x.n == 1 && x.d[0] == '0')
        x.pos = 1;
    return x;
}

bool isZero(const Decimal &x) { return x.n == 1 && x.d[0] == '0'; }

// Keeps `keep` significant digits, rounding half up on the next one; a carry
// out of the first digit gives "1" one place higher.
void roundTo(Decimal &x, int keep)
{
    if (keep >= x.n)
        return;
    if (keep < 0 || (keep == 0 && x.d[0] < '5')) {
        x.n = 1;
        x.d[0] = '0';
        x.pos = 1;
        return;
    }
    const bool up = x.d[keep] >= '5';
    x.n = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && x.d[i] == '9')
            --i;
        if (i < 0) {
            x.d[0] = '1';
            x.n = 1;
            ++x.pos;
        } else {
            ++x.d[i];
            x.n = i + 1;
        }
    }
    while (x.n > 1 && x.d[x.n - 1] == '0')
        --x.n;
    if (x.n == 0) {
        x.n = 1;
        x.d[0] = '0';
        x.pos = 1;
    }
}

char digitAt(const Decimal &x, int i) { return i >= 0 && i < x.n ? x.d[i] : '0'; }

// "e" layout: one digit, "." and p digits, the exponent with two or three
// digits.
char *eLayout(Decimal x, char *o, int p)
{
    roundTo(x, p + 1);
    if (x.neg)
        *o++ = '-';
    *o++ = x.d[0];
    if (p > 0) {
        *o++ = '.';
        for (int i = 1; i <= p; ++i)
            *o++ = digitAt(x, i);
    }
    int e = isZero(x) ? 0 : x.pos - 1;
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    if (e < 0)
        e = -e;
    if (e >= 100)
        *o++ = static_cast<char>('0' + e / 100);
    *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
    *o = '\0';
    return o;
}

// "f" layout of x with p decimals; false when the digits would pass 63.
bool fLayout(Decimal x, char *o, int p, bool sign)
{
    roundTo(x, x.pos + p);
    const int intDigits = x.pos > 0 ? x.pos : 1;
    if (intDigits + p > 63)
        return false;
    if (sign && x.neg && !isZero(x))
        *o++ = '-';
    if (x.pos <= 0)
        *o++ = '0';
    for (int i = 0; i < x.pos; ++i)
        *o++ = digitAt(x, i);
    if (p > 0) {
        *o++ = '.';
        for (int i = 0; i < p; ++i)
            *o++ = digitAt(x, x.pos + i);
    }
    *o = '\0';
    return true;
}

}  // namespace

char *floatToStr(double v, char *buf, int32 p, int kind)
{
    if (v == NULL_DOUBLE || std::isnan(v) || v == -HUGE_VAL) {
        buf[0] = '\0';
        return buf;
    }
    if (v == HIGH_DOUBLE || v == HUGE_VAL) {
        std::strcpy(buf, HIGH_VALUE_TEXT);
        return buf;
    }
    p = std::clamp<int32>(p, 0, 200);
    const Decimal x = decimalOf(v);
    if (kind == 1) {
        if (!fLayout(x, buf, p, true))
            eLayout(x, buf, std::min<int32>(p, 30));
        return buf;
    }
    if (kind == 0) {
        eLayout(x, buf, std::min<int32>(p, 30));
        return buf;
    }
    // "g": p characters are available, the sign included.
    char *o = buf;
    int room = p;
    if (x.neg && !isZero(x)) {
        *o++ = '-';
        --room;
    }
    if (room < 1)
        room = 1;
    const int pos = isZero(x) ? 1 : x.pos;
    if (pos >= -4 && pos <= room) {
        const int intLen = pos > 0 ? pos : 1;
        const int decimals = std::max(0, room - intLen - 1);
        if (!fLayout(x, o, decimals, false)) {
            eLayout(x, buf, std::max(room - 6, 0));
            return buf;
        }
        if (std::strchr(o, '.') != nullptr) {
            char *e = o + std::strlen(o);
            while (e > o && e[-1] == '0')
                --e;
            if (e > o && e[-1] == '.')
                --e;
            *e = '\0';
        }
        if (*o == '\0' || std::strcmp(o, "0") == 0)
            std::strcpy(buf, "0");
        return buf;
    }
    Decimal y = x;
    y.neg = false;
    eLayout(y, o, std::max(room - 6, 0));
    return buf;
}

char *longToStr(int32 v, char *end, int32 base)
{
    const bool isSigned = base < 0;
    const unsigned b = static_cast<unsigned>(isSigned ? -base : base);
    if (b < 2 || b > 16)
        return end;
    if (b == 10 && v == NULL_LONG)
        return end;
    if (isSigned && v < 0) {
        char *p = digitsBackwards(0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), b,
                                  false, end);
        *--p = '-';
        return p;
    }
    return digitsBackwards(static_cast<std::uint32_t>(v), b, false, end);
}

namespace {

char *copyBounded(char *buf, std::size_t size, const char *text)
{
    if (buf == nullptr || size == 0)
        return buf;
    std::size_t n = std::strlen(text);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}

}  // namespace

char *IToStr(int32 v, char *buf, std::size_t size)
{
    const auto low = static_cast<int16>(static_cast<uint16>(static_cast<uint32>(v) & 0xFFFFu));
    if (low == INT16_MIN)
        return copyBounded(buf, size, "");
    if (low == INT16_MAX)
        return copyBounded(buf, size, HIGH_VALUE_TEXT);
    // Any other short is an ordinary long.
    return LToStr(low, buf, size);
}

char *LToStr(int32 v, char *buf, std::size_t size)
{
    if (v == NULL_LONG)
        return copyBounded(buf, size, "");
    if (v == HIGH_LONG)
        return copyBounded(buf, size, HIGH_VALUE_TEXT);
    char tmp[40];
    char *end = tmp + sizeof tmp - 1;
    *end = '\0';
    return copyBounded(buf, size, longToStr(v, end, -10));
}

char *FToStr(double v, char *buf, std::size_t size)
{
    if (v == NULL_DOUBLE)
        return copyBounded(buf, size, "");
    if (v == HIGH_DOUBLE)
        return copyBounded(buf, size, HIGH_VALUE_TEXT);
    if (!(v > -1e16 && v < 1e16))
        return copyBounded(buf, size, "(Overflow)");
    char tmp[FMT_WORK_SIZE];
    return copyBounded(buf, size, floatToStr(v, tmp, 0, 1));
}

char *FmtFloat(char *buf, std::size_t size, double v, int32 width)
{
    if (v == NULL_DOUBLE)
        return copyBounded(buf, size, "");
    return buf == nullptr || size == 0 ? buf
                                       : (kv::sprintf(buf, size, "%*.*g", width, width, v), buf);
}

char *FmtNum(char *out, const char *text, int32 width, int32 decimals, bool thousands)
{
    constexpr int32 cap = LAYOUT_SIZE - 1;
    if (text == nullptr || isHighCharPtr(text))
        text = "";
    const int32 d = std::clamp<int32>(decimals, 0, MAX_DECIMALS);
    const char *digits = text;
    while (*digits != '\0' && !(*digits >= '0' && *digits <= '9'))
        ++digits;
    const auto prefixLen = static_cast<int32>(digits - text);
    int32 n = 0;
    while (digits[n] >= '0' && digits[n] <= '9')
        ++n;
    const char point = d > 0 ? decPoint() : '.';
    const char sep = thousands ? thousandSep() : ',';
    if (n == 0) {
        // No digits: the text right-aligned as it stands, cut to the
        // layout at its natural width as at any other.
        auto len = static_cast<int32>(std::min<std::size_t>(std::strlen(text), cap));
        int32 w = width <= 0 ? len : std::min(width, cap);
        if (len > w)
            len = w;
        std::memset(out, ' ', static_cast<std::size_t>(w - len));
        std::memcpy(out + (w - len), text, static_cast<std::size_t>(len));
        out[w] = '\0';
        return out;
    }
    int32 w = width;
    if (w <= 0) {
        w = n;
        if (d > 0)
            w = d < n ? n + 1 : d + 2;
        w += prefixLen;
        if (thousands) {
            const int32 intDigits = n > d ? n - d : 0;
            if (intDigits > 3)
                w += (intDigits - 1) / 3;
        }
    }
    if (w > cap)
        w = cap;
    // Fill from the right.
    int32 o = w;
    out[w] = '\0';
    int32 k = n;  // digits left, taken from the end
    for (int32 i = 0; i < d && o > 0; ++i)
        out[--o] = k > 0 ? digits[--k] : '0';
    if (d > 0 && o > 0) {
        out[--o] = point;
        if (k == 0 && o > 0)
            out[--o] = '0';
    }
    int32 group = 0;
    while (k > 0 && o > 0) {
        if (thousands && group == 3) {
            out[--o] = sep;
            group = 0;
            if (o == 0)
                break;
        }
        out[--o] = digits[--k];
        ++group;
    }
    for (int32 i = prefixLen; i > 0 && o > 0;)
        out[--o] = text[--i];
    while (o > 0)
        out[--o] = ' ';
    return out;
}

namespace {

const char *integerConversion(int32 letter, const char **, int32 size, int32 *precision,
                              FmtArgs &args, char *work, const char *, int32 *)
{
    const FmtArg &a = args.next();
    char *end = work + FMT_DIGITS_END;
    *end = '\0';
    std::uint64_t magnitude = 0;
    bool negative = false;
    const bool longSize = size == 'l';
    if (a.type() == FmtArg::Type::Number) {
        // A Num read as an integer: its integer part, with its null empty.
        const int32 v = toInt(*a.number());
        if (v == NULL_LONG) {
            *precision = 0;
            return end;
        }
        negative = letter == 'd' && v < 0;
        magnitude = letter == 'd'
                        ? (negative ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                                    : static_cast<std::uint64_t>(v))
                        : static_cast<std::uint32_t>(v);
    } else if (!(a.isInteger() || a.type() == FmtArg::Type::Double)) {
        *precision = 0;
        return end;
    } else if (letter == 'd') {
        // The suite's numbers come from a 32-bit host, where an argument was
        // one 32-bit word and 0x8000 in its low half marked the null of a
        // 16-bit value.  Only arguments of 32 bits or less carry those nulls.
        const bool narrow = a.narrow();
        if (narrow) {
            const auto word = static_cast<std::uint32_t>(a.asUnsigned());
            if (longSize ? word == 0x80000000u : (word & 0xFFFFu) == 0x8000u) {
                *precision = 0;
                return end;
            }
        }
        const std::int64_t v = narrow ? static_cast<std::int32_t>(a.asUnsigned()) : a.asSigned();
        negative = v < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    } else if (a.narrow()) {
        auto word = static_cast<std::uint32_t>(a.asUnsigned());
        if (!longSize && (word & 0xFFFFu) == 0x8000u)
            word = 0x80000000u;
        magnitude = word;
    } else {
        magnitude = a.asUnsigned();
    }
    unsigned base = 10;
    switch (letter) {
    case 'x':
    case 'X': base = 16; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
    }
    char *p = digitsBackwards(magnitude, base, letter == 'X', end);
    // The precision is the minimum number of digits.
    const int32 minDigits = *precision == FMT_NONE ? 0 : std::min<int32>(*precision, 254);
    while (end - p < minDigits && p > work + 1)
        *--p = '0';
    if (negative)
        *--p = '-';
    *precision = static_cast<int32>(end - p);
    return p;
}

const char *charPtrConversion(int32, const char **, int32, int32 *, FmtArgs &args, char *work,
                              const char *mask, int32 *)
{
    const FmtArg &a = args.next();
    const char *t = textOf(a);
    char *end = work + FMT_DIGITS_END;
    if (t == nullptr) {
        switch (a.type()) {
        case FmtArg::Type::Signed:
        case FmtArg::Type::Unsigned: {
            // A number given for a text prints as its decimal digits.
            *end = '\0';
            const bool neg = a.type() == FmtArg::Type::Signed && a.asSigned() < 0;
            const std::uint64_t m = neg ? 0 - a.asUnsigned() : a.asUnsigned();
            char *p = digitsBackwards(m, 10, false, end);
            if (neg)
                *--p = '-';
            t = p;
            break;
        }
        case FmtArg::Type::Number: t = NumToStr(a.number(), 255, HIGH_LONG); break;
        default: t = ""; break;
        }
    }
    if (mask == nullptr)
        return t;
    // The text may live in the work buffer's digit area; the layout goes
    // behind its first 100 bytes, so copy a text that would be overwritten.
    char text[FMT_WORK_SIZE];
    copyBounded(text, sizeof text, t);
    char *out = work + FMT_MASK_START;
    processMask(out, FMT_WORK_SIZE - FMT_MASK_START, mask, text);
    return out;
}

// "S": a String (a C text is taken as well); the mask is not used.
const char *stringConversion(int32, const char **, int32, int32 *, FmtArgs &args, char *,
                             const char *, int32 *)
{
    const FmtArg &a = args.next();
    if (a.type() == FmtArg::Type::Str)
        return textOf(a);
    const char *t = textOf(a);
    return t != nullptr ? t : "";
}

// After "N", "e", "f" and "g": the point becomes the locale's, or with
// implied decimals it is removed and the decimals grow by the digits behind
// it.  The whole text is then written (precision 200).
void pointFix(char *text, int32 *precision, int32 *decimals)
{
    *precision = 200;
    char *dot = std::strchr(text, '.');
    if (dot == nullptr)
        return;
    if (*decimals == FMT_NONE) {
        *dot = decPoint();
        return;
    }
    int32 behind = 0;
    while (dot[1 + behind] >= '0' && dot[1 + behind] <= '9')
        ++behind;
    std::memmove(dot, dot + 1, std::strlen(dot + 1) + 1);
    *decimals = std::min<int32>(*decimals + behind, MAX_DECIMALS);
}

const char *numConversion(int32 letter, const char **, int32, int32 *precision, FmtArgs &args,
                          char *work, const char *, int32 *decimals)
{
    const FmtArg &a = args.next();
    const int32 p = *precision == FMT_NONE ? 7 : std::min<int32>(*precision, 200);
    if (letter == 'N') {
        Num n;
        switch (a.type()) {
        case FmtArg::Type::Number: n = *a.number(); break;
        case FmtArg::Type::Double: FToNum(a.asDouble(), &n); break;
        case FmtArg::Type::Signed:
        case FmtArg::Type::Unsigned:
            if (a.narrow()) {
                n = LToNum(static_cast<int32>(a.asSigned()));
            } else {
                // An unsigned value above INT64_MAX keeps its magnitude.
                char digits[32];
                auto r = a.type() == FmtArg::Type::Unsigned
                             ? std::to_chars(digits, digits + sizeof digits - 1, a.asUnsigned())
                             : std::to_chars(digits, digits + sizeof digits - 1, a.asSigned());
                *r.ptr = '\0';
                StrToNum(digits, &n);
            }
            break;
        case FmtArg::Type::CText:
        case FmtArg::Type::Str: StrToNum(textOf(a), &n); break;
        default: n = Num(); break;
        }
        copyBounded(work, FMT_WORK_SIZE, NumToStr(&n, 255, p));
    } else {
        double v = 0;
        switch (a.type()) {
        case FmtArg::Type::None: work[0] = '\0'; return work;
        case FmtArg::Type::Number: v = NumToF(a.number()); break;
        default: v = a.asDouble(); break;
        }
        floatToStr(v, work, p, letter == 'e' ? 0 : letter == 'f' ? 1 : 2);
    }
    pointFix(work, precision, decimals);
    return work;
}

// "B": 1 the true text, 0 the false text of the library's Boolean mask
// (Boolean::format looks it up once), anything else empty.
const char *boolConversion(int32, const char **, int32, int32 *, FmtArgs &args, char *work,
                           const char *, int32 *)
{
    const FmtArg &a = args.next();
    if (!a.isInteger())
        return "";
    const std::int64_t v = a.asSigned();
    if (v != 0 && v != 1)
        return "";
    copyBounded(work, FMT_WORK_SIZE, Boolean(static_cast<int>(v)).format(nullptr));
    return work;
}

const char *environmentVar(int32, const char **fmt, int32, int32 *, FmtArgs &args, char *work,
                           const char *, int32 *)
{
    const char *f = *fmt;
    const char *name = work;
    std::size_t n = 0;
    // A longer name is cut; it then names no variable of this system.
    auto keep = [&](char c) {
        if (n < FMT_WORK_SIZE - 1)
            work[n++] = c;
    };
    if (*f == '*') {
        ++f;
        name = textOf(args.next());
        if (name == nullptr || name == HIGH_VALUE_TEXT || std::strcmp(name, "(null)") == 0)
            name = "";
    } else if (*f == '{') {
        ++f;
        while (*f != '\0' && *f != '}')
            keep(*f++);
        if (*f == '}')
            ++f;
        work[n] = '\0';
    } else {
        // A bare name is letters and digits only: "%$HOME_x" is HOME's value
        // followed by "_x".  A name with other characters goes in braces.
        while (std::isalnum(static_cast<unsigned char>(*f)))
            keep(*f++);
        work[n] = '\0';
    }
    *fmt = f;
    const char *v = *name != '\0' ? readEnvVar(name) : nullptr;
    return v != nullptr ? v : "";
}

using Table = std::array<ConvertFunction, 95>;

Table &table()
{
    static Table t = [] {
        Table x{};
        auto set = [&x](char c, ConvertFunction f) { x[static_cast<std::size_t>(c - 32)] = f; };
        set('$', environmentVar);
        set('B', boolConversion);
        for (char c : {'X', 'b', 'd', 'o', 'u', 'x'})
            set(c, integerConversion);
        for (char c : {'N', 'e', 'f', 'g'})
            set(c, numConversion);
        set('s', charPtrConversion);
        set('S', stringConversion);
        return x;
    }();
    return t;
}

}  // namespace

namespace {

// The sink of the bounded sprintf.  The engine stores into it directly (see
// Writer), sparing an indirect call per character on the commonest road.
struct BoundedBuffer {
    char *buf;
    std::size_t size;
    std::size_t used;
};

int boundedSink(int c, void *p)
{
    auto *bb = static_cast<BoundedBuffer *>(p);
    if (bb->used + 1 >= bb->size)
        return -1;
    bb->buf[bb->used++] = static_cast<char>(c);
    return 0;
}

// Adds one character to a sink and counts it.
class Writer {
public:
    Writer(FmtSink sink, void *ctx)
        : sink_(sink), ctx_(ctx),
          direct_(sink == boundedSink ? static_cast<BoundedBuffer *>(ctx) : nullptr)
    {}
    bool put(int c)
    {
        if (direct_ != nullptr) {
            if (direct_->used + 1 >= direct_->size)
                return false;
            direct_->buf[direct_->used++] = static_cast<char>(c);
            ++count_;
            return true;
        }
        if (sink_(static_cast<unsigned char>(c), ctx_) == -1)
            return false;
        ++count_;
        return true;
    }
    int result() const { return count_ > INT_MAX ? INT_MAX : static_cast<int>(count_); }

private:
    FmtSink sink_;
    void *ctx_;
    BoundedBuffer *direct_;
    std::int64_t count_ = 0;
};

// Reads digits, or "*" taking the next argument, into n (cut at FMT_LIMIT).
void readNumber(const char *&f, int32 &n, FmtArgs &args)
{
    if (*f == '*') {
        ++f;
        const FmtArg &a = args.next();
        const std::int64_t v = a.type() == FmtArg::Type::Number ? toInt(*a.number()) : a.asSigned();
        n = static_cast<int32>(std::clamp<std::int64_t>(v, -FMT_LIMIT, FMT_LIMIT));
        return;
    }
    n = 0;
    while (*f >= '0' && *f <= '9') {
        if (n <= FMT_LIMIT)
            n = n * 10 + (*f - '0');
        ++f;
    }
    if (n > FMT_LIMIT)
        n = FMT_LIMIT;
}

// One conversion's modifiers, as read between "%" and its letter.
struct ConvSpec {
    bool left = false;
    char pad = ' ';
    int32 width = 0;
    int32 precision = FMT_NONE;
    int32 decimals = FMT_NONE;
    bool thousands = false;
    int caseMode = 0;  // '>' upper, '<' lower
    int32 size = ' ';
    const char *mask = nullptr;
    char maskText[FMT_WORK_SIZE];  // a mask written out in the format
};

// The edit mask after "'": written out up to the closing "'" (cut to the
// buffer), or "'*'" taking the next argument (none when it is no text).
void readMask(const char *&f, FmtArgs &args, ConvSpec &s)
{
    ++f;
    if (f[0] == '*') {
        ++f;
        if (*f == '\'')
            ++f;
        const char *m = textOf(args.next());
        if (m != nullptr && m != HIGH_VALUE_TEXT && std::strcmp(m, "(null)") != 0)
            s.mask = m;
        return;
    }
    std::size_t n = 0;
    while (*f != '\0' && *f != '\'') {
        if (n < sizeof s.maskText - 1)
            s.maskText[n++] = *f;
        ++f;
    }
    if (*f == '\'')
        ++f;
    s.maskText[n] = '\0';
    s.mask = s.maskText;
}

// Reads the modifiers up to the conversion letter, in their fixed order.
void readSpec(const char *&f, FmtArgs &args, ConvSpec &s)
{
    if (*f == '-')
        s.left = true, ++f;
    if (*f == '0')
        s.pad = '0', ++f;
    if (*f == '*' || (*f >= '0' && *f <= '9'))
        readNumber(f, s.width, args);
    if (*f == '.') {
        ++f;
        readNumber(f, s.precision, args);
        if (s.precision < 0)
            s.precision = FMT_NONE;
    }
    if (*f == '#') {
        ++f;
        if (*f == ',')
            s.thousands = true, ++f;
        readNumber(f, s.decimals, args);
        s.decimals = std::clamp<int32>(s.decimals, 0, MAX_DECIMALS);
    }
    if (*f == '\'')
        readMask(f, args, s);
    if (*f == '>' || *f == '<')
        s.caseMode = *f++;
    if (*f == 'l' || *f == 'h')
        s.size = *f++;
}

// What one conversion writes: a text, or one character repeated.
struct Field {
    const char *text = nullptr;
    int32 length = 0;
    bool repeat = false;
    char one = '\0';
};

// Runs the letter's conversion; "c", "%" and letters without one repeat a
// character "precision" times.  False: the format ended inside it.
bool convert(int32 letter, const char *&f, ConvSpec &s, FmtArgs &args, char *work, Field &out)
{
    if (ConvertFunction conv = functionPointer(letter)) {
        out.text = conv(letter, &f, s.size, &s.precision, args, work, s.mask, &s.decimals);
        if (out.text == nullptr)
            out.text = "";
        const std::size_t n = std::strlen(out.text);
        out.length = n > INT32_MAX ? INT32_MAX : static_cast<int32>(n);
        return true;
    }
    out.repeat = true;
    if (letter == 'c') {
        const FmtArg &a = args.next();
        if (a.type() == FmtArg::Type::CText || a.type() == FmtArg::Type::Str) {
            const char *t = textOf(a);
            out.one = (t != nullptr && t != HIGH_VALUE_TEXT) ? t[0] : '\0';
        } else {
            out.one = static_cast<char>(a.asUnsigned() & 0xFFu);
        }
    } else if (letter == '%') {
        if (*f == '\0')
            return false;
        out.one = *f++;
    } else {
        out.one = static_cast<char>(letter);
    }
    if (s.precision == FMT_NONE)
        s.precision = 1;
    out.length = s.precision;
    return true;
}

// Lays a short text out with its implied decimals (in layout), then lets
// the precision cut it.
void fitField(ConvSpec &s, Field &fl, char *layout)
{
    if (s.decimals != FMT_NONE && !fl.repeat && fl.length <= 39) {
        fl.text = FmtNum(layout, fl.text, std::min<int32>(s.width, LAYOUT_SIZE - 1), s.decimals,
                         s.thousands);
        fl.length = static_cast<int32>(std::strlen(fl.text));
        s.precision = FMT_NONE;
    }
    if (s.precision != FMT_NONE && s.precision < fl.length)
        fl.length = s.precision;
}

// Writes the field padded to its width; a sign stays in front of zero
// padding.  False: the sink stopped.
bool writeField(Writer &out, const ConvSpec &s, Field fl)
{
    int32 width = std::max<int32>(s.width, 0);
    if (!s.left) {
        if (!fl.repeat && s.pad == '0' && fl.length > 0 &&
            (fl.text[0] == '-' || fl.text[0] == '+')) {
            if (!out.put(fl.text[0]))
                return false;
            ++fl.text;
            --width;
            --fl.length;
        }
        for (int32 w = width; w > fl.length; --w)
            if (!out.put(s.pad))
                return false;
    }
    // The suite's own case pairs, accented letters included, whatever the
    // host locale says.
    auto applyCase = [caseMode = s.caseMode](char c) {
        if (caseMode == '>')
            return toUpperCase(c);
        if (caseMode == '<')
            return toLowerCase(c);
        return c;
    };
    if (fl.repeat) {
        for (int32 i = 0; i < fl.length; ++i)
            if (!out.put(applyCase(fl.one)))
                return false;
    } else {
        for (int32 i = 0; i < fl.length && fl.text[i] != '\0'; ++i)
            if (!out.put(applyCase(fl.text[i])))
                return false;
    }
    if (s.left)
        for (int32 w = width; w > fl.length; --w)
            if (!out.put(' '))
                return false;
    return true;
}

}  // namespace

void addConvertFunction(int32 letter, ConvertFunction f)
{
    const int32 c = letter - 32;
    // The report names the condition in the library's own words.
    if (c < 0 || c >= static_cast<int32>(std::tuple_size_v<Table>)) {
        _assert("c >= 0 && c < int(sizeof(fpArray) / sizeof(fpArray[0]))", __FILE__, __LINE__);
        return;
    }
    table()[static_cast<std::size_t>(c)] = f;
}

ConvertFunction functionPointer(int letter)
{
    if (letter < 32 || letter > 126)
        return nullptr;
    return table()[static_cast<std::size_t>(letter - 32)];
}

int doFormat(FmtSink sink, void *ctx, const char *fmt, std::span<const FmtArg> argList)
{
    Writer out(sink, ctx);
    if (fmt == nullptr || isHighCharPtr(fmt))
        return 0;
    FmtArgs args(argList);
    const char *f = fmt;
    while (*f != '\0') {
        if (*f != '%') {
            if (!out.put(*f++))
                return -1;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (!out.put('%'))
                return -1;
            ++f;
            continue;
        }
        ConvSpec spec;
        readSpec(f, args, spec);
        if (*f == '\0')
            break;  // a conversion cut short by the end of the format
        const int32 letter = static_cast<unsigned char>(*f++);

        char work[FMT_WORK_SIZE];
        char layout[LAYOUT_SIZE];
        Field field;
        if (!convert(letter, f, spec, args, work, field))
            break;
        fitField(spec, field, layout);
        if (!writeField(out, spec, field))
            return -1;
    }
    return out.result();
}

int vformat(std::string &out, const char *fmt, std::span<const FmtArg> args)
{
    return doFormat(
        [](int c, void *p) {
            static_cast<std::string *>(p)->push_back(static_cast<char>(c));
            return 0;
        },
        &out, fmt, args);
}

int vsprintf(char *buf, std::size_t size, const char *fmt, std::span<const FmtArg> args)
{
    if (buf == nullptr || size == 0)
        return -1;
    BoundedBuffer b{buf, size, 0};
    const int n = doFormat(boundedSink, &b, fmt, args);
    buf[b.used] = '\0';
    return n;
}

String toStr(const char *fmt, std::span<const FmtArg> args)
{
    String out;
    vformat(out, fmt, args);
    return out;
}

String toStr(const String &fmt, std::span<const FmtArg> args)
{
    return toStr(fmt.isHigh() ? nullptr : toCharPtr(fmt), args);
}

int vformat(String &out, const char *fmt, std::span<const FmtArg> args)
{
    // Collected first: appending to a String one character at a time would
    // reallocate every 16 characters.
    std::string text;
    const int n = vformat(text, fmt, args);
    out += String(static_cast<int32>(text.size() > MAX_STRLEN ? MAX_STRLEN : text.size()),
                  text.data());
    return n;
}

namespace {
struct StreamSink {
    std::FILE *stream;
    bool toAscii;
};
}  // namespace

int vfprintf(std::FILE *stream, bool toAscii, const char *fmt, std::span<const FmtArg> args)
{
    if (stream == nullptr)
        return -1;
    StreamSink s{stream, toAscii};
    return doFormat(
        [](int c, void *p) {
            auto *ss = static_cast<StreamSink *>(p);
            const int ch = ss->toAscii ? kalv_toascii(c) : c;
            return std::fputc(ch, ss->stream) == EOF ? -1 : 0;
        },
        &s, fmt, args);
}

}  // namespace kv
