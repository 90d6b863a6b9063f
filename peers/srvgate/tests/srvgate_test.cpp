// srvgate_test.cpp
//    srvgate end to end: a raw socket client (frames written byte by byte)
//    drives a real srvgate, which relays to a real velserver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "peers/srvgate/tests/gate_harness.h"

namespace kv::testing {
namespace {

constexpr int32_t SERVER_OBJ = 0x70000000;

bool serverLogHas(const ServerProcess &sv, const std::string &piece)
{
    for (const std::string &l : sv.logLines())
        if (l.find(piece) != std::string::npos)
            return true;
    return false;
}

ServerSetup serverWith(const std::string &extraKeys, const std::string &faults = "")
{
    ServerSetup s;
    s.extraKeys = extraKeys;
    s.faults = faults;
    return s;
}

GateSetup gateWith(std::vector<std::string> args, const std::string &faults = "",
                   bool local = false, bool big = false)
{
    GateSetup g;
    g.args = std::move(args);
    g.faults = faults;
    g.local = local;
    g.big = big;
    return g;
}

// The server logs a message after srvgate sent it: wait for the line.
bool serverLogGets(const ServerProcess &sv, const std::string &piece, double timeout = 5.0)
{
    return waitUntil([&] { return serverLogHas(sv, piece); }, timeout);
}

// The first text of a reply's data (this host's order).
std::string firstText(const GateClient::Reply &r)
{
    FrameReader rd{r.data, false};
    return rd.s();
}

// Sends one request in frames of at most `words` data words, as a client
// with that buffer does: the header repeated on each part, MSG_CONT on all
// but the last.
void splitRequest(GateClient &c, int32_t objId, int16_t op, const Bytes &args, size_t words)
{
    size_t total = args.words(), done = 0;
    do {
        size_t n = std::min(words, total - done);
        bool more = done + n < total;
        Bytes part(c.big());
        part.b.assign(args.b.begin() + 4 * done, args.b.begin() + 4 * (done + n));
        ASSERT_TRUE(c.request(objId, op, part, more ? 0x4000 : 0));
        done += n;
    } while (done < total);
}

// Reads the set-up words and logs in; the login reply.
GateClient::Reply setupAndLogin(GateProcess &gate, const ServerProcess &sv, const std::string &user,
                                int32_t expectWords = 1024)
{
    GateClient &c = gate.client();
    int32_t test = 0, words = 0;
    EXPECT_TRUE(c.readSetup(test, words));
    EXPECT_EQ(test, 12345678);
    EXPECT_EQ(words, expectWords);
    splitRequest(c, SERVER_OBJ, 8, c.loginArgs(sv.name(), user), static_cast<size_t>(expectWords));
    return c.reply();
}

// ---------------------------------------------------------------------------
// Login and plain requests, over both ways of getting the connection.

class GatePaths : public ::testing::TestWithParam<bool> {};

TEST_P(GatePaths, LoginCheckpointDisconnect)
{
    ServerProcess sv(serverWith("StandinCheckpointBits\t8\n"));
    ASSERT_TRUE(sv.ready());
    GateProcess gate(sv, gateWith({}, "", GetParam()));
    ASSERT_GE(gate.client().fd(), 0);
    GateClient &c = gate.client();

    auto login = setupAndLogin(gate, sv, currentUser());
    ASSERT_TRUE(login.ok);
    EXPECT_EQ(login.code, 0);
    ASSERT_GE(login.value, 0);
    ASSERT_EQ(login.frames.size(), 1u);
    EXPECT_EQ(login.frames[0].count, 12);

    ASSERT_TRUE(c.request(login.value, 27, c.bytes().l(1)));
    auto cp = c.reply();
    ASSERT_TRUE(cp.ok);
    EXPECT_EQ(cp.code, 0);
    EXPECT_EQ(cp.value, 8);
    EXPECT_TRUE(serverLogHas(sv, "\"op\":27"));
    EXPECT_TRUE(serverLogHas(sv, "\"args\":[1]"));

    ASSERT_TRUE(c.request(login.value, 9, c.bytes()));
    c.close();
    EXPECT_EQ(gate.waitExit(), 0) << gate.logText();
    EXPECT_EQ(gate.logLines("in ").size(), 3u) << gate.logText();
    EXPECT_EQ(gate.logLines("login ").size(), 1u) << gate.logText();
}

INSTANTIATE_TEST_SUITE_P(InetdAndLocalStart, GatePaths, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "local" : "inetd"; });

// ---------------------------------------------------------------------------
// Refused logins: by the server's fault rule, by srvgate's own checks.

struct RefusalCase {
    const char *name;
    std::string serverFaults;
    std::string gateFaults;
    std::string user;         // "" = the current user
    std::string server;       // "" = the test server
    int16_t code;             // 33 refused, 20 service error
    const char *reasonPiece;  // in the second field (33) or the text (20)
};

class GateRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GateRefusals, RefusedWithReason)
{
    const RefusalCase &rc = GetParam();
    ServerProcess sv(serverWith("", rc.serverFaults));
    ASSERT_TRUE(sv.ready());
    GateProcess gate(sv, gateWith({}, rc.gateFaults));
    GateClient &c = gate.client();
    int32_t t, w;
    ASSERT_TRUE(c.readSetup(t, w));
    std::string user = rc.user.empty() ? currentUser() : rc.user;
    ASSERT_TRUE(
        c.request(SERVER_OBJ, 8, c.loginArgs(rc.server.empty() ? sv.name() : rc.server, user)));
    auto r = c.reply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, rc.code);
    EXPECT_LT(r.value, 0);
    FrameReader rd{r.data, c.big()};
    std::string text = rd.s();
    if (rc.code == 33)
        text = rd.s();
    EXPECT_NE(text.find(rc.reasonPiece), std::string::npos) << text;
    // Not logged in: a request is refused by srvgate, nothing reaches the server.
    ASSERT_TRUE(c.request(1, 27, c.bytes().l(0)));
    auto after = c.reply();
    EXPECT_EQ(after.code, 20);
    EXPECT_FALSE(serverLogHas(sv, "\"op\":27"));
    c.close();
    EXPECT_EQ(gate.waitExit(), 0) << gate.logText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateRefusals,
    ::testing::Values(
        RefusalCase{"byServer", "login refuse\n", "", "", "", 33, "login refused"},
        RefusalCase{"unknownUser", "", "", "nosuchuser-srvgate", "", 33, "unknown on this host"},
        RefusalCase{"oddUser", "", "", "a b", "", 33, "not a plain name"},
        RefusalCase{"byGateRule", "", "login refuse \"closed today\"\n", "", "", 33,
                    "closed today"},
        RefusalCase{"pathServer", "", "", "", "../alpha", 33, "not a plain name"},
        RefusalCase{"unknownServer", "", "", "", "nosuchserver", 20, "no description"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Requests and replies split over frames of a small buffer.

// A logged-in client of a fresh srvgate with the given options.
struct Connected {
    ServerProcess sv;
    GateProcess gate;
    int32_t id = -1;

    Connected(ServerSetup s, GateSetup g, int32_t words = 1024)
        : sv(std::move(s)), gate(sv, std::move(g))
    {
        auto r = setupAndLogin(gate, sv, currentUser(), words);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.code, 0);
        id = r.value;
    }
    GateClient &c() { return gate.client(); }
};

class GateSplitRequest : public ::testing::TestWithParam<bool> {};

TEST_P(GateSplitRequest, JoinedAndRelayedInServerParts)
{
    bool swapped = GetParam();
    Connected k(ServerSetup(),
                gateWith(swapped ? std::vector<std::string>{"--words", "8", "--swap"}
                                 : std::vector<std::string>{"--words", "8"},
                         "", false, swapped),
                8);
    // A debug request of 2 texts: one short, one of 1100 bytes (276 words):
    // 35 frames from the client, 2 parts towards the server.
    std::string big(1100, 'q');
    big[0] = 'B';
    big[1099] = 'E';
    Bytes args = k.c().bytes();
    args.s("trace").l(2).s("short one").s(big);
    splitRequest(k.c(), k.id, 34, args, 8);
    auto r = k.c().reply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(serverLogHas(k.sv, "\"parts\":2"));
    EXPECT_TRUE(serverLogHas(k.sv, "\"args\":[\"trace\",2,\"short one\",\"B" +
                                       std::string(1098, 'q') + "E\"]"));
    // The login's 18 words and the request's, in frames of 8.
    size_t loginFrames = (k.c().loginArgs("alpha", currentUser()).words() + 7) / 8;
    EXPECT_EQ(k.gate.logLines("in ").size(), loginFrames + (args.words() + 7) / 8);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, GateSplitRequest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "swapped" : "same"; });

