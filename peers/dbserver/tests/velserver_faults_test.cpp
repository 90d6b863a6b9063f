// velserver_faults_test.cpp
//    Every fault rule of velserver, observed from a raw queue client; the
//    notification, error and split replies against golden bytes.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/golden_frames.h"
#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

// Copies a whole golden frame, header included, for comparison with a message as taken off the
// queue.
template <std::size_t N>
std::vector<unsigned char> bytesOf(const unsigned char (&a)[N])
{
    return std::vector<unsigned char>(a, a + N);
}

// Holds a server and its raw client so both are destroyed together at the end of a test.
struct Served {
    std::unique_ptr<ServerProcess> sv;
    std::unique_ptr<RawClient> c;
};

// Starts a server with the given fault rules and logs one client in, which gets id 1. EXPECT is
// used rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
Served serve(const std::string &faults)
{
    ServerSetup s;
    s.faults = faults;
    Served r;
    r.sv = std::make_unique<ServerProcess>(s);
    EXPECT_TRUE(r.sv->ready());
    r.c = std::make_unique<RawClient>(r.sv->id());
    EXPECT_EQ(r.c->login(), 1);
    return r;
}

// True if any line of the server's log contains piece.
bool logHas(const ServerProcess &sv, const std::string &piece)
{
    for (const std::string &l : sv.logLines())
        if (l.find(piece) != std::string::npos)
            return true;
    return false;
}

TEST(VelserverFaultRules, ReplyValue)
{
    // A reply rule on op 27 replaces only the reply value, and the log line lists which rules
    // fired.
    Served s = serve("27 reply 8\n");
    RawReply r = s.c->call(27, Words().l(0));
    EXPECT_EQ(r.value, 8);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(s.c->call(2).value, 0);  // other operations are untouched
    EXPECT_TRUE(logHas(*s.sv, "\"reply\":8,\"faults\":[\"reply\"]}"));
}

TEST(VelserverFaultRules, ErrorRepliesMatchGoldenBytes)
{
    struct Case {
        const char *rule;
        std::vector<unsigned char> golden;
    } cases[] = {
        {"27 error -28 customers \"id 7\"\n", bytesOf(golden::ERROR_REPLY_TEXTS)},
        {"27 error 3 1 2\n", bytesOf(golden::ERROR_REPLY_LONGS)},
    };
    // Each error rule must produce the golden reply frame byte for byte, header included.
    for (const Case &k : cases) {
        Served s = serve(k.rule);
        ASSERT_TRUE(s.c->request(27, Words().l(0)));
        auto part = s.c->receive();
        ASSERT_TRUE(part) << k.rule;
        EXPECT_EQ(*part, k.golden) << k.rule;
    }
}

TEST(VelserverFaultRules, ErrorFieldsFollowTheCodeAndDataFollowTheFields)
{
    // InvalidTimeStamp takes a text and three times; missing ones are null.
    Served s = serve("27 error 31 orders 100\n36 error 16 @high\n10 error 40 7 word\n");
    // Code 31 takes a text and three times. One long is given, and each missing one reads back as
    // INT32_MIN.
    RawReply r = s.c->call(27, Words().l(0));
    EXPECT_EQ(r.code, 31);
    EXPECT_EQ(r.data.s(), "orders");
    EXPECT_EQ(r.data.l(), 100);
    EXPECT_EQ(r.data.l(), INT32_MIN);
    EXPECT_EQ(r.data.l(), INT32_MIN);
    EXPECT_TRUE(r.data.atEnd());

    // A positive error before ordinary reply data: the fields come first.
    RawReply b = s.c->call(36, Words().l(8));
    EXPECT_EQ(b.code, 16);
    EXPECT_EQ(b.data.s(), "(high value)");
    EXPECT_EQ(b.data.l(), s.sv->id());  // then the backup information

    // A code the client does not know: the fields go out as written.
    RawReply u = s.c->call(10, Words().l(1));
    EXPECT_EQ(u.code, 40);
    EXPECT_EQ(u.data.l(), 7);
    EXPECT_EQ(u.data.s(), "word");
}

// A scripted reply: the data are the fields as written, a second rule adds
// to them, the value stays; other operations are untouched.
TEST(VelserverFaultRules, DataRulesReplaceTheReplyData)
{
    // Numbers become long fields and the quoted "42" becomes text. The second data rule's "x" is
    // appended after the first rule's six fields.
    Served s = serve("36 data 7 -1 /db \"42\" @null @high\n36 data x\n");
    RawReply r = s.c->call(36, Words().l(8));
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.data.l(), 7);
    EXPECT_EQ(r.data.l(), -1);
    EXPECT_EQ(r.data.s(), "/db");
    EXPECT_EQ(r.data.s(), "42");
    EXPECT_EQ(r.data.s(), "(null)");
    EXPECT_EQ(r.data.s(), "(high value)");
    EXPECT_EQ(r.data.s(), "x");
    EXPECT_TRUE(r.data.atEnd());
    EXPECT_EQ(s.c->call(2).value, 0);
    EXPECT_TRUE(logHas(*s.sv, "\"faults\":[\"data\",\"data\"]"));
}

