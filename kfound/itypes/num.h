// num.h
//    Num: the suite's exact decimal number.
//
// A Num holds up to 28 significant decimal digits as seven groups of four
// digits (base 10000) with a group exponent and a sign, in 16 bytes, with no
// allocation and no virtual functions.  It is what the server sends and takes
// for amounts, what the monitor computes its rates with, and what sizes in
// configuration texts are read into.
//
// Representation (the order and widths are the stored stream form too):
//
//   grp_[7]  groups, each 0..9999, most significant first; only the first
//            len_ are meaningful and the rest are kept 0
//   exp_     exponent byte: 50 + E for a positive number, -(50 + E) for a
//            negative one, E being the number of groups before the point
//   len_     number of significant groups, 0..7
//
// Three values have len_ == 0: zero (exp_ 0), null (exp_ -100: sorts below
// every number, prints empty) and high (exp_ +100: sorts above every number,
// prints "(high value)").
//
// Normal form, which every operation leaves behind: grp_[0] and
// grp_[len_ - 1] are non-zero, len_ is 1..7 for an ordinary number, and
// E lies in -49..49, so magnitudes run from 10^-200 up to below 10^196.
// A result whose E would pass 49 becomes high (positive) or null (negative);
// one whose E would fall below -49 becomes zero.  With the exponent byte in
// that form, comparing (exp_, groups) orders numbers correctly, which is
// what NumCmp relies on.
//
// Rounding: products and quotients are rounded half away from zero on the
// eighth group; sums and differences are cut to seven groups, the operand
// with the smaller exponent losing the groups that fall off the end.
//
// The C-style functions (NumAdd, NumToStr, ...) take pointers like the rest
// of the suite's C-callable layer and stop the process through an internal
// check when handed a null pointer or a Num with more than seven groups.
#pragma once

#include <cstdint>

#include "kfound/basic/kvtypes.h"

namespace kv {

class String;

class Num {
public:
    static constexpr int MAX_GROUPS = 7;
    static constexpr int32 BASE = 10000;
    static constexpr int EXP_BIAS = 50;
    static constexpr int EXP_NULL = -100;
    static constexpr int EXP_HIGH = 100;
    static constexpr int MIN_E = -49;
    static constexpr int MAX_E = 49;

    // The null value.
    Num() = default;
    // 0 is zero, NULL_LONG the null value, HIGH_LONG the high value.
    Num(int32 v);
    // 0.0 is zero; otherwise FToNum (-1e50 null, 1e50 high).
    Num(double v);
    // StrToNum: nullptr or blank text is null, (const char *)1 is high.
    explicit Num(const char *text);
    explicit Num(const String &text);
    // Declared field form: a number declared with `digits` digits of which
    // `decimals` are decimals, read from big-endian 16-bit words at `cursor`,
    // which is advanced past them.
    Num(const char *&cursor, int32 digits, int32 decimals);

    static Num zero();
    static Num null() { return Num(); }
    static Num high();

    // The words of a declared field: total words n and decimal words.
    static void intLength(int32 digits, int32 decimals, int32 &words, int32 &decWords);
    // True when two declarations (digits, decimals) give fields of the same
    // words and decimal words, so one field reads as the other.
    static bool sameRep(int32 digits1, int32 decimals1, int32 digits2, int32 decimals2);
    // Bytes a declared field of n words takes in memory once loaded:
    // 16 + 4 * floor((2n - 1) / 4).
    static int32 conLength(int32 digits, int32 decimals);

    // Sortable stored form (ldnum in ldst.h): 16 bytes at cursor, which is
    // advanced past them.
    void load(const char *&cursor);
    static constexpr int32 storeLength() { return 16; }
    // Declared field form, as the constructor of the same arguments.
    void load(const char *&cursor, int32 digits, int32 decimals);

    // Raw parts, for the stored forms.  fromParts() accepts only a value in
    // normal form (or one of the three special values) and returns false
    // otherwise, leaving `out` unchanged.
    int group(int i) const { return i >= 0 && i < MAX_GROUPS ? grp_[i] : 0; }
    int expByte() const { return exp_; }
    int count() const { return len_; }
    static bool fromParts(Num &out, const int16 groups[MAX_GROUPS], int expByte, int count);

    bool isZero() const { return len_ == 0 && exp_ == 0; }
    bool isNull() const { return len_ == 0 && exp_ == EXP_NULL; }
    bool isMin() const { return isNull(); }
    bool isMax() const { return len_ == 0 && exp_ == EXP_HIGH; }
    bool isNegative() const { return exp_ < 0; }
    // True for zero, null and high.
    bool operator!() const { return len_ == 0; }

    Num &operator+=(const Num &b);
    Num &operator-=(const Num &b);
    Num &operator*=(const Num &b);
    Num &operator/=(const Num &b);
    Num &operator++();
    Num &operator--();
    // Decimal shifts: multiply by 10^k (<<=) or 10^-k (>>=).
    Num &operator<<=(int32 k);
    Num &operator>>=(int32 k);
    // Negation flips the exponent byte, so null and high swap.
    Num operator-() const;

