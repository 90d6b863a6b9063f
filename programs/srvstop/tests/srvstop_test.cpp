// srvstop_test.cpp
//    End-to-end tests of srvstop: the real program against two velservers
//    reachable from one installation, so each case shows both what name was
//    sent and to which server.
#include <gtest/gtest.h>

#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

const char *const USAGE_TEXT = "usage: srvstop [options] secondary [server]";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The names a process sent with shutdown requests to one server.
std::vector<std::string> shutdownsOf(const ServerProcess &server, pid_t pid)
{
    std::vector<std::string> names;
    for (auto &m : messagesOf(server, pid))
        if (m.op == 25)
            names.push_back(m.args);
    return names;
}

TEST(SrvstopTest, ArgumentsChooseTheNameAndTheServer)
{
    ServerSetup alphaSetup;
    alphaSetup.extraKeys = "StandinSecondaries\t\tshadow,other\n";
    ServerProcess alpha(alphaSetup);
    ServerSetup betaSetup;
    betaSetup.name = "beta";
    ServerProcess beta(betaSetup);
    ASSERT_TRUE(alpha.ready());
    ASSERT_TRUE(beta.ready());
    addDescription(alpha, beta);
    const Env env = suiteEnv(alpha, "alpha;beta");

    using V = std::vector<std::string>;
    const struct {
        V args;
        const char *toAlpha;  // the argument sent to alpha, "" for none
        const char *toBeta;
    } cases[] = {
        // Usage errors: nothing reaches either server.
        {{}, "", ""},
        {{"shadow", "beta", "extra"}, "", ""},
        {{"--all", "beta", "extra"}, "", ""},
        {{"-a", "shadow", "beta"}, "", ""},
        {{""}, "", ""},
        {{"", "beta"}, "", ""},
        // One secondary, of the first server of SERVERS or of a named one.
        {{"shadow"}, "[\"shadow\"]", ""},
        {{"shadow", "beta"}, "", "[\"shadow\"]"},
        {{"other", "alpha"}, "[\"other\"]", ""},
        // All of them: only --all sends the null name.
        {{"--all"}, "[null]", ""},
        {{"-a", "beta"}, "", "[null]"},
    };
    for (const auto &c : cases) {
        V args = c.args;
        args.insert(args.begin(), "-b");
        SCOPED_TRACE(::testing::PrintToString(args));
        Child child("srvstop", args, env);
        pid_t pid = child.pid();
        RunResult r = child.finish();
        const bool usage = *c.toAlpha == '\0' && *c.toBeta == '\0';
        if (usage) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(has(r.err, USAGE_TEXT)) << r.err;
            EXPECT_TRUE(messagesOf(alpha, pid).empty());
            EXPECT_TRUE(messagesOf(beta, pid).empty());
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(shutdownsOf(alpha, pid), *c.toAlpha ? V{c.toAlpha} : V{});
        EXPECT_EQ(shutdownsOf(beta, pid), *c.toBeta ? V{c.toBeta} : V{});
        // Logged in, asked once, disconnected.
        const ServerProcess &target = *c.toAlpha ? alpha : beta;
        EXPECT_TRUE(waitForOp(target, pid, 9));
        std::vector<int> ops;
        for (auto &m : messagesOf(target, pid))
            ops.push_back(m.op);
        EXPECT_EQ(ops, (std::vector<int>{8, 25, 9}));
    }
    EXPECT_EQ(countOp(alpha, 8) + countOp(beta, 8), 5);
}

