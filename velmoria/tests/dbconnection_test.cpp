// dbconnection_test.cpp
//    Requests, batching, split requests and replies, the reply loop,
//    release and transactions of a server connection, over an in-memory
//    transport; the stand-in server's golden frames read by this codec.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "kfound/basic/report.h"
#include "testsupport/golden_frames.h"
#include "velmoria/except/exception.h"
#include "velmoria/tests/memconn.h"

using namespace kv;
using namespace kv::test;

namespace {

class DbConnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initMessages();
        MemConnection::journal().clear();
    }
};

// Headers in a sent image, walking the batch: (operation, words, cont).
struct Msg {
    int op;
    int words;
    bool cont;
    bool operator==(const Msg &) const = default;
};
std::vector<Msg> messages(const Bytes &b)
{
    std::vector<Msg> r;
    std::size_t off = 0;
    // Each message is a 12-byte header followed by msgLength words, and the loop steps over both.
    // The check after the loop fails if the last message runs past the end of the image or stops
    // short of it.
    while (off + 12 <= b.size()) {
        int32 hdr[3];
        std::memcpy(hdr, b.data() + off, 12);
        MsgHeader h(hdr);
        r.push_back({h.serverOp(), h.msgLength(), h.more()});
        off += 12 + 4 * static_cast<std::size_t>(h.msgLength());
    }
    EXPECT_EQ(off, b.size()) << "a sent image is not a sequence of whole messages";
    return r;
}

// A golden frame with its leading type word (not part of the fixtures) made 0.
template <std::size_t N>
Bytes golden(const unsigned char (&text)[N])
{
    // Four zero bytes fill the type word, so the fixture's 8-byte header lands at bytes 4 to 11,
    // as it does in a sent image.
    Bytes b(4, 0);
    b.insert(b.end(), text, text + N);
    return b;
}

// The batching table: what each sequence sends, and when.
TEST_F(DbConnTest, Batching)
{
    {
        SCOPED_TRACE("ten void requests, then an eleventh");
        MemConnection c;
        // Void requests (op 3) are held: ten fit in one batch and nothing is sent.
        for (int i = 0; i < 10; ++i)
            c(3) << int32{i};
        EXPECT_TRUE(c.sent.empty());
        EXPECT_EQ(c.nMessages(), 10);
        // The eleventh message sends the first ten as one buffer and then remains as the only
        // pending message.
        c(3) << int32{10};
        ASSERT_EQ(c.sent.size(), 1u);
        EXPECT_EQ(messages(c.sent[0]), std::vector<Msg>(10, Msg{3, 1, false}));
        EXPECT_EQ(c.nMessages(), 1);
    }
    {
        SCOPED_TRACE("a void request, then flush");
        MemConnection c;
        c(3) << int32{1};
        // With only void requests pending, flush sends nothing, reads no reply and returns -1.
        EXPECT_EQ(c.flush(), -1);
        EXPECT_TRUE(c.sent.empty());
        EXPECT_EQ(c.fills, 0);
        SCOPED_TRACE("then a request with a reply: one send carries both");
        c.replies.push_back(part(42, 0, {}));
        // A request that expects a reply carries the held void message with it: both headers go in
        // one buffer, op 27 after op 3.
        c(DBM_CHECKPOINT) << int32{0};
        EXPECT_EQ(c.value(), 42);
        ASSERT_EQ(c.sent.size(), 1u);
        EXPECT_EQ(messages(c.sent[0]), (std::vector<Msg>{{3, 1, false}, {27, 1, false}}));
    }
    {
        SCOPED_TRACE("a void message that exactly fills the buffer");
        MemConnection c(16);
        c(3);
        // Sixteen data words fill the 16-word buffer exactly, yet the message still waits until
        // another one starts.
        for (int i = 0; i < 16; ++i)
            c << int32{i};
        EXPECT_TRUE(c.sent.empty());
        // Starting a new message sends the full one alone.
        c(3) << int32{99};
        ASSERT_EQ(c.sent.size(), 1u);
        EXPECT_EQ(messages(c.sent[0]), (std::vector<Msg>{{3, 16, false}}));
        SCOPED_TRACE("the next void message goes after it while room is left");
        c(3) << int32{1};
        EXPECT_EQ(c.sent.size(), 1u);
        EXPECT_EQ(c.nMessages(), 2);
    }
}