TEST(GateSplit, RequestLargerThanRelayedIsRefused)
{
    // 262145 words: one more than srvgate joins.
    Connected k{ServerSetup(), GateSetup()};
    Bytes args(false);
    args.s("t").l(1).s(std::string(4 * 262141, 'z'));
    ASSERT_EQ(args.words(), 262145u);
    std::thread sender([&] { splitRequest(k.c(), k.id, 34, args, 1024); });
    auto r = k.c().reply(20.0);
    sender.join();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, 20);
    EXPECT_NE(firstText(r).find("larger than srvgate relays"), std::string::npos);
    EXPECT_TRUE(k.c().closedByPeer());
    EXPECT_FALSE(serverLogHas(k.sv, "\"op\":34"));
}

TEST(GateSplit, RepliesCutToTheBufferSize)
{
    // 600 words of padding: three parts from the server, 75 frames of 8.
    Connected k(serverWith("", "27 pad 600\n"), gateWith({"--words", "8"}), 8);
    ASSERT_TRUE(k.c().request(k.id, 27, k.c().bytes().l(0)));
    auto r = k.c().reply();
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.frames.size(), 75u);
    for (size_t i = 0; i < r.frames.size(); ++i) {
        bool last = i + 1 == r.frames.size();
        EXPECT_EQ(r.frames[i].words(), 8) << i;
        EXPECT_EQ(r.frames[i].count, 12 + 32) << i;
        EXPECT_EQ(r.frames[i].more(), !last) << i;
        EXPECT_EQ(r.frames[i].objId, r.value) << i;
    }
    FrameReader rd{r.data, false};
    for (int32_t i = 0; i < 600; ++i)
        ASSERT_EQ(rd.l(), i);

    // A reply that fits one frame exactly, and one of a single word more.
    ASSERT_TRUE(k.c().request(k.id, 6, k.c().bytes().l(2)));
    auto params = k.c().reply();
    ASSERT_TRUE(params.ok);
    EXPECT_GT(params.frames.size(), 1u);
    EXPECT_EQ(params.frames.back().more(), false);
    FrameReader pr{params.data, false};
    EXPECT_EQ(pr.l(), k.sv.id());  // parameter 1: the server id
}

