// num.cpp
//    Num arithmetic: construction from integers, the four operations,
//    decimal shifts, normal form, cutting and rounding, digits, comparison.
//
// Every operation works on copies of the operands' groups in small arrays on
// the stack and hands the result to NumAccess::pack, which is the one place
// that decides normal form and the exponent limits.  Working on copies also
// makes `a op= a` correct without special cases.
#include <algorithm>
#include <cstdint>

#include "kfound/itypes/num.h"
#include "kfound/itypes/numimpl.h"

namespace kv {

namespace {

using A = NumAccess;
using i64 = std::int64_t;
using u128 = unsigned __int128;

// A count of zero marks zero, null and high alike; callers tell them apart by expByte().
bool isSpecial(const Num &a) { return a.count() == 0; }

// Floor division and modulo for the digit-position arithmetic.
i64 floorDiv(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
// floorDiv rounds towards minus infinity, so the result takes the sign of b: floorMod(-1, 4) is 3
// because floorDiv(-1, 4) is -1.
i64 floorMod(i64 a, i64 b) { return a - floorDiv(a, b) * b; }

Num makeSpecial(int expByte)
{
    Num a;
    A::setSpecial(a, expByte);
    return a;
}

// Exact value of a non-special 32-bit integer.
void fromInt64(Num &a, i64 v)
{
    // Zero has no groups, so it is made special directly instead of being packed.
    if (v == 0) {
        A::setSpecial(a, 0);
        return;
    }
    const bool negative = v < 0;
    // Negating in unsigned arithmetic gives the magnitude without signed overflow, even for the
    // most negative 64-bit value.
    std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    int32 g[6];
    int n = 0;
    while (m != 0) {
        g[n++] = static_cast<int32>(m % 10000);
        m /= 10000;
    }
    // Groups come out least significant first; reversed, 123456789 gives 1, 2345, 6789, and E
    // equals the group count because every group is an integer group.
    std::reverse(g, g + n);
    A::pack(a, negative, n, g, n);
}

void addImpl(Num &a, const Num &b)
{
    // Adding zero leaves a unchanged, and zero plus anything is the other operand, sentinels
    // included.
    if (b.isZero())
        return;
    if (a.isZero()) {
        a = b;
        return;
    }
    // A special a survives an ordinary b; null plus high (different exponent bytes) gives zero,
    // while two equal sentinels stay as they are.
    if (isSpecial(a)) {
        if (isSpecial(b) && b.expByte() != a.expByte())
            A::setSpecial(a, 0);
        return;
    }
    // An ordinary a plus a sentinel takes the sentinel.
    if (isSpecial(b)) {
        a = b;
        return;
    }
    const int Ea = A::groupExp(a);
    const int Eb = A::groupExp(b);
    const int E = std::max(Ea, Eb);
    // Both operands on the grid of the larger exponent; the other one keeps
    // at most seven groups (a sum is cut, not rounded).
    int32 x[Num::MAX_GROUPS] = {};
    int32 y[Num::MAX_GROUPS] = {};
    // place copies v's groups shifted right by `shift` slots and returns one past the last slot
    // written; groups that would land past the seventh are dropped. Example: a = 1 (E 1) and b =
    // 0.0001 (E 0) give x = [1], y = [0, 1], n = 2.
    auto place = [](const Num &v, int shift, int32 *out) {
        const int16 *g = A::groups(v);
        int n = 0;
        for (int i = 0; i < v.count(); ++i) {
            if (i + shift < Num::MAX_GROUPS) {
                out[i + shift] = g[i];
                n = i + shift + 1;
            }
        }
        return n;
    };
    const int nx = place(a, E - Ea, x);
    const int ny = place(b, E - Eb, y);
    const int n = std::max(nx, ny);
    const bool na = a.isNegative();
    const bool nb = b.isNegative();

    // r has one extra leading slot so the same-sign loop can write group i at r[i + 1] and put a
    // final carry in r[0].
    int32 r[Num::MAX_GROUPS + 1] = {};
    if (na == nb) {
        int32 carry = 0;
        for (int i = n - 1; i >= 0; --i) {
            int32 s = x[i] + y[i] + carry;
            carry = s >= 10000 ? 1 : 0;
            r[i + 1] = s - carry * 10000;
        }
        // A carry out of the top group raises the exponent by one; if n was already seven the last
        // group is dropped, cutting the sum.
        if (carry) {
            r[0] = 1;
            A::pack(a, na, i64{E} + 1, r, std::min(n + 1, Num::MAX_GROUPS));
        } else {
            A::pack(a, na, E, r + 1, n);
        }
        return;
    }
    // Opposite signs: |a| - |b| group by group from the right, with a borrow.
    int32 borrow = 0;
    for (int i = n - 1; i >= 0; --i) {
        int32 d = x[i] - y[i] - borrow;
        borrow = d < 0 ? 1 : 0;
        r[i] = d + borrow * 10000;
    }
    bool negative = na;
    if (borrow) {
        // |b| > |a|: the groups hold 10000^n - (|b| - |a|); take the
        // complement and the sign of b.
        negative = nb;
        // Example: a = 1, b = -3 leave r = [9998] with a borrow; the complement pass turns it into
        // 2, and b's sign makes -2.
        int32 br = 0;
        for (int i = n - 1; i >= 0; --i) {
            int32 d = -r[i] - br;
            br = d < 0 ? 1 : 0;
            r[i] = d + br * 10000;
        }
    }
    // Leading zero groups left by cancellation, as in 1.0001 - 1, reach pack with the exponent
    // unchanged.
    A::pack(a, negative, E, r, n);
}

// Limbs of two groups (base 10^8), least significant first; returns how
// many (1..4).
int toLimbs(const Num &x, std::uint64_t *limbs)
{
    const int16 *g = A::groups(x);
    int n = 0;
    // Pairs are taken from the last group backwards, so limb boundaries fall on group boundaries
    // counted from the least significant end; groups g0, g1, g2 give limbs g1 * 10000 + g2 and g0.
    for (int i = x.count() - 1; i >= 0; i -= 2)
        limbs[n++] = (i > 0 ? std::uint64_t(g[i - 1]) * 10000 : 0) + std::uint64_t(g[i]);
    return n;
}

// The seven groups of x as one integer below 10^28.
u128 mantissa7(const Num &x)
{
    const int16 *g = A::groups(x);
    const int n = x.count();
    std::uint64_t hi = 0;  // groups 0..3
    std::uint64_t lo = 0;  // groups 4..6
    // Missing groups count as zeros on the right, so every mantissa is scaled to 28 digits; hi
    // holds 16 digits and lo 12, and hi * 10^12 + lo rebuilds the whole.
    for (int i = 0; i < 4; ++i)
        hi = hi * 10000 + (i < n ? std::uint64_t(g[i]) : 0);
    for (int i = 4; i < 7; ++i)
        lo = lo * 10000 + (i < n ? std::uint64_t(g[i]) : 0);
    return u128{hi} * 1000000000000u + lo;
}

// n significant groups (g[0] != 0) whose first has exponent E: rounded half
// up on the eighth group when there are more than seven, then packed.  A
// carry out of the first group gives 1 followed by zero groups, E + 1.
void roundAndPack(Num &a, bool negative, i64 E, int32 *g, int n)
{
    if (n > Num::MAX_GROUPS) {
        // The eighth group decides and later groups are ignored; rounding the magnitude up is
        // rounding away from zero, since the sign is kept apart.
        if (g[Num::MAX_GROUPS] >= 5000) {
            int i = Num::MAX_GROUPS - 1;
            while (i >= 0 && ++g[i] == 10000) {
                g[i] = 0;
                --i;
            }
            // Every kept group was 9999 and wrapped to 0, so seven 9999s with an eighth group of
            // 5000 become a single group 1 at E + 1.
            if (i < 0) {
                const int32 one = 1;
                A::pack(a, negative, E + 1, &one, 1);
                return;
            }
        }
        n = Num::MAX_GROUPS;
    }
    A::pack(a, negative, E, g, n);
}

void mulImpl(Num &a, const Num &b)
{
    // A zero b wins even over a sentinel a; a zero a then stays zero.
    if (b.isZero()) {
        A::setSpecial(a, 0);
        return;
    }
    if (a.isZero())
        return;
    const bool negative = a.isNegative() != b.isNegative();
    // The sentinel follows the product's sign, reading null as negative and high as positive: null
    // times -5 is high.
    if (isSpecial(a) || isSpecial(b)) {
        A::setSpecial(a, negative ? Num::EXP_NULL : Num::EXP_HIGH);
        return;
    }
    const int la = a.count();
    const int lb = b.count();
    // Schoolbook product on limbs of two groups (base 10^8), least
    // significant first: at most 4 x 4 limb products, each column below
    // 4 * 10^16, so the columns add up in 64 bits before one carry pass.
    std::uint64_t al[4], bl[4];
    const int na = toLimbs(a, al);
    const int nb = toLimbs(b, bl);
    std::uint64_t col[8] = {};
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
            col[i + j] += al[i] * bl[j];
    const int nl = na + nb;
    std::uint64_t carry = 0;
    // One carry pass leaves each column below 10^8; numbers below 10^(8 na) and 10^(8 nb) multiply
    // to less than 10^(8 (na + nb)), so no carry remains after the last column.
    for (int k = 0; k < nl; ++k) {
        const std::uint64_t v = col[k] + carry;
        col[k] = v % 100000000;
        carry = v / 100000000;
    }
    // Groups of the product, most significant first.
    const int L = 2 * nl;
    int32 w[16];
    // Each limb splits into two groups, the least significant limb landing at the end of w.
    for (int k = 0; k < nl; ++k) {
        w[L - 1 - 2 * k] = static_cast<int32>(col[k] % 10000);
        w[L - 2 - 2 * k] = static_cast<int32>(col[k] / 10000);
    }
    // Both mantissas are non-zero, so some group of w is non-zero and the scan stops inside w.
    int start = 0;
    while (w[start] == 0)
        ++start;
    // A value is its mantissa integer times 10000^(E - count), so the product integer sits at Ea +
    // Eb - la - lb with L - start groups above it. Example: 1 * 1 gives w = [0, 0, 0, 1], start 3,
    // E = 4 - 3 + 1 + 1 - 1 - 1 = 1.
    const i64 E = i64{L} - start + A::groupExp(a) + A::groupExp(b) - la - lb;
    roundAndPack(a, negative, E, w + start, L - start);
}

// Division developing nine quotient groups: enough for seven significant
// ones and the rounding group, since at most one leading group is zero.
void divImpl(Num &a, const Num &b)
{
    // Zero divided by anything, zero included, stays zero.
    if (a.isZero())
        return;
    // Division by zero saturates on a's side, so null over zero stays null.
    if (b.isZero()) {
        A::setSpecial(a, a.isNegative() ? Num::EXP_NULL : Num::EXP_HIGH);
        return;
    }
    // Two sentinels give 1 when equal and -1 otherwise; a sentinel over a negative number swaps
    // through the negated exponent byte, over a positive one it stays.
    if (isSpecial(a)) {
        if (isSpecial(b))
            fromInt64(a, a.expByte() == b.expByte() ? 1 : -1);
        else if (b.isNegative())
            A::setSpecial(a, -a.expByte());
        return;
    }
    // An ordinary value over a sentinel is zero.
    if (isSpecial(b)) {
        A::setSpecial(a, 0);
        return;
    }
    // Both mantissas as 28-digit integers (seven groups, padded on the
    // right); their ratio lies between 10^-4 and 10^4.  Nine quotient groups
    // are developed as one group and four pairs, each from the remainder of
    // the step before: a remainder is below the divisor (< 10^28), so
    // remainder * 10^8 stays below 2^127.
    const u128 A7 = mantissa7(a);
    const u128 B7 = mantissa7(b);
    constexpr int QN = 9;
    int32 q[QN];
    // With non-zero first groups both integers lie in [10^24, 10^28), so q[0] = A7 / B7 is below
    // 10^4 and fits one group.
    u128 r = A7 % B7;
    q[0] = static_cast<int32>(A7 / B7);
    for (int k = 0; k < 4; ++k) {
        const u128 t = r * 100000000u;
        // r is below B7, so each d is below 10^8 and splits into two groups.
        const std::uint64_t d = static_cast<std::uint64_t>(t / B7);
        r = t - u128{d} * B7;
        q[1 + 2 * k] = static_cast<int32>(d / 10000);
        q[2 + 2 * k] = static_cast<int32>(d % 10000);
    }

    const bool negative = a.isNegative() != b.isNegative();
    // q[0] is the integer part of the mantissa ratio, so it stands at group exponent Ea - Eb + 1.
    // Example: 1 / 3 gives q[0] = 0 and then groups of 3333; skipping q[0] leaves E = 0, i.e.
    // 0.3333...
    i64 E = i64{A::groupExp(a)} - A::groupExp(b) + 1;
    int start = 0;
    // The ratio exceeds 10^-4, so at most q[0] is zero; the limit only keeps the scan inside q.
    while (start < QN - 1 && q[start] == 0) {
        ++start;
        --E;
    }
    // At least eight groups remain, so the quotient is always rounded on its eighth developed
    // group.
    roundAndPack(a, negative, E, q + start, QN - start);
}

// 10^k with a sign, saturating like every other result.
Num unitAt(i64 k, bool negative)
{
    Num u(negative ? -1 : 1);
    numShift64(u, k);
    return u;
}

void truncImpl(Num &a, i64 d, bool up)
{
    if (isSpecial(a))
        return;
    const i64 E = A::groupExp(a);
    const int len = a.count();
    // c indexes the group holding the last kept digit, 10^-d; when d is a positive multiple of 4
    // it is the next group, wholly cleared below. With group exponent E: d = 1 gives E, d = 0
    // gives E - 1 (units group), d = -5 gives E - 2.
    const i64 c = d > 0 ? E + d / 4 : E + d / 4 - 1;
    // Nothing lies past the kept digit, so the value is already exact at this precision.
    if (c >= len)
        return;
    const bool negative = a.isNegative();
    // The whole value is below the kept precision: up gives one unit of 10^-d with the value's
    // sign (0.004 to 2 decimals gives 0.01), otherwise zero.
    if (c < 0) {
        if (up)
            a = unitAt(-d, negative);
        else
            A::setSpecial(a, 0);
        return;
    }
    const int ci = static_cast<int>(c);
    // clear counts the low digits of group c to zero: d = 1 clears 3, d = 0 none, d = -1 one, d =
    // 4 all four.
    const int clear = d > 0 ? static_cast<int>(4 - d % 4) : static_cast<int>((-d) % 4);
    int32 g[Num::MAX_GROUPS];
    const int16 *src = A::groups(a);
    for (int i = 0; i < len; ++i)
        g[i] = src[i];
    const int32 kept = clear == 4 ? 0 : g[ci] / tenpow[clear] * tenpow[clear];
    // cut records whether any non-zero digit is dropped, in group c or after it; only then does
    // rounding up add a unit.
    bool cut = kept != g[ci];
    for (int i = ci + 1; i < len; ++i)
        cut = cut || g[i] != 0;
    g[ci] = kept;
    A::pack(a, negative, E, g, ci + 1);
    // The unit carries the value's sign, so up moves away from zero; addImpl carries it through
    // the groups and exponent.
    if (up && cut)
        addImpl(a, unitAt(-d, negative));
}

int nthDigImpl(const Num &a, i64 position)
{
    if (isSpecial(a))
        return 0;
    const i64 p = position - 1;  // power of ten of the digit
    // Digit 10^p lies in group E - 1 - floorDiv(p, 4). Example: position 0 (p = -1) gives group E
    // and offset floorMod(-1, 4) = 3, the first digit of the first decimal group.
    const i64 i = A::groupExp(a) - 1 - floorDiv(p, 4);
    if (i < 0 || i >= a.count())
        return 0;
    return A::groups(a)[i] / tenpow[floorMod(p, 4)] % 10;
}

}  // namespace

void numShiftRaw(i64 &E, int32 *g, int &n, i64 k)
{
    // The truncated quotient moves whole groups; the remaining |k| mod 4 digits are moved inside
    // the groups below.
    E += k / 4;
    const int r = static_cast<int>(k < 0 ? (-k) % 4 : k % 4);
    if (r == 0 || n == 0)
        return;
    // Right shift: each group keeps its upper 4 - r digits and takes the low r digits of the group
    // before at its top. Example: [1234] at E 1 with k = -1 gives [123, 4000], i.e. 123.4.
    if (k < 0) {
        int32 rem = 0;
        for (int i = 0; i < n; ++i) {
            const int32 v = g[i];
            g[i] = v / tenpow[r] + rem * tenpow[4 - r];
            rem = v % tenpow[r];
        }
        // The remainder of the last group needs a new group; with seven groups already it is
        // dropped, cutting the value.
        if (rem != 0 && n < Num::MAX_GROUPS)
            g[n++] = rem * tenpow[4 - r];
        return;
    }
    // Left shift: groups are multiplied by 10^r from the right with a carry. Example: [1234] at E
    // 1 with k = 1 gives 2340 with carry 1, so [1, 2340] at E 2.
    int32 carry = 0;
    for (int i = n - 1; i >= 0; --i) {
        const int32 t = g[i] * tenpow[r] + carry;
        g[i] = t % 10000;
        carry = t / 10000;
    }
    // A carry becomes a new first group and raises E by one; at seven groups the last one falls
    // off.
    if (carry != 0) {
        for (int i = std::min(n, Num::MAX_GROUPS - 1); i > 0; --i)
            g[i] = g[i - 1];
        g[0] = carry;
        n = std::min(n + 1, Num::MAX_GROUPS);
        ++E;
    }
}

void numShift64(Num &a, i64 k)
{
    if (isSpecial(a) || k == 0)
        return;
    // Counts this large move any number out of range; clamping keeps E in
    // 64 bits.
    k = std::clamp<i64>(k, -100000, 100000);
    i64 E = A::groupExp(a);
    int32 g[Num::MAX_GROUPS + 1] = {};
    int n = a.count();
    for (int i = 0; i < n; ++i)
        g[i] = A::groups(a)[i];
    numShiftRaw(E, g, n, k);
    A::pack(a, a.isNegative(), E, g, n);
}

// ---------------------------------------------------------------- Num

Num::Num(int32 v)
{
    // The two 32-bit sentinels map to null and high; any other value is converted exactly.
    if (v == NULL_LONG)
        A::setSpecial(*this, EXP_NULL);
    else if (v == HIGH_LONG)
        A::setSpecial(*this, EXP_HIGH);
    else
        fromInt64(*this, v);
}

Num Num::zero() { return makeSpecial(0); }
Num Num::high() { return makeSpecial(EXP_HIGH); }

bool Num::fromParts(Num &out, const int16 groups[MAX_GROUPS], int expByte, int count)
{
    // With no groups only the three special exponent bytes are accepted.
    if (count == 0) {
        if (expByte != 0 && expByte != EXP_NULL && expByte != EXP_HIGH)
            return false;
        out = makeSpecial(expByte);
        return true;
    }
    if (count < 0 || count > MAX_GROUPS || groups == nullptr)
        return false;
    const int mag = expByte < 0 ? -expByte : expByte;
    // The byte's magnitude must put E in MIN_E..MAX_E, i.e. lie in 1..99.
    if (mag < EXP_BIAS + MIN_E || mag > EXP_BIAS + MAX_E)
        return false;
    for (int i = 0; i < count; ++i)
        if (groups[i] < 0 || groups[i] > 9999)
            return false;
    if (groups[0] == 0 || groups[count - 1] == 0)
        return false;
    A::pack(out, expByte < 0, mag - EXP_BIAS, groups, count);
    return true;
}

void Num::intLength(int32 digits, int32 decimals, int32 &words, int32 &decWords)
{
    // Negative digits count as 0 and decimals are clamped to 0..digits. Example: 10 digits with 3
    // decimals give decWords 1 and words 2 + 1 = 3.
    const i64 dg = std::max<i64>(digits, 0);
    const i64 dc = std::clamp<i64>(decimals, 0, dg);
    decWords = static_cast<int32>((dc + 3) / 4);
    words = static_cast<int32>((dg - dc + 3) / 4) + decWords;
}

// Example: (10, 3) and (8, 2) both give 3 words with 1 decimal word, so they match.
bool Num::sameRep(int32 digits1, int32 decimals1, int32 digits2, int32 decimals2)
{
    int32 w1 = 0, d1 = 0, w2 = 0, d2 = 0;
    intLength(digits1, decimals1, w1, d1);
    intLength(digits2, decimals2, w2, d2);
    return w1 == w2 && d1 == d2;
}

int32 Num::conLength(int32 digits, int32 decimals)
{
    int32 words = 0;
    int32 decWords = 0;
    intLength(digits, decimals, words, decWords);
    // Example: 3 words give 5 bytes, one quarter, 20 bytes; 7 words give 28.
    const i64 bytes = 2 * static_cast<i64>(words) - 1;
    // floor, not truncation: a declaration of no words gives 12.
    const i64 quarters = bytes >= 0 ? bytes / 4 : (bytes - 3) / 4;
    return static_cast<int32>(16 + 4 * quarters);
}

Num::Num(const char *&cursor, int32 digits, int32 decimals) { _load(cursor, digits, decimals); }

void Num::load(const char *&cursor, int32 digits, int32 decimals)
{
    _load(cursor, digits, decimals);
}

void Num::_load(const char *&cursor, int32 digits, int32 decimals)
{
    int32 words = 0;
    int32 decWords = 0;
    intLength(digits, decimals, words, decWords);
    KV_NUM_CHECK(cursor != nullptr && words <= MAX_GROUPS);
    // A field declared with no digits reads as zero and consumes nothing.
    if (words == 0) {
        A::setSpecial(*this, 0);
        return;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(cursor);
    // The cursor moves past the whole field before decoding, so a null, high or damaged field
    // still consumes its words.
    cursor += 2 * words;
    uint16 w[MAX_GROUPS];
    for (int i = 0; i < words; ++i)
        w[i] = static_cast<uint16>(p[2 * i] << 8 | p[2 * i + 1]);
    // An all-zero first word is null and an all-ones one high; the other words are not looked at.
    if (w[0] == 0x0000) {
        A::setSpecial(*this, EXP_NULL);
        return;
    }
    if (w[0] == 0xFFFF) {
        A::setSpecial(*this, EXP_HIGH);
        return;
    }
    // The top bit of the first word is set for a non-negative value; a negative value stores the
    // one's complement of every word, which 0x7FFF - w[0] and ~w[i] undo.
    const bool negative = (w[0] & 0x8000) == 0;
    int32 g[MAX_GROUPS];
    g[0] = negative ? 0x7FFF - w[0] : w[0] - 0x8000;
    for (int i = 1; i < words; ++i)
        g[i] = negative ? static_cast<uint16>(~w[i]) : w[i];
    // A word outside 0..9999 is not a group: the field is damaged, and the
    // value read is null rather than a number made of garbage.
    for (int i = 0; i < words; ++i) {
        if (g[i] < 0 || g[i] > 9999) {
            A::setSpecial(*this, EXP_NULL);
            return;
        }
    }
    // Every word before the decimal words is an integer group, so 3 words with 1 decimal word give
    // E = 2.
    A::pack(*this, negative, words - decWords, g, words);
}

Num &Num::operator+=(const Num &b)
{
    NumAdd(this, &b);
    return *this;
}

Num &Num::operator-=(const Num &b)
{
    NumSub(this, &b);
    return *this;
}

Num &Num::operator*=(const Num &b)
{
    NumMul(this, &b);
    return *this;
}

Num &Num::operator/=(const Num &b)
{
    NumDiv(this, &b);
    return *this;
}

Num &Num::operator++()
{
    NumAddL(this, 1);
    return *this;
}

Num &Num::operator--()
{
    NumSubL(this, 1);
    return *this;
}

Num &Num::operator<<=(int32 k)
{
    numShift64(*this, k);
    return *this;
}

Num &Num::operator>>=(int32 k)
{
    // Negating in 64 bits keeps -k defined for k = INT32_MIN.
    numShift64(*this, -i64{k});
    return *this;
}

Num Num::operator-() const
{
    Num r = *this;
    // The exponent byte lies in -100..100, so its negation fits; zero's byte 0 stays 0 and the
    // groups are untouched.
    r.exp_ = static_cast<std::int8_t>(-exp_);
    return r;
}

Num Num::shift(int32 k) const { return Num(*this) <<= k; }

Num Num::trunc(int32 decimals, bool up) const
{
    Num r = *this;
    truncImpl(r, decimals, up);
    return r;
}

Num Num::round(int32 decimals) const
{
    Num r = *this;
    NumRound(&r, decimals);
    return r;
}

Num Num::ceil(int32 decimals) const
{
    Num r = *this;
    // Rounding away from zero goes upwards only for non-negative values; for negative ones plain
    // truncation already moves up.
    truncImpl(r, decimals, !isNegative());
    return r;
}

Num Num::floor(int32 decimals) const
{
    Num r = *this;
    // floor mirrors ceil: only negative values move away from zero.
    truncImpl(r, decimals, isNegative());
    return r;
}

int Num::nthDig(int32 position) const { return nthDigImpl(*this, position); }

int Num::cmp(const Num &b) const { return NumCmp(this, &b); }

Num operator+(Num a, const Num &b) { return a += b; }
Num operator-(Num a, const Num &b) { return a -= b; }
Num operator*(Num a, const Num &b) { return a *= b; }
Num operator/(Num a, const Num &b) { return a /= b; }
Num operator<<(Num a, int32 k) { return a <<= k; }
Num operator>>(Num a, int32 k) { return a >>= k; }
bool operator==(const Num &a, const Num &b) { return NumCmp(&a, &b) == 0; }
bool operator!=(const Num &a, const Num &b) { return NumCmp(&a, &b) != 0; }
bool operator<(const Num &a, const Num &b) { return NumCmp(&a, &b) < 0; }
bool operator<=(const Num &a, const Num &b) { return NumCmp(&a, &b) <= 0; }
bool operator>(const Num &a, const Num &b) { return NumCmp(&a, &b) > 0; }
bool operator>=(const Num &a, const Num &b) { return NumCmp(&a, &b) >= 0; }

Num toNum(int32 v) { return Num(v); }
Num LToNum(int32 v) { return Num(v); }

Num IToNum(int16 v)
{
    // The int16 minimum and maximum are this width's null and high.
    if (v == INT16_MIN)
        return Num::null();
    if (v == INT16_MAX)
        return Num::high();
    return Num(int32{v});
}

Num toNum(int16 v) { return IToNum(v); }

Num ByteToNum(signed char v)
{
    if (v == -128)
        return Num::null();
    if (v == 127)
        return Num::high();
    return Num(int32{v});
}

Num toNum(signed char v) { return ByteToNum(v); }
// The cast makes the byte rules independent of char signedness.
Num toNum(char v) { return ByteToNum(static_cast<signed char>(v)); }

int32 toInt(const Num &a) { return NumToL(&a); }

int32 NumToL(const Num *a)
{
    KV_NUM_VALID(a);
    if (a->isNull())
        return NULL_LONG;
    if (a->isMax())
        return HIGH_LONG;
    if (a->isZero())
        return 0;
    const int E = A::groupExp(*a);
    // No integer group means a magnitude below 1, which truncates to 0.
    if (E <= 0)
        return 0;
    const bool negative = a->isNegative();
    // More than three integer groups means at least 10^12, beyond 32 bits.
    if (E > 3)
        return negative ? NULL_LONG : HIGH_LONG;
    i64 v = 0;
    // group() returns 0 past the significant groups, so 10000 stored as [1] with E 2 builds 1 *
    // 10000 + 0.
    for (int i = 0; i < E; ++i)
        v = v * 10000 + a->group(i);
    // Magnitudes of 2^31 and above saturate, which also sends -2^31 to NULL_LONG.
    if (v >= i64{HIGH_LONG} + 1)
        return negative ? NULL_LONG : HIGH_LONG;
    return static_cast<int32>(negative ? -v : v);
}

// ---------------------------------------------------------------- C layer

void NumAdd(Num *a, const Num *b)
{
    KV_NUM_VALID(a);
    KV_NUM_VALID(b);
    // Copying b first lets NumAdd(x, x) read the original x while addImpl writes to it.
    const Num bb = *b;
    addImpl(*a, bb);
}

void NumSub(Num *a, const Num *b)
{
    KV_NUM_VALID(a);
    KV_NUM_VALID(b);
    // The negation is already a copy of b, so aliasing a and b needs no extra copy.
    addImpl(*a, -*b);
}

void NumMul(Num *a, const Num *b)
{
    KV_NUM_VALID(a);
    KV_NUM_VALID(b);
    const Num bb = *b;
    mulImpl(*a, bb);
}

void NumDiv(Num *a, const Num *b)
{
    KV_NUM_VALID(a);
    KV_NUM_VALID(b);
    const Num bb = *b;
    divImpl(*a, bb);
}

void NumAddL(Num *a, int32 b)
{
    // Through LToNum, NULL_LONG and HIGH_LONG arrive as null and high, not numbers.
    const Num n = LToNum(b);
    NumAdd(a, &n);
}

void NumSubL(Num *a, int32 b)
{
    const Num n = LToNum(b);
    NumSub(a, &n);
}

void NumMulL(Num *a, int32 b)
{
    const Num n = LToNum(b);
    NumMul(a, &n);
}

void NumDivL(Num *a, int32 b)
{
    const Num n = LToNum(b);
    NumDiv(a, &n);
}

void NumAddF(Num *a, double b)
{
    const Num n(b);
    NumAdd(a, &n);
}

void NumSubF(Num *a, double b)
{
    const Num n(b);
    NumSub(a, &n);
}

void NumMulF(Num *a, double b)
{
    const Num n(b);
    NumMul(a, &n);
}

void NumDivF(Num *a, double b)
{
    const Num n(b);
    NumDiv(a, &n);
}

void NumShift(Num *a, int32 k)
{
    KV_NUM_VALID(a);
    numShift64(*a, k);
}

void NumShiftExp(const Num *src, Num *dst, int32 k)
{
    KV_NUM_VALID(src);
    KV_NUM_CHECK(dst != nullptr);
    const Num s = *src;
    if (isSpecial(s)) {
        *dst = s;
        return;
    }
    // Moving the groups k slots right while raising E by k keeps the value; this is the new byte's
    // magnitude.
    const i64 mag = i64{A::groupExp(s)} + Num::EXP_BIAS + k;
    int32 g[Num::MAX_GROUPS] = {};
    int n = 0;
    for (int i = 0; i < s.count(); ++i) {
        const i64 to = i + i64{k};
        if (to >= 0 && to < Num::MAX_GROUPS) {
            g[to] = A::groups(s)[i];
            n = static_cast<int>(to) + 1;
        }
    }
    if (mag < 0 || mag > 99 || n == 0) {
        // No byte can carry that exponent: give the value in normal form.
        A::pack(*dst, s.isNegative(), mag - Num::EXP_BIAS, g, n);
        return;
    }
    // All seven slots are written, so slots past n are zeroed from g.
    int16 *d = A::groups(*dst);
    for (int i = 0; i < Num::MAX_GROUPS; ++i)
        d[i] = static_cast<int16>(g[i]);
    // setRaw stores the byte and count as given, without normal form; src was copied first, so dst
    // may be src.
    A::setRaw(*dst, static_cast<int>(s.isNegative() ? -mag : mag), n);
}

void NumNorm(Num *a)
{
    KV_NUM_VALID(a);
    // Any group-less Num other than null and high collapses to zero.
    if (a->count() == 0) {
        if (!a->isNull() && !a->isMax())
            A::setSpecial(*a, 0);
        return;
    }
    const int mag = a->expByte() < 0 ? -a->expByte() : a->expByte();
    int32 g[Num::MAX_GROUPS];
    for (int i = 0; i < a->count(); ++i)
        g[i] = A::groups(*a)[i];
    // Re-packing its own groups and E applies normal form and the exponent limits.
    A::pack(*a, a->isNegative(), mag - Num::EXP_BIAS, g, a->count());
}

void NumTrunc(Num *a, int32 decimals, bool up)
{
    KV_NUM_VALID(a);
    truncImpl(*a, decimals, up);
}

void NumRound(Num *a, int32 decimals)
{
    KV_NUM_VALID(a);
    // Position -decimals is the first dropped digit; 5 or more rounds up, away from zero. Example:
    // 2.345 to 2 decimals reads 5 at position -2 and gives 2.35.
    truncImpl(*a, decimals, nthDigImpl(*a, -i64{decimals}) >= 5);
}

int NumNthDig(const Num *a, int32 position)
{
    KV_NUM_VALID(a);
    return nthDigImpl(*a, position);
}

int NumCmp(const Num *a, const Num *b)
{
    KV_NUM_VALID(a);
    KV_NUM_VALID(b);
    // In normal form a larger exponent byte means a larger value, with null at -100 and high at
    // 100 outside all numbers; only the sign of the difference matters.
    if (a->expByte() != b->expByte())
        return a->expByte() - b->expByte();
    // With equal bytes the groups compare most significant first.
    const int n = std::min(a->count(), b->count());
    int r = 0;
    for (int i = 0; i < n && r == 0; ++i)
        r = a->group(i) - b->group(i);
    // When the common groups match, the one with more groups has a further non-zero group, so its
    // magnitude is larger.
    if (r == 0)
        r = a->count() - b->count();
    // For negative numbers a larger magnitude is the smaller value.
    return a->isNegative() ? -r : r;
}

int NumCmpL(const Num *a, int32 b)
{
    const Num n = LToNum(b);
    return NumCmp(a, &n);
}

int NumCmpF(const Num *a, double b)
{
    const Num n(b);
    return NumCmp(a, &n);
}

}  // namespace kv
