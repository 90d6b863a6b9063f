// serverparams_test.cpp
//    The parameter block against messages written out by hand: the request
//    and reply of a parameter read, the set-parameters request with its 23
//    values, and the decimal reading of the numbers typed into cells.
#include <gtest/gtest.h>

#include "programs/parampanel/serverparams.h"
#include "velmoria/tests/memconn.h"

using namespace kv;
using namespace kv::test;

namespace {

class ServerParamsTest : public ::testing::Test {
protected:
    void SetUp() override { initMessages(); }
};

// The parameter block of a server: entry by entry, in block order.
const Bytes PARAMS_REPLY = {
    0x00, 0x00, 0x00, 0x00,  // message type (the transport's)
    0x00, 0x00, 0x00, 0x00,  // reply value 0
    0x00, 0x00,              // no error
    0x24, 0x00,              // 36 data words, last part
    0x63, 0x00, 0x00, 0x00,  //  1: 99 (not interpreted)
    0x0a, 0x00, 0x00, 0x00,  //  2: schema list, 10 characters
    'a',  ':',  '/',  'x',  ',',  'b',  'b',  ':',
    '/',  'y',  0x00, 0x00, 0x78, 0x00, 0x00, 0x00,  //  3: frequency 120
    0x3c, 0x00, 0x00, 0x00,                          //  4: lower bound 60
    0x84, 0x03, 0x00, 0x00,                          //  5: upper bound 900
    0xe8, 0x03, 0x00, 0x00,                          //  6: locks 1000
    0x64, 0x00, 0x00, 0x00,                          //  7: per client 100
    0x32, 0x00, 0x00, 0x00,                          //  8: unify bound 50
    0x40, 0x00, 0x00, 0x00,                          //  9: notifies 64
    0x02, 0x00, 0x00, 0x00,                          // 10: journal directory "/j"
    '/',  'j',  0x00, 0x00, 0x00, 0x40, 0x00, 0x00,  // 11: journal buffer 16384
    0x05, 0x00, 0x00, 0x00,                          // 12: flush frequency 5
    0x03, 0x00, 0x00, 0x00,                          // 13: database "/db"
    '/',  'd',  'b',  0x00, 0x02, 0x00, 0x00, 0x00,  // 14: state file "/s"
    '/',  's',  0x00, 0x00, 0x00, 0x08, 0x00, 0x00,  // 15: cache size 2048
    0xe9, 0x03, 0x00, 0x00,                          // 16: house keeping bound 1001
    0x07, 0x00, 0x00, 0x00,                          // 17: backup, any non-zero value is on
    0x00, 0x00, 0x00, 0x00,                          // 18: corruption tolerance off
    0x01, 0x00, 0x00, 0x00,                          // 19: mirroring on
    0x00, 0x00, 0x00, 0x00,                          // 20: versions off
    0x00, 0x00, 0x00, 0x00,                          // 21: log file, the null text
    0x58, 0x02, 0x00, 0x00,                          // 22: transaction time-out 600
    0x0a, 0x00, 0x00, 0x00,                          // 23: pending-lock notify time 10
    0x1e, 0x00, 0x00, 0x00,                          // 24: 30 (not interpreted)
    0x10, 0x0e, 0x00, 0x00,                          // 25: mature time 3600
    0x10, 0x00, 0x00, 0x00,                          // 26: attachments per client 16
    0x02, 0x00, 0x00, 0x00,                          // 27: disk configuration "dc"
    'd',  'c',  0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 28: object repository "r"
    'r',  0x00, 0x00, 0x00,
};

// Requests are written as their queue text: the header without its type
// word, then the data words.
// The parameter read: server-information with the selector INFO_PARAMS.
const Bytes PARAMS_REQUEST = {
    0x00, 0x00, 0x00, 0x70,  // the server object
    0x06, 0x00,              // operation 6
    0x01, 0x00,              // 1 data word
    0x02, 0x00, 0x00, 0x00,  // INFO_PARAMS
};

// Set-parameters with the values of PARAMS_REPLY: entries 1, 2, 14, 24 and
// 27 stay behind, the backup flag (7) goes out as 1.
const Bytes SETPARAMS_REQUEST = {
    0x00, 0x00, 0x00, 0x70,                          // the server object
    0x21, 0x00,                                      // operation 33
    0x1a, 0x00,                                      // 26 data words
    0x78, 0x00, 0x00, 0x00,                          //  3
    0x3c, 0x00, 0x00, 0x00,                          //  4
    0x84, 0x03, 0x00, 0x00,                          //  5
    0xe8, 0x03, 0x00, 0x00,                          //  6
    0x64, 0x00, 0x00, 0x00,                          //  7
    0x32, 0x00, 0x00, 0x00,                          //  8
    0x40, 0x00, 0x00, 0x00,                          //  9
    0x02, 0x00, 0x00, 0x00,                          // 10 "/j"
    '/',  'j',  0x00, 0x00, 0x00, 0x40, 0x00, 0x00,  // 11
    0x05, 0x00, 0x00, 0x00,                          // 12
    0x03, 0x00, 0x00, 0x00,                          // 13 "/db"
    '/',  'd',  'b',  0x00, 0x00, 0x08, 0x00, 0x00,  // 15
    0xe9, 0x03, 0x00, 0x00,                          // 16
    0x01, 0x00, 0x00, 0x00,                          // 17 as 1
    0x00, 0x00, 0x00, 0x00,                          // 18
    0x01, 0x00, 0x00, 0x00,                          // 19
    0x00, 0x00, 0x00, 0x00,                          // 20
    0x00, 0x00, 0x00, 0x00,                          // 21 the null text
    0x58, 0x02, 0x00, 0x00,                          // 22
    0x0a, 0x00, 0x00, 0x00,                          // 23
    0x10, 0x0e, 0x00, 0x00,                          // 25
    0x10, 0x00, 0x00, 0x00,                          // 26
    0x01, 0x00, 0x00, 0x00,                          // 28 "r"
    'r',  0x00, 0x00, 0x00,
};

Bytes statusReply(int32 value) { return part(value, 0, {}); }

// A sent message as it goes on the queue: without the type word, which is
// the transport's.
Bytes queueText(const Bytes &sent) { return Bytes(sent.begin() + 4, sent.end()); }

TEST_F(ServerParamsTest, ReadsTheBlockInOrder)
{
    MemConnection c;
    c.replies.push_back(PARAMS_REPLY);
    ServerParams p;
    p.read(c);
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(queueText(c.sent[0]), PARAMS_REQUEST);

    EXPECT_EQ(p.num(PRM_SERVERID), 99);
    EXPECT_EQ(p.text(PRM_SCHEMAS), "a:/x,bb:/y");
    EXPECT_EQ(p.num(PRM_CKPFREQ), 120);
    EXPECT_EQ(p.num(PRM_CKPUPBOUND), 900);
    EXPECT_EQ(p.num(PRM_NOTIFIES), 64);
    EXPECT_EQ(p.text(PRM_JOURNALDIR), "/j");
    EXPECT_EQ(p.num(PRM_JOURNALBUFFER), 16384);
    EXPECT_EQ(p.text(PRM_DBASE), "/db");
    EXPECT_EQ(p.text(PRM_STATEFILE), "/s");
    EXPECT_EQ(p.num(PRM_HKEEPBOUND), 1001);
    EXPECT_TRUE(p.flag(PRM_BACKUP));
    EXPECT_FALSE(p.flag(PRM_CORRUPTIONTOL));
    EXPECT_TRUE(p.flag(PRM_MIRRORING));
    EXPECT_FALSE(p.flag(PRM_VERSIONS));
    EXPECT_TRUE(p.text(PRM_LOGFILE).isNull());
    EXPECT_EQ(p.num(PRM_TRANSTIMEOUT), 600);
    EXPECT_EQ(p.num(PRM_PENDLOCKNOTIFY), 10);
    EXPECT_EQ(p.num(PRM_LOCKWAIT), 30);
    EXPECT_EQ(p.num(PRM_MATURETIME), 3600);
    EXPECT_EQ(p.num(PRM_MAXATTACHS), 16);
    EXPECT_EQ(p.text(PRM_DISKCONFIG), "dc");
    EXPECT_EQ(p.text(PRM_OBJREPOSIT), "r");
    EXPECT_FALSE(c.broken()) << "the 36 words are exactly the block";
}

TEST_F(ServerParamsTest, WritesTheTwentyThreeSettableValues)
{
    MemConnection c;
    c.replies.push_back(PARAMS_REPLY);
    ServerParams p;
    p.read(c);
    c.replies.push_back(statusReply(0));
    EXPECT_EQ(p.write(c), 0);
    ASSERT_EQ(c.sent.size(), 2u);
    EXPECT_EQ(queueText(c.sent[1]), SETPARAMS_REQUEST);
}

TEST_F(ServerParamsTest, ValuesThatAreNeverSentDoNotChangeTheRequest)
{
    MemConnection c;
    c.replies.push_back(PARAMS_REPLY);
    ServerParams p;
    p.read(c);
    p.setNum(PRM_SERVERID, 1);
    p.setText(PRM_SCHEMAS, "z:/z");
    p.setText(PRM_STATEFILE, "/elsewhere");
    p.setNum(PRM_LOCKWAIT, 5);
    p.setText(PRM_DISKCONFIG, "other");
    c.replies.push_back(statusReply(0));
    p.write(c);
    ASSERT_EQ(c.sent.size(), 2u);
    EXPECT_EQ(queueText(c.sent[1]), SETPARAMS_REQUEST);
}

TEST_F(ServerParamsTest, RefusedWriteGivesMinusOne)
{
    MemConnection c;
    ServerParams p;
    c.replies.push_back(statusReply(-1));
    EXPECT_EQ(p.write(c), -1);
}

TEST(ReadDecimal, Table)
{
    struct Case {
        const char *text;
        Decimal read;
        int32 value;
    };
    const Case cases[] = {
        {"120", Decimal::number, 120},
        {"010", Decimal::number, 10},  // decimal, never octal
        {"00000", Decimal::number, 0},
        {"  42  ", Decimal::number, 42},
        {"-5", Decimal::number, -5},
        {"131072", Decimal::number, 131072},
        {"2147483647", Decimal::number, 2147483647},
        {"-2147483647", Decimal::number, -2147483647},
        {"00000000002147483647", Decimal::number, 2147483647},
        {"2147483648", Decimal::tooLarge, 0},   // would wrap
        {"-2147483648", Decimal::tooLarge, 0},  // the null long
        {"99999999999", Decimal::tooLarge, 0},  // a full cell of nines
        {"99999999999999999999", Decimal::tooLarge, 0},
        {"99999999999999999999x", Decimal::notNumber, 0},
        {"", Decimal::notNumber, 0},
        {"   ", Decimal::notNumber, 0},
        {"-", Decimal::notNumber, 0},
        {"12a", Decimal::notNumber, 0},
        {"1 2", Decimal::notNumber, 0},
        {"0x10", Decimal::notNumber, 0},
        {"+5", Decimal::notNumber, 0},
        {"abc", Decimal::notNumber, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        int32 v = 777;
        EXPECT_EQ(readDecimal(String(k.text), v), k.read);
        EXPECT_EQ(v, k.read == Decimal::number ? k.value : 777);
    }
    int32 v = 777;
    EXPECT_EQ(readDecimal(String(), v), Decimal::notNumber);
    EXPECT_EQ(readDecimal(String::high(), v), Decimal::notNumber);
}

}  // namespace
