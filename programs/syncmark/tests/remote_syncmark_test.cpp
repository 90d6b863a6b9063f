// remote_syncmark_test.cpp
//    syncmark of a server on "another host": the client finds NAME.rsv,
//    connects over TCP to a private inetd on 127.0.0.1, inetd starts
//    srvgate with the connection on its standard input, and srvgate relays
//    to velserver.  The outcome is checked in the program's output and exit
//    status, the request in velserver's log.
#include <gtest/gtest.h>

#include "testsupport/remote.h"

namespace kv::testing {
namespace {

const char *const COMPLETE_TEXT = "The server made a complete checkpoint";
const char *const QUEUED_TEXT = "The server has queued the checkpoint";
const char *const CANT_OPCON_TEXT = "through the remote service";
const char *const NOT_FOUND = "Message not found";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The conversation velserver had, once the disconnect (which gets no reply,
// so the client may be gone before it arrives) is in.
std::vector<int> opsWhenDone(const RemoteInstallation &r)
{
    std::vector<int> ops;
    waitUntil(
        [&] {
            ops = r.serverOps();
            return !ops.empty() && ops.back() == 9;
        },
        10.0);
    return ops;
}

std::string checkpointArgs(const ServerProcess &server)
{
    for (auto &m : serverLog(server))
        if (m.op == 27)
            return m.args;
    return "";
}

TEST(RemoteSyncmarkTest, CheckpointThroughInetdAndSrvgate)
{
    if (std::string why = remoteRoadUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    // The service's ways of carrying a request that a client must cope
    // with: the other byte order, frames smaller than the login request,
    // and keep-waiting frames while the server is slow.
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string faults;
        std::vector<std::string> gate;  // srvgate options
        const char *sent;
        int status;
        const char *shown;    // null: nothing at all on standard error
        const char *gateDid;  // in srvgate's log, or null
    } cases[] = {
        {"default server", {"-b"}, "", {}, "[0]", 0, nullptr, nullptr},
        {"named, both flags", {"-b", "-t", "-f", "alpha"}, "", {}, "[3]", 0, nullptr, nullptr},
        {"outcome reported", {"-b", "-t"}, "27 reply 8\n", {}, "[1]", 1, COMPLETE_TEXT, nullptr},
        {"other byte order",
         {"-b", "-f"},
         "27 reply 16\n",
         {"--swap"},
         "[2]",
         1,
         QUEUED_TEXT,
         " swap=1"},
        {"8-word frames", {"-b", "-t"}, "", {"--words", "8"}, "[1]", 0, nullptr, " words=8 more=1"},
        {"slow server", {"-b"}, "27 delay 0.5\n", {"--slow", "100"}, "[0]", 0, nullptr, " op=21 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RemoteSetup setup;
        setup.server.faults = c.faults;
        setup.gateOptions = c.gate;
        RemoteInstallation remote(setup);
        ASSERT_TRUE(remote.ready()) << remote.whyNotReady();

        Child child("syncmark", c.args, remote.clientEnv());
        const long clientPid = child.pid();
        RunResult r = child.finish();
        const std::string gateLog = remote.gateLog();
        SCOPED_TRACE("srvgate log:\n" + gateLog);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.shown == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        }
        EXPECT_EQ(opsWhenDone(remote), (std::vector<int>{8, 27, 9}));
        EXPECT_EQ(checkpointArgs(remote.server()), c.sent);
        if (c.gateDid != nullptr) {
            EXPECT_TRUE(has(gateLog, c.gateDid)) << "srvgate did not do what the case is about";
        }
        // The road taken: one srvgate that inetd started spoke to the
        // server; the client itself never did.
        std::vector<long> gates = gateStarts(gateLog, "inetd");
        ASSERT_EQ(gates.size(), 1u);
        EXPECT_NE(gates[0], clientPid);
        EXPECT_EQ(serverClientPids(remote.server()), std::vector<long>{gates[0]});
    }
}

// Refused by the server behind the service, or by the service itself:
// either way the client's login fails with the refusal's text and the
// program goes no further.
TEST(RemoteSyncmarkTest, RefusedRemoteLoginIsFatal)
{
    if (std::string why = remoteRoadUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char *what;
        std::string serverFaults, gateFaults;
        int serverLogins;
    } cases[] = {
        {"by velserver", "login refuse\n", "", 1},
        {"by srvgate", "", "login refuse\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RemoteSetup setup;
        setup.server.faults = c.serverFaults;
        setup.gateFaults = c.gateFaults;
        RemoteInstallation remote(setup);
        ASSERT_TRUE(remote.ready()) << remote.whyNotReady();

        RunResult r = runProgram("syncmark", {"-b"}, remote.clientEnv());
        SCOPED_TRACE("srvgate log:\n" + remote.gateLog());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "Login refused for")) << r.err;
        EXPECT_TRUE(has(r.err, "login refused")) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_EQ(countOp(remote.server(), 8), c.serverLogins);
        EXPECT_EQ(countOp(remote.server(), 27), 0);
    }
}

// Failures past the socket - the server behind the service is down, the
// reply frame is cut off - end the program with exit status 1 and a text
// that says which side failed.
TEST(RemoteSyncmarkTest, FailuresBehindTheServiceAreFatal)
{
    if (std::string why = remoteRoadUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        const char *what;
        bool serverRuns;
        std::string gateFaults;
        const char *shown;
        int checkpoints;  // reaching velserver
    } cases[] = {
        {"server not running", false, "", "server alpha does not run", 0},
        {"reply frame cut off", true, "27 broken truncate\n",
         "Cannot receive a reply from the remote service", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RemoteSetup setup;
        setup.gateFaults = c.gateFaults;
        RemoteInstallation remote(setup);
        ASSERT_TRUE(remote.ready()) << remote.whyNotReady();
        if (!c.serverRuns)
            remote.server().stop();

        RunResult r = runProgram("syncmark", {"-b"}, remote.clientEnv());
        SCOPED_TRACE("srvgate log:\n" + remote.gateLog());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_EQ(countOp(remote.server(), 27), c.checkpoints);
    }
}

TEST(RemoteSyncmarkTest, NoServiceListeningIsFatal)
{
    if (std::string why = loopbackNotAnotherHost(); !why.empty())
        GTEST_SKIP() << why;
    RemoteSetup setup;
    setup.inetd = false;
    RemoteInstallation remote(setup);
    ASSERT_TRUE(remote.ready()) << remote.whyNotReady();

    RunResult r = runProgram("syncmark", {"-b"}, remote.clientEnv());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, CANT_OPCON_TEXT)) << r.err;
    // The server, what failed and the OS's reason.
    EXPECT_TRUE(has(r.err, "Cannot reach the server " + remote.server().name())) << r.err;
    EXPECT_TRUE(has(r.err, "the connection failed")) << r.err;
    EXPECT_TRUE(has(r.err, std::strerror(ECONNREFUSED))) << r.err;
    EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
    EXPECT_TRUE(remote.server().logLines().empty());
}

}  // namespace
}  // namespace kv::testing
