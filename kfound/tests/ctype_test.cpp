// ctype_test.cpp
//    The class table against the character set's ranges, written out here by
//    hand so the table and this test cannot share a slip.
#include <gtest/gtest.h>

#include <cstdio>

#include "kfound/basic/kvctype.h"

namespace {

struct Range {
    int from, to;
    unsigned bits;
};

// One row per range of the character set; every code 0x00-0xFF is covered.
constexpr Range kRanges[] = {
    {0x00, 0x08, 0x20}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x20}, {0x20, 0x20, 0x48},
    {0x21, 0x2F, 0x10}, {0x30, 0x39, 0x84}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x81},
    {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10}, {0x61, 0x66, 0x82}, {0x67, 0x7A, 0x02},
    {0x7B, 0x7E, 0x10}, {0x7F, 0x9F, 0x20}, {0xA0, 0xBF, 0x10}, {0xC0, 0xDF, 0x01},
    {0xE0, 0xFF, 0x02},
};

unsigned expectedBits(int c)
{
    for (const Range &r : kRanges)
        if (c >= r.from && c <= r.to)
            return r.bits;
    ADD_FAILURE() << "code " << c << " not in any range";
    return 0;
}

TEST(CtypeTest, EveryEntryMatchesItsRange)
{
    EXPECT_EQ(kv::_kvx_ctype[0], 0) << "end of file has no class";
    EXPECT_EQ(kv::ctypeOf(EOF), 0);
    for (int c = 0; c < 256; ++c) {
        const unsigned want = expectedBits(c);
        EXPECT_EQ(kv::_kvx_ctype[c + 1], want) << "code " << c;
        // The same byte as plain char (negative above 0x7F on this host),
        // as unsigned char and as int must all reach the same entry.
        const char plain = static_cast<char>(c);
        EXPECT_EQ(kv::ctypeOf(plain), want) << "plain char " << c;
        EXPECT_EQ(kv::ctypeOf(static_cast<unsigned char>(c)), want) << "unsigned char " << c;
        EXPECT_EQ(kv::ctypeOf(c), want) << "int " << c;
    }
}

TEST(CtypeTest, PredicatesFollowTheBits)
{
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const unsigned b = expectedBits(c);
        SCOPED_TRACE(c);
        EXPECT_EQ(kv::isUpper(ch), (b & 0x01) != 0);
        EXPECT_EQ(kv::isLower(ch), (b & 0x02) != 0);
        EXPECT_EQ(kv::isAlpha(ch), (b & 0x03) != 0);
        EXPECT_EQ(kv::isDigit(ch), (b & 0x04) != 0);
        EXPECT_EQ(kv::isAlnum(ch), (b & 0x07) != 0);
        EXPECT_EQ(kv::isSpace(ch), (b & 0x08) != 0);
        EXPECT_EQ(kv::isPunct(ch), (b & 0x10) != 0);
        EXPECT_EQ(kv::isCntrl(ch), (b & 0x20) != 0);
        EXPECT_EQ(kv::isBlank(ch), (b & 0x40) != 0);
        EXPECT_EQ(kv::isXDigit(ch), (b & 0x80) != 0);
        EXPECT_EQ(kv::isPrint(ch), (b & 0x20) == 0);
    }
}

TEST(CtypeTest, SelectedCharacters)
{
    EXPECT_TRUE(kv::isPunct('_'));
    EXPECT_FALSE(kv::isAlnum('_'));
    EXPECT_TRUE(kv::isUpper('\xDE')) << "signs of the upper row count as upper case";
    EXPECT_TRUE(kv::isLower('\xFF'));
    EXPECT_TRUE(kv::isCntrl('\x85')) << "key codes are control characters";
    EXPECT_TRUE(kv::isSpace('\v'));
    EXPECT_FALSE(kv::isBlank('\t'));
    // -1 as int is end of file; as char it is the byte 0xFF.
    EXPECT_FALSE(kv::isLower(-1));
    EXPECT_TRUE(kv::isLower(static_cast<char>(-1)));
    static_assert(kv::isDigit('7') && !kv::isDigit('a'), "usable in constant expressions");
}

}  // namespace