    Num shift(int32 k) const;
    Num round(int32 decimals) const;
    Num ceil(int32 decimals) const;
    Num floor(int32 decimals) const;
    Num trunc(int32 decimals, bool up = false) const;
    // Digit at a position: 1 units, 2 tens, 0 first decimal, -1 second...
    int nthDig(int32 position) const;
    // Integer digits and decimals; returns their sum.
    int32 totDigits(int32 &intDigits, int32 &decimals) const;
    int cmp(const Num &b) const;

private:
    friend class NumAccess;

    void _load(const char *&cursor, int32 digits, int32 decimals);

    int16 grp_[MAX_GROUPS] = {0, 0, 0, 0, 0, 0, 0};
    std::int8_t exp_ = EXP_NULL;
    std::uint8_t len_ = 0;
};

static_assert(sizeof(Num) == 16, "a Num is 16 bytes: seven groups, exponent, count");

Num operator+(Num a, const Num &b);
Num operator-(Num a, const Num &b);
Num operator*(Num a, const Num &b);
Num operator/(Num a, const Num &b);
Num operator<<(Num a, int32 k);
Num operator>>(Num a, int32 k);
bool operator==(const Num &a, const Num &b);
bool operator!=(const Num &a, const Num &b);
bool operator<(const Num &a, const Num &b);
bool operator<=(const Num &a, const Num &b);
bool operator>(const Num &a, const Num &b);
bool operator>=(const Num &a, const Num &b);

// Construction from the integer widths of the stored forms: each width's
// minimum is null and its maximum high.
Num toNum(int32 v);
Num toNum(int16 v);
Num toNum(signed char v);
// A plain char is a byte here too (-128 null, 127 high), whatever the
// host's char signedness.
Num toNum(char v);
Num toNum(double v);
Num toNum(const char *text);
Num toNum(const String &text);
Num LToNum(int32 v);
Num IToNum(int16 v);
Num ByteToNum(signed char v);

// The integer part, saturated: null and values <= -2^31 give NULL_LONG,
// high and values >= 2^31 give HIGH_LONG.
int32 toInt(const Num &a);
double toDouble(const Num &a);
// NumToStr into the shared static buffer.
const char *toCharPtr(const Num &a, int32 width, int32 precision);
// NumToStr as a String of its own.
String toString(const Num &a, int32 width, int32 precision);

// C-style layer.  Each works in place on its first operand.
void NumAdd(Num *a, const Num *b);
void NumSub(Num *a, const Num *b);
void NumMul(Num *a, const Num *b);
void NumDiv(Num *a, const Num *b);
void NumAddL(Num *a, int32 b);
void NumSubL(Num *a, int32 b);
void NumMulL(Num *a, int32 b);
void NumDivL(Num *a, int32 b);
void NumAddF(Num *a, double b);
void NumSubF(Num *a, double b);
void NumMulF(Num *a, double b);
void NumDivF(Num *a, double b);
void NumShift(Num *a, int32 k);
// Copies src to dst with the groups moved k places towards the less
// significant end (k < 0: towards the more significant end) and the exponent
// magnitude changed by k, i.e. the same value on another group grid.  Groups
// moved past the seventh are lost.  The result need not be in normal form.
void NumShiftExp(const Num *src, Num *dst, int32 k);
void NumNorm(Num *a);
void NumTrunc(Num *a, int32 decimals, bool up);
void NumRound(Num *a, int32 decimals);
int NumNthDig(const Num *a, int32 position);
int NumCmp(const Num *a, const Num *b);
int NumCmpL(const Num *a, int32 b);
int NumCmpF(const Num *a, double b);
int32 NumToL(const Num *a);

// Conversions to and from text and floating point.  The decimal separator
// is always the point.
//
// StrToNum: leading white space, one sign, digits, an optional fraction and
// an optional exponent ("1.5E3"); whatever follows is ignored.  Text without
// digits is zero; nullptr or blank text null; (const char *)1 high.
void StrToNum(const char *text, Num *out);
// Text of at most width - 1 characters (width below 10 counts as 10) in a
// static 256-byte buffer that the next call overwrites; precision is the
// number of decimals (rounded half away from zero, padded with zeros), or
// HIGH_LONG for as many as the number has.
const char *NumToStr(const Num *x, int32 width, int32 precision);
// The exponent form of NumToStr at `out` (room for width bytes); returns the
// end of what it wrote (the terminating NUL).
char *NumExpFmt(const Num *x, char *out, int32 width);
int32 NumTotDigits(const Num *x, int32 *intDigits, int32 *decimals);
// 15 significant digits of d; -1e50 and NaN give null, 1e50 high, an
// infinity null or high by its sign.
void FToNum(double d, Num *out);
// 1e50 for high, -1e50 for null, else the correctly rounded double.
double NumToF(const Num *x);
// Zero digits at the end, and in front, of a four-digit group (0..3).
int trailingZeroes(int16 group);
int leadingZeroes(int16 group);

// The floating-point stand-ins of null and high.
inline constexpr double NULL_DOUBLE = -1e50;
inline constexpr double HIGH_DOUBLE = 1e50;

}  // namespace kv