// ---------------------------------------------------------------------------
// A peer of the other byte order.

TEST(GateSwap, NumbersSwappedTextsKept)
{
    Connected k(serverWith("Schemas\tsales,stock\n", "27 notify 1\n"),
                gateWith({"--swap"}, "", false, true));
    ASSERT_GE(k.id, 0);
    GateClient &c = k.c();

    ASSERT_TRUE(c.request(k.id, 27, c.bytes().l(3)));
    auto notif = c.reply();
    ASSERT_TRUE(notif.ok);
    EXPECT_EQ(notif.code, 29);
    FrameReader nr{notif.data, true};
    EXPECT_EQ(nr.s(), "velserver");
    EXPECT_EQ(nr.s(), "op 27");
    auto cp = c.reply();
    EXPECT_EQ(cp.code, 0);
    EXPECT_TRUE(serverLogHas(k.sv, "\"op\":27,\"client\":" + std::to_string(k.id)));
    EXPECT_TRUE(serverLogHas(k.sv, "\"args\":[3]"));

    ASSERT_TRUE(c.request(k.id, 6, c.bytes().l(1)));
    auto schemas = c.reply();
    EXPECT_EQ(schemas.value, 2);
    FrameReader sr{schemas.data, true};
    EXPECT_EQ(sr.s(), "sales,stock");

    ASSERT_TRUE(c.request(k.id, 34, c.bytes().s("lvl").l(1).s("abcdefg")));
    EXPECT_EQ(c.reply().value, 0);
    EXPECT_TRUE(serverLogHas(k.sv, "\"args\":[\"lvl\",1,\"abcdefg\"]"));

    // The time stamp of a transaction: two number words.
    ASSERT_TRUE(c.request(k.id, 28, c.bytes().l(0)));
    auto tr = c.reply();
    ASSERT_EQ(tr.data.size(), 8u);
    FrameReader tsr{tr.data, true};
    int32_t when = tsr.l();
    EXPECT_GT(when, 0);
    EXPECT_EQ(tsr.l() & 0xffff, static_cast<int32_t>(::geteuid() & 0xffff));
}

