// numconv_test.cpp
//    Num to and from text and floating point: the parse and print tables,
//    hostile texts (unterminated exponents, hundreds of digits, huge
//    precisions), a text round trip over random numbers, and double
//    conversions at null and high.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kfound/itypes/kstring.h"
#include "kfound/itypes/num.h"
#include "kfound/tests/num_testenv.h"

using namespace kv;
using kv::testing::groupsOf;
using kv::testing::show;

TEST(NumParse, Table)
{
    // Three hundred digits cycling 1 to 9 have no zero anywhere and go far past the 196 integer
    // digits held, so they parse to high, or to null after a minus.
    const std::string digits300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += static_cast<char>('1' + i % 9);
        return s;
    }();
    // Empty or blank text is null, but text with no number is 0. Parsing stops at the first
    // character that cannot continue the number, an exponent marker without digits is ignored, and
    // the sign must stand alone ("+-5" is 0). The exponent is applied before the range limits, so
    // a 1 placed 251 places right of the point still gives 1 with e251, while huge exponents
    // saturate.
    struct Case {
        std::string text;
        const char *expect;
    } cases[] = {
        {"  -0012.50", "-12.5"},
        {"1.5E3", "1500"},
        {".000123", "0.000123"},
        {".00001", "0.00001"},
        {"12abc", "12"},
        {"", "null"},
        {"   \t", "null"},
        {"x", "0"},
        {"123456789012345678901234567890", "123456789012345678901234560000"},
        {"12E", "12"},
        {"12e", "12"},
        {"1e+", "1"},
        {"1e-", "1"},
        {"2e+5", "200000"},
        {"1.5e-3", "0.0015"},
        {"-1.5E-3", "-0.0015"},
        {digits300, "high"},
        {"-" + digits300, "null"},
        {"0." + std::string(250, '0') + "1", "0"},
        {"0." + std::string(250, '0') + "1e251", "1"},
        {"1" + std::string(300, '0') + "e-300", "1"},
        {"+-5", "0"},
        {"-+5", "0"},
        {"+5", "5"},
        {"inf", "0"},
        {"-inf", "0"},
        {"nan", "0"},
        {"-", "0"},
        {".", "0"},
        {"-0", "0"},
        {"0.000", "0"},
        {"0e5", "0"},
        {"0012", "12"},
        {"00.5", "0.5"},
        {"12 34", "12"},
        {"\t\n 7", "7"},
        {"1e196", "high"},
        {"-1e196", "null"},
        {"1e-201", "0"},
        {"1E99999999999999999999", "high"},
        {"-1E99999999999999999999", "null"},
        {"5e-99999999999999999999", "0"},
        {"10000", "10000"},
        {"0.0000000001e10", "1"},
    };
    for (const auto &c : cases) {
        Num x(c.text.c_str());
        EXPECT_EQ(show(x), c.expect) << '"' << c.text << '"';
        Num y(7);
        StrToNum(c.text.c_str(), &y);
        // StrToNum writes into a value already holding 7 and must match the constructor byte for
        // byte, so it overwrites every part.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << c.text;
    }
    // Both extremes are printed in full, digit for digit.
    EXPECT_EQ(show(Num("1e195")), "1" + std::string(195, '0'));
    EXPECT_EQ(show(Num("1e-200")), "0." + std::string(199, '0') + "1");
    // A null pointer gives null, and HIGH_CHARPTR gives high.
    EXPECT_TRUE(Num(static_cast<const char *>(nullptr)).isNull());
    EXPECT_TRUE(Num(HIGH_CHARPTR).isMax());
}

