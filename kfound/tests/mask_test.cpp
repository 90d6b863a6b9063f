// mask_test.cpp
//    Edit masks: compiling, laying a text out, testing typed characters, and
//    check digits with their CHECKDIGIT settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kfound/expr/mask.h"
#include "kfound/itypes/kstring.h"

namespace kv {
namespace {

struct Compiled {
    int rc;
    std::string display;
    std::string attr;
};

Compiled compile(const char *src)
{
    char attr[MASK_BUF_SIZE];
    char disp[MASK_BUF_SIZE];
    const int rc = compileMask(src, attr, disp);
    return {rc, disp, attr};
}

TEST(MaskTest, CompileTable)
{
    const std::string chk(1, MASK_CHECK);
    struct Row {
        const char *src;
        int rc;
        std::string display;
        std::string attr;
    } rows[] = {
        {"3N", 0, "l___", "\x44\x44\x44"},
        {"2n/2n", 0, "l__/__", "\x04\x04\x04\x04"},
        {"xXaAnNhH", 0, "l________", "\x01\x41\x02\x42\x04\x44\x08\x48"},
        {">a<A#x", 0, "l__#", "\x12\x62\x01"},
        {"2>#N", 0, "l##", "\x54\x54"},
        {"4nc", 0, "L____" + chk, "\x04\x04\x04\x04\x80"},
        {"nC", 0, "L_" + chk, "\x04\xC0"},
        {"3-", 0, "l---", ""},
        {"\\n\\_x", 0, "ln\\__", "\x01"},
        // A mask ending after modifiers: one more position carrying only
        // the modifiers' bits (no "any character" bit).
        {"n>", 0, "l__", "\x04\x10"},
        {"n<", 0, "l__", "\x04\x20"},
        {"n2>", 0, "l___", "\x04\x10\x10"},
        {"n#", 0, "l_#", "\x04"},
        {"", 0, "l", ""},
        {"cn", -1, "", ""},
        {"2c", -1, "", ""},
        {"512x", -1, "", ""},
    };
    for (const auto &r : rows) {
        const Compiled c = compile(r.src);
        EXPECT_EQ(c.rc, r.rc) << r.src;
        EXPECT_EQ(c.display, r.display) << r.src;
        EXPECT_EQ(c.attr, r.attr) << r.src;
    }
    // The display holds at most 510 positions behind its mode letter.
    EXPECT_EQ(compile("510x").rc, 0);
    EXPECT_EQ(compile("510x").display.size(), 511u);
    EXPECT_EQ(compile("511x").rc, -1);
    EXPECT_EQ(compile("300x300x").rc, -1);
    // Either output may be null.
    EXPECT_EQ(compileMask("3n", nullptr, nullptr), 0);
}

TEST(MaskTest, SizeAndOneElement)
{
    EXPECT_EQ(sizeOfMask("2n/2n"), 5);
    EXPECT_EQ(sizeOfMask("4nc"), 5);
    EXPECT_EQ(sizeOfMask("2c"), -1);
    EXPECT_EQ(sizeOfMask("300x300x"), -1);
    const char *src = "12>#Nrest";
    char disp[4] = "l";
    int dc = 0;
    int at = 0;
    EXPECT_EQ(processAttribute(src, disp, dc, at), 12);
    EXPECT_EQ(dc, '#');
    EXPECT_EQ(at, 0x54);
    EXPECT_STREQ(src, "rest");
    const char *check = "C";
    EXPECT_EQ(processAttribute(check, disp, dc, at), 1);
    EXPECT_EQ(disp[0], 'L');
    EXPECT_EQ(at, 0xC0);
}

TEST(MaskTest, LayoutTable)
{
    struct Row {
        const char *mask;
        const char *text;
        const char *want;
    } rows[] = {
        {"r___,___", "12345", " 12,345"},
        {"R___,___", "12345", " 12,345"},
        {"r___,___", "123", "    123"},
        {"R___,___", "123", "   ,123"},
        {"l___,___", "123", "123"},
        {"L___,___", "123", "123,   "},
        {"___,___", "123", "123"},
        {"L__#_", "abcd", "ab#d"},
        {"L__", "\x01z", " z"},
        {"L\\__", "ab", "_a"},
        {"r\\__", "ab", "_b"},
        {"R_\\__", "ab", "a_b"},
        {"L__\\", "ab", "ab"},
        {"r__", "abcdef", "ef"},
        {"L___", nullptr, "   "},
        {"L___", HIGH_CHARPTR, "   "},
        {"", "abc", ""},
    };
    for (const auto &r : rows) {
        char out[64];
        processMask(out, r.mask, r.text);
        EXPECT_STREQ(out, r.want) << r.mask;
    }
    // A small output keeps the left part (left-aligned) or the right part.
    char small[4];
    processMask(small, sizeof small, "L______", "abcdef");
    EXPECT_STREQ(small, "abc");
    processMask(small, sizeof small, "r______", "abcdef");
    EXPECT_STREQ(small, "def");
}

TEST(MaskTest, CharacterTests)
{
    _resetCheckDigit();
    unsetenv("CHECKDIGIT");
    struct Row {
        int c;
        int attr;
        const char *digits;
        int want;
    } rows[] = {
        {'a', 0x14, "", 0},     {'a', 0x12, "", 'A'},
        {'B', 0x22, "", 'b'},   {' ', 0x04, "", ' '},
        {' ', 0x44, "", 0},     {0x81, 0x04, "", 0x81},
        {0x81, 0x44, "", 0},    {'7', 0x04, "", '7'},
        {'x', 0x04, "", 0},     {'f', 0x08, "", 'f'},
        {'g', 0x08, "", 0},     {0xE9, 0x02, "", 0xE9},  // an accented letter is a letter
        {'%', 0x01, "", '%'},   {'a', 0x10, "", 0},      // the position a mask ending in ">" adds
        {' ', 0x10, "", ' '},   {'2', 0x80, "123", '2'},
        {'3', 0x80, "123", 0},  {'0', 0x80, "", '0'},
        {0xE9, 0x12, "", 0xC9}, {0xC9, 0x22, "", 0xE9},  // the suite's own case pairs,
        {0xE9, 0x11, "", 0xC9}, {0xC9, 0x11, "", 0xC9},  // whatever the host locale says
    };
    for (const auto &r : rows)
        EXPECT_EQ(TstChrMask(r.c, r.attr, r.digits), r.want) << r.c << " " << r.attr;
    EXPECT_EQ(MaskIsNum("\x04\x44"), 1);
    EXPECT_EQ(MaskIsNum(""), 1);
    EXPECT_EQ(MaskIsNum(nullptr), 1);
    EXPECT_EQ(MaskIsNum("\x04\x14"), 0);
    EXPECT_EQ(MaskIsNum("\x04\x80"), 0);
}

TEST(MaskTest, CheckDigitTable)
{
    struct Row {
        const char *setting;  // null: unset
        int32 n;
        int want;
    } rows
        [] =
            {
                {nullptr, 123, 2},  {nullptr, 0, 0},
                {nullptr, -5, -1},  {nullptr, 1, 7},
                {"", 123, 2},       {"1:11:1", 1, -1},
                {"1:11:1", 5, 6},   {"2:10:2", 9, 1},  // 9 * 2 = 18: digit sum 9, (10 - 9) % 10
                {"2:10:0", 9, 2},                      // last digit of 18 is 8
                {"2:10:1", 9, 2},                      // 18
                {"21:10:1", 99, 3}, {"7", 1, 3},
                {"1:0", 5, -1},  // a modulus of 0 or below is refused
                {"1:-3", 5, -1},    {"1:7", 3, 4},
            };
    for (const auto &r : rows) {
        _resetCheckDigit();
        if (r.setting != nullptr)
            setenv("CHECKDIGIT", r.setting, 1);
        else
            unsetenv("CHECKDIGIT");
        EXPECT_EQ(CheckDigit(r.n), r.want) << (r.setting ? r.setting : "(unset)") << " " << r.n;
    }
    // Settings are read once.
    _resetCheckDigit();
    setenv("CHECKDIGIT", "1:11:1", 1);
    EXPECT_EQ(CheckDigit(5), 6);
    setenv("CHECKDIGIT", "3", 1);
    EXPECT_EQ(CheckDigit(5), 6);
    // SetCheckFactor replaces the weights; CHECKDIGIT is then not read.
    _resetCheckDigit();
    SetCheckFactor(3);
    setenv("CHECKDIGIT", "1:11:1", 1);
    EXPECT_EQ(CheckDigit(5), 5);  // 15: last digit 5
    // Numbers longer than 32 bits have a check digit through their text.
    _resetCheckDigit();
    unsetenv("CHECKDIGIT");
    EXPECT_EQ(CheckDigitOf("123"), 2);
    EXPECT_EQ(CheckDigitOf("1-2-3"), 2);
    EXPECT_GE(CheckDigitOf("98765432109876543210"), 0);
    // A check-digit position accepts no character when there is no check
    // digit (blanks and key codes of an optional position pass as always).
    _resetCheckDigit();
    setenv("CHECKDIGIT", "1:11:1", 1);
    for (int c = 0; c < 256; ++c) {
        const int want = c == ' ' || (c >= 0x80 && c <= 0x9F) ? c : 0;
        EXPECT_EQ(TstChrMask(c, MA_CHECK, "1"), want) << c;
        EXPECT_EQ(TstChrMask(c, MA_CHECK | MA_REQUIRED, "1"), 0) << c;
    }
    _resetCheckDigit();
    unsetenv("CHECKDIGIT");
}

TEST(MaskTest, CompiledStringParts)
{
    // The check-digit display byte never collides with the part separator,
    // and an attribute byte 0x01 stays inside the attribute part.
    const String compiled = String("\x01"
                                   "L___") +
                            String(1, MASK_CHECK) + "\x01" + "\x01\x01\x04\x80";
    EXPECT_EQ(maskDisplayPart(compiled), String("L___") + String(1, MASK_CHECK));
    EXPECT_EQ(maskAttrPart(compiled), String("\x01\x01\x04\x80"));
    EXPECT_TRUE(maskDisplayPart(String("l___")).isNull());
}

// Every byte as a fixed character: it survives source -> compiled one-String
// form -> display, or (the separator byte alone) the mask is refused.
TEST(MaskTest, EveryFixedByteRoundTrips)
{
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        // Escaped always; as it stands when it is no count, modifier or kind.
        std::vector<std::string> sources{std::string("\\") + c + "x"};
        if (!std::strchr("0123456789<>#xX_aAnNhHcC\\", c))
            sources.push_back(std::string(1, c) + "x");
        for (const std::string &source : sources) {
            char attr[MASK_BUF_SIZE], display[MASK_BUF_SIZE];
            const int r = compileMask(source.c_str(), attr, display);
            if (c == MASK_MARK) {
                EXPECT_EQ(r, -1);
                EXPECT_EQ(sizeOfMask(source.c_str()), -1);
                continue;
            }
            ASSERT_EQ(r, 0);
            const String one = String(1, MASK_MARK) + display + String(1, MASK_MARK) + attr;
            const String shownMask = maskDisplayPart(one);
            EXPECT_EQ(shownMask, String(display));
            EXPECT_EQ(maskAttrPart(one), String(attr));
            char out[16];
            processMask(out, sizeof out, toCharPtr(shownMask), "y");
            EXPECT_EQ(std::string(out), std::string(1, c) + "y");
        }
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(StringMaskTest, CompileAndFormat)
{
    String m("2n/2n");
    m.compileMask();
    EXPECT_EQ(m, String("\x01l__/__\x01\x04\x04\x04\x04"));
    String bad("2c");
    EXPECT_TRUE(bad.compileMask().isNull());
    struct Row {
        const char *text;
        const char *mask;
        const char *want;
    } rows[] = {
        {"12345", "nnnnn", "12345"}, {"12a45", "nnnnn", "12"},
        {"abc", "3>a", "ABC"},       {"1234", "2n/2n", "12/34"},  // fixed characters pass through
        {"12", "2n/2n", "12"},       {"1232", "3nc", "1232"},     // the check digit of 123 is 2
        {"1233", "3nc", "123"},      {"", "3n", ""},
        {"abc", "2c", ""},  // a mask that does not compile
    };
    _resetCheckDigit();
    unsetenv("CHECKDIGIT");
    for (const auto &r : rows)
        EXPECT_EQ(String(r.text).format(String(r.mask)), String(r.want)) << r.text << " " << r.mask;
    // A compiled mask is used as it is.
    EXPECT_EQ(String("9876").format(m), String("98/76"));
    EXPECT_EQ(String::high().format(String("L3x")), String());
}

}  // namespace
}  // namespace kv
