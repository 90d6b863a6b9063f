// num_test.cpp
//    Num: representation, special values, the four operations at their
//    edges, cutting and rounding, digits, comparison, and the saturating
//    32-bit operations.  Random operands against an exact oracle are in
//    num_oracle_test.cpp; text and floating point in numconv_test.cpp.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kfound/itypes/longops.h"
#include "kfound/itypes/num.h"
#include "kfound/tests/num_testenv.h"

using namespace kv;
using kv::testing::groupsOf;
using kv::testing::show;

namespace {

// Operands written as text, with "null" and "high" standing for those values.
Num num(const std::string &s)
{
    // Both names are caught before parsing, because text that begins with a letter parses to zero,
    // as the parse table shows for "x" and "nan".
    if (s == "null")
        return Num::null();
    if (s == "high")
        return Num::high();
    return Num(s.c_str());
}

// The invariants every operation must leave.
::testing::AssertionResult normal(const Num &x)
{
    // Reads the raw parts: the number of groups in use and the signed exponent byte, whose sign is
    // the value's sign ("-0.00001" has byte -49 where "0.00001" has 49).
    const int n = x.count();
    const int e = x.expByte();
    // With no groups the value must be zero (byte 0) or one of the two special values; count 0
    // with any other byte is a layout no operation may leave.
    if (n == 0) {
        if (e == 0 || e == Num::EXP_NULL || e == Num::EXP_HIGH)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "count 0 with exponent byte " << e;
    }
    // The sign lives in the exponent byte, so its magnitude must lie in 1..99, since 0, 100 and
    // -100 are taken by zero, high and null; at most seven groups are held.
    const int mag = e < 0 ? -e : e;
    if (n > 7 || mag < 1 || mag > 99)
        return ::testing::AssertionFailure() << "count " << n << " exponent byte " << e;
    // A zero first or last group would give one value two layouts, so both must be nonzero; this
    // unique layout is what lets other tests compare whole objects with memcmp.
    if (x.group(0) == 0 || x.group(n - 1) == 0)
        return ::testing::AssertionFailure() << "zero first or last group";
    // All seven slots are checked, not just those in use: slots past the count must be zero, so
    // that equal values also agree byte for byte.
    for (int i = 0; i < 7; ++i) {
        if (x.group(i) < 0 || x.group(i) > 9999 || (i >= n && x.group(i) != 0))
            return ::testing::AssertionFailure() << "group " << i << " is " << x.group(i);
    }
    return ::testing::AssertionSuccess();
}

// Builds a value straight from its parts, bypassing the parser, so the division tests can give
// exact group patterns. g must hold at most seven groups or the copy runs past all. If fromParts
// refuses, the test fails here and x stays default-constructed, which is null.
Num fromGroups(std::vector<int16> g, int expByte)
{
    int16 all[7] = {};
    for (size_t i = 0; i < g.size(); ++i)
        all[i] = g[i];
    Num x;
    EXPECT_TRUE(Num::fromParts(x, all, expByte, static_cast<int>(g.size())));
    return x;
}

// One operation of the four, its operands and result as show() writes them.
struct Operation {
    // Operand text as num() reads it, so "null" and "high" are allowed.
    const char *a;
    // One of + - * /; any other character matches no case in the switch and leaves a unchanged.
    char op;
    const char *b;
    // Expected result as show() writes it: exact decimal text, or "null" or "high".
    const char *expect;
};

// a op= b gives the expected value, normal.
void expectResult(const Operation &c)
{
    // The left operand is changed in place, so these cases exercise the compound operators rather
    // than the binary ones.
    Num a = num(c.a);
    const Num b = num(c.b);
    switch (c.op) {
    case '+': a += b; break;
    case '-': a -= b; break;
    case '*': a *= b; break;
    case '/': a /= b; break;
    }
    EXPECT_EQ(show(a), c.expect) << c.a << ' ' << c.op << ' ' << c.b;
    // Every result must also pass normal(), so a value that prints right but keeps a stray group
    // or byte still fails.
    EXPECT_TRUE(normal(a)) << c.a << ' ' << c.op << ' ' << c.b;
}

}  // namespace