// ---------------------------------------------------------------------------
// A slow server: keep-waiting frames before the reply.

struct SlowCase {
    const char *slowMs;
    const char *delay;  // the server's, in seconds
    int fewest, most;   // keep-waiting frames expected (room for a loaded machine)
};

class GateSlow : public ::testing::TestWithParam<SlowCase> {};

TEST_P(GateSlow, KeepWaitingFramesWhileTheServerWorks)
{
    const SlowCase &sc = GetParam();
    Connected k(serverWith("", std::string("27 delay ") + sc.delay + "\n"),
                gateWith({"--slow", sc.slowMs}));
    ASSERT_TRUE(k.c().request(k.id, 27, k.c().bytes().l(0)));
    int waits = 0;
    for (;;) {
        auto f = k.c().readFrame();
        ASSERT_TRUE(f.has_value());
        if (f->op != 21) {
            EXPECT_EQ(f->op, 0);
            break;
        }
        EXPECT_EQ(f->count, 12);
        EXPECT_EQ(f->words(), 0);
        ++waits;
    }
    EXPECT_GE(waits, sc.fewest);
    EXPECT_LE(waits, sc.most);
    // A quick answer has none.
    ASSERT_TRUE(k.c().request(k.id, 35, k.c().bytes()));
    auto f = k.c().readFrame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->op, 0);
}

// 200 ms: about five frames; 1500 ms (watched every 750 ms): two.
INSTANTIATE_TEST_SUITE_P(Periods, GateSlow,
                         ::testing::Values(SlowCase{"200", "1.1", 2, 10},
                                           SlowCase{"1500", "3.3", 1, 3}),
                         [](const auto &info) { return std::string("ms") + info.param.slowMs; });

// ---------------------------------------------------------------------------
// Fault rules of srvgate and of the server, seen through srvgate.