TEST(NumParse, GroupsLineUpWithThePoint)
{
    // Digits group in fours from the point: .000123 is the fraction groups 0001 and 2300, at byte
    // 50.
    EXPECT_EQ(groupsOf(Num(".000123")), (std::vector<int>{1, 2300}));
    EXPECT_EQ(Num(".000123").expByte(), 50);
    EXPECT_EQ(groupsOf(Num(".00001")), std::vector<int>{1000});
    EXPECT_EQ(Num(".00001").expByte(), 49);
    const Num thirty("123456789012345678901234567890");
    // Thirty integer digits group from the point as 12|3456|...|7890, eight groups; only seven are
    // held, so the last becomes zeros and the byte is 50 + 8 = 58.
    EXPECT_EQ(groupsOf(thirty), (std::vector<int>{12, 3456, 7890, 1234, 5678, 9012, 3456}));
    EXPECT_EQ(thirty.expByte(), 58);
    // Fraction digits past the seventh group are ignored, not rounded.
    EXPECT_EQ(show(Num("1.23456789012345678901234567899")), "1.234567890123456789012345");
}

TEST(NumParse, StringForms)
{
    EXPECT_EQ(show(Num(String("  42.50"))), "42.5");
    // An empty String parses to null, and null prints back as an empty String.
    EXPECT_TRUE(Num(String()).isNull());
    EXPECT_EQ(show(toNum(String("-3e2"))), "-300");
    EXPECT_EQ(show(toNum("7.25")), "7.25");
    EXPECT_TRUE(toString(Num::null(), 10, 2) == String());
    EXPECT_TRUE(toString(Num("12.5"), 10, 2) == "12.50");
    // Precision 0 rounds 12.5 half away from zero, to 13.
    EXPECT_STREQ(toCharPtr(Num("12.5"), 10, 0), "13");
}

TEST(NumPrint, Table)
{
    // HIGH_LONG as the precision asks for every digit the value has.
    const int32 ALL = HIGH_LONG;
    struct Case {
        std::string x;
        int32 width, precision;
        std::string expect;
    } cases[] = {
        {"2", 10, 2, "2.00"},
        {"1.204", 10, 2, "1.20"},
        {"1.999", 10, 2, "2.00"},
        {"2.5", 10, 0, "3"},
        {"-0.5", 10, 0, "-1"},
        {"-2.5", 10, 0, "-3"},
        {"0.00001", 10, ALL, "0.00001"},
        {"1e30", 10, ALL, "1e+30"},
        {"123456789012", 10, ALL, "1.234e+11"},
        {"-123456789012", 10, ALL, "-1.23e+11"},
        {"123456789", 10, ALL, "123456789"},
        {"1234567890", 10, ALL, "1.2345e+9"},
        {"1234567890", 5, ALL, "1.2345e+9"},  // widths below 10 count as 10
        {"0.000012345", 10, ALL, "1.2345e-5"},
        {"1e150", 10, ALL, "1e+150"},
        {"-1.5e-150", 12, ALL, "-1.5e-150"},
        {"1.00000000001", 10, ALL, "1."},
        {"12.5", 10, ALL, "12.5"},
        {"-12.5", 10, 4, "-12.5000"},
        {"0", 10, ALL, "0"},
        {"0", 10, 3, "0.000"},
        {"0", 10, 0, "0"},
        {"0.004", 10, 2, "0.00"},
        {"-0.004", 10, 2, "0.00"},
        {"10000", 10, ALL, "10000"},
        {"100000000", 10, ALL, "100000000"},
        {"0.5", 10, ALL, "0.5"},
        {"0.0001", 10, ALL, "0.0001"},
        {"1.05", 10, ALL, "1.05"},
        {"9.995", 10, 2, "10.00"},
        {"123.4567", 40, 6, "123.456700"},
        {"3", 10, 1, "3.0"},
    };
    // The table shows printing rounding half away from zero ("-2.5" at precision 0 is "-3"), a
    // value that rounds to zero printed without its sign, and text too long for the width
    // switching to exponent form with the mantissa cut to fit ("123456789012" at width 10 is
    // "1.234e+11", and the minus costs one digit).
    for (const auto &c : cases) {
        const Num x(c.x.c_str());
        EXPECT_EQ(NumToStr(&x, c.width, c.precision), c.expect)
            << c.x << " w " << c.width << " p " << c.precision;
    }
    // High always prints as "(high value)" and null as empty text, at any width.
    for (int32 w : {0, 10, 255, 100000}) {
        const Num h = Num::high();
        const Num n = Num::null();
        EXPECT_STREQ(NumToStr(&h, w, 2), "(high value)");
        EXPECT_STREQ(NumToStr(&n, w, 2), "");
    }
}

