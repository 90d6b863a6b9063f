// numconv.cpp
//    Num to and from text and floating point.
//
// The parser never looks past the terminating NUL and counts exponents and
// zero runs in 64 bits, so any text, however long, gives a value in range
// (high, null or zero at the ends).  The printer writes into a 256-byte
// buffer and clamps width and padding to it.  Floating point goes through
// std::to_chars / std::from_chars: correctly rounded, re-entrant and
// independent of the C locale's decimal point.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/num.h"
#include "kfound/itypes/numimpl.h"

namespace kv {

namespace {

using A = NumAccess;
using i64 = std::int64_t;

constexpr int BUF_SIZE = 256;
constexpr int MAX_TEXT = BUF_SIZE - 1;
// Larger decimal exponents push any number out of range; stop counting.
constexpr i64 EXP_LIMIT = 1000000;

const char *const HIGH_TEXT = "(high value)";

// Digits of a group without leading zeros (1..4; 1 for 0).
int groupDigits(int32 g) { return g >= 1000 ? 4 : g >= 100 ? 3 : g >= 10 ? 2 : 1; }

// Appends the four digits of a group.
char *put4(char *o, int32 g)
{
    o[0] = static_cast<char>('0' + g / 1000);
    o[1] = static_cast<char>('0' + g / 100 % 10);
    o[2] = static_cast<char>('0' + g / 10 % 10);
    o[3] = static_cast<char>('0' + g % 10);
    return o + 4;
}

// Appends a group without leading zeros.
char *putShort(char *o, int32 g)
{
    const int n = groupDigits(g);
    char tmp[4];
    put4(tmp, g);
    std::memcpy(o, tmp + 4 - n, static_cast<size_t>(n));
    return o + n;
}

// Appends up to `count` copies of c without passing `end`.
char *fill(char *o, char *end, char c, i64 count)
{
    while (count-- > 0 && o < end)
        *o++ = c;
    return o;
}

// The plain form of an ordinary number (at most MAX_TEXT characters, which
// the caller's length check guarantees).
char *plainForm(const Num &x, char *o)
{
    const int E = A::groupExp(x);
    const int n = x.count();
    const int16 *g = A::groups(x);
    if (x.isNegative())
        *o++ = '-';
    if (E <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -4 * E; ++i)
            *o++ = '0';
        for (int i = 0; i < n; ++i)
            o = put4(o, g[i]);
    } else {
        o = putShort(o, g[0]);
        for (int i = 1; i < n; ++i) {
            if (i == E)
                *o++ = '.';
            o = put4(o, g[i]);
        }
        for (int i = n; i < E; ++i)
            o = put4(o, 0);
        if (n <= E)
            return o;
    }
    while (o[-1] == '0')
        --o;
    return o;
}

// The text of x for width w and precision p into buf (BUF_SIZE bytes).
void format(const Num &in, int32 width, int32 precision, char *buf)
{
    if (in.isNull()) {
        buf[0] = '\0';
        return;
    }
    if (in.isMax()) {
        std::strcpy(buf, HIGH_TEXT);
        return;
    }
    const bool allDecimals = precision == HIGH_LONG;
    Num x = in;
    int32 intDigits = 0;
    int32 decimals = 0;
    NumTotDigits(&x, &intDigits, &decimals);
    if (!allDecimals && decimals > precision) {
        NumRound(&x, precision);
        NumTotDigits(&x, &intDigits, &decimals);
        if (x.isMax() || x.isNull()) {
            // Rounding ran past the largest number.
            format(x, width, precision, buf);
            return;
        }
    }
    char *const end = buf + MAX_TEXT;
    char *o = buf;
    if (x.isZero()) {
        *o++ = '0';
        if (!allDecimals && precision != 0) {
            *o++ = '.';
            o = fill(o, end, '0', precision);
        }
        *o = '\0';
        return;
    }
    const int32 w = width <= 9 ? 10 : std::min<int32>(width, MAX_TEXT + 1);
    const int E = A::groupExp(x);
    const i64 length = i64{intDigits} + decimals + (x.isNegative() ? 1 : 0) + (E < 0 ? 1 : 0) +
                       (decimals > 0 ? 1 : 0);
    if (length > w - 1) {
        NumExpFmt(&x, buf, w);
        return;
    }
    o = plainForm(x, o);
    if (!allDecimals && decimals < precision) {
        if (decimals == 0 && o < end)
            *o++ = '.';
        o = fill(o, end, '0', i64{precision} - decimals);
    }
    *o = '\0';
}

char numBuf[BUF_SIZE];

}  // namespace