// srvtrace's debug request of 300 words leaves in two parts whose headers
// are the golden ones.
void streamTrace(DbConnection &c)
{
    // The text "trace" is a length word and two data words, followed by the count 148 and 148
    // one-letter texts of two words each: 4 + 296 = 300 words, which go out as 253 and then 47.
    c(DBM_DEBUG) << "trace" << int32{golden::SPLIT_REQUEST_PARAMS};
    for (int i = 0; i < golden::SPLIT_REQUEST_PARAMS; ++i) {
        const char letter[2] = {static_cast<char>('a' + i % 26), 0};
        c << letter;
    }
}

TEST_F(DbConnTest, SplitRequestMatchesGoldenParts)
{
    MemConnection c;
    c.replies.push_back(part(0, 0, {}));
    streamTrace(c);
    EXPECT_EQ(c.value(), 0);
    ASSERT_EQ(c.sent.size(), 2u);
    EXPECT_EQ(Bytes(c.sent[0].begin() + 4, c.sent[0].begin() + 12),
              Bytes(std::begin(golden::SPLIT_REQUEST_PART1_HEADER),
                    std::end(golden::SPLIT_REQUEST_PART1_HEADER)));
    EXPECT_EQ(Bytes(c.sent[1].begin() + 4, c.sent[1].begin() + 12),
              Bytes(std::begin(golden::SPLIT_REQUEST_PART2_HEADER),
                    std::end(golden::SPLIT_REQUEST_PART2_HEADER)));
    EXPECT_EQ(c.sent[0].size(), 12u + 4 * 253);
    EXPECT_EQ(c.sent[1].size(), 12u + 4 * 47);
    // The data words as the fixture describes them.
    std::vector<int32> w;
    for (const Bytes &b : c.sent)
        for (std::size_t off = 12; off < b.size(); off += 4) {
            int32 x;
            std::memcpy(&x, b.data() + off, 4);
            w.push_back(x);
        }
    ASSERT_EQ(w.size(), static_cast<std::size_t>(golden::SPLIT_REQUEST_WORDS));
    EXPECT_EQ(w[0], 5);
    // The first four bytes of "trace" sit in word 1 and the fifth in word 2, so the count is word
    // 3.
    EXPECT_EQ(std::memcmp(&w[1], "trac", 4), 0);
    EXPECT_EQ(w[3], 148);
    for (int i = 0; i < 148; ++i) {
        EXPECT_EQ(w[4 + 2 * i], 1);
        // Each letter is the low byte of its data word.
        EXPECT_EQ(w[5 + 2 * i] & 0xff, 'a' + i % 26);
    }
}

TEST_F(DbConnTest, SplitRequestAfterVoidMessages)
{
    MemConnection c;
    c.replies.push_back(part(0, 0, {}));
    c(3) << int32{1} << int32{2};
    streamTrace(c);
    EXPECT_EQ(c.value(), 0);
    ASSERT_GE(c.sent.size(), 2u);
    // The complete void message goes alone first; the open request then
    // starts the buffer and leaves in parts.
    EXPECT_EQ(messages(c.sent[0]), (std::vector<Msg>{{3, 2, false}}));
    EXPECT_EQ(messages(c.sent[1]), (std::vector<Msg>{{34, 253, true}}));
    EXPECT_EQ(messages(c.sent.back()), (std::vector<Msg>{{34, 47, false}}));
}

// Collects notification texts; the test that uses it clears it first.
std::vector<std::string> notes;
void noteHandler(const String &s)
{
    notes.push_back(toCharPtr(s));
    // presFlag() has DSP_NOWAIT set while the handler runs.
    EXPECT_EQ(presFlag() & DSP_NOWAIT, DSP_NOWAIT);
}

