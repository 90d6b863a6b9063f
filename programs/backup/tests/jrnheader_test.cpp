// jrnheader_test.cpp
//    The 80-byte journal header against bytes written out by hand: loading
//    (sign extension, the bounded next name), storing, and a mark written
//    back that leaves every other byte as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "programs/backup/jrnheader.h"

namespace {

using kv::JournalHeader;
using kv::String;

// A closed journal of owner 0x12345, archived, followed by "jrn000002.jnl";
// the server word is negative.
const unsigned char kClosedArchived[80] = {
    0xCA, 0xFE, 0xBA, 0xBE,  // server word
    0x00, 0x01, 0x23, 0x45,  // owner id
    0x00, 0x00, 0x00, 0x01,  // closed flag
    0x00, 0x00, 0x00, 0x01,  // processed-by mask
    'j',  'r',  'n',  '0',  '0', '0', '0', '0', '2', '.', 'j', 'n', 'l', 0,
};

// Every word with its top bit set; a next name with bytes after its NUL.
const unsigned char kHighBits[80] = {
    0x80, 0x00, 0x00, 0x01,            // server word
    0x80, 0x00, 0x00, 0x00,            // owner id
    0xFF, 0xFF, 0xFF, 0xFE,            // closed flag
    0xFF, 0xFF, 0xFF, 0xFF,            // processed-by mask
    'a',  'b',  0,    'x',  'y', 'z',  // next name, then bytes nobody reads
};

TEST(JournalHeader, LoadsTheFieldsOfHandWrittenHeaders)
{
    struct Case {
        const char *what;
        const unsigned char *bytes;
        kv::int32 server, owner, closed, mask;
        const char *next;
    };
    const Case cases[] = {
        {"closed and archived", kClosedArchived, static_cast<kv::int32>(0xCAFEBABEu), 0x12345, 1, 1,
         "jrn000002.jnl"},
        {"sign-extended words", kHighBits, INT32_MIN + 1, INT32_MIN, -2, -1, "ab"},
    };
    for (const Case &c : cases) {
        unsigned char raw[80];
        std::memcpy(raw, c.bytes, 80);
        JournalHeader h(raw);
        EXPECT_EQ(h.serverWord(), c.server) << c.what;
        EXPECT_EQ(h.owner(), c.owner) << c.what;
        EXPECT_EQ(h.closedFlag(), c.closed) << c.what;
        EXPECT_TRUE(h.isClosed()) << c.what;
        EXPECT_EQ(h.mask(), c.mask) << c.what;
        EXPECT_STREQ(toCharPtr(h.nextName()), c.next) << c.what;
    }
    JournalHeader empty;
    EXPECT_FALSE(empty.isClosed());
    EXPECT_TRUE(empty.nextName().isNull());
}

TEST(JournalHeader, NextNameWithoutNulStopsAt63Characters)
{
    unsigned char raw[80] = {};
    std::memset(raw + 16, 'q', 64);
    JournalHeader h(raw);
    EXPECT_EQ(h.nextName().length(), 63);
    EXPECT_EQ(std::string(toCharPtr(h.nextName())), std::string(63, 'q'));
}

TEST(JournalHeader, StoresTheHandWrittenBytes)
{
    JournalHeader h;
    h.setServerWord(static_cast<kv::int32>(0xCAFEBABEu));
    h.setOwner(0x12345);
    h.setClosedFlag(1);
    h.setMask(kv::JRN_ARCHIVED);
    ASSERT_TRUE(h.setNextName(String("jrn000002.jnl")));
    EXPECT_EQ(std::memcmp(h.data(), kClosedArchived, 80), 0);

    JournalHeader s;
    s.setServerWord(INT32_MIN + 1);
    s.setOwner(INT32_MIN);
    s.setClosedFlag(-2);
    s.setMask(-1);
    ASSERT_TRUE(s.setNextName(String("ab")));
    EXPECT_EQ(std::memcmp(s.data(), kHighBits, 19), 0);
}

TEST(JournalHeader, AMarkChangesOnlyTheMaskBytes)
{
    unsigned char raw[80];
    std::memcpy(raw, kHighBits, 80);
    for (int i = 22; i < 80; ++i)
        raw[i] = static_cast<unsigned char>(i);  // bytes the suite never reads
    JournalHeader h(raw);
    h.setMask(h.mask() & kv::JRN_MIRRORED);
    unsigned char expect[80];
    std::memcpy(expect, raw, 80);
    expect[12] = 0x00, expect[13] = 0x00, expect[14] = 0x00, expect[15] = 0x02;
    EXPECT_EQ(std::memcmp(h.data(), expect, 80), 0);
}

TEST(JournalHeader, TheWriterRefusesANextNameLongerThan63)
{
    unsigned char raw[80];
    std::memcpy(raw, kClosedArchived, 80);
    JournalHeader h(raw);
    EXPECT_FALSE(h.setNextName(String(std::string(64, 'n').c_str())));
    EXPECT_FALSE(h.setNextName(String::high()));
    EXPECT_EQ(std::memcmp(h.data(), kClosedArchived, 80), 0) << "a refused name leaves the field";

    ASSERT_TRUE(h.setNextName(String(std::string(63, 'n').c_str())));
    EXPECT_EQ(h.data()[16 + 62], 'n');
    EXPECT_EQ(h.data()[79], 0) << "63 characters and the NUL fill the field";
    EXPECT_EQ(h.nextName().length(), 63);

    ASSERT_TRUE(h.setNextName(String()));
    for (int i = 16; i < 80; ++i)
        EXPECT_EQ(h.data()[i], 0) << "byte " << i;
}

}  // namespace