int trailingZeroes(int16 group)
{
    if (group == 0)
        return 3;
    int n = 0;
    while (n < 3 && group % tenpow[n + 1] == 0)
        ++n;
    return n;
}

int leadingZeroes(int16 group)
{
    if (group <= 0)
        return 3;
    return 4 - groupDigits(group);
}

int32 NumTotDigits(const Num *x, int32 *intDigits, int32 *decimals)
{
    KV_NUM_VALID(x);
    int32 in = 0;
    int32 dec = 0;
    if (x->count() > 0) {
        const int E = A::groupExp(*x);
        const int n = x->count();
        if (E < n)
            dec = 4 * (n - E) - trailingZeroes(static_cast<int16>(x->group(n - 1)));
        if (E > 0)
            in = 4 * E - leadingZeroes(static_cast<int16>(x->group(0)));
        else if (E < 0)
            in = 1;
    }
    if (intDigits)
        *intDigits = in;
    if (decimals)
        *decimals = dec;
    return in + dec;
}

int32 Num::totDigits(int32 &intDigits, int32 &decimals) const
{
    return NumTotDigits(this, &intDigits, &decimals);
}

char *NumExpFmt(const Num *x, char *out, int32 width)
{
    KV_NUM_VALID(x);
    KV_NUM_CHECK(out != nullptr);
    char *o = out;
    if (x->count() == 0) {
        // Only ordinary numbers reach here from NumToStr; keep the others
        // printable all the same.
        std::strcpy(out, x->isMax() ? HIGH_TEXT : x->isZero() ? "0" : "");
        return out + std::strlen(out);
    }
    const int32 w = width <= 9 ? 10 : std::min<int32>(width, MAX_TEXT + 1);
    const int E = A::groupExp(*x);
    const int n = x->count();
    char digits[4 * Num::MAX_GROUPS];
    char *d = putShort(digits, x->group(0));
    for (int i = 1; i < n; ++i)
        d = put4(d, x->group(i));
    const int ndigits = static_cast<int>(d - digits);
    const int decExp = 4 * (E - 1) + groupDigits(x->group(0)) - 1;
    const int absExp = decExp < 0 ? -decExp : decExp;
    const int expDigits = absExp >= 100 ? 3 : absExp >= 10 ? 2 : 1;
    const bool negative = x->isNegative();
    const int mantissa = w - (negative ? 1 : 0) - expDigits - 4 - 1;
    if (negative)
        *o++ = '-';
    *o++ = digits[0];
    *o++ = '.';
    for (int i = 1; i <= mantissa && i < ndigits; ++i)
        *o++ = digits[i];
    while (o[-1] == '0')
        --o;
    if (o[-1] == '.' && decExp != 0)
        --o;
    if (decExp != 0) {
        *o++ = 'e';
        *o++ = decExp < 0 ? '-' : '+';
        auto r = std::to_chars(o, o + 3, absExp);
        o = r.ptr;
    }
    *o = '\0';
    return o;
}

const char *NumToStr(const Num *x, int32 width, int32 precision)
{
    KV_NUM_VALID(x);
    KV_NUM_CHECK(precision >= 0);
    format(*x, width, precision, numBuf);
    return numBuf;
}

const char *toCharPtr(const Num &a, int32 width, int32 precision)
{
    return NumToStr(&a, width, precision);
}

