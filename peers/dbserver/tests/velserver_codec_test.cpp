// velserver_codec_test.cpp
//    The stand-in server's own codec, description-file reader and fault-rule
//    parser, checked against bytes written out by hand.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "peers/dbserver/config.h"
#include "peers/dbserver/faults.h"
#include "peers/dbserver/files.h"
#include "peers/dbserver/wire.h"
#include "testsupport/golden_frames.h"
#include "testsupport/tempdir.h"

namespace kv::velserver {
namespace {

using kv::testing::TempDir;

// Copies a golden byte array into a vector, starting at byte from. Passing TEXT_HEADER_BYTES skips
// the frame's header, so the rest can be compared with what a WordWriter produced for the data
// alone.
template <std::size_t N>
std::vector<unsigned char> bytesOf(const unsigned char (&a)[N], std::size_t from = 0)
{
    return std::vector<unsigned char>(a + from, a + N);
}

// Takes only the first TEXT_HEADER_BYTES of a golden frame, the part storeHeader must reproduce.
template <std::size_t N>
std::vector<unsigned char> head(const unsigned char (&a)[N])
{
    return std::vector<unsigned char>(a, a + TEXT_HEADER_BYTES);
}

TEST(VelserverCodec, LoginRequestDataMatchesGoldenBytes)
{
    // Writes the login data in the order the golden frame holds them: three longs, four texts with
    // the fourth null, and a final long. The server log shows 0x4000044d in decimal as 1073742925.
    WordWriter w;
    w.putLong(0x4000044d).putLong(1000).putLong(100);
    w.putText("syncmark").putText("-t alpha").putText("vhost").putText(WText::null()).putLong(0);
    EXPECT_EQ(w.bytes(), bytesOf(golden::LOGIN_REQUEST, TEXT_HEADER_BYTES));

    // The header of the same golden frame: the login goes to DBM_SERVER_OBJID as operation 8 with
    // no continuation flag.
    MsgHeader h = loadHeader(golden::LOGIN_REQUEST);
    EXPECT_EQ(h.objId, DBM_SERVER_OBJID);
    EXPECT_EQ(h.serverOp, 8);
    // The 14 data words are the three longs, three words each for "syncmark", "-t alpha" and
    // "vhost" (a length word plus characters padded to eight bytes), one word for the null text
    // and one for the last long: 3 + 9 + 1 + 1.
    EXPECT_EQ(h.length(), 14);
    EXPECT_FALSE(h.more());

    std::vector<unsigned char> data = bytesOf(golden::LOGIN_REQUEST, TEXT_HEADER_BYTES);
    // Reading back must give the same values and stop exactly at the last byte. ok() stays true
    // only if no read ran past the data or met a bad length word.
    WordReader r(data);
    EXPECT_EQ(r.getLong(), 0x4000044d);
    EXPECT_EQ(r.getLong(), 1000);
    EXPECT_EQ(r.getLong(), 100);
    EXPECT_EQ(r.getText(), WText::of("syncmark"));
    EXPECT_EQ(r.getText(), WText::of("-t alpha"));
    EXPECT_EQ(r.getText(), WText::of("vhost"));
    EXPECT_TRUE(r.getText().isNull());
    EXPECT_EQ(r.getLong(), 0);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
}

TEST(VelserverCodec, ReplyHeadersMatchGoldenBytes)
{
    // Each case pairs header fields (object, operation, length word with flags) with the eight
    // bytes storeHeader must emit for them.
    struct Case {
        MsgHeader h;
        std::vector<unsigned char> golden;
    } cases[] = {
        {{1, 0, 0}, bytesOf(golden::LOGIN_REPLY)},
        {{0, 0, 253 | MSG_CONT}, bytesOf(golden::SPLIT_REPLY_PART1_HEADER)},
        {{0, 0, 94}, bytesOf(golden::SPLIT_REPLY_PART3_HEADER)},
        {{DBM_SERVER_OBJID, 34, 253 | MSG_CONT}, bytesOf(golden::SPLIT_REQUEST_PART1_HEADER)},
        {{DBM_SERVER_OBJID, 34, 47}, bytesOf(golden::SPLIT_REQUEST_PART2_HEADER)},
        {{0, 29, 7}, head(golden::NOTIFICATION)},
        {{0, -28, 6}, head(golden::ERROR_REPLY_TEXTS)},
        {{0, 3, 2}, head(golden::ERROR_REPLY_LONGS)},
    };
    // 253 | MSG_CONT is a full part with more to follow, since 8 + 253 * 4 = 1020 bytes is the
    // largest part. Reply headers carry a notification or error code in the operation field, such
    // as 29, -28 or 3.
    for (const Case &c : cases) {
        unsigned char b[8];
        storeHeader(c.h, b);
        EXPECT_EQ(std::vector<unsigned char>(b, b + 8), c.golden);
    }
}

TEST(VelserverCodec, NotificationAndErrorFieldsMatchGoldenBytes)
{
    // The data lengths agree with the headers above. "velserver" takes 1 + 3 words and "op 27"
    // takes 1 + 2, seven in all. "customers" and "id 7" take 4 + 2 = 6, and the two longs take 2.
    WordWriter n;
    n.putText("velserver").putText("op 27");
    EXPECT_EQ(n.bytes(), bytesOf(golden::NOTIFICATION, TEXT_HEADER_BYTES));

    WordWriter e;
    e.putText("customers").putText("id 7");
    EXPECT_EQ(e.bytes(), bytesOf(golden::ERROR_REPLY_TEXTS, TEXT_HEADER_BYTES));

    WordWriter l;
    l.putLong(1).putLong(2);
    EXPECT_EQ(l.bytes(), bytesOf(golden::ERROR_REPLY_LONGS, TEXT_HEADER_BYTES));
}

TEST(VelserverCodec, TextWordsAndReservedLengths)
{
    // Each case gives a text and its exact encoding: a little-endian length word, then the
    // characters zero-padded to a whole word. So "abcde" needs eight character bytes, the last
    // three zero, and the high value is the length word 0x7fffffff with no characters.
    struct Case {
        WText text;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {WText::null(), {0, 0, 0, 0}},
        {WText::of(""), {0, 0, 0, 0}},
        {WText::highValue(), {0xff, 0xff, 0xff, 0x7f}},
        {WText::of("abcd"), {4, 0, 0, 0, 'a', 'b', 'c', 'd'}},
        {WText::of("abcde"), {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
    };
    for (const Case &c : cases) {
        WordWriter w;
        w.putText(c.text);
        EXPECT_EQ(w.bytes(), c.bytes);
        WordReader r(c.bytes);
        // Null and empty both encode as length 0, so either one reads back as null. Only non-empty
        // texts and the high value survive the round trip unchanged.
        EXPECT_EQ(r.getText(), c.text.chars.empty() && !c.text.high ? WText::null() : c.text);
        EXPECT_TRUE(r.ok());
    }

    // A time stamp takes two words: the time, then one word with the second field in its high half
    // and the third in its low half. So {1000, 1, 0xffff} gives e8 03 00 00 and then ff ff 01 00.
    WordWriter ts;
    ts.putTimeStamp({1000, 1, 0xffff});
    EXPECT_EQ(ts.bytes(), (std::vector<unsigned char>{0xe8, 0x03, 0, 0, 0xff, 0xff, 0x01, 0x00}));
    WordReader tr(ts.bytes());
    EXPECT_EQ(tr.getTimeStamp(), (WTimeStamp{1000, 1, 0xffff}));
}

TEST(VelserverCodec, BadLengthWordsAndShortDataMarkTheReaderBad)
{
    // Each input must leave the reader failed: a negative length, a length of 65536, characters
    // that run past the data, and data too short for the length word itself.
    const std::vector<std::vector<unsigned char>> bad = {
        {0xff, 0xff, 0xff, 0xff},                      // length -1
        {0x00, 0x00, 0x01, 0x00},                      // length 65536
        {0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'},  // 5 characters, one word
        {0x01, 0x00},                                  // half a length word
    };
    for (const auto &b : bad) {
        WordReader r(b);
        r.getText();
        EXPECT_FALSE(r.ok());
        // Later reads yield 0 once the reader has failed, so a caller can read a whole message and
        // check ok() once at the end.
        EXPECT_EQ(r.getLong(), 0);  // reads after a failure give nothing
    }
}

// ---------------------------------------------------------------------------

class DescriptionFile : public ::testing::Test {
protected:
    // Creates <tmp>/servers, where write() puts alpha.sv, and points VELMORIA at the temporary
    // directory so readServerConfig looks there. The previous value is saved for TearDown.
    void SetUp() override
    {
        std::filesystem::create_directories(dir_ + "/servers");
        old_ = std::getenv("VELMORIA") ? std::getenv("VELMORIA") : "";
        ::setenv("VELMORIA", dir_.c_str(), 1);
    }
    // Restores the environment for later tests. An empty saved value leaves the variable unset,
    // whether it had been unset or set to empty.
    void TearDown() override
    {
        if (old_.empty())
            ::unsetenv("VELMORIA");
        else
            ::setenv("VELMORIA", old_.c_str(), 1);
    }
    // Replaces alpha.sv whole on each call. The temporary stream is flushed and closed at the end
    // of the statement, before readServerConfig opens the file.
    void write(const std::string &text) { std::ofstream(dir_ + "/servers/alpha.sv") << text; }
    // tmp_ must be declared before dir_, because members are initialized in declaration order and
    // dir_ is taken from tmp_.path().
    TempDir tmp_{"velserver-cfg"};
    const std::string dir_ = tmp_.path();
    std::string old_;
};

TEST_F(DescriptionFile, KeysValuesAndDefaults)
{
    // Keys match regardless of case and values lose surrounding blanks. Numbers may be hex,
    // comment and blank lines are skipped, and an unknown key such as SomethingElse does not
    // refuse the file.
    write("# comment\n"
          "\n"
          "   \n"
          "SERVERID\t\t0x12345\n"
          "host\tnowhere\n"
          "CkpointFreq\t\t 120 \n"
          "Schemas\t\tsales:/db/sales,hr:/db/hr\n"
          "JournalDir\t\tjrn\n"
          "DBase\t\t/data/one,/data/two/\n"
          "Backup\t0\n"
          "Mirroring\t1\n"
          "StandinCheckpointBits\t8\n"
          "StandinSecondaries\ts1, s2\n"
          "SomethingElse\tkept for others");
    std::string error;
    auto cfg = readServerConfig("alpha", error);
    ASSERT_TRUE(cfg) << error;
    EXPECT_EQ(cfg->serverId, 0x12345);
    // ipcKeyBase shifts the id's low 24 bits up by eight, so 0x12345 gives 0x1234500.
    EXPECT_EQ(ipcKeyBase(cfg->serverId), 0x1234500);
    // Params 1, 2 and 3 hold the server id, the Schemas text and CkpointFreq. Param 17 holds
    // Backup and param 19 holds Mirroring.
    EXPECT_EQ(cfg->param(1).num, 0x12345);
    EXPECT_EQ(cfg->param(2).text, WText::of("sales:/db/sales,hr:/db/hr"));
    EXPECT_EQ(cfg->param(3).num, 120);
    EXPECT_EQ(cfg->param(4).num, 60);  // default
    // A relative JournalDir is resolved under the VELMORIA directory. DBase is split at commas and
    // loses a trailing slash, and the state file defaults to <dir>/<name>/<name>.state.
    EXPECT_EQ(cfg->journalDir, dir_ + "/jrn");
    EXPECT_EQ(cfg->dbaseDirs, (std::vector<std::string>{"/data/one", "/data/two"}));
    EXPECT_EQ(cfg->stateFile, dir_ + "/alpha/alpha.state");
    EXPECT_EQ(cfg->param(17).num, 0);
    EXPECT_EQ(cfg->param(19).num, 1);
    EXPECT_EQ(cfg->checkpointBits, 8);
    // The secondaries list is split at commas, and the blank after each comma is dropped.
    EXPECT_EQ(cfg->secondaries, (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(DescriptionFile, RefusedDescriptions)
{
    // Each refused description must name its reason: the why text has to appear somewhere in the
    // error message.
    struct Case {
        const char *text;
        const char *why;
    } cases[] = {
        {"CkpointFreq\t1\n", "no ServerId"},
        {"ServerId\n", "without a value"},
        {"ServerId\t\t\n", "without a value"},
        {"ServerId\t\t0x1000000\n", "low 24 bits"},  // key base would be IPC_PRIVATE
        {"ServerId\t\t0\n", "low 24 bits"},
        {"ServerId\t\tforty\n", "not a number"},
        {"ServerId\t\t7\n\tvalue\n", "without a key"},
        {"ServerId\t\t7\nLocks\t\tmany\n", "not a number"},
    };
    for (const Case &c : cases) {
        write(c.text);
        std::string error;
        EXPECT_FALSE(readServerConfig("alpha", error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " -> " << error;
    }
    std::string error;
    // A name containing a path component is refused. For a missing file, the error names the file
    // that was looked for.
    EXPECT_FALSE(readServerConfig("../alpha", error));
    EXPECT_FALSE(readServerConfig("missing", error));
    EXPECT_NE(error.find("missing.sv"), std::string::npos);
}

TEST_F(DescriptionFile, HighIdBitsAreIgnoredForKeys)
{
    // Of 0x7f000012 only the low 24 bits, 0x000012, count, and shifting them up by eight gives
    // 0x1200.
    write("ServerId\t\t0x7f000012\n");
    std::string error;
    auto cfg = readServerConfig("alpha", error);
    ASSERT_TRUE(cfg) << error;
    EXPECT_EQ(ipcKeyBase(cfg->serverId), 0x1200);
}

// ---------------------------------------------------------------------------

TEST(VelserverFaults, RuleLines)
{
    // Each good line yields exactly one rule with an operation, a kind and a value. "login" stands
    // for operation 8, and short-part without a number defaults to 100.
    struct Case {
        const char *line;
        int op;
        FaultKind kind;
        int32 value;
    } good[] = {
        {"27 reply 8", 27, FaultKind::Reply, 8},
        {"6 reply -1", 6, FaultKind::Reply, -1},
        {"27 notify 3", 27, FaultKind::Notify, 3},
        {"27 pad 600", 27, FaultKind::Pad, 600},
        {"35 drop", 35, FaultKind::Drop, 0},
        {"35 die", 35, FaultKind::Die, 0},
        {"35 die-undo", 35, FaultKind::DieUndo, 0},
        {"27 short-part", 27, FaultKind::ShortPart, 100},
        {"27 short-part 7", 27, FaultKind::ShortPart, 7},
        {"27 missing-last", 27, FaultKind::MissingLast, 0},
        {"login refuse", 8, FaultKind::LoginRefuse, 0},
        {"login delay 2", 8, FaultKind::Delay, 0},
    };
    for (const Case &c : good) {
        std::vector<FaultRule> rules;
        std::string why;
        ASSERT_TRUE(FaultSet::parseLine(c.line, rules, why)) << c.line << ": " << why;
        ASSERT_EQ(rules.size(), 1u) << c.line;
        EXPECT_EQ(rules[0].op, c.op) << c.line;
        EXPECT_EQ(rules[0].kind, c.kind) << c.line;
        EXPECT_EQ(rules[0].value, c.value) << c.line;
    }

    // In error fields, quoted text keeps its space and @null and @high give the null and high
    // value. A quoted "@null" stays plain text, and a bare number becomes a Number field.
    std::vector<FaultRule> rules;
    std::string why;
    ASSERT_TRUE(
        FaultSet::parseLine("27 error -28 customers \"id 7\" @null @high \"@null\" 5", rules, why));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].code, -28);
    ASSERT_EQ(rules[0].fields.size(), 6u);
    EXPECT_EQ(rules[0].fields[0].text, "customers");
    EXPECT_EQ(rules[0].fields[1].text, "id 7");
    EXPECT_EQ(rules[0].fields[2].kind, FaultField::Null);
    EXPECT_EQ(rules[0].fields[3].kind, FaultField::High);
    EXPECT_EQ(rules[0].fields[4].kind, FaultField::Text);
    EXPECT_EQ(rules[0].fields[5].kind, FaultField::Number);
    EXPECT_EQ(rules[0].fields[5].number, 5);

    rules.clear();
    ASSERT_TRUE(FaultSet::parseLine("27 delay 0.25", rules, why));
    EXPECT_DOUBLE_EQ(rules[0].seconds, 0.25);

    rules.clear();
    // Comments and blank lines are accepted but add no rule.
    EXPECT_TRUE(FaultSet::parseLine("# a comment", rules, why));
    EXPECT_TRUE(FaultSet::parseLine("   ", rules, why));
    EXPECT_TRUE(rules.empty());

    // Each bad line must fail, give a reason and add no rule. The cases cover operations out of
    // range, missing or extra arguments, a value past 32 bits and an error code of 0 or out of
    // range. They also cover a negative notification count, padding over 1000000 words, a
    // negative, huge or non-numeric delay, a short part as large as a full 253-word part, an
    // unknown kind and an unclosed quote.
    const char *bad[] = {"27",
                         "48 reply 1",
                         "-1 drop",
                         "x reply 1",
                         "27 reply",
                         "27 reply 1 2",
                         "27 reply 4294967296",
                         "27 error 0",
                         "27 error 40000",
                         "27 notify -1",
                         "27 pad 1000001",
                         "27 delay -1",
                         "27 delay 1e9",
                         "27 delay nan",
                         "27 short-part 253",
                         "27 drop now",
                         "27 refuse",
                         "27 explode",
                         "27 error 1 \"open"};
    for (const char *line : bad) {
        std::vector<FaultRule> r;
        std::string w;
        EXPECT_FALSE(FaultSet::parseLine(line, r, w)) << line;
        EXPECT_FALSE(w.empty()) << line;
        EXPECT_TRUE(r.empty()) << line;
    }
}

TEST(VelserverFaults, FileKeepsGoodLinesAndNamesBadOnes)
{
    // mkstemp makes a unique file, which is closed at once and then rewritten through ofstream.
    char tmpl[] = "/tmp/velserver-faults.XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(tmpl) << "27 reply 8\nnonsense here\n\n35 drop";
    FaultSet set;
    std::vector<std::string> problems;
    EXPECT_TRUE(set.load(tmpl, problems));
    EXPECT_EQ(set.size(), 2u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(":2:"), std::string::npos) << problems[0];
    EXPECT_EQ(set.forOp(35).size(), 1u);
    EXPECT_EQ(set.forOp(35)[0]->line, 4);
    ::unlink(tmpl);
    // Loading a missing file fails and empties the set, dropping the two rules loaded before.
    EXPECT_FALSE(set.load(tmpl, problems));
    EXPECT_TRUE(set.empty());
}

// ---------------------------------------------------------------------------

TEST(VelserverFiles, StateFileLayout)
{
    TempDir tmp("velserver-state");
    const std::string dir = tmp.path();
    // The state file is big-endian and 84 bytes long. It holds the last checkpoint at 0, the stamp
    // at 4 (eight bytes, with the sequence and user id as the halves of its second word), the stop
    // reason at 12 and the journal offset at 16 (4096 = 00 00 10 00). Two 32-byte zero-terminated
    // journal names follow at 20 and 52, ending at 52 + 32 = 84.
    StateRecord s;
    s.lastCheckpoint = 7;
    s.stamp = {NULL_LONG, 3, 7};
    s.stopReason = 15;
    s.journalOffset = 4096;
    s.currentJournal = "jrn000003.jnl";
    s.previousJournal = "jrn000002.jnl";
    std::string error;
    // writeStateFile also creates the missing sub directory.
    ASSERT_TRUE(writeStateFile(dir + "/sub/x.state", s, error)) << error;
    std::ifstream f(dir + "/sub/x.state", std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), 84u);
    const std::vector<unsigned char> head = {0, 0, 0,    7,               // last checkpoint
                                             0, 0, 0,    0,  0, 3, 0, 7,  // null time, seq 3, uid 7
                                             0, 0, 0,    15,              // stop reason
                                             0, 0, 0x10, 0};              // journal offset
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 20), head);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[20])), "jrn000003.jnl");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[52])), "jrn000002.jnl");
    StateRecord back;
    ASSERT_TRUE(readStateFile(dir + "/sub/x.state", back));
    EXPECT_EQ(back.stamp, s.stamp);
    EXPECT_EQ(back.journalOffset, 4096);
}

