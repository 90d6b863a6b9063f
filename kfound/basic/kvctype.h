// kvctype.h
//    The suite's own one-byte character set: its class table, the names of the
//    special codes 0x80-0xFF, the accent mapping to and from plain ASCII, and
//    the binary search every sorted table of the suite uses.
//
// The character set is not the host locale's: 0x80-0x9F are key codes the
// window manager sends, 0xA0-0xBF line graphics, 0xC0-0xFF accented letters.
// The C library's <cctype> would classify those by the host locale, so every
// classification in the suite goes through `_kvx_ctype` instead.
//
// Every byte used as an index is taken as unsigned char: a plain (signed)
// char holding 0xE9 classifies as 0xE9, never as a negative index.  Only the
// int overloads know the end-of-file value -1, and for them -1 is always EOF.
#pragma once

#include <cstddef>

#include "kfound/basic/kvtypes.h"

namespace kv {

// Class bits of `_kvx_ctype`.
inline constexpr unsigned char CT_UPPER = 0x01;
inline constexpr unsigned char CT_LOWER = 0x02;
inline constexpr unsigned char CT_DIGIT = 0x04;
inline constexpr unsigned char CT_SPACE = 0x08;  // white space
inline constexpr unsigned char CT_PUNCT = 0x10;
inline constexpr unsigned char CT_CNTRL = 0x20;
inline constexpr unsigned char CT_BLANK = 0x40;  // the blank itself
inline constexpr unsigned char CT_XDIGIT = 0x80;
inline constexpr unsigned char CT_ALPHA = CT_UPPER | CT_LOWER;
inline constexpr unsigned char CT_ALNUM = CT_UPPER | CT_LOWER | CT_DIGIT;

namespace ctype_detail {

struct Table {
    unsigned char v[257];
};

constexpr Table build()
{
    Table t{};
    // Index 0 is end of file (no class); index c + 1 is character c.
    auto set = [&t](int from, int to, unsigned char bits) {
        for (int c = from; c <= to; ++c)
            t.v[c + 1] = bits;
    };
    set(0x00, 0x08, CT_CNTRL);
    set(0x09, 0x0D, CT_CNTRL | CT_SPACE);
    set(0x0E, 0x1F, CT_CNTRL);
    set(0x20, 0x20, CT_SPACE | CT_BLANK);
    set(0x21, 0x2F, CT_PUNCT);
    set(0x30, 0x39, CT_DIGIT | CT_XDIGIT);
    set(0x3A, 0x40, CT_PUNCT);
    set(0x41, 0x46, CT_UPPER | CT_XDIGIT);
    set(0x47, 0x5A, CT_UPPER);
    set(0x5B, 0x60, CT_PUNCT);
    set(0x61, 0x66, CT_LOWER | CT_XDIGIT);
    set(0x67, 0x7A, CT_LOWER);
    set(0x7B, 0x7E, CT_PUNCT);
    set(0x7F, 0x9F, CT_CNTRL);  // DEL and every key code
    set(0xA0, 0xBF, CT_PUNCT);  // line graphics
    set(0xC0, 0xDF, CT_UPPER);  // the whole row, signs included
    set(0xE0, 0xFF, CT_LOWER);
    return t;
}

inline constexpr Table table = build();

}  // namespace ctype_detail

// The class table: entry 0 is end of file, entry c + 1 is character c.
inline constexpr const unsigned char (&_kvx_ctype)[257] = ctype_detail::table.v;

// The class bits of a character.  char and unsigned char are bytes; an int is
// a byte value or EOF (-1), and any other negative int is taken by its low
// byte (a sign-extended char).
constexpr unsigned char ctypeOf(unsigned char c) { return _kvx_ctype[c + 1]; }
constexpr unsigned char ctypeOf(char c) { return _kvx_ctype[static_cast<unsigned char>(c) + 1]; }
constexpr unsigned char ctypeOf(signed char c) { return ctypeOf(static_cast<char>(c)); }
constexpr unsigned char ctypeOf(int c)
{
    return c == -1 ? _kvx_ctype[0] : _kvx_ctype[static_cast<unsigned char>(c) + 1];
}

#define KV_CTYPE_TEST(name, bits)                                               \
    constexpr bool name(char c) { return (ctypeOf(c) & (bits)) != 0; }          \
    constexpr bool name(signed char c) { return (ctypeOf(c) & (bits)) != 0; }   \
    constexpr bool name(unsigned char c) { return (ctypeOf(c) & (bits)) != 0; } \
    constexpr bool name(int c) { return (ctypeOf(c) & (bits)) != 0; }

KV_CTYPE_TEST(isUpper, CT_UPPER)
KV_CTYPE_TEST(isLower, CT_LOWER)
KV_CTYPE_TEST(isAlpha, CT_ALPHA)
KV_CTYPE_TEST(isDigit, CT_DIGIT)
KV_CTYPE_TEST(isAlnum, CT_ALNUM)
KV_CTYPE_TEST(isSpace, CT_SPACE)
KV_CTYPE_TEST(isPunct, CT_PUNCT)
KV_CTYPE_TEST(isCntrl, CT_CNTRL)
KV_CTYPE_TEST(isBlank, CT_BLANK)
KV_CTYPE_TEST(isXDigit, CT_XDIGIT)
// Printable: everything that is neither control nor end of file.
KV_CTYPE_TEST(isPrint, CT_ALNUM | CT_PUNCT | CT_BLANK)
KV_CTYPE_TEST(isGraph, CT_ALNUM | CT_PUNCT)

#undef KV_CTYPE_TEST

// Names of the special codes 0x80-0xFF: 128 entries in code order, then an
// end entry whose built-in name is null.  The localised names come from
// "chset.txt" in the data directories, loaded on the first name look-up, and
// stay null where the file has no line.
struct ChsetName {
    const char *name;     // localised name, null until loaded / when absent
    const char *builtin;  // the system's own name
};
extern ChsetName ChsetNames[129];

// The code 0x80-0xFF whose localised or built-in name is exactly the text
// (localised name first, entries in code order); -1 when none.
int _FindCharCode(const char *name);
// Printable name of the low byte of code: ^A for control characters, the
// character itself, ^? for DEL, the (localised) name above 0x7F.  Bit 0x100
// asks for the built-in name.  Static storage, valid until the next call.
const char *_CharName(int code);

// Accented letters 0xC0-0xFF to the external (by default plain ASCII) code;
// other codes come back as their low byte.  The table may be replaced by
// "codetab.bin" under KALVIRE/data/LANGUAGE.
int kalv_toascii(int code);
// External codes 0x80-0xFF back to the internal accented letters.
int fromascii(int code);
// kalv_toascii / fromascii on every character of a C text, in place.  A null
// pointer and the high-value pointer are left alone.
void StrToAscii(char *text);
void StrFromAscii(char *text);

// Binary search over n sorted elements.  cmpAt(i) compares the key with
// element i (negative, 0, positive).  Returns the index of a match, or
// -(insertion position) - 1 when there is none.  The probe sequence is the
// suite's own (start at the largest power of two not above n, halve the
// step), so callers that count comparisons see the same ones everywhere.
template <class CmpAt>
int32 locateWith(int32 n, CmpAt &&cmpAt)
{
    if (n <= 0)
        return -1;
    int32 p = 1;
    while (p <= n / 2)
        p *= 2;
    int32 i = p - 1;
    int r = 1;
    while (p != 0) {
        p /= 2;
        if (i < 0 || i >= n)
            r = -1;
        else if ((r = cmpAt(i)) == 0)
            return i;
        i = r > 0 ? i + p : i - p;
    }
    const int32 at = r > 0 ? i + 1 : i;
    return -at - 1;
}

// The C-callable form: key, array of n elements of the given size, and a
// routine comparing the key with the address of an element.
int32 locate(const void *key, const void *array, int32 n, std::size_t size,
             int (*cmp)(const void *key, const void *elem));

}  // namespace kv
