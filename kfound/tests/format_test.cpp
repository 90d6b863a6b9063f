// format_test.cpp
//    The format engine: every conversion and modifier, padding, implied
//    decimals with the locale's separators, masks, the suite's null and high
//    values, bounded output and formats cut short.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kfound/expr/format.h"
#include "kfound/itypes/boolean.h"
#include "kfound/itypes/num.h"
#include "kfound/misc/internat.h"

namespace kv {
namespace {

// The locale settings exist from start-up on in a program.
const bool localeReady = (_initInternalConfig(), true);

// A table row: the text stdFormat already produced and the text it must equal. Each test below
// builds an array of rows and checks them all in one loop, so a wrong row does not hide the ones
// after it.
struct Case {
    std::string got;
    const char *want;
};

TEST(FormatTest, ConversionTable)
{
    // Typed as const char * so the variadic argument is a real null string pointer; its row then
    // expects "(null)" in its place.
    const char *const nullText = nullptr;
    // All calls run while the array is initialised, before the first check. Rows show
    // justification ("%-5d|" puts the spaces after 42), zero fill after the sign ("%05d" of -42
    // gives "-0042") and precision as a minimum digit count. For %c and "%" a precision repeats
    // the character: "%.3%-" prints three dashes.
    const Case cases[] = {
        {stdFormat("%5d", 42), "   42"},
        {stdFormat("%-5d|", 42), "42   |"},
        {stdFormat("%05d", -42), "-0042"},
        {stdFormat("%.3d", 7), "007"},
        {stdFormat("%d %u %x %X %o %b", 10, 10u, 255, 255, 8, 5), "10 10 ff FF 10 101"},
        // The null values of 16- and 32-bit numbers print empty.
        {stdFormat("[%ld]", INT32_MIN), "[]"},
        {stdFormat("[%d]", -32768), "[]"},
        {stdFormat("[%d]", 98304), "[]"},
        {stdFormat("[%ld]", 98304), "[98304]"},
        {stdFormat("%u", 0x8000), "2147483648"},
        // 64-bit values know no null.
        {stdFormat("%ld", static_cast<long long>(INT32_MIN)), "-2147483648"},
        {stdFormat("%d", static_cast<long long>(5000000000LL)), "5000000000"},
        {stdFormat("%lu", static_cast<unsigned long long>(ULLONG_MAX)), "18446744073709551615"},
        {stdFormat("%s and %s", "this", nullText), "this and (null)"},
        {stdFormat("%10.3s|", "abcdef"), "       abc|"},
        {stdFormat("%-6s|", "ab"), "ab    |"},
        {stdFormat("%>s", "shout"), "SHOUT"},
        {stdFormat("%<s", "QUIET"), "quiet"},
        {stdFormat("%c%c", 'o', 'k'), "ok"},
        {stdFormat("%.4c", 'x'), "xxxx"},
        {stdFormat("%.3%-"), "---"},
        {stdFormat("100%%"), "100%"},
        {stdFormat("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {stdFormat("%s", std::string("std")), "std"},
        // Missing arguments print empty; the format is never read past its end.
        {stdFormat("[%s][%d]"), "[][]"},
        {stdFormat("abc%"), "abc"},
        {stdFormat("abc%-08"), "abc"},
        {stdFormat("%'##-##'s", "1234"), "##-##"},
        {stdFormat("%s", reinterpret_cast<const char *>(1)), "(high value)"},
        {stdFormat("%s", 12), "12"},
        {stdFormat("[%S|%S|%S]", String("abc"), String(), String::high()), "[abc||(high value)]"},
        {stdFormat("%10.3S|", String("abcdefgh")), "       abc|"},
        {stdFormat("%s", String("as C text")), "as C text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

// A locale whose separators differ from the C library's, so a point or
// comma that does not come from the settings shows.
class LocaleFormatTest : public ::testing::Test {
protected:
    // Runs before each test of this fixture. The settings are set up first so that saved_ holds
    // real values. Then the point becomes ',' and the separator '.', the reverse of the C
    // library's, so output such as "12.345,67" proves that both came from the settings.
    void SetUp() override
    {
        _initInternalConfig();
        saved_ = _internatConfig();
        _internatConfig().decPoint = ',';
        _internatConfig().thousandSep = '.';
    }
    // Assigning the saved copy back keeps the swapped separators from reaching tests of other
    // suites that run later in the same process.
    void TearDown() override { _internatConfig() = saved_; }
    InternatConfig saved_;
};

TEST_F(LocaleFormatTest, NumbersAndImpliedDecimals)
{
    // One value from a double and two from text, used by the %N rows.
    const Num n12_5(12.5);
    const Num big("1234567.891");
    const Num neg("-0.5");
    // Worked cases. "%#2d" of 12345 turns the last two digits into the fraction: 123, then ',',
    // then 45. "%#,2d" of 1234567 also groups the integer part 12345 as "12.345". Fewer digits are
    // filled with zeros, so 5 gives "0,05". A width pads on the left, and "%4#2d" keeps the last
    // four characters, "3,45".
    const Case cases[] = {
        // Implied decimals: the last digits become the fraction.
        {stdFormat("%#2d", 12345), "123,45"},
        {stdFormat("%#,2d", 1234567), "12.345,67"},
        {stdFormat("%#,0d", 1234567), "1.234.567"},
        {stdFormat("%#2d", 5), "0,05"},
        {stdFormat("%#2d", -5), "-0,05"},
        {stdFormat("%10#2d|", 12345), "    123,45|"},
        // The layout fills the width itself: no room is left to justify in.
        {stdFormat("%-10#2d|", 12345), "    123,45|"},
        {stdFormat("%4#2d|", 12345), "3,45|"},
        {stdFormat("%#*d", 3, 1234), "1,234"},
        {stdFormat("%#2s|", "abc"), "abc|"},
        {stdFormat("%6#2s|", ""), "      |"},
        {stdFormat("%#2ld", INT32_MIN), ""},
        // Decimal numbers: precision 7 by default, the locale's point.
        {stdFormat("%N", n12_5), "12,5000000"},
        {stdFormat("%.2N", n12_5), "12,50"},
        {stdFormat("%.0N", n12_5), "13"},
        {stdFormat("%12.2N|", big), "  1234567,89|"},
        {stdFormat("%.2#,2N", big), "12.345,6789"},
        {stdFormat("%.2#0N", n12_5), "12,50"},
        {stdFormat("%.1N", neg), "-0,5"},
        {stdFormat("[%N|%N]", Num(), Num::high()), "[|(high value)]"},
        {stdFormat("%.2N", 42), "42,00"},
        {stdFormat("%.2N", static_cast<long long>(5000000000LL)), "5000000000,00"},
        {stdFormat("%.0N", UINT64_MAX), "18446744073709551615"},
        {stdFormat("%.0N", std::uint64_t{1} << 63), "9223372036854775808"},
        // Floating point.
        {stdFormat("%f", 3.25), "3,2500000"},
        {stdFormat("%.2f", 2.675), "2,68"},
        {stdFormat("%.0f", 0.5), "1"},
        {stdFormat("%.0f", -0.4), "0"},
        {stdFormat("%.3f", -1.0005), "-1,001"},
        {stdFormat("%.2e", 12345.0), "1,23e+04"},
        {stdFormat("%.2e", 9.999), "1,00e+01"},
        {stdFormat("%.1e", 1e-120), "1,0e-120"},
        {stdFormat("%e", 0.0), "0,0000000e+00"},
        {stdFormat("%g", 3.14159265), "3,14159"},
        {stdFormat("%g", 100.0), "100"},
        {stdFormat("%g", 0.0001), "0,0001"},
        {stdFormat("%g", 0.00001), "0,00001"},
        {stdFormat("%g", 0.000001), "1,0e-06"},
        {stdFormat("%.4g", 9999.9), "10000"},
        {stdFormat("%g", -2.5), "-2,5"},
        {stdFormat("%g", 0.0), "0"},
        {stdFormat("%.12g", 1e20), "1,000000e+20"},
        {stdFormat("%f", 1e70), "1,0000000e+70"},
        {stdFormat("[%f|%g|%e]", -1e50, -1e50, -1e50), "[||]"},
        {stdFormat("[%f|%g]", 1e50, 1e50), "[(high value)|(high value)]"},
        {stdFormat("%#2f", 1.5), "0,015000000"},
        {stdFormat("%010.2f", -3.5), "-000003,50"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Masks stand in quotes after %', and each '_' takes one character of the text; a '/' is copied as
// it is. With 'r' or 'R' the text fills the mask from its right end and unused places become
// spaces. Lowercase 'r' also blanks a separator with no digit before it ("    123"), where 'R'
// keeps it ("   ,123"). With 'l' the unused tail is dropped, and with 'L' it is kept as spaces.
// "%'*'s" takes the mask from the next argument.
TEST(FormatTest, MasksCaseAndBooleans)
{
    const Case cases[] = {
        {stdFormat("%'r___,___'s", "12345"), " 12,345"},
        {stdFormat("%'r___,___'s", "123"), "    123"},
        {stdFormat("%'R___,___'s", "123"), "   ,123"},
        {stdFormat("%'l___,___'s|", "123"), "123|"},
        {stdFormat("%'L___,___'s|", "123"), "123,   |"},
        {stdFormat("%'__/__/____'s", "24121984"), "24/12/1984"},
        {stdFormat("%'*'s", "##-##", "1234"), "##-##"},
        {stdFormat("%'*'s", "l__-__", "1234"), "12-34"},
        {stdFormat("%'*s", "l__-__", "1234"), "12-34"},
        {stdFormat("%'l##__'s", "abcd"), "##cd"},
        {stdFormat("%'l__-__'>s", "abcd"), "AB-CD"},
        {stdFormat("%8.3>s|", "abcdef"), "     ABC|"},
        {stdFormat("%-8<S|", String("MiXeD")), "mixed   |"},
        {stdFormat("%>s|%<s", "\xE9t\xE9", "\xC9T\xC9"), "\xC9T\xC9|\xE9t\xE9"},
        {stdFormat("[%B|%B|%B]", 1, 0, -1), "[Yes|No|]"},
        {stdFormat("[%5B|%-5B]", 1, 0), "[  Yes|No   ]"},
        {stdFormat("[%B|%B|%B]", Boolean(true), Boolean(false), Boolean()), "[Yes|No|]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, NullsAndHighsOfEveryType)
{
    // Each row puts a type's null or high value beside ordinary ones: an empty place between the
    // bars is the null case and "(high value)" the high one. A Num passed to %d is converted, its
    // null printing empty. A Boolean other than 0 or 1 prints as null, as 2 here and -1 in the
    // test above do.
    const Case cases[] = {
        {stdFormat("[%d|%ld|%hd]", static_cast<short>(INT16_MIN), INT32_MIN, -32768), "[||]"},
        {stdFormat("[%ld]", INT32_MAX), "[2147483647]"},
        {stdFormat("[%x|%lx]", 0x8000, 0x8000), "[80000000|8000]"},
        {stdFormat("[%o|%b]", 0x18000, 0x8000), "[20000000000|10000000000000000000000000000000]"},
        {stdFormat("[%s|%S|%S]", HIGH_CHARPTR, String(), String::high()),
         "[(high value)||(high value)]"},
        {stdFormat("[%N|%N]", Num(), Num::high()), "[|(high value)]"},
        {stdFormat("[%d]", Num()), "[]"},
        {stdFormat("[%d]", Num(-7)), "[-7]"},
        {stdFormat("[%e|%e]", -1e50, 1e50), "[|(high value)]"},
        {stdFormat("[%B]", 2), "[]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Each cut is a format that ends in the middle of a conversion: after a flag, a width, a point, a
// mask quote or part of a variable name.
TEST(FormatTest, TruncatedFormatsStopAtTheirEnd)
{
    // Each cut-short format is copied into a buffer of its exact
    // size, so reading one byte past the end shows under the sanitizers.
    const char *const cuts[] = {"%",   "%-",  "%-0", "%12",   "%12.", "%.*",       "%#",
                                "%#,", "%#3", "%'",  "%'abc", "%'*",  "%'*'",      "%>",
                                "%l",  "%$",  "%${", "%${AB", "%.5%", "%10.3'r__'"};
    for (const char *cut : cuts) {
        // n counts the terminating NUL, so the copy ends exactly where the text does.
        const std::size_t n = std::strlen(cut) + 1;
        // A heap block of exactly n bytes. Unlike a string literal among others, nothing readable
        // follows it, so the address sanitizer reports any read past the NUL.
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), cut, n);
        // The arguments give each cut something of a plausible type to consume. The result may be
        // at most one character, and streaming cut into the failure names the format that broke
        // it.
        const std::string out = stdFormat(exact.get(), 5, "x", 7);
        EXPECT_LE(out.size(), 1u) << cut;
    }
}

TEST(FormatTest, LongMasksWidthsAndPrecisionsStayBounded)
{
    // A left-aligned mask of 2000 places, far beyond the 255 characters the engine keeps.
    const std::string longMask = "'l" + std::string(2000, '_') + "'";
    const std::string longText(3000, 'q');
    std::string out = stdFormat(("%" + longMask + "s").c_str(), longText.c_str());
    // 3000 letters through 2000 places still give 255: the mask and the output are both cut there.
    EXPECT_EQ(out, std::string(255, 'q'));
    // A right-aligned mask taken from the argument. Of its 1000 places 255 remain, and the three
    // letters fill the last three, positions 252 to 254.
    out = stdFormat("%'*'s", ("r" + std::string(1000, '_')).c_str(), "abc");
    EXPECT_EQ(out.size(), 255u);
    EXPECT_EQ(out.substr(252), "abc");
    // Widths beyond 65535 are cut; implied decimals and their layout too.
    EXPECT_EQ(stdFormat("%*d", 1 << 30, 1).size(), 65535u);
    // A literal width is cut just as one given through * with 1 << 30 is: both give 65535
    // characters.
    EXPECT_EQ(stdFormat("%99999999d", 1).size(), 65535u);
    // A precision is bounded below the width limit: 9999 zero-filled digits come out as 254
    // characters.
    EXPECT_EQ(stdFormat("%.9999d", 1).size(), 254u);
    // 900 implied decimals are cut along with the layout, to 255 characters.
    EXPECT_EQ(stdFormat("%#900d", 1).size(), 255u);
    // The layout is cut at 255; the engine still pads to the width.
    EXPECT_EQ(stdFormat("%900#2d", 1).size(), 900u);
    EXPECT_EQ(stdFormat("%900#2d", 1).substr(895), " 0.01");
    // "f" past 63 digits, and "e" past 30 digits, take the "e" layout.
    EXPECT_EQ(stdFormat("%.900f", 1.0).size(), 36u);
    EXPECT_EQ(stdFormat("%.900e", 1.0).size(), 36u);
    const std::string longName(1000, 'V');
    // A 1000-letter name inside ${}. The conversion prints nothing for it, and the "|" after the
    // closing brace still comes out, so the whole name is passed over.
    EXPECT_EQ(stdFormat(("%${" + longName + "}|").c_str()), "|");
}

TEST(FormatTest, NumberHelpers)
{
    char buf[64];
    // The 16-bit helper prints -32768 and 0x18000 as null, 32767 as high, and 65535 as "-1". The
    // 32-bit helper below puts null and high at INT32_MIN and INT32_MAX and prints -32768 as a
    // number.
    EXPECT_STREQ(IToStr(-32768, buf, sizeof buf), "");
    EXPECT_STREQ(IToStr(0x18000, buf, sizeof buf), "");
    EXPECT_STREQ(IToStr(32767, buf, sizeof buf), "(high value)");
    EXPECT_STREQ(IToStr(65535, buf, sizeof buf), "-1");
    EXPECT_STREQ(LToStr(INT32_MIN, buf, sizeof buf), "");
    EXPECT_STREQ(LToStr(INT32_MAX, buf, sizeof buf), "(high value)");
    EXPECT_STREQ(LToStr(-32768, buf, sizeof buf), "-32768");
    // FToStr rounds to a whole number, so 2.5 gives "3". It shows -1e16 as "(Overflow)" yet still
    // prints 9999999999999998 in full.
    EXPECT_STREQ(FToStr(-1e50, buf, sizeof buf), "");
    EXPECT_STREQ(FToStr(1e50, buf, sizeof buf), "(high value)");
    EXPECT_STREQ(FToStr(2.5, buf, sizeof buf), "3");
    EXPECT_STREQ(FToStr(-1e16, buf, sizeof buf), "(Overflow)");
    EXPECT_STREQ(FToStr(9999999999999998.0, buf, sizeof buf), "9999999999999998");
    EXPECT_STREQ(FmtFloat(buf, sizeof buf, -1e50, 8), "");
    // Only four bytes. The layout of 123456 at width 8 begins with two spaces, so "  1" and the
    // terminator are all that fit.
    EXPECT_STREQ(FmtFloat(buf, 4, 123456.0, 8), "  1");
    char end[40];
    // longToStr writes backwards from the pointer it is given and returns where the text begins,
    // so the terminator must already stand at that pointer.
    end[39] = '\0';
    // A negative base prints signed and a positive one unsigned: -255 in base -16 is "-ff", and -1
    // in base 16 is "ffffffff". INT32_MIN is null only in signed decimal; in base -8 it prints as
    // a number.
    EXPECT_STREQ(longToStr(-255, end + 39, -16), "-ff");
    EXPECT_STREQ(longToStr(-1, end + 39, 16), "ffffffff");
    EXPECT_STREQ(longToStr(INT32_MIN, end + 39, -10), "");
    EXPECT_STREQ(longToStr(INT32_MIN, end + 39, -8), "-20000000000");
    // 256 bytes: room for a layout of up to 255 characters and its terminator.
    char layout[256];
    // Five implied decimals for the digits 123 need zero fill: the sign, an integer part "0", then
    // the fraction "00123". With true the integer part is grouped with the C library's ','. An
    // empty text at width 3 gives three spaces.
    EXPECT_STREQ(FmtNum(layout, "-123", 0, 5, false), "-0.00123");
    EXPECT_STREQ(FmtNum(layout, "1234567", 0, 0, true), "1,234,567");
    EXPECT_STREQ(FmtNum(layout, "", 3, 2, false), "   ");
    // A text without digits at its natural width stays within the layout.
    char guarded[512];
    // The whole buffer is filled with 'Z' first, so any byte written beyond the layout shows.
    std::memset(guarded, 'Z', sizeof guarded);
    const std::string noDigits(300, 'x');
    // 300 characters without a digit come out as their first 255.
    EXPECT_EQ(std::string(FmtNum(guarded, noDigits.c_str(), 0, 2, false)), noDigits.substr(0, 255));
    // The upper 256 bytes keep their 'Z', so the layout and its terminator stayed within the first
    // 256.
    EXPECT_EQ(std::string(guarded + 256, guarded + sizeof guarded), std::string(256, 'Z'));
}

TEST(FormatTest, StringResults)
{
    // doFormat returns a String, and an empty format gives a null String.
    EXPECT_EQ(doFormat("%s-%d", "a", 1), String("a-1"));
    EXPECT_EQ(doFormat(String("%S!"), String("b")), String("b!"));
    EXPECT_TRUE(doFormat("").isNull());
    String s("x");
    const FmtArg args[] = {FmtArg(2)};
    // vformat appends to s and returns the length of what it added: "=2" is 2 characters, and s
    // ends as "x=2".
    EXPECT_EQ(vformat(s, "=%d", args), 2);
    EXPECT_EQ(toStr("<%d>", args), String("<2>"));
    // The second %d finds no argument left and prints nothing.
    EXPECT_EQ(toStr(String("%d%d"), args), String("2"));
    EXPECT_EQ(s, String("x=2"));
}

TEST(FormatTest, EnvironmentConversion)
{
    setenv("KV_FMT_TEST", "v1", 1);
    setenv("KVFMTTEST", "v2", 1);
    // A value under the longer name, so a bare name that took in the '_' would print "wrong".
    setenv("KVFMTTEST_x", "wrong", 1);
    unsetenv("KV_FMT_UNSET");
    // With KV unset, "%$KV_FMT_TEST" looks up the bare name KV, prints nothing for it and copies
    // "_FMT_TEST".
    unsetenv("KV");
    // Built-in defaults apply to unset variables.
    unsetenv("LANGUAGE");
    // LANGUAGE has a built-in default, "english", which is used when the variable is unset.
    EXPECT_EQ(stdFormat("%$LANGUAGE"), "english");
    struct Row {
        const char *format;
        const char *want;
    } rows[] = {
        {"<%${KV_FMT_TEST}>", "<v1>"},
        {"<%$KVFMTTEST/x>", "<v2/x>"},
        // A bare name is letters and digits: the "_" ends it.
        {"<%$KVFMTTEST_x>", "<v2_x>"},
        {"<%$KV_FMT_TEST>", "<_FMT_TEST>"},
        {"<%${KVFMTTEST_x}>", "<wrong>"},
        {"<%${KV_FMT_UNSET}>", "<>"},
        {"<%${KV_FMT_TEST", "<v1"},
    };
    // An unterminated "${" takes the name to the end of the format, so "<%${KV_FMT_TEST" still
    // prints the value.
    for (const auto &r : rows)
        EXPECT_EQ(stdFormat(r.format), r.want) << r.format;
    // "%$*" takes the variable's name from the next argument.
    EXPECT_EQ(stdFormat("<%$*>", "KV_FMT_TEST"), "<v1>");
}

TEST(FormatTest, BoundedSprintf)
{
    char buf[8];
    // With an array argument the size comes from the array's type, 8 bytes here.
    EXPECT_EQ(kv::sprintf(buf, "%d", 1234), 4);
    EXPECT_STREQ(buf, "1234");
    // Too long: the beginning, terminated, and -1.
    EXPECT_EQ(kv::sprintf(buf, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(buf, "abcdefg");
    char small[4];
    // Exactly full: three letters and the terminator, so the result is 3.
    EXPECT_EQ(kv::sprintf(small, sizeof small, "%s", "xyz"), 3);
    EXPECT_STREQ(small, "xyz");
    // Typed as std::size_t so the call takes the overload with an explicit size. A size of zero
    // leaves no room even for the terminator.
    const std::size_t none = 0;
    EXPECT_EQ(kv::sprintf(small, none, "%s", "xyz"), -1);
}

TEST(FormatTest, SinkFailureStops)
{
    int calls = 0;
    const FmtArg args[] = {FmtArg("abcdef")};
    const int r = doFormat(
        [](int, void *p) {
            int &n = *static_cast<int *>(p);
            return ++n >= 3 ? -1 : 0;
        },
        &calls, "%s", args);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(calls, 3);
}

// The conversion reads a name after its letter and moves *fmt past it, so "[%K_F1] %d" prints the
// name and the format goes on at "]". The 4 still goes to %d, because K takes no argument.
TEST(FormatTest, AddedConversionMayAdvanceTheFormat)
{
    // Like the toolkit's key labels: the conversion reads a name that
    // follows it in the format.
    addConvertFunction('K',
                       [](int32, const char **fmt, int32, int32 *, FmtArgs &, char *work,
                          const char *, int32 *) -> const char * {
                           std::size_t n = 0;
                           // Stops at the first character that is neither '_' nor an upper-case
                           // letter, here the ']'.
                           while (**fmt == '_' || (**fmt >= 'A' && **fmt <= 'Z'))
                               work[n++] = *(*fmt)++;
                           work[n] = '\0';
                           return work;
                       });
    EXPECT_EQ(stdFormat("[%K_F1] %d", 4), "[_F1] 4");
    // The table is shared by the whole process. A null entry removes the conversion, so later
    // tests see 'K' as before.
    addConvertFunction('K', nullptr);
}

TEST(FormatDeathTest, AddConvertFunctionRefusesLettersOutsideTheTable)
{
    // The message is matched as a regular expression, so its parentheses and brackets are escaped.
    const char *const outside = "Assertion failed \\(c >= 0 && c < "
                                "int\\(sizeof\\(fpArray\\) / sizeof\\(fpArray\\[0\\]\\)\\)\\)";
    // 200 and 31 both fail the assertion on the table's bounds, which ends the process with status
    // 1.
    EXPECT_EXIT(addConvertFunction(200, nullptr), ::testing::ExitedWithCode(1), outside);
    EXPECT_EXIT(addConvertFunction(31, nullptr), ::testing::ExitedWithCode(1), outside);
}

TEST(FormatTest, AddedConversion)
{
    // A conversion added at run time sees its letter and consumes its argument.
    addConvertFunction('K',
                       [](int32 letter, const char **, int32, int32 *, FmtArgs &args, char *work,
                          const char *, int32 *) -> const char * {
                           // Writes the letter and the next argument into the work buffer, bounded
                           // by FMT_WORK_SIZE.
                           kv::sprintf(work, FMT_WORK_SIZE, "<%c%d>", static_cast<char>(letter),
                                       args.next());
                           return work;
                       });
    EXPECT_NE(functionPointer('K'), nullptr);
    // The 3 goes to K and the 4 to %d.
    EXPECT_EQ(stdFormat("%K %d", 3, 4), "<K3> 4");
    addConvertFunction('K', nullptr);
    EXPECT_EQ(functionPointer('K'), nullptr);
    // Unlike addConvertFunction, a lookup outside the table gives null without an assertion.
    EXPECT_EQ(functionPointer(200), nullptr);
}

}  // namespace
}  // namespace kv