TEST(VelserverFiles, JournalDirectoryAndRotation)
{
    TempDir tmp("velserver-jrn");
    const std::string dir = tmp.path();
    std::string jdir = dir + "/journal";
    std::string error;
    // In an empty directory, open creates jrn000001 to jrn000003 for owner 0x4242. The third
    // becomes current and the second previous.
    JournalSet set(jdir, 0x4242);
    ASSERT_TRUE(set.open(error)) << error;
    EXPECT_EQ(set.currentName(), "jrn000003.jnl");
    EXPECT_EQ(set.previousName(), "jrn000002.jnl");

    // Reads the 80-byte journal header, whose words are big-endian: the owner at 4, the closed
    // flag at 8 and a word at 12 that is 0 until processed. From 16 comes the zero-terminated name
    // of the next journal.
    auto header = [&](const std::string &name) {
        std::ifstream f(jdir + "/" + name, std::ios::binary);
        std::vector<unsigned char> b(80);
        f.read(reinterpret_cast<char *>(b.data()), 80);
        return b;
    };
    std::vector<unsigned char> h1 = header("jrn000001.jnl");
    EXPECT_EQ(loadBigEndian(&h1[4]), 0x4242);  // owner
    EXPECT_EQ(loadBigEndian(&h1[8]), 1);       // closed
    EXPECT_EQ(loadBigEndian(&h1[12]), 0);      // nobody processed it yet
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&h1[16])), "jrn000002.jnl");
    std::vector<unsigned char> h3 = header("jrn000003.jnl");
    EXPECT_EQ(loadBigEndian(&h3[8]), 0);  // current
    EXPECT_EQ(h3[16], 0);                 // no next name yet

    // append grows the current journal by exactly the bytes given.
    int32 before = set.currentSize();
    ASSERT_TRUE(set.append("0123456789"));
    EXPECT_EQ(set.currentSize(), before + 10);

    // rotate marks jrn000003 closed, writes jrn000004 into its next-name field and makes jrn000004
    // current.
    ASSERT_TRUE(set.rotate(error)) << error;
    EXPECT_EQ(set.currentName(), "jrn000004.jnl");
    h3 = header("jrn000003.jnl");
    EXPECT_EQ(loadBigEndian(&h3[8]), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&h3[16])), "jrn000004.jnl");

    // A second server sharing the directory gets a journal of its own.
    JournalSet other(jdir, 0x77);
    // Another owner's open numbers its journal after the highest existing file, giving jrn000005.
    ASSERT_TRUE(other.open(error)) << error;
    EXPECT_EQ(other.currentName(), "jrn000005.jnl");
    // Reopening finds the current journal again.
    JournalSet again(jdir, 0x4242);
    // Reopening with owner 0x4242 finds that owner's unclosed jrn000004 instead of creating a new
    // journal.
    ASSERT_TRUE(again.open(error));
    EXPECT_EQ(again.currentName(), "jrn000004.jnl");
}

}  // namespace
}  // namespace kv::velserver
