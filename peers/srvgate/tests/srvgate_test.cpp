// srvgate_test.cpp
//    srvgate end to end: a raw socket client (frames written byte by byte)
//    drives a real srvgate, which relays to a real velserver.
#include <gtest/gtest.h>

#include <string>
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

GateSetup gateWith(std::vector<std::string> args, const std::string &faults = "", bool local = false,
                   bool big = false)
{
    GateSetup g;
    g.args = std::move(args);
    g.faults = faults;
    g.local = local;
    g.big = big;
    return g;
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
    EXPECT_TRUE(c.request(SERVER_OBJ, 8, c.loginArgs(sv.name(), user)));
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
    std::string user;          // "" = the current user
    std::string server;        // "" = the test server
    int16_t code;              // 33 refused, 20 service error
    const char *reasonPiece;   // in the second field (33) or the text (20)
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
    ASSERT_TRUE(c.request(SERVER_OBJ, 8, c.loginArgs(rc.server.empty() ? sv.name() : rc.server, user)));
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
    ::testing::Values(RefusalCase{"byServer", "login refuse\n", "", "", "", 33, "login refused"},
                      RefusalCase{"unknownUser", "", "", "nosuchuser-srvgate", "", 33, "unknown on this host"},
                      RefusalCase{"oddUser", "", "", "a b", "", 33, "not a plain name"},
                      RefusalCase{"byGateRule", "", "login refuse \"closed today\"\n", "", "", 33, "closed today"},
                      RefusalCase{"pathServer", "", "", "", "../alpha", 33, "not a plain name"},
                      RefusalCase{"unknownServer", "", "", "", "nosuchserver", 20, "no description"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::testing