TEST(VelserverFaultRules, NotificationsComeBeforeTheReply)
{
    {
        // The notification arrives as its own queue message before the reply, and receive(0.3)
        // then confirms nothing else follows.
        Served s = serve("27 notify 1\n27 reply 4\n");
        ASSERT_TRUE(s.c->request(27, Words().l(0)));
        auto n = s.c->receive();
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, bytesOf(golden::NOTIFICATION));
        RawReply r = s.c->readReply();
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.value, 4);
        EXPECT_FALSE(s.c->receive(0.3));
    }
    {
        // notify 3 sends three numbered notifications, "(1/3)" to "(3/3)", each read as a reply
        // with code 29, before the real statistics reply.
        Served s = serve("35 notify 3\n");
        ASSERT_TRUE(s.c->request(35, Words()));
        for (int i = 1; i <= 3; ++i) {
            RawReply n = s.c->readReply();
            EXPECT_EQ(n.code, 29);
            EXPECT_EQ(n.data.s(), "velserver");
            EXPECT_EQ(n.data.s(), "op 35 (" + std::to_string(i) + "/3)");
        }
        RawReply r = s.c->readReply();
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.data.l(), 0);  // the server's clock
    }
}

TEST(VelserverFaultRules, PaddedReplyInThreePartsMatchesGoldenBytes)
{
    // 600 padding words split into parts of 253, 253 and 94 (253 + 253 + 94 = 600). Each part is
    // an 8-byte header plus its words, and the first data word of each part is checked against its
    // golden word.
    Served s = serve("27 pad 600\n");
    RawReply r = s.c->call(27, Words().l(0));
    ASSERT_EQ(r.parts.size(), 3u);
    const std::vector<unsigned char> headers[3] = {bytesOf(golden::SPLIT_REPLY_PART1_HEADER),
                                                   bytesOf(golden::SPLIT_REPLY_PART2_HEADER),
                                                   bytesOf(golden::SPLIT_REPLY_PART3_HEADER)};
    const std::vector<unsigned char> first[3] = {bytesOf(golden::SPLIT_REPLY_PART1_FIRST_WORD),
                                                 bytesOf(golden::SPLIT_REPLY_PART2_FIRST_WORD),
                                                 bytesOf(golden::SPLIT_REPLY_PART3_FIRST_WORD)};
    const std::size_t sizes[3] = {8 + 253 * 4, 8 + 253 * 4, 8 + 94 * 4};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(r.parts[i].size(), sizes[i]);
        EXPECT_EQ(std::vector<unsigned char>(r.parts[i].begin(), r.parts[i].begin() + 8),
                  headers[i]);
        EXPECT_EQ(std::vector<unsigned char>(r.parts[i].begin() + 8, r.parts[i].begin() + 12),
                  first[i]);
    }
    // The reassembled data count up from 0, one word per padding word.
    for (int i = 0; i < golden::SPLIT_REPLY_WORDS; ++i)
        ASSERT_EQ(r.data.l(), i);
    EXPECT_TRUE(r.data.atEnd());
}

TEST(VelserverFaultRules, ShortAndMissingParts)
{
    {
        // With pad 10 and short-part 4, the first part has 4 words and the continuation bit
        // 0x4000, and the remaining 6 words make the last part.
        Served s = serve("27 pad 10\n27 short-part 4\n2 short-part 5\n");
        RawReply r = s.c->call(27, Words().l(0));
        ASSERT_EQ(r.parts.size(), 2u);
        EXPECT_EQ(headerOf(r.parts[0]).lengthFlags, 0x4000 | 4);
        EXPECT_EQ(headerOf(r.parts[1]).lengthFlags, 6);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(r.data.l(), i);
        // Nothing to put in the short part: an empty part announces an
        // empty last part.
        RawReply e = s.c->call(2);
        ASSERT_EQ(e.parts.size(), 2u);
        EXPECT_EQ(headerOf(e.parts[0]).lengthFlags, 0x4000);
        EXPECT_EQ(headerOf(e.parts[1]).lengthFlags, 0);
    }
    {
        // With missing-last and 300 padding words, only the first full part is sent: 253 words
        // with the flag set. For op 2 only the empty continued part is sent.
        Served s = serve("27 pad 300\n27 missing-last\n2 missing-last\n");
        ASSERT_TRUE(s.c->request(27, Words().l(0)));
        auto p1 = s.c->receive();
        ASSERT_TRUE(p1);
        EXPECT_EQ(headerOf(*p1).lengthFlags, 0x4000 | 253);
        EXPECT_FALSE(s.c->receive(0.5)) << "the last part never comes";
        ASSERT_TRUE(s.c->request(2, Words()));
        auto only = s.c->receive();
        ASSERT_TRUE(only);
        EXPECT_EQ(headerOf(*only).lengthFlags, 0x4000);
        EXPECT_FALSE(s.c->receive(0.5));
    }
}