TEST(NumPrint, NeverPassesItsBuffer)
{
    const Num one(1);
    const Num zero = Num::zero();
    const Num tiny = Num(1) >> 200;
    const Num big = Num("9999.9999999999999999999999") << 192;
    // Even precisions up to HIGH_LONG - 1 give at most 255 characters, for the smallest and the
    // largest values alike.
    for (int32 p : {254, 255, 256, 1000, HIGH_LONG - 1}) {
        for (const Num *x : {&one, &zero, &tiny, &big}) {
            const char *s = NumToStr(x, 255, p);
            EXPECT_LE(std::strlen(s), 255u) << p;
        }
    }
    // Precision 1000 at width 255 fills the buffer exactly: "1." and 253 zeros.
    EXPECT_EQ(std::string(NumToStr(&one, 255, 1000)), "1." + std::string(253, '0'));
    // Widths beyond the buffer count as the buffer.
    const Num e195 = Num(1) << 195;
    EXPECT_EQ(std::string(NumToStr(&e195, 100000, HIGH_LONG)), "1" + std::string(195, '0'));
    EXPECT_EQ(std::string(NumToStr(&tiny, INT32_MAX, HIGH_LONG)),
              "0." + std::string(199, '0') + "1");
    // A negative width counts as 10, so 10^-200 no longer fits and takes exponent form.
    EXPECT_EQ(std::string(NumToStr(&tiny, INT32_MIN, HIGH_LONG)), "1e-200");
}

TEST(NumPrint, ExponentFormDirectly)
{
    char buf[64];
    const Num x("-123456789012");
    // NumExpFmt writes into the caller's buffer and returns a pointer to its terminating null.
    char *end = NumExpFmt(&x, buf, 10);
    EXPECT_STREQ(buf, "-1.23e+11");
    EXPECT_EQ(end, buf + std::strlen(buf));
    const Num y("0.5");
    NumExpFmt(&y, buf, 20);
    EXPECT_STREQ(buf, "5e-1");
}

TEST(NumPrint, DigitCountsAndZeroCounters)
{
    struct Case {
        const char *x;
        int32 intDigits, decimals;
    } cases[] = {
        {"12.345", 2, 3}, {"0.00001", 1, 5},       {"0.5", 0, 1},     {"10000", 5, 0},
        {"0", 0, 0},      {"123456789012", 12, 0}, {"-0.0001", 0, 4}, {"1e100", 101, 0},
    };
    for (const auto &c : cases) {
        const Num x(c.x);
        int32 i = -1, d = -1;
        // NumTotDigits returns the total and reports the integer and decimal counts through its
        // pointers; totDigits reports them through references.
        EXPECT_EQ(NumTotDigits(&x, &i, &d), c.intDigits + c.decimals) << c.x;
        EXPECT_EQ(i, c.intDigits) << c.x;
        EXPECT_EQ(d, c.decimals) << c.x;
        EXPECT_EQ(x.totDigits(i, d), c.intDigits + c.decimals);
    }
    const Num h = Num::high();
    // High counts no digits, and null pointers for the counts are accepted.
    EXPECT_EQ(NumTotDigits(&h, nullptr, nullptr), 0);
    struct Z {
        int16 g;
        int trailing, leading;
    } zs[] = {{0, 3, 3},    {1, 0, 3},    {10, 1, 2},   {100, 2, 1},
              {1000, 3, 0}, {1200, 2, 0}, {9999, 0, 0}, {5010, 1, 0}};
    // Zeros are counted within one four-digit group: 10 is 0010, with one trailing and two leading
    // zeros.
    for (const auto &z : zs) {
        EXPECT_EQ(trailingZeroes(z.g), z.trailing) << z.g;
        EXPECT_EQ(leadingZeroes(z.g), z.leading) << z.g;
    }
}