TEST_F(DbConnTest, ReplyLoopWithNotifications)
{
    notes.clear();
    // The handler is static, so the previous one is kept and restored at the end.
    auto old = DbConnection::setNotifHandler(&noteHandler);
    MemConnection c;
    // Two notification frames come before the real reply. The reply loop passes each to the
    // handler and keeps reading, so value() returns the 8 of the third part.
    c.replies.push_back(golden(golden::NOTIFICATION));
    c.replies.push_back(golden(golden::NOTIFICATION));
    c.replies.push_back(part(8, 0, {5}));
    c(DBM_CHECKPOINT) << int32{0};
    int32 data = 0;
    c >> data;
    EXPECT_EQ(c.value(), 8);
    EXPECT_EQ(data, 5);
    EXPECT_EQ(notes, std::vector<std::string>(2, "A lock on velserver is pending for op 27."));
    // Notifications leave no recorded error.
    EXPECT_EQ(Exception::last()->code(), 0);
    DbConnection::setNotifHandler(old);
}

TEST_F(DbConnTest, ErrorCodesAndValues)
{
    {
        SCOPED_TRACE("positive code: recorded, the value returned");
        MemConnection c;
        // A reply carrying positive error code 3 still returns its value, 0 here, and the error
        // stays readable through Exception::last().
        c.replies.push_back(golden(golden::ERROR_REPLY_LONGS));
        c(DBM_CHECKPOINT) << int32{0};
        EXPECT_EQ(c.value(), 0);
        EXPECT_EQ(Exception::last()->code(), 3);
        EXPECT_EQ(std::string(toCharPtr(Exception::last()->message())),
                  "No privilege for the operation; codes 1 2");
    }
    {
        SCOPED_TRACE("a reply value of -1234 is a value like any other");
        MemConnection c;
        c.replies.push_back(part(RET_PENDING, 0, {}));
        c(DBM_CHECKPOINT) << int32{0};
        // replyValue() shows the value without consuming the reply, so replyPending() stays true
        // until value() is called.
        EXPECT_EQ(c.replyValue(), RET_PENDING);
        EXPECT_TRUE(c.replyPending());
        EXPECT_EQ(c.value(), -1234);
        EXPECT_FALSE(c.replyPending());
        // A second value() returns the same number from the same reply: fills stays 1 and only one
        // buffer was sent.
        EXPECT_EQ(c.value(), -1234);
        EXPECT_EQ(c.fills, 1);
        EXPECT_EQ(c.sent.size(), 1u);
    }
    {
        SCOPED_TRACE("a reply of -1 through the golden login reply");
        MemConnection c;
        c.replies.push_back(golden(golden::LOGIN_REPLY));
        c(DBM_CONNECT);
        EXPECT_EQ(c.value(), 1);
    }
}

TEST(DbConnDeathTest, NegativeCodeFromGoldenFrame)
{
    initMessages();
    // A negative code in the golden frame ends the process with the error's own message.
    EXPECT_EXIT(
        {
            MemConnection c;
            c.replies.push_back(golden(golden::ERROR_REPLY_TEXTS));
            c(DBM_CHECKPOINT) << int32{0};
            c.value();
        },
        ::testing::ExitedWithCode(1), "Duplicate key customers in id 7");
}