TEST(GateFaults, ShadowErrorAndBrokenFrames)
{
    {
        Connected k(ServerSetup(), gateWith({}, "27 shadow \"disk on fire\"\n"));
        ASSERT_TRUE(k.c().request(k.id, 27, k.c().bytes().l(0)));
        auto r = k.c().reply();
        EXPECT_EQ(r.code, 20);
        EXPECT_EQ(firstText(r), "disk on fire");
        EXPECT_FALSE(serverLogHas(k.sv, "\"op\":27"));
        // Other requests still pass.
        ASSERT_TRUE(k.c().request(k.id, 2, k.c().bytes()));
        EXPECT_EQ(k.c().reply().code, 0);
    }
    struct BrokenCase {
        const char *kind;
        int32_t count;  // -1: no frame at all
    };
    for (BrokenCase bc : {BrokenCase{"short-count", 8}, BrokenCase{"over-count", 12 + 4 * 1024 + 4},
                          BrokenCase{"truncate", 16}, BrokenCase{"close", -1}}) {
        Connected k(ServerSetup(), gateWith({}, std::string("27 broken ") + bc.kind + "\n"));
        ASSERT_TRUE(k.c().request(k.id, 27, k.c().bytes().l(0)));
        auto head = k.c().readRaw(12, 5.0);
        if (bc.count < 0) {
            EXPECT_TRUE(head.empty()) << bc.kind;
        } else {
            ASSERT_EQ(head.size(), 12u) << bc.kind;
            EXPECT_EQ(static_cast<int32_t>(get32(head.data(), false)), bc.count) << bc.kind;
        }
        EXPECT_TRUE(k.c().closedByPeer()) << bc.kind;
        EXPECT_TRUE(serverLogHas(k.sv, "\"op\":27")) << bc.kind;
    }
}

// ---------------------------------------------------------------------------
// Broken input from the client: an error frame and a clean close, or a clean
// close when the client itself went away; never a hang.

struct BadInput {
    const char *name;
    std::vector<unsigned char> bytes;  // sent after the login
    bool errorFrame;                   // a ShadowError comes back
    const char *logPiece;
    bool stall = false;  // the client neither sends more nor closes
};

std::vector<unsigned char> hdrLE(int32_t count, int32_t obj, int16_t op, uint16_t lf)
{
    return Bytes(false).header(count, obj, op, lf).b;
}

std::vector<BadInput> badInputs()
{
    std::vector<BadInput> v;
    v.push_back({"short count", hdrLE(8, 1, 27, 0), true, "byte count 8 outside 12..4108"});
    v.push_back(
        {"count over the buffer", hdrLE(12 + 4 * 1024 + 4, 1, 27, 0), true, "outside 12..4108"});
    v.push_back({"negative count", hdrLE(-4, 1, 27, 0), true, "outside"});
    v.push_back(
        {"count not whole words", hdrLE(14, 1, 27, 0), true, "not a whole number of words"});
    v.push_back({"length beyond the frame", Bytes(false).header(16, 1, 27, 9).l(0).b, true,
                 "beyond the frame"});
    {
        Bytes b(false);
        b.header(12 * 11, 1, 3, 0);
        for (int i = 1; i < 11; ++i)
            b.header(1, 1, 3, 0);
        v.push_back({"eleven messages", b.b, true, "more than 10 messages"});
    }
    {
        Bytes b(false);
        b.header(16, 1, 34, 0x4001).l(0).header(16, 1, 27, 1).l(0);
        v.push_back({"continuation of another request", b.b, true, "does not continue"});
    }
    {
        // The server forgets the login at the logout: it would never answer
        // the request after it.
        Bytes b(false);
        b.header(28, 1, 9, 0).header(1, 1, 27, 1).l(0);
        v.push_back({"logout inside a batch", b.b, true, "a logout before the end of a batch"});
    }
    v.push_back({"closed inside a header", {1, 2, 3, 4, 5, 6}, false, "inside a frame header"});
    v.push_back({"closed inside a frame", Bytes(false).header(24, 1, 27, 3).l(0).b, false,
                 "inside a frame"});
    v.push_back({"stalled inside a header",
                 {1, 2, 3, 4, 5, 6},
                 false,
                 "not completed within 300 ms",
                 true});
    v.push_back({"stalled inside a frame", Bytes(false).header(24, 1, 27, 3).l(0).b, false,
                 "not completed within 300 ms", true});
    return v;
}

class GateBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(GateBadInput, ErrorFrameOrCleanClose)
{
    const BadInput &bi = GetParam();
    Connected k(ServerSetup(), gateWith({"--frame-wait", "300"}));
    ASSERT_GE(k.id, 0);
    ASSERT_TRUE(k.c().sendRaw(bi.bytes));
    if (!bi.errorFrame && !bi.stall)
        ::shutdown(k.c().fd(), SHUT_WR);
    if (bi.errorFrame) {
        auto r = k.c().reply(5.0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.code, 20);
        EXPECT_LT(r.value, 0);
        std::string text = firstText(r);
        EXPECT_NE(text.find("malformed frame"), std::string::npos) << text;
    }
    EXPECT_TRUE(k.c().closedByPeer(5.0));
    EXPECT_EQ(k.gate.waitExit(5.0), 1);
    EXPECT_NE(k.gate.logText().find(bi.logPiece), std::string::npos) << k.gate.logText();
    // srvgate logged out of the server on its way out.
    EXPECT_TRUE(serverLogGets(k.sv, "\"op\":9"));
}

INSTANTIATE_TEST_SUITE_P(Table, GateBadInput, ::testing::ValuesIn(badInputs()),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(GateFrameWait, TricklingFrameEndsAtTheLimitFromItsFirstByte)
{
    // One byte every 100 ms: no single read waits 300 ms, but the frame as a
    // whole would take 2.4 s.  srvgate gives up once 300 ms have passed
    // since its first byte.
    Connected k(ServerSetup(), gateWith({"--frame-wait", "300"}));
    ASSERT_GE(k.id, 0);
    const std::vector<unsigned char> frame = Bytes(false).header(24, 1, 27, 3).l(0).l(0).l(0).b;
    std::size_t sent = 0;
    for (; sent < frame.size() && !k.c().closedByPeer(0.1); ++sent)
        if (!k.c().sendRaw({frame[sent]}))
            break;
    EXPECT_LT(sent, frame.size()) << "srvgate waited for the whole trickle";
    EXPECT_TRUE(k.c().closedByPeer(5.0));
    EXPECT_EQ(k.gate.waitExit(5.0), 1);
    EXPECT_NE(k.gate.logText().find("not completed within 300 ms"), std::string::npos)
        << k.gate.logText();
}

TEST(GateFaultsFile, ANonRegularFaultsFileIsRefusedWithoutWaiting)
{
    // A FIFO nobody writes to, or an endless device: srvgate says why in its
    // log and ends at once instead of blocking or growing.
    const kv::testing::TempDir tmp("srvgate-fifo");
    const std::string fifo = tmp / "faults";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        ServerProcess sv;
        GateProcess gate(sv, gateWith({"--faults", path}));
        EXPECT_EQ(gate.waitExit(5.0), 1);
        EXPECT_NE(gate.logText().find("faults " + path + ": not a regular file"), std::string::npos)
            << gate.logText();
    }
}

TEST(GateLogin, MalformedLoginAndSecondLogin)
{
    ServerProcess sv;
    GateProcess gate(sv, GateSetup());
    GateClient &c = gate.client();
    int32_t t, w;
    ASSERT_TRUE(c.readSetup(t, w));
    // A user-name length far beyond the data.
    Bytes bad(false);
    bad.l(0x4000044d).s("alpha").s("n").s("p").s("").s("").l(0).l(0x7ffffff0);
    ASSERT_TRUE(c.request(SERVER_OBJ, 8, bad));
    auto r = c.reply();
    EXPECT_EQ(r.code, 33);
    FrameReader rd{r.data, false};
    EXPECT_EQ(rd.s(), "srvgate");
    EXPECT_EQ(rd.s(), "malformed login");

    // A password is taken and dropped; never logged.
    Bytes pw = c.loginArgs(sv.name(), currentUser());
    pw.b.resize(pw.b.size() - 4);
    pw.l(1).s("sesame-secret");
    ASSERT_TRUE(c.request(SERVER_OBJ, 8, pw));
    auto ok = c.reply();
    EXPECT_EQ(ok.code, 0);
    ASSERT_GE(ok.value, 0);
    EXPECT_EQ(gate.logText().find("sesame"), std::string::npos);

    ASSERT_TRUE(c.request(ok.value, 8, c.loginArgs(sv.name(), currentUser())));
    auto again = c.reply();
    EXPECT_EQ(again.code, 22);
    EXPECT_EQ(again.value, -1);
}

