// srvtrace_test.cpp
//    End-to-end tests of srvtrace: the real program against velserver, the
//    request read back from the server's log, the outcome in the program's
//    output and exit status.
#include <gtest/gtest.h>

#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

const char *const SENT = "Debug has been successfuly sent\n";
const char *const NO_DEBUG = "Server was not compiled with -DDEBUG\n";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The operations a run sent, after its disconnect has arrived.
std::vector<int> opsOf(const ServerProcess &server, pid_t pid)
{
    waitForOp(server, pid, 9);
    std::vector<int> ops;
    for (auto &m : messagesOf(server, pid))
        ops.push_back(m.op);
    return ops;
}

std::string argsOf(const ServerProcess &server, pid_t pid, int op)
{
    for (auto &m : messagesOf(server, pid))
        if (m.op == op)
            return m.args;
    return "";
}

TEST(SrvtraceTest, RequestCarriesTypeCountAndParameters)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    const Env env = suiteEnv(server, "alpha");
    const struct {
        std::vector<std::string> args;
        int op;
        const char *sent;
    } cases[] = {
        // Server and type only: no parameter follows the count.
        {{"alpha", "locks"}, 34, "[\"locks\",0]"},
        {{"alpha", "cache", "1"}, 34, "[\"cache\",1,\"1\"]"},
        // With --shadow the request goes to the shadow: operation 46.
        {{"--shadow", "alpha", "trace", "a", "b c", "d"}, 46, "[\"trace\",3,\"a\",\"b c\",\"d\"]"},
        {{"-s", "alpha", "trace"}, 46, "[\"trace\",0]"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-b");
        SCOPED_TRACE(::testing::PrintToString(args));
        Child child("srvtrace", args, env);
        const pid_t pid = child.pid();
        const RunResult r = child.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, SENT);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(opsOf(server, pid), (std::vector<int>{8, c.op, 9}));
        EXPECT_EQ(argsOf(server, pid, c.op), c.sent);
    }
}

TEST(SrvtraceTest, ServerWithoutDebugSupportAnswersMinusOne)
{
    ServerSetup setup;
    setup.extraKeys = "StandinDebug\t0\n";
    ServerProcess server(setup);
    ASSERT_TRUE(server.ready());
    for (const char *option : {"-b", "-bs"}) {
        SCOPED_TRACE(option);
        const RunResult r =
            runProgram("srvtrace", {option, "alpha", "locks"}, suiteEnv(server, "alpha"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, NO_DEBUG);
        EXPECT_EQ(r.err, "");
    }
}

TEST(SrvtraceTest, RefusedRequestsEndWithStatusOne)
{
    const struct {
        const char *what;
        const char *faults;
        const char *shown;
    } cases[] = {
        {"positive error", "34 error 22 1879048192 34\n", "Invalid request on the object"},
        {"negative error", "34 error -22 1879048192 34\n", "Invalid request on the object"},
        // An error reply whose value happens to be -1 is still an error, not
        // the "no debug support" answer.
        {"error with -1", "34 error 22 1879048192 34\n34 reply -1\n",
         "Invalid request on the object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServerSetup setup;
        setup.faults = c.faults;
        ServerProcess server(setup);
        ASSERT_TRUE(server.ready());
        const RunResult r =
            runProgram("srvtrace", {"-b", "alpha", "locks", "x"}, suiteEnv(server, "alpha"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(SrvtraceTest, UsageAndConnectionErrors)
{
    ServerProcess alpha;
    ASSERT_TRUE(alpha.ready());
    addDeadDescription(alpha, "beta");
    const struct {
        std::vector<std::string> args;
        const char *shown;
    } cases[] = {
        // Too few arguments: the server name is required here.
        {{"-b"}, "Usage: srvtrace server type [param ...]"},
        {{"-b", "alpha"}, "Usage: srvtrace server type [param ...]"},
        {{"-b", "-s", "alpha"}, "Usage: srvtrace server type [param ...]"},
        {{"-b", "gamma", "locks"}, "The server gamma is not listed in SERVERS."},
        {{"-b", "beta", "locks"}, "The server beta is not running."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        const RunResult r = runProgram("srvtrace", c.args, suiteEnv(alpha, "alpha;beta"));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // No run reached the server, not even to log in.
    EXPECT_TRUE(alpha.logLines().empty());
}

// The outcome line is the result a script reads: when it cannot be
// written the run is no success, and the message says where it went wrong.
TEST(SrvtraceTest, LostOutcomeLineEndsWithStatusOne)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    for (const LostOutput &c : LOST_OUTPUTS) {
        SCOPED_TRACE(c.redirect);
        const RunResult r = runRedirected(KV_BIN_DIR "/srvtrace", {"-b", "alpha", "locks"},
                                          c.redirect, suiteEnv(server, "alpha"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(
            has(r.err, std::string("srvtrace: cannot write to standard output: ") + c.reason))
            << r.err;
    }
}

TEST(SrvtraceTest, HelpNamesTheShadowOption)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    const RunResult r = runProgram("srvtrace", {"-b", "-H"}, suiteEnv(server, "alpha"));
    EXPECT_EQ(r.status, 0);
    const std::string all = r.out + r.err;
    EXPECT_TRUE(has(all, "usage: srvtrace [options] server type [param ...]")) << all;
    EXPECT_TRUE(has(all, "send the request to the shadow server")) << all;
    EXPECT_FALSE(has(all, "Message not found")) << all;
}

}  // namespace
}  // namespace kv::testing