TEST_F(DbConnTest, GoldenSplitReply)
{
    MemConnection c(253, "alpha", 0);
    // Three parts of 253, 253 and 94 data words, 600 in all, each a golden header followed by
    // consecutive numbers, so a word read out of order or twice fails the equality check.
    const std::pair<const unsigned char *, int> parts[] = {{golden::SPLIT_REPLY_PART1_HEADER, 253},
                                                           {golden::SPLIT_REPLY_PART2_HEADER, 253},
                                                           {golden::SPLIT_REPLY_PART3_HEADER, 94}};
    int32 next = 0;
    for (const auto &[hdr, n] : parts) {
        Bytes b(4, 0);
        b.insert(b.end(), hdr, hdr + 8);
        for (int i = 0; i < n; ++i, ++next) {
            unsigned char w[4];
            std::memcpy(w, &next, 4);
            b.insert(b.end(), w, w + 4);
        }
        c.replies.push_back(b);
    }
    // The fixture records the first data word of parts two and three; matching it confirms that
    // the numbering lines up with the golden split.
    EXPECT_EQ(std::memcmp(c.replies[1].data() + 12, golden::SPLIT_REPLY_PART2_FIRST_WORD, 4), 0);
    EXPECT_EQ(std::memcmp(c.replies[2].data() + 12, golden::SPLIT_REPLY_PART3_FIRST_WORD, 4), 0);
    c(DBM_CHECKPOINT) << int32{0};
    for (int32 i = 0; i < golden::SPLIT_REPLY_WORDS; ++i) {
        int32 w = -1;
        c >> w;
        ASSERT_EQ(w, i);
    }
    EXPECT_FALSE(c.broken());
    // One word more is a read past the reply, not a stale word.
    int32 extra = 7;
    c >> extra;
    // The last word is not reused: the read yields 0 and breaks the connection.
    EXPECT_EQ(extra, 0);
    EXPECT_TRUE(c.broken());
    EXPECT_EQ(Exception::last()->code(), ServerIsDead::CODE_);
}

TEST(DbConnDeathTest, ReadPastTheReplyIsFatalWithAbortOnComm)
{
    initMessages();
    // With a default-built connection, the read past the end exits the process.
    EXPECT_EXIT(
        {
            MemConnection c;
            c.replies.push_back(part(0, 0, {1}));
            c(DBM_CHECKPOINT);
            int32 a;
            int32 b;
            c >> a >> b;
        },
        ::testing::ExitedWithCode(1), "past the end of the reply");
}

TEST_F(DbConnTest, SplitReplyReadHalfwayThenNewRequest)
{
    // An 8-word buffer, so the reply arrives in parts of 8, 8 and 2.
    MemConnection c(8);
    c.replies.push_back(part(0, 0, {0, 1, 2, 3, 4, 5, 6, 7}, true));
    c.replies.push_back(part(0, 0, {8, 9, 10, 11, 12, 13, 14, 15}, true));
    c.replies.push_back(part(0, 0, {16, 17}, false));
    c.replies.push_back(part(55, 0, {99}));
    c(DBM_CHECKPOINT);
    // The ten reads stop two words into the second part.
    for (int i = 0; i < 10; ++i) {
        int32 w;
        c >> w;
        ASSERT_EQ(w, i);
    }
    // The rest of the reply is drained before the next request goes out,
    // so its reply is the one read.
    c(DBM_CLIENTS) << int32{1};
    EXPECT_EQ(c.value(), 55);
    int32 w = 0;
    c >> w;
    EXPECT_EQ(w, 99);
    EXPECT_FALSE(c.broken());
}

TEST_F(DbConnTest, FailuresWithoutAbortOnComm)
{
    {
        SCOPED_TRACE("no reply: -1 and ServerIsDead, never a quiet 0");
        MemConnection c(253, "alpha", 0);
        // No reply is queued, so the reply read finds the conversation ended.
        c(DBM_CHECKPOINT) << int32{0};
        EXPECT_EQ(c.value(), -1);
        EXPECT_EQ(Exception::last()->code(), ServerIsDead::CODE_);
        EXPECT_EQ(std::string(toCharPtr(Exception::last()->message())),
                  "The server alpha has stopped.");
    }
    {
        SCOPED_TRACE("the end of the conversation after a stop request is normal");
        MemConnection c(253, "alpha", 0);
        // After DBM_STOP the missing reply gives 0 and records no error.
        c(DBM_STOP);
        EXPECT_EQ(c.value(), 0);
        EXPECT_EQ(Exception::last()->code(), 0);
    }
    {
        SCOPED_TRACE("a length word that does not match the bytes");
        MemConnection c(253, "alpha", 0);
        // The fifth argument gives the header a length of 200 words, though only two follow.
        c.replies.push_back(part(3, 0, {1, 2}, false, 200));
        c(DBM_CHECKPOINT);
        EXPECT_EQ(c.value(), -1);
        EXPECT_EQ(Exception::last()->code(), ServerIsDead::CODE_);
    }
    {
        SCOPED_TRACE("a connection of a stopping process");
        MemConnection c(253, "alpha", 0);
        // invalidate() is called on the class, not on c; afterwards c gives -1 even though a reply
        // is queued.
        DbConnection::invalidate();
        c.replies.push_back(part(3, 0, {}));
        c(DBM_CHECKPOINT);
        EXPECT_EQ(c.value(), -1);
        EXPECT_EQ(Exception::last()->code(), ServerIsDead::CODE_);
    }
}