// A login reply whose value can be no client id (the message type after it
// would leave the clients' range) admits nobody: the requests after it are
// refused by srvgate, not relayed under a type no reply ever comes to.
TEST(GateLogin, ValueOutsideTheClientIdsAdmitsNobody)
{
    for (int32_t id : {0x3fffffff, 0x40000000, 0x7fffffff}) {
        ServerProcess sv(serverWith("", "login reply " + std::to_string(id) + "\n"));
        ASSERT_TRUE(sv.ready());
        GateProcess gate(sv, GateSetup());
        GateClient &c = gate.client();
        auto login = setupAndLogin(gate, sv, currentUser());
        ASSERT_TRUE(login.ok) << id;
        EXPECT_EQ(login.value, id);
        ASSERT_TRUE(c.request(id, 27, c.bytes().l(0)));
        auto r = c.reply();
        ASSERT_TRUE(r.ok) << id;
        EXPECT_EQ(r.code, 20) << id;
        EXPECT_NE(firstText(r).find("not logged in"), std::string::npos) << firstText(r);
        EXPECT_FALSE(serverLogHas(sv, "\"op\":27")) << id;
        c.close();
        EXPECT_EQ(gate.waitExit(), 0) << gate.logText();
    }
}

// ---------------------------------------------------------------------------
// The end of a conversation.

TEST(GateEnd, StopRelayedThenClosed)
{
    Connected k{ServerSetup(), GateSetup()};
    ASSERT_TRUE(k.c().request(k.id, 26, k.c().bytes()));
    EXPECT_TRUE(k.c().closedByPeer());
    EXPECT_EQ(k.gate.waitExit(), 0);
    EXPECT_EQ(k.sv.waitExit(10.0) >> 8, 0);
}

TEST(GateEnd, ClientGoneWithoutDisconnectIsLoggedOut)
{
    Connected k{ServerSetup(), GateSetup()};
    k.c().close();
    EXPECT_EQ(k.gate.waitExit(), 0);
    EXPECT_TRUE(serverLogGets(k.sv, "\"op\":9"));
}

TEST(GateEnd, ClientGoneWhileTheServerWorks)
{
    Connected k(serverWith("", "27 delay 5\n"), GateSetup());
    ASSERT_TRUE(k.c().request(k.id, 27, k.c().bytes().l(0)));
    // The server logs the request before its delay: from then on it works.
    ASSERT_TRUE(serverLogGets(k.sv, "\"op\":27", 20.0));
    k.c().close();
    double t0 = nowSeconds();
    EXPECT_EQ(k.gate.waitExit(10.0), 1);
    EXPECT_LT(nowSeconds() - t0, 4.0);
}

TEST(GateEnd, ServerGoneWhileWaiting)
{
    Connected k(serverWith("", "27 die-undo\n"), GateSetup());
    ASSERT_TRUE(k.c().request(k.id, 27, k.c().bytes().l(0)));
    auto r = k.c().reply(10.0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.code, 20);
    EXPECT_NE(firstText(r).find("stopped"), std::string::npos);
    EXPECT_EQ(k.gate.waitExit(), 1);
}

// ---------------------------------------------------------------------------
// Set-up variants: sizes a client must refuse, a peer that fails the checks,
// the debug service.

TEST(GateSetupWords, UnservedSizesAnnouncedThenNothing)
{
    ServerProcess sv;
    for (const char *words : {"0", "2147483647", "16384"}) {
        GateProcess gate(sv, gateWith({"--words", words}));
        int32_t t = 0, w = 0;
        ASSERT_TRUE(gate.client().readSetup(t, w));
        EXPECT_EQ(w, std::stoll(words));
        gate.client().close();
        EXPECT_EQ(gate.waitExit(), 0);
    }
    for (const char *words : {"-1", "2147483648", "x"}) {
        GateProcess gate(sv, gateWith({"--words", words}));
        EXPECT_EQ(gate.waitExit(), 1) << words;
    }
}