TEST(NumRepresentation, GroupsExponentByteAndCount)
{
    // Groups are counted in fours from the decimal point: "0.5" is the first fraction group 5000
    // at byte 50; "0.00001" drops the all-zero first fraction group and keeps 1000 at byte 49;
    // "10000" is the single group 1 at byte 52.
    struct Case {
        const char *text;
        std::vector<int> groups;
        int expByte;
    } cases[] = {
        {"5", {5}, 51},          {"123456789", {1, 2345, 6789}, 53},
        {"0.5", {5000}, 50},     {"-0.0001", {1}, -50},
        {"0.00001", {1000}, 49}, {"-0.00001", {1000}, -49},
        {"10000", {1}, 52},      {"0", {}, 0},
    };
    for (const auto &c : cases) {
        const Num x(c.text);
        EXPECT_EQ(groupsOf(x), c.groups) << c.text;
        EXPECT_EQ(x.expByte(), c.expByte) << c.text;
        EXPECT_TRUE(normal(x)) << c.text;
    }
    // A default-constructed Num is null, and null is also the minimum.
    EXPECT_TRUE(Num().isNull());
    EXPECT_TRUE(Num().isMin());
    EXPECT_TRUE(Num::high().isMax());
    EXPECT_EQ(Num::high().expByte(), 100);
    EXPECT_EQ(Num::null().expByte(), -100);
    // operator! is true for zero and for both special values, and false for an ordinary nonzero
    // value such as 1.
    EXPECT_TRUE(!Num::zero() && !Num::null() && !Num::high());
    EXPECT_FALSE(!Num(1));
}

TEST(NumRepresentation, FromPartsRefusesWhatIsNotNormal)
{
    const int16 g[7] = {0, 5, 0, 0, 0, 0, 0};
    const int16 ok[7] = {5, 0, 0, 0, 0, 0, 0};
    const int16 big[7] = {10000, 0, 0, 0, 0, 0, 0};
    Num x(7);
    EXPECT_FALSE(Num::fromParts(x, g, 51, 2));    // leading zero group
    EXPECT_FALSE(Num::fromParts(x, ok, 51, 8));   // more than seven groups
    EXPECT_FALSE(Num::fromParts(x, ok, 101, 1));  // exponent past the high value
    EXPECT_FALSE(Num::fromParts(x, ok, 0, 1));    // E of -50
    EXPECT_FALSE(Num::fromParts(x, big, 51, 1));  // not a group
    EXPECT_FALSE(Num::fromParts(x, ok, 42, 0));   // count 0 that is no special value
    // Six refusals left x holding 7, so a refused fromParts does not write its target.
    EXPECT_EQ(show(x), "7");
    // The same group with a negative exponent byte gives the negated value.
    EXPECT_TRUE(Num::fromParts(x, ok, -51, 1));
    EXPECT_EQ(show(x), "-5");
}

TEST(NumConstruct, IntegerWidthsMapTheirEndsToNullAndHigh)
{
    EXPECT_TRUE(Num(0).isZero());
    // Each signed width reads its most negative value as null and its most positive as high, while
    // one step inside either end is an ordinary number, as the INT32_MAX - 1 and INT32_MIN + 1
    // lines show.
    EXPECT_TRUE(Num(INT32_MIN).isNull());
    EXPECT_TRUE(Num(INT32_MAX).isMax());
    EXPECT_EQ(show(Num(INT32_MAX - 1)), "2147483646");
    EXPECT_EQ(show(Num(INT32_MIN + 1)), "-2147483647");
    EXPECT_TRUE(LToNum(INT32_MIN).isNull());
    EXPECT_TRUE(IToNum(-32768).isNull());
    EXPECT_TRUE(IToNum(32767).isMax());
    EXPECT_EQ(show(IToNum(-32767)), "-32767");
    EXPECT_TRUE(toNum(int16{0}).isZero());
    EXPECT_TRUE(ByteToNum(-128).isNull());
    EXPECT_TRUE(ByteToNum(127).isMax());
    EXPECT_EQ(show(toNum(static_cast<signed char>(-5))), "-5");
    EXPECT_TRUE(toNum(static_cast<char>(-128)).isNull());
    EXPECT_TRUE(toNum(static_cast<char>(127)).isMax());
    // A char converts by its code, so '0' gives 48, not the digit zero.
    EXPECT_EQ(show(toNum('0')), "48");
    EXPECT_TRUE(Num(0.0).isZero());
}