TEST(NumPrint, RoundTripThroughText)
{
    // A fixed seed makes any failing value repeatable.
    std::mt19937 rng(5);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 20000; ++i) {
        int16 g[7] = {};
        const int n = pick(1, 7);
        for (int k = 0; k < n; ++k)
            g[k] = static_cast<int16>(pick(0, 9999));
        // A zero first or last group is replaced so that fromParts accepts the parts.
        if (g[0] == 0)
            g[0] = 1;
        if (g[n - 1] == 0)
            g[n - 1] = 7;
        // E is drawn over the whole ordinary range and biased into a byte; the sign comes from
        // negating that byte.
        const int e = Num::EXP_BIAS + pick(Num::MIN_E, Num::MAX_E);
        Num x;
        ASSERT_TRUE(Num::fromParts(x, g, pick(0, 1) ? -e : e, n));
        const std::string text = NumToStr(&x, 255, HIGH_LONG);
        Num back;
        StrToNum(text.c_str(), &back);
        // Printing at full precision and parsing back must restore the identical object.
        ASSERT_EQ(std::memcmp(&x, &back, sizeof x), 0) << text;
    }
}

TEST(NumFloat, FromDouble)
{
    struct Case {
        double d;
        const char *expect;
    } cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {9007199254740993.0, "9007199254740990"},
        {1e300, "high"},
        {-1e300, "null"},
        {1e-300, "0"},
        {5e-324, "0"},
        {-1e50, "null"},
        {1e50, "high"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {HUGE_VAL, "high"},
        {-HUGE_VAL, "null"},
        {0.0, "0"},
        {-0.0, "0"},
    };
    // Doubles keep fifteen significant digits: 1/3 gives fifteen threes, and 9007199254740993.0,
    // held in binary as 9007199254740992, prints as 9007199254740990. Exactly ±1e50 reads as high
    // or null, the values NumToF gives those two, while 1e195 stays ordinary, 1e300 saturates, NaN
    // is null and magnitudes below the smallest are 0.
    for (const auto &c : cases) {
        Num x(7);
        FToNum(c.d, &x);
        EXPECT_EQ(show(x), c.expect) << c.d;
        EXPECT_EQ(show(Num(c.d)), c.expect) << c.d;
    }
    EXPECT_EQ(show(Num(1e195)), "1" + std::string(195, '0'));
}

TEST(NumFloat, ToDouble)
{
    const Num n = Num::null();
    const Num h = Num::high();
    // Null and high convert to -1e50 and 1e50, which FToNum reads back as null and high.
    EXPECT_EQ(NumToF(&n), -1e50);
    EXPECT_EQ(toDouble(h), 1e50);
    EXPECT_EQ(toDouble(Num::zero()), 0.0);
    EXPECT_EQ(toDouble(Num("0.1")), 0.1);
    EXPECT_EQ(toDouble(Num("-12.5")), -12.5);
    EXPECT_EQ(toDouble(Num(1) / Num(3)), 1.0 / 3.0);
    EXPECT_EQ(toDouble(Num(1) << 195), 1e195);
    EXPECT_EQ(toDouble(Num(1) >> 200), 1e-200);
    // Fifteen significant digits survive the trip through double.
    std::mt19937 rng(6);
    for (int i = 0; i < 2000; ++i) {
        // ldexp spreads magnitudes over 2^-600 to 2^600, about 10^±180, inside the range held.
        const double d = std::ldexp(std::uniform_real_distribution<double>(0.1, 1.0)(rng),
                                    std::uniform_int_distribution<int>(-600, 600)(rng));
        const Num x(d);
        // A ratio within 1e-14 of 1 checks that about fifteen significant digits survive.
        EXPECT_NEAR(toDouble(x) / d, 1.0, 1e-14) << d;
    }
}