// A secondary the server does not know, or has stopped already, is an
// error a cron job must see; --all says how many were asked to stop.
TEST(SrvstopTest, TheServersAnswerIsReported)
{
    ServerSetup setup;
    setup.extraKeys = "StandinSecondaries\t\tone,two\n";
    ServerProcess alpha(setup);
    ASSERT_TRUE(alpha.ready());
    const Env env = suiteEnv(alpha, "alpha");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *out;  // standard output, exactly
        const char *err;  // part of standard error; "" for none at all
    } steps[] = {
        {{"nosuch"}, 1, "", "No secondary server nosuch is running on the server alpha"},
        {{"one"}, 0, "", ""},
        {{"one", "alpha"}, 1, "", "No secondary server one is running on the server alpha"},
        {{"--all"}, 0, "Secondary servers of alpha asked to stop: 1.\n", ""},
        {{"--all"}, 0, "Secondary servers of alpha asked to stop: 0.\n", ""},
        {{"two"}, 1, "", "No secondary server two is running on the server alpha"},
    };
    for (const auto &c : steps) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-b");
        SCOPED_TRACE(::testing::PrintToString(args));
        Child child("srvstop", args, env);
        pid_t pid = child.pid();
        RunResult r = child.finish();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (*c.err == '\0')
            EXPECT_EQ(r.err, "");
        else
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
        // The request went out and the client logged out either way.
        EXPECT_EQ(shutdownsOf(alpha, pid).size(), 1u);
        EXPECT_TRUE(waitForOp(alpha, pid, 9));
    }

    // Two secondaries at once.
    ServerSetup two;
    two.name = "beta";
    two.extraKeys = "StandinSecondaries\t\tone,two\n";
    ServerProcess beta(two);
    ASSERT_TRUE(beta.ready());
    RunResult r = runProgram("srvstop", {"-b", "-a"}, suiteEnv(beta, "beta"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Secondary servers of beta asked to stop: 2.\n");
}

// --all produces the count on standard output: when it cannot be written
// the run is no success, and the message says where it went wrong.
TEST(SrvstopTest, LostCountEndsWithStatusOne)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    for (const LostOutput &c : LOST_OUTPUTS) {
        SCOPED_TRACE(c.redirect);
        const RunResult r = runRedirected(KV_BIN_DIR "/srvstop", {"-b", "--all"}, c.redirect,
                                          suiteEnv(server, "alpha"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(
            has(r.err, std::string("srvstop: cannot write to standard output: ") + c.reason))
            << r.err;
    }
}

TEST(SrvstopTest, ServerErrorsAreReportedWithExitStatusOne)
{
    const struct {
        const char *what;
        const char *faults;
        bool all;  // --all rather than the secondary "shadow"
        int status;
        const char *shown;
    } cases[] = {
        {"positive error", "25 error 22 1879048192 25\n", false, 1,
         "Invalid request on the object"},
        {"negative error", "25 error -22 1879048192 25\n", false, 1,
         "Invalid request on the object"},
        {"notification, then the reply", "25 notify 1\n", false, 0, nullptr},
        // A count below 0 is no count: it must not be printed as one.
        {"--all answered with -1", "25 reply -1\n", true, 1,
         "The server alpha answered --all with -1, which is no number of secondary servers."},
        // The lowest long is the null value, which a number argument shows
        // as nothing.
        {"--all answered with the lowest long", "25 reply -2147483648\n", true, 1,
         "The server alpha answered --all with -2147483648, which is no number of secondary "
         "servers."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServerSetup setup;
        setup.faults = c.faults;
        ServerProcess server(setup);
        ASSERT_TRUE(server.ready());
        Child child("srvstop", {"-b", c.all ? "--all" : "shadow"}, suiteEnv(server, "alpha"));
        pid_t pid = child.pid();
        RunResult r = child.finish();
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.shown != nullptr) {
            EXPECT_TRUE(has(r.err, c.shown)) << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
        EXPECT_EQ(shutdownsOf(server, pid),
                  std::vector<std::string>{c.all ? "[null]" : "[\"shadow\"]"});
    }
}

TEST(SrvstopTest, ConnectionFailures)
{
    ServerProcess alpha;
    ASSERT_TRUE(alpha.ready());
    addDeadDescription(alpha, "beta");
    const struct {
        std::vector<std::string> args;
        const char *servers;
        const char *shown;
    } cases[] = {
        {{"-b", "shadow", "gamma"}, "alpha;beta", "The server gamma is not listed in SERVERS."},
        // --all takes its one argument as the server.
        {{"-b", "-a", "reports"}, "alpha;beta", "The server reports is not listed in SERVERS."},
        {{"-b", "--all", "beta"}, "alpha;beta", "The server beta is not running."},
        {{"-b", "--all"}, "", "SERVERS lists no server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        RunResult r = runProgram("srvstop", c.args, suiteEnv(alpha, c.servers));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
    }
    EXPECT_TRUE(alpha.logLines().empty());
}

}  // namespace
}  // namespace kv::testing