TEST(NumConstruct, ToIntTruncatesAndSaturates)
{
    // toInt truncates toward zero ("-0.5" gives 0, "-2147483647.9" gives -2147483647) and
    // saturates past either end; saturation lands on INT32_MIN and INT32_MAX, the very values the
    // constructor reads as null and high.
    struct Case {
        const char *text;
        int32 expect;
    } cases[] = {
        {"2147483647.9", INT32_MAX},
        {"2147483646.9", 2147483646},
        {"2147483648", INT32_MAX},
        {"99999999999999", INT32_MAX},
        {"-2147483647.9", -2147483647},
        {"-2147483648", INT32_MIN},
        {"-1e20", INT32_MIN},
        {"0.9999", 0},
        {"-0.5", 0},
        {"0.00001", 0},
        {"12345.678", 12345},
        {"-10000", -10000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toInt(Num(c.text)), c.expect) << c.text;
    // Null and high map onto those same two ends, so they survive a trip through int32 in both
    // directions.
    EXPECT_EQ(toInt(Num::null()), INT32_MIN);
    EXPECT_EQ(toInt(Num::high()), INT32_MAX);
    EXPECT_EQ(toInt(Num::zero()), 0);
}

// Null and high against everything, in all four operations; "0.00001" is
// the tiny operand whose exponent byte, added naively to a special one,
// would land inside the ordinary range.
TEST(NumArithmetic, SpecialValueTable)
{
    // The table fixes these rules: high and null act as opposite infinities that cancel to zero
    // when added; products follow the sign rule with null counted as negative, and anything times
    // zero is zero; a nonzero value over zero gives high or null by its sign, while 0 / 0 is 0; a
    // finite value over a special one is 0; a special value over a special one is 1 or -1.
    const Operation cases[] = {
        {"high", '+', "null", "0"},
        {"null", '+', "high", "0"},
        {"high", '+', "5", "high"},
        {"5", '+', "null", "null"},
        {"null", '+', "null", "null"},
        {"high", '+', "0", "high"},
        {"0", '+', "null", "null"},
        {"high", '-', "high", "0"},
        {"null", '-', "null", "0"},
        {"5", '-', "high", "null"},
        {"5", '-', "null", "high"},
        {"null", '-', "7", "null"},
        {"high", '*', "high", "high"},
        {"null", '*', "null", "high"},
        {"null", '*', "high", "null"},
        {"null", '*', "5", "null"},
        {"null", '*', "-5", "high"},
        {"high", '*', "-5", "null"},
        {"null", '*', "0.00001", "null"},
        {"high", '*', "0.00001", "high"},
        {"high", '*', "-0.00001", "null"},
        {"0.00001", '*', "null", "null"},
        {"null", '*', "0", "0"},
        {"0", '*', "high", "0"},
        {"5", '/', "0", "high"},
        {"-5", '/', "0", "null"},
        {"null", '/', "0", "null"},
        {"high", '/', "0", "high"},
        {"0", '/', "0", "0"},
        {"0", '/', "null", "0"},
        {"high", '/', "high", "1"},
        {"null", '/', "null", "1"},
        {"high", '/', "null", "-1"},
        {"null", '/', "high", "-1"},
        {"high", '/', "-3", "null"},
        {"null", '/', "-3", "high"},
        {"high", '/', "3", "high"},
        {"null", '/', "0.00001", "null"},
        {"high", '/', "0.00001", "high"},
        {"high", '/', "-0.00001", "null"},
        {"7", '/', "high", "0"},
        {"7", '/', "null", "0"},
        {"0.00001", '/', "high", "0"},
    };
    for (const Operation &c : cases)
        expectResult(c);
}

TEST(NumArithmetic, WorkedCases)
{
    // A quotient keeps seven groups, here 28 digits after the point, rounded at the last one: 1/3
    // ends in 3 and 2/3 in 7, and in -2/3 the sign goes on the rounded magnitude.
    const Operation cases[] = {
        {"9999", '+', "1", "10000"},
        {"1", '-', "1", "0"},
        {"1", '/', "3", "0.3333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666667"},
        {"-2", '/', "3", "-0.6666666666666666666666666667"},
        {"10", '/', "4", "2.5"},
        {"1", '/', "10000", "0.0001"},
        {"0.0001", '*', "0.0001", "0.00000001"},
        {"-3", '*', "4", "-12"},
        {"-3", '*', "-4", "12"},
        // The smaller operand falls off the seventh group: cut, not rounded.
        {"1000000000000000000000000000", '+', "0.9", "1000000000000000000000000000"},
        {"1", '+', "0.000000000000000000000009", "1.000000000000000000000009"},
        {"1", '+', "0.0000000000000000000000009", "1"},
        {"1", '-', "0.0000000000000000000000009", "1"},
        // A final carry moves everything one group right and cuts the last.
        {"9999999999999999999999999999", '+', "1", "10000000000000000000000000000"},
        {"9999.999999999999999999999999", '+', "0.000000000000000000000001", "10000"},
        // Borrow out of the top: the complement with the sign of b.
        {"1.5", '-', "2.25", "-0.75"},
        {"-1.5", '+', "2.25", "0.75"},
        {"0.0001", '-', "10000", "-9999.9999"},
        // Products rounded half up on the eighth group; in the last one the
        // first seven groups are all 9999 and the carry runs out of the
        // first group: 1 followed by zero groups, E one higher.
        {"9999999999999999999999999999", '*', "1.00000001", "10000000100000000000000000000"},
        {"0.9999999999999999999999999999", '*', "0.9999999999999999999999999999",
         "0.9999999999999999999999999998"},
        {"99999999", '*', "99999999.99999999999999999999", "9999999899999999.999999999999"},
        {"99999999999999999999", '*', "100000000000000000001",
         "10000000000000000000000000000000000000000"},
    };
    for (const Operation &c : cases)
        expectResult(c);
}

TEST(NumArithmetic, ExponentLimits)
{
    // << and >> shift by decimal digits, so e190 is 10^190; the product 10^200 lies past the
    // largest value held (just under 10^196, below) and saturates to high, or to null when
    // negative.
    const Num e190 = Num(1) << 190;
    const Num e10 = Num(1) << 10;
    EXPECT_TRUE((e190 * e10).isMax());
    EXPECT_TRUE((-e190 * e10).isNull());
    EXPECT_TRUE((e190 / (Num(1) >> 10)).isMax());
    EXPECT_TRUE((-e190 / (Num(1) >> 10)).isNull());
    // Largest and smallest magnitudes still held.
    const Num largest = Num("9999") << 192;  // E = 49
    // 9999 × 10^192 is one group whose place is 10^192 = (10^4)^48, so E is 49 and the byte is 50
    // + 49 = 99, the highest ordinary byte.
    EXPECT_EQ(largest.expByte(), 99);
    // Any growth from the largest value saturates: doubling it, or multiplying by 10000, which
    // would need E of 50.
    EXPECT_TRUE((largest + largest).isMax());
    EXPECT_TRUE((-largest - largest).isNull());
    EXPECT_TRUE((largest * Num(10000)).isMax());
    const Num smallest = Num(1) >> 200;  // 10^-200: one group 1, E = -49
    // 10^-200 is the fiftieth fraction group holding 0001, so E is 1 - 50 = -49 and the byte is 50
    // - 49 = 1, the lowest ordinary byte.
    EXPECT_EQ(smallest.expByte(), 1);
    EXPECT_EQ(groupsOf(smallest), std::vector<int>{1});
    EXPECT_TRUE(normal(smallest));
    // Below the smallest: zero, with no sign and no groups left over.
    for (Num tiny : {smallest / Num(10000), smallest * Num("0.0001"), -smallest / Num(10000),
                     smallest >> 4, (-smallest) * Num("0.00001")}) {
        // A result below the smallest magnitude, reached by division, multiplication or shifting,
        // becomes exact zero with byte 0 and no groups, keeping no sign.
        EXPECT_TRUE(tiny.isZero()) << show(tiny);
        EXPECT_TRUE(normal(tiny));
    }
    EXPECT_TRUE(((Num(1) << 100) * (Num(1) << 100)).isMax());
    EXPECT_TRUE(((Num(1) >> 120) * (Num(1) >> 120)).isZero());
    EXPECT_TRUE(((Num(1) >> 120) / (Num(1) << 120)).isZero());
    EXPECT_TRUE((Num(1) << 196).isMax());
    EXPECT_TRUE((Num(-1) << 196).isNull());
    // 10^195 is the group 1000 at E 49, the largest power of ten held; 10^196 would need E 50, so
    // it saturates.
    EXPECT_EQ(show(Num(1) << 195), "1" + std::string(195, '0'));
    EXPECT_TRUE((Num(1) >> 201).isZero());
    // Shift counts at the int32 ends saturate instead of wrapping, and a negative count shifts the
    // other way, so << INT32_MIN gives zero and >> INT32_MIN gives high.
    EXPECT_TRUE((Num(5) << INT32_MAX).isMax());
    EXPECT_TRUE((Num(5) >> INT32_MAX).isZero());
    EXPECT_TRUE((Num(5) << INT32_MIN).isZero());
    EXPECT_TRUE((Num(5) >> INT32_MIN).isMax());
}

TEST(NumArithmetic, SameObjectOnBothSides)
{
    // Each operation gets the same object as both operands, through a const reference, and must
    // give what two separate copies give.
    for (const char *t : {"7", "-123.456", "0.00001", "9999999999999999999999999999"}) {
        Num a(t);
        const Num &same = a;  // through a reference, as real code meets it
        a -= same;
        EXPECT_TRUE(a.isZero()) << t;
        a = Num(t);
        a /= same;
        EXPECT_EQ(show(a), "1") << t;
        a = Num(t);
        a += a;
        EXPECT_EQ(a, Num(t) + Num(t)) << t;
        a = Num(t);
        a *= a;
        EXPECT_EQ(a, Num(t) * Num(t)) << t;
        a = Num(t);
        // The pointer entry points are checked for the same aliasing by passing one pointer twice.
        NumSub(&a, &a);
        EXPECT_TRUE(a.isZero()) << t;
        a = Num(t);
        NumDiv(&a, &a);
        EXPECT_EQ(show(a), "1") << t;
        a = Num(t);
        Num moved;
        const Num original(t);
        // NumShiftExp leaves its output unnormalized, so the in-place shift is compared byte for
        // byte, unused groups included, with a shift into a separate object.
        NumShiftExp(&original, &moved, 2);
        NumShiftExp(&a, &a, 2);
        EXPECT_EQ(0, std::memcmp(&a, &moved, sizeof a)) << t;
    }
    // Subtraction adds the negation, and the negation of null is high.
    Num n = Num::null();
    const Num &sameN = n;
    // null - null adds the negation, null + high, which cancels to zero.
    n -= sameN;
    EXPECT_TRUE(n.isZero());
    n = Num::high();
    // sameN refers to n, now high, so this is high / high, which the special table gives as 1.
    n /= sameN;
    EXPECT_EQ(show(n), "1");
}

// Operands on which group-by-group long division goes wrong unless done
// with care: the estimated quotient group has to be lowered after the
// second-group test, is 9999 because the leading groups are equal, or is
// still one too large so that the divisor must be added back.
TEST(NumArithmetic, DivisionCorrectionAndAddBack)
{
    struct Case {
        std::vector<int16> a;
        std::vector<int16> b;
        const char *expect;
    } cases[] = {
        {{2603, 9999, 9999}, {3499, 9999, 9999, 9999}, "0.7439999999971430697142857135"},
        {{9260, 9999, 9999}, {124, 9999, 9999, 9999}, "74.087999999920592703999999"},
        {{4422, 3732}, {9486, 0, 6619, 3757}, "0.4661999967468343560973282852"},
        {{581, 0, 0, 0, 0, 9822}, {8300, 0, 3018}, "0.0699999997454698804554143383"},
        {{2771, 5048, 9999}, {1501, 1390}, "1.846268000491626691465614"},
        {{4884, 8997, 3156}, {5342, 9551, 6550}, "0.914269272387365309999998352"},
    };
    for (const auto &c : cases) {
        // Byte 51 gives E 1, so the first group is the integer part and the rest are fraction
        // groups: {2603, 9999, 9999} is 2603.99999999.
        Num a = fromGroups(c.a, 51);
        const Num b = fromGroups(c.b, 51);
        const std::string what = show(a) + " / " + show(b);
        a /= b;
        EXPECT_EQ(show(a), c.expect) << what;
        EXPECT_TRUE(normal(a)) << what;
        // The negated dividend must give exactly the negated quotient, so the same corrections
        // have to work on a negative operand.
        Num na = -fromGroups(c.a, 51);
        na /= b;
        EXPECT_EQ(show(na), std::string("-") + c.expect) << what;
    }
}

TEST(NumRounding, TruncRoundCeilFloor)
{
    struct Case {
        const char *x;
        int32 d;
        // trunc moves toward zero, round goes half away from zero, ceil moves toward high and
        // floor toward null. d counts decimal places, and a negative d cuts left of the point
        // ("1234" at -2 gives 1200).
        const char *trunc, *round, *ceil, *floor;
    } cases[] = {
        {"2.345", 2, "2.34", "2.35", "2.35", "2.34"},
        {"-2.345", 2, "-2.34", "-2.35", "-2.34", "-2.35"},
        {"2.301", 1, "2.3", "2.3", "2.4", "2.3"},
        {"-2.301", 1, "-2.3", "-2.3", "-2.3", "-2.4"},
        {"0.00004", 2, "0", "0", "0.01", "0"},
        {"-0.00004", 2, "0", "0", "0", "-0.01"},
        {"1234", -2, "1200", "1200", "1300", "1200"},
        {"-1250", -2, "-1200", "-1300", "-1200", "-1300"},
        {"5", -1, "0", "10", "10", "0"},
        {"2.5", 0, "2", "3", "3", "2"},
        {"-2.5", 0, "-2", "-3", "-2", "-3"},
        {"2.3", 5, "2.3", "2.3", "2.3", "2.3"},                          // nothing to cut
        {"12.34567891", 4, "12.3456", "12.3457", "12.3457", "12.3456"},  // whole group
        {"12.00001", 4, "12", "12", "12.0001", "12"},
        {"9999.99995", 4, "9999.9999", "10000", "10000", "9999.9999"},
        {"-9999.99995", 4, "-9999.9999", "-10000", "-9999.9999", "-10000"},
        {"123456.7", -4, "120000", "120000", "130000", "120000"},
        {"0.9", -3, "0", "0", "1000", "0"},
        {"7", 0, "7", "7", "7", "7"},
        {"0.1", INT32_MIN, "0", "0", "high", "0"},
        {"-0.1", INT32_MIN, "0", "0", "0", "null"},
        {"123.456", INT32_MAX, "123.456", "123.456", "123.456", "123.456"},
    };
    // Places at the int32 ends must not overflow: at INT32_MIN every digit is cut, so only ceil
    // and floor of a nonzero value move, saturating to high or null; at INT32_MAX nothing is cut.
    for (const auto &c : cases) {
        const Num x(c.x);
        EXPECT_EQ(show(x.trunc(c.d)), c.trunc) << c.x << " " << c.d;
        EXPECT_EQ(show(x.round(c.d)), c.round) << c.x << " " << c.d;
        EXPECT_EQ(show(x.ceil(c.d)), c.ceil) << c.x << " " << c.d;
        EXPECT_EQ(show(x.floor(c.d)), c.floor) << c.x << " " << c.d;
        EXPECT_TRUE(normal(x.round(c.d)) && normal(x.ceil(c.d)) && normal(x.floor(c.d)));
        Num y = x;
        // NumRound rounds in place and must agree with the member round.
        NumRound(&y, c.d);
        EXPECT_EQ(y, x.round(c.d));
    }
    // Zero and both special values pass through round and ceil unchanged.
    for (const Num &s : {Num::null(), Num::high(), Num::zero()}) {
        EXPECT_EQ(show(s.round(2)), show(s));
        EXPECT_EQ(show(s.ceil(-3)), show(s));
    }
}

TEST(NumDigits, NthDigit)
{
    // Position 1 is the units digit and higher positions go left; 0 is the first digit after the
    // point and each negative step goes one further right, so in "12.345" position 2 is 1 and -2
    // is 5. Positions beyond the digits, up to either int32 end, give 0.
    const Num x("12.345");
    struct Case {
        int32 pos;
        int digit;
    } cases[] = {{-2, 5}, {-1, 4}, {0, 3},   {1, 2},         {2, 1},
                 {3, 0},  {-3, 0}, {100, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(x.nthDig(c.pos), c.digit) << c.pos;
    // The sign is ignored: position 8 of -98765432.1 is its leading 9, at 10^7.
    EXPECT_EQ(Num("-98765432.1").nthDig(8), 9);
    EXPECT_EQ(Num("0.00001").nthDig(-4), 1);
    // high yields no digit and gives 0.
    EXPECT_EQ(Num::high().nthDig(1), 0);
}

TEST(NumShift, DecimalShifts)
{
    struct Case {
        const char *x;
        int32 k;
        const char *expect;
    } cases[] = {
        {"1.5", 3, "1500"},
        {"1500", -3, "1.5"},
        {"123456789", -1, "12345678.9"},
        {"123456789", 5, "12345678900000"},
        {"-0.00001", 4, "-0.1"},
        {"9999", 1, "99990"},
    };
    for (const auto &c : cases) {
        // shift(k) returns the value times 10^k, and NumShift does the same in place.
        EXPECT_EQ(show(Num(c.x).shift(c.k)), c.expect) << c.x << " " << c.k;
        Num y(c.x);
        NumShift(&y, c.k);
        EXPECT_EQ(show(y), c.expect);
    }
    // Seven groups in use: a digit shifted out of the last group is dropped
    // (the groups stay on the grid of the first one).
    EXPECT_EQ(show(Num("1234567890123456789012345678") >> 1), "123456789012345678901234567");
    EXPECT_EQ(show(Num("1.234567890123456789012345") >> 1), "0.123456789012345678901234");
    EXPECT_EQ(show(Num("1.23456789012345678901") >> 1), "0.123456789012345678901");
    // Overflow out of the first group: a new first group, the last dropped.
    EXPECT_EQ(show(Num("9999.999999999999999999999999") << 1), "99999.99999999999999999999");
    // Null and zero come back unchanged from a shift.
    EXPECT_TRUE(Num::null().shift(3).isNull());
    EXPECT_TRUE(Num::zero().shift(3).isZero());
}

TEST(NumCompare, OrderAcrossSignsAndSpecialValues)
{
    const std::vector<Num> ascending = {
        Num::null(),    Num("-1e100"),   Num("-10000"), Num("-9999.5"), Num("-1"),     Num("-0.5"),
        Num("-0.0001"), Num("-0.00001"), Num::zero(),   Num("0.00001"), Num("0.0001"), Num("0.5"),
        Num("1"),       Num("1.00001"),  Num("9999.5"), Num("10000"),   Num("1e100"),  Num::high(),
    };
    // Every ordered pair is compared, so NumCmp's sign must follow index order, with zero only on
    // the diagonal; this covers order across signs, across a group boundary such as 9999.5 and
    // 10000, and at the special ends.
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            const int c = NumCmp(&ascending[i], &ascending[j]);
            EXPECT_EQ(c < 0, i < j) << show(ascending[i]) << " vs " << show(ascending[j]);
            EXPECT_EQ(c == 0, i == j) << show(ascending[i]) << " vs " << show(ascending[j]);
        }
    }
    EXPECT_TRUE(Num("1.5") < Num("1.50001"));
    EXPECT_TRUE(Num("-1.5") > Num("-1.50001"));
    // Trailing zeros in the text do not change the value.
    EXPECT_TRUE(Num("2") == Num("2.000"));
    // ascending[12] is 1 and ascending[11] is 0.5; null compares below INT32_MIN + 1, the lowest
    // int32 that is not itself read as null.
    EXPECT_EQ(NumCmpL(&ascending[12], 1), 0);
    EXPECT_LT(NumCmpL(&ascending[0], INT32_MIN + 1), 0);
    EXPECT_EQ(NumCmpF(&ascending[11], 0.5), 0);
    EXPECT_EQ(Num(3).cmp(Num(3)), 0);
}

TEST(NumCompare, NegationSwapsNullAndHigh)
{
    EXPECT_TRUE((-Num::null()).isMax());
    EXPECT_TRUE((-Num::high()).isNull());
    EXPECT_TRUE((-Num::zero()).isZero());
    EXPECT_EQ(show(-Num("2.5")), "-2.5");
}

TEST(NumArithmetic, OperatorFormsAndVariants)
{
    Num a(10);
    // Trace: 10, ++ to 11, two -- to 9, then +3, -2, *4 and /8 give 12, 10, 40 and 5; the double
    // forms then give 5.25, 10.5, 10 and 5.
    ++a;
    EXPECT_EQ(show(a), "11");
    --a;
    --a;
    EXPECT_EQ(show(a), "9");
    NumAddL(&a, 3);
    NumSubL(&a, 2);
    NumMulL(&a, 4);
    NumDivL(&a, 8);
    EXPECT_EQ(show(a), "5");
    NumAddF(&a, 0.25);
    NumMulF(&a, 2.0);
    NumSubF(&a, 0.5);
    NumDivF(&a, 2.0);
    EXPECT_EQ(show(a), "5");
    // The result is high rather than 2147483652, matching the constructor's reading of INT32_MAX
    // as high.
    NumAddL(&a, INT32_MAX);
    EXPECT_TRUE(a.isMax());
    EXPECT_EQ(show(Num(7) - Num(10)), "-3");
    EXPECT_EQ(show(Num(7) * Num(10) / Num(4)), "17.5");
}

TEST(NumShiftExp, MovesGroupsAndKeepsTheValue)
{
    const Num x("12345.6789");  // groups 1, 2345, 6789, E 2
    Num y;
    // The groups move right by two places and the byte rises by 2, from 52 to 54, with no
    // normalizing, so the first two groups are zero and the count grows to 5.
    NumShiftExp(&x, &y, 2);
    EXPECT_EQ(y.expByte(), 54);
    EXPECT_EQ(y.count(), 5);
    EXPECT_EQ(y.group(0), 0);
    EXPECT_EQ(y.group(2), 1);
    // NumNorm drops the leading zero groups again and restores the exact original.
    NumNorm(&y);
    EXPECT_EQ(y, x);
    NumShiftExp(&x, &y, 6);  // the last two groups fall off
    NumNorm(&y);
    // Only the leading group 1 survives at E 2, which is 10000.
    EXPECT_EQ(show(y), "10000");
}

TEST(LongOps, Add)
{
    // The ends act as null and high: once an operand is INT32_MIN or INT32_MAX the result stays at
    // that end, the left operand winning when both ends meet, and sums past either end saturate.
    struct Case {
        int32 a, b, expect;
    } cases[] = {
        {INT32_MAX, -1, INT32_MAX},
        {1, INT32_MIN, INT32_MIN},
        {INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MIN, INT32_MAX},
        {INT32_MIN, INT32_MAX, INT32_MIN},
        {INT32_MIN, 5, INT32_MIN},
        {2000000000, 2000000000, INT32_MAX},
        {2147483646, 1, INT32_MAX},
        {2147483645, 1, 2147483646},
        {-2000000000, -2000000000, INT32_MIN},
        {-2147483646, -1, INT32_MIN},
        {-2147483645, -1, -2147483646},
        {-2147483647, 0, -2147483647},
        {5, -5, 0},
        {-7, 3, -4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(add(c.a, c.b), c.expect) << c.a << " + " << c.b;
}

TEST(LongOps, MultAndDiv)
{
    // The same ends hold under * and /: INT32_MIN * -1 gives INT32_MAX, as negating null gives
    // high. Division by zero gives an end by the dividend's sign, and 0 / 0 gives INT32_MAX,
    // unlike Num, where 0 / 0 is 0. An end over an end is 1 or -1, and ordinary quotients truncate
    // toward zero (-7 / 2 is -3).
    struct Case {
        char op;
        int32 a, b, expect;
    } cases[] = {
        {'*', 65536, 65536, INT32_MAX},
        {'*', -65536, 65536, INT32_MIN},
        {'*', 46341, 46340, 2147441940},
        {'*', INT32_MAX, -1, INT32_MIN},
        {'*', INT32_MIN, -1, INT32_MAX},
        {'*', INT32_MIN, 0, 0},
        {'*', -3, 7, -21},
        {'/', -1, 0, INT32_MIN},
        {'/', 0, 0, INT32_MAX},
        {'/', 5, 0, INT32_MAX},
        {'/', INT32_MIN, -1, INT32_MAX},
        {'/', INT32_MIN, 2, INT32_MIN},
        {'/', INT32_MAX, -2, INT32_MIN},
        {'/', INT32_MAX, INT32_MAX, 1},
        {'/', INT32_MAX, INT32_MIN, -1},
        {'/', 7, INT32_MAX, 0},
        {'/', -7, 2, -3},
        {'/', 7, -2, -3},
    };
    for (const auto &c : cases) {
        // kv::div is qualified so the call cannot resolve to the C library's div.
        const int32 r = c.op == '*' ? mult(c.a, c.b) : kv::div(c.a, c.b);
        EXPECT_EQ(r, c.expect) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(NumDeclaredField, ReadsWordsAndAdvances)
{
    // A declared field is read from raw bytes given its digit and decimal counts; a (5, 2) field
    // takes two words, four bytes.
    struct Case {
        std::vector<unsigned char> bytes;
        const char *expect;
    } cases[] = {
        {{0x80, 0x0C, 0x13, 0x88}, "12.5"}, {{0x7F, 0xF3, 0xEC, 0x77}, "-12.5"},
        {{0x80, 0x00, 0x00, 0x00}, "0"},    {{0x00, 0x00, 0x12, 0x34}, "null"},
        {{0xFF, 0xFF, 0x00, 0x00}, "high"}, {{0x80, 0x00, 0x00, 0x05}, "0.0005"},
        {{0x80, 0x0C, 0xFF, 0x00}, "null"},  // 0xFF00 is no group
    };
    for (const auto &c : cases) {
        const char *p = reinterpret_cast<const char *>(c.bytes.data());
        const char *start = p;
        // Reading moves p just past the field.
        const Num x(p, 5, 2);
        EXPECT_EQ(show(x), c.expect);
        EXPECT_EQ(p - start, 4);
        // load() reads the same over a value already held.
        Num y(-987654.321);
        p = start;
        y.load(p, 5, 2);
        EXPECT_EQ(show(y), c.expect);
        EXPECT_EQ(p - start, 4);
    }
    int32 words = 0, dec = 0;
    // intLength reports total words and decimal words; in these cases each side of the point takes
    // one word per four digits, rounded up, so (5, 2) is 1 + 1 words with one of them decimal.
    Num::intLength(5, 2, words, dec);
    EXPECT_EQ(words, 2);
    EXPECT_EQ(dec, 1);
    Num::intLength(28, 0, words, dec);
    EXPECT_EQ(words, 7);
    EXPECT_EQ(dec, 0);
}

TEST(NumDeclaredField, SameRepAndConLength)
{
    // (digits, decimals) pairs: words n, and the loaded length 16 + 4 * floor((2n - 1) / 4).
    struct Case {
        int32 digits, decimals;
        int32 conLength;
    } lengths[] = {
        {4, 0, 16},   // n = 1
        {5, 2, 16},   // n = 2
        {9, 0, 20},   // n = 3
        {12, 4, 20},  // n = 3
        {16, 0, 20},  // n = 4
        {20, 0, 24},  // n = 5
        {28, 0, 28},  // n = 7
        {0, 0, 12},   // n = 0: floor(-1 / 4) is -1
    };
    // Trace: n = 3 gives 16 + 4 * floor(5 / 4) = 20, and n = 2 gives 16 + 4 * floor(3 / 4) = 16.
    for (const auto &c : lengths)
        EXPECT_EQ(Num::conLength(c.digits, c.decimals), c.conLength)
            << c.digits << ',' << c.decimals;

    struct Pair {
        int32 d1, dc1, d2, dc2;
        bool same;
    } pairs[] = {
        {5, 2, 6, 3, true},                        // 1 + 1 words each
        {5, 2, 8, 0, false},                       // 2 words, but no decimal word in the second
        {4, 0, 3, 0, true},  {8, 4, 8, 5, false},  // 1 + 1 against 1 + 2
        {12, 0, 9, 0, true},
    };
    // Two declarations count as the same only when both word counts agree: (8, 4) has one integer
    // and one decimal word, (8, 5) has one and two.
    for (const auto &c : pairs)
        EXPECT_EQ(Num::sameRep(c.d1, c.dc1, c.d2, c.dc2), c.same)
            << c.d1 << ',' << c.dc1 << " / " << c.d2 << ',' << c.dc2;
}

using NumDeathTest = ::testing::Test;

TEST(NumDeathTest, InternalChecks)
{
    Num a(1);
    // The condition is named in the library's words, whatever the operand
    // is called where it is checked.
    const char *const notANum = "Precondition failed \\(a != \\(0\\) && a->len <= 7\\)";
    // A null operand on either side, or a null value passed to NumToStr, ends the process with
    // code 1 and names the failed condition.
    EXPECT_EXIT(NumAdd(nullptr, &a), ::testing::ExitedWithCode(1), notANum);
    EXPECT_EXIT(NumAdd(&a, nullptr), ::testing::ExitedWithCode(1), notANum);
    EXPECT_EXIT(NumToStr(nullptr, 10, 2), ::testing::ExitedWithCode(1), notANum);
    // A negative precision is refused in the same way.
    EXPECT_EXIT(NumToStr(&a, 10, -1), ::testing::ExitedWithCode(1), "precision >= 0");
}