// A number, date or time whose first word is the counter marker would be
// read by the other side as a counter and two more words: the request is
// refused and never sent; the values beside it go out as they are.
TEST_F(DbConnTest, ValuesThatReadAsACounterAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(DbConnection &)> write;
        bool refused;
    };
    // Only a date or time whose number equals MSG_COUNTER is refused. One less, the high time, and
    // a plain long equal to the marker all go out.
    const Case cases[] = {
        {"time at the marker", [](DbConnection &c) { c << toTime(MSG_COUNTER); }, true},
        {"date at the marker", [](DbConnection &c) { c << toDate(MSG_COUNTER); }, true},
        {"time below the marker", [](DbConnection &c) { c << toTime(MSG_COUNTER - 1); }, false},
        {"time of the high value", [](DbConnection &c) { c << toTime(HIGH_LONG); }, false},
        {"date below the marker", [](DbConnection &c) { c << toDate(MSG_COUNTER - 1); }, false},
        {"plain long at the marker", [](DbConnection &c) { c << int32{MSG_COUNTER}; }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        MemConnection c(253, "alpha", 0);
        c.replies.push_back(part(7, 0, {}));
        c(DBM_OP_3);  // a void request batched before it shares its fate
        c(DBM_CHECKPOINT);
        k.write(c);
        const int32 v = c.value();
        if (k.refused) {
            EXPECT_EQ(v, -1);
            EXPECT_EQ(Exception::last()->code(), InvalidData::CODE_);
            EXPECT_NE(std::string(toCharPtr(Exception::last()->message())).find("cannot be sent"),
                      std::string::npos);
            EXPECT_TRUE(c.sent.empty()) << "nothing of the batch went out";
            // The next request goes out normally.
            c.replies.clear();
            c.replies.push_back(part(8, 0, {}));
            // After the refusal the connection works again: the next request sends one buffer and
            // reads 8.
            EXPECT_EQ(int32(c(DBM_CHECKPOINT) << int32{1}), 8);
            EXPECT_EQ(c.sent.size(), 1u);
        } else {
            EXPECT_EQ(v, 7);
            EXPECT_EQ(Exception::last()->code(), 0);
            ASSERT_EQ(c.sent.size(), 1u);
        }
    }
    // With abortOnComm the refusal exits the process, and the message names the rejected time.
    EXPECT_EXIT(
        {
            MemConnection c(253, "alpha", DbConnection::abortOnComm);
            c(DBM_CHECKPOINT) << toTime(MSG_COUNTER);
        },
        ::testing::ExitedWithCode(1), "Invalid data: a Time of 2147483646 cannot be sent");
}

TEST_F(DbConnTest, DisposeAndDisconnect)
{
    // A new connection becomes the head of the connection list.
    auto *c = new MemConnection(253, "gamma");
    EXPECT_EQ(DbConnection::head(), c);
    // attach() raises the reference count, so the first dispose only lowers it back to 1 and sends
    // nothing.
    c->attach();
    DbConnection::dispose(c);
    EXPECT_TRUE(MemConnection::journal().empty());
    EXPECT_EQ(c->nRef(), 1);
    DbConnection::dispose(c);  // sends the disconnect, reads no reply, deletes
    // Op 9 reaches gamma once and the connection is unlinked; after this c is only compared as a
    // pointer.
    EXPECT_EQ(MemConnection::journal(), std::vector<std::string>{"gamma:9"});
    EXPECT_NE(DbConnection::head(), c);
}