TEST(VelserverFaultRules, DelayAndDrop)
{
    // The 1.5 s delay applies only to op 27, so op 2 right after it must answer in under a second.
    Served s = serve("27 delay 1.5\n35 drop\n");
    double t0 = nowSeconds();
    RawReply r = s.c->call(27, Words().l(0));
    EXPECT_TRUE(r.received);
    EXPECT_GE(nowSeconds() - t0, 1.4);
    t0 = nowSeconds();
    EXPECT_EQ(s.c->call(2).value, 0);
    EXPECT_LT(nowSeconds() - t0, 1.0);

    // A dropped request is still written to the log with its client.
    ASSERT_TRUE(s.c->request(35, Words()));
    EXPECT_FALSE(s.c->receive(1.0)) << "a dropped request is never answered";
    EXPECT_TRUE(s.c->call(2).received);  // the server goes on serving
    EXPECT_FALSE(s.c->receive(0.2));
    EXPECT_TRUE(logHas(*s.sv, "\"op\":35,\"client\":1,"));
}

TEST(VelserverFaultRules, DieRemovesTheObjects)
{
    // die exits with status 3 after removing the server's IPC objects.
    Served s = serve("35 die\n");
    ASSERT_TRUE(s.c->request(35, Words()));
    int st = s.sv->waitExit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_FALSE(anyIpcObjectLeft(s.sv->id()));
    EXPECT_TRUE(logHas(*s.sv, "\"faults\":[\"die\"]"));
}

TEST(VelserverFaultRules, DieUndoLeavesSemaphoreZeroToTheKernel)
{
    // die-undo exits with status 4 and leaves the queues and semaphores in place. Semaphore 0,
    // held at 1 while the server runs, falls back to 0 through the kernel's undo.
    Served s = serve("35 die-undo\n");
    EXPECT_EQ(s.c->semValue(0), 1);
    ASSERT_TRUE(s.c->request(35, Words()));
    int st = s.sv->waitExit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 4);
    EXPECT_TRUE(anyIpcObjectLeft(s.sv->id()));
    EXPECT_EQ(s.c->semValue(0), 0);
    EXPECT_FALSE(s.c->receive(0.2));
}

TEST(VelserverFaultRules, LoginRules)
{
    {
        // Under login refuse, login returns -1 with code 33. Its data are the program name given
        // and a message, and the log records the login with no client.
        ServerSetup setup;
        setup.faults = "login refuse\n";
        ServerProcess sv(setup);
        ASSERT_TRUE(sv.ready());
        RawClient c(sv.id());
        EXPECT_EQ(c.login("refused"), -1);
        RawReply r = c.lastLogin();
        EXPECT_EQ(r.code, 33);
        Reader d = r.data;
        EXPECT_EQ(d.s(), "refused");
        EXPECT_EQ(d.s(), "login refused");
        EXPECT_TRUE(logHas(sv, "{\"op\":8,\"client\":null,"));
        // Not registered: a request under id 1 is from nobody.
        c.setType(2);
        EXPECT_FALSE(c.call(2, Words(), 0.5).received);
    }
    {
        // An id the client must refuse, and one it may use.
        ServerSetup setup;
        // 1073741823 is 0x3fffffff, which the raw client reports as its login result while the id
        // leaves it unregistered.
        setup.faults = "login reply 1073741823\n";
        ServerProcess sv(setup);
        ASSERT_TRUE(sv.ready());
        RawClient c(sv.id());
        EXPECT_EQ(c.login(), 0x3fffffff);
        EXPECT_FALSE(c.call(2, Words(), 0.5).received) << "not registered";

        // The rules are rewritten and SIGHUP makes the server reread them at some later moment.
        // Login is therefore retried for up to 10 s until it returns 77, whose message type is 78,
        // one above the id.
        std::ofstream(sv.faultsPath()) << "login reply 77\n";
        ::kill(sv.pid(), SIGHUP);
        int32_t id = -1;
        waitUntil([&] { return (id = c.login()) == 77; }, 10.0);
        EXPECT_EQ(id, 77);
        EXPECT_EQ(c.type(), 78);
        EXPECT_EQ(c.call(2).code, 0);
    }
}

TEST(VelserverFaultRules, HangupRereadsTheRules)
{
    // The unreadable second line is skipped, and the first rule still applies.
    Served s = serve("27 reply 8\nthis is not a rule\n");
    EXPECT_EQ(s.c->call(27, Words().l(0)).value, 8);  // the bad line did not stop the good one

    // Repeats op 27 until its value equals want or 10 s pass, because the reread after SIGHUP
    // happens asynchronously.
    auto waitFor = [&](int32_t want) {
        int32_t got = -1;
        waitUntil([&] { return (got = s.c->call(27, Words().l(0)).value) == want; }, 10.0);
        return got;
    };
    std::ofstream(s.sv->faultsPath()) << "27 reply 16\n";
    ::kill(s.sv->pid(), SIGHUP);
    EXPECT_EQ(waitFor(16), 16);

    // With the file gone, the reread after SIGHUP leaves no rule, so op 27 answers its ordinary 0.
    std::remove(s.sv->faultsPath().c_str());
    ::kill(s.sv->pid(), SIGHUP);
    EXPECT_EQ(waitFor(0), 0);  // no file, no rules
}

}  // namespace
}  // namespace kv::testing