TEST(GateLocalStart, PeerWithAnOpenSocketFileIsRefused)
{
    ServerProcess sv;
    GateSetup g = gateWith({}, "", true);
    g.clientMode = 0755;
    GateProcess gate(sv, g);
    ASSERT_GE(gate.client().fd(), 0);
    EXPECT_TRUE(gate.client().readRaw(4, 5.0).empty());
    EXPECT_EQ(gate.waitExit(), 1);
    EXPECT_NE(gate.logText().find("failed the socket checks"), std::string::npos) << gate.logText();
}

// The debug service's start line, written once it listens.
bool listening(const GateProcess &gate)
{
    for (const std::string &l : gate.logLines("start "))
        if (l.find(" mode=service ") != std::string::npos)
            return true;
    return false;
}

TEST(GateService, ServesConnectionsUntilSigterm)
{
    ServerProcess sv;
    GateProcess gate(sv, gateWith({"--service", "srvgate-test-nosuch"}, "", false));
    // The service listens on its own socket (55555: not in the services
    // database); standard input is not used.
    int32_t sid = 55555;
    std::string sock = gate.sockDir() + ".sv55555";
    // A busy machine can take seconds to start the service: wait up to 30 s
    // for its start line, which comes once it listens.
    ASSERT_TRUE(waitUntil([&] { return listening(gate); }, 30.0)) << gate.logText();
    // One client after the other: a client binds the socket file named by
    // the service's number, so two at the very same moment would collide;
    // srvgate removes the file once it has accepted the connection.
    std::vector<GateClient> clients;
    std::vector<int32_t> ids;
    for (int i = 0; i < 2; ++i) {
        int fd = GateProcess::connectUnix(gate.sockDir(), sid);
        ASSERT_GE(fd, 0);
        clients.emplace_back(fd);
        GateClient &c = clients.back();
        int32_t t, w;
        ASSERT_TRUE(c.readSetup(t, w)) << gate.logText();
        ASSERT_TRUE(c.request(SERVER_OBJ, 8, c.loginArgs(sv.name(), currentUser())));
        auto r = c.reply();
        EXPECT_EQ(r.code, 0);
        ids.push_back(r.value);
    }
    EXPECT_NE(ids[0], ids[1]);
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(clients[i].request(ids[i], 2, clients[i].bytes()));
        EXPECT_EQ(clients[i].reply().code, 0);
    }
    clients.clear();
    ::kill(gate.pid(), SIGTERM);
    EXPECT_EQ(gate.waitExit(), 0);
    EXPECT_NE(::access(sock.c_str(), F_OK), 0);
    EXPECT_EQ(gate.logLines("login ").size(), 2u) << gate.logText();
}

// A stop signal ends the service also when it comes between the service's
// look at the stop flag and its wait for the next connection: the service
// pauses there, and the signal comes during the pause, before the first
// connection and after one has been handed over.
TEST(GateService, AStopSignalBeforeTheWaitEndsTheService)
{
    ServerProcess sv;
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "after a connection" : "before any connection");
        GateProcess gate(
            sv, gateWith({"--service", "srvgate-test-nosuch", "--wait-pause", "300"}, "", false));
        ASSERT_TRUE(waitUntil([&] { return listening(gate); }, 30.0)) << gate.logText();
        GateClient c;
        if (served) {
            // The child's set-up words: the service is on its way back to
            // the pause.
            const int fd = GateProcess::connectUnix(gate.sockDir(), 55555);
            ASSERT_GE(fd, 0);
            c = GateClient(fd);
            int32_t t, w;
            ASSERT_TRUE(c.readSetup(t, w)) << gate.logText();
        }
        ::kill(gate.pid(), SIGTERM);
        EXPECT_EQ(gate.waitExit(5.0), 0) << "the stop signal was lost\n" << gate.logText();
    }
}

}  // namespace
}  // namespace kv::testing