TEST_F(DbConnTest, TransactionAcrossTwoServers)
{
    MemConnection alpha(253, "alpha"), beta(253, "beta");
    for (MemConnection *c : {&alpha, &beta}) {
        // The data words are the time stamp: time 100, then nSec 1 in the high half and user id 2
        // in the low half.
        c->replies.push_back(part(0, 13 /* InTrans counts as success */, {100, 0x00010002}));
        EXPECT_TRUE(c->begTrans());
        EXPECT_TRUE(c->inTransaction());
    }
    EXPECT_EQ(beta.transTimeStamp().nSec(), 1);
    MemConnection::journal().clear();
    for (MemConnection *c : {&alpha, &beta}) {
        c->replies.push_back(part(0, 0, {}));  // prepare
        c->replies.push_back(part(0, 0, {}));  // end
    }
    // endTransaction(true) sends the prepare (45) to both servers before either end (29), as the
    // journal order shows.
    EXPECT_TRUE(DbConnection::endTransaction(true));
    EXPECT_EQ(MemConnection::journal(),
              (std::vector<std::string>{"alpha:45", "beta:45", "alpha:29", "beta:29"}));
    EXPECT_FALSE(DbConnection::inTransac());
}

TEST_F(DbConnTest, ClientMonitorOnRemoteServer)
{
    MemConnection c(253, "alpha", 3, 'r');
    const int32 me = static_cast<int32>(::getpid());
    std::vector<int32> rows;
    // Each row is eight words: a process id, six zeros and a method count. Neither row here
    // belongs to this process.
    for (int32 pid : {me + 1, me + 2}) {
        rows.push_back(pid);
        for (int i = 0; i < 6; ++i)
            rows.push_back(0);
        rows.push_back(9);
    }
    c.replies.push_back(part(2, 0, rows));
    // When no row belongs to this process, nMethods gives -1.
    EXPECT_EQ(ClientMonitor::nMethods(&c), -1);

    rows = {me + 1, 0, 0, 0, 0, 0, 0, 4, me, 0, 0, 0, 0, 0, 0, 17};
    c.replies.push_back(part(3, 0, rows));
    // The row with this process id gives its last word, 17.
    EXPECT_EQ(ClientMonitor::nMethods(&c), 17);
}

TEST(SvMessageTest, Attributes)
{
    for (int op = 0; op < DBM_LASTMSG; ++op) {
        // The void operations are 3, 13 to 16, 19 and 20; every other operation below DBM_LASTMSG
        // expects a reply.
        const bool v = op == 3 || (op >= 13 && op <= 16) || op == 19 || op == 20;
        EXPECT_EQ(isVoid(SvMessage(op)), v) << op;
    }
    EXPECT_TRUE(isConnect(DBM_CONNECT));
    EXPECT_TRUE(isDisconnect(DBM_DISCONNECT));
    EXPECT_TRUE(terminateTrans(DBM_DISCONNECT));
    EXPECT_TRUE(isStop(DBM_STOP));
    EXPECT_TRUE(mayModify(DBM_CHECKPOINT));
    EXPECT_FALSE(mayModify(DBM_CLIENTS));
}

TEST(SvMessageDeathTest, OutOfRange)
{
    initMessages();
    // 48 and -1 fail the range assertion and exit the process.
    EXPECT_EXIT(isVoid(SvMessage(48)), ::testing::ExitedWithCode(1), "operation >= DBM_FIRSTMSG");
    EXPECT_EXIT(isVoid(SvMessage(-1)), ::testing::ExitedWithCode(1), "operation >= DBM_FIRSTMSG");
}

}  // namespace