void StrToNum(const char *text, Num *out)
{
    KV_NUM_CHECK(out != nullptr);
    if (isHighCharPtr(text)) {
        *out = Num::high();
        return;
    }
    if (text == nullptr) {
        *out = Num::null();
        return;
    }
    const char *p = text;
    while (*p != '\0' && isSpace(*p))
        ++p;
    if (*p == '\0') {
        *out = Num::null();
        return;
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    while (*p == '0')
        ++p;

    int32 g[Num::MAX_GROUPS + 1] = {};
    int n = 0;
    i64 E = 0;

    // Integer digits, grouped so that the groups line up with the point.
    const char *start = p;
    while (isDigit(*p))
        ++p;
    const i64 nint = p - start;
    if (nint > 0) {
        i64 pos = 0;
        i64 take = (nint - 1) % 4 + 1;
        while (pos < nint) {
            if (n == Num::MAX_GROUPS) {
                E += (nint - pos) / 4;
                break;
            }
            int32 v = 0;
            for (i64 i = 0; i < take; ++i)
                v = v * 10 + (start[pos + i] - '0');
            g[n++] = v;
            ++E;
            pos += take;
            take = 4;
        }
    }

    if (*p == '.') {
        ++p;
        if (nint == 0) {
            // Whole groups of zeros after the point only lower E; the rest
            // are digits of the first group.
            const char *z = p;
            while (*p == '0')
                ++p;
            const i64 zeros = p - z;
            E -= zeros / 4;
            p -= zeros % 4;
        }
        int32 v = 0;
        int k = 0;
        while (isDigit(*p)) {
            if (n < Num::MAX_GROUPS) {
                v = v * 10 + (*p - '0');
                if (++k == 4) {
                    g[n++] = v;
                    v = 0;
                    k = 0;
                }
            }
            ++p;
        }
        if (k > 0)
            g[n++] = v * tenpow[4 - k];
    }

    while (n > 0 && g[n - 1] == 0)
        --n;
    if (n == 0) {
        *out = Num::zero();
        return;
    }

    if (*p == 'E' || *p == 'e') {
        ++p;
        bool expNegative = false;
        if (*p != '\0' && !isDigit(*p)) {
            expNegative = *p == '-';
            ++p;
        }
        i64 e = 0;
        while (isDigit(*p)) {
            if (e < EXP_LIMIT)
                e = e * 10 + (*p - '0');
            ++p;
        }
        if (e != 0)
            numShiftRaw(E, g, n, expNegative ? -e : e);
    }
    A::pack(*out, negative, E, g, n);
}

void FToNum(double d, Num *out)
{
    KV_NUM_CHECK(out != nullptr);
    if (std::isnan(d) || d == NULL_DOUBLE || d == -HUGE_VAL) {
        *out = Num::null();
        return;
    }
    if (d == HIGH_DOUBLE || d == HUGE_VAL) {
        *out = Num::high();
        return;
    }
    if (d == 0.0) {
        *out = Num::zero();
        return;
    }
    // Fifteen significant digits, "d.dddddddddddddde[+-]x".
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific, 14);
    *r.ptr = '\0';
    StrToNum(buf, out);
}

double NumToF(const Num *x)
{
    KV_NUM_VALID(x);
    if (x->isMax())
        return HIGH_DOUBLE;
    if (x->isNull())
        return NULL_DOUBLE;
    if (x->isZero())
        return 0.0;
    char buf[BUF_SIZE];
    format(*x, MAX_TEXT + 1, HIGH_LONG, buf);
    double d = 0.0;
    std::from_chars(buf, buf + std::strlen(buf), d);
    return d;
}

double toDouble(const Num &a) { return NumToF(&a); }

Num::Num(double v)
{
    if (v == 0.0)
        A::setSpecial(*this, 0);
    else
        FToNum(v, this);
}

Num::Num(const char *text) { StrToNum(text, this); }

Num::Num(const String &text) { StrToNum(kv::toCharPtr(text), this); }

String toString(const Num &a, int32 width, int32 precision)
{
    return String(NumToStr(&a, width, precision));
}

Num toNum(const String &text) { return Num(text); }
Num toNum(double v) { return Num(v); }
Num toNum(const char *text) { return Num(text); }

}  // namespace kv
