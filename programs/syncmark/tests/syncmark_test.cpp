// syncmark_test.cpp
//    End-to-end tests of syncmark: the real program against velserver, the
//    request checked in the server's log, the outcome in the program's
//    output and exit status.  Also the frame's built-in options and start-up
//    words on both server programs, syncmark and srvstop.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/sem.h>

#include "testsupport/velserver.h"
#include "testsupport/wait.h"

namespace kv::testing {
namespace {

const char *const USAGE_TEXT = "usage: syncmark [options] [server]";
const char *const CORRUPT_TEXT = "The server reports a corrupt database";
const char *const IDXCORRUPT_TEXT = "The server reports a corrupt index";
const char *const COMPLETE_TEXT = "The server made a complete checkpoint";
const char *const QUEUED_TEXT = "The server has queued the checkpoint";
const char *const NOT_FOUND = "Message not found";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The checkpoint flags a run sent, or "" when it sent no checkpoint; checks
// the run's whole conversation: login, checkpoint, disconnect.
std::string checkpointArgs(const ServerProcess &server, pid_t pid)
{
    waitForOp(server, pid, 9);
    auto msgs = messagesOf(server, pid);
    std::string args;
    std::vector<int> ops;
    for (auto &m : msgs) {
        ops.push_back(m.op);
        if (m.op == 27)
            args = m.args;
    }
    if (!args.empty()) {
        EXPECT_EQ(ops, (std::vector<int>{8, 27, 9}));
    }
    return args;
}

TEST(SyncmarkTest, FlagsReachTheServer)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    const struct {
        std::vector<std::string> args;
        const char *sent;
    } cases[] = {
        {{}, "[0]"},
        {{"-t"}, "[1]"},
        {{"-f"}, "[2]"},
        {{"-tf"}, "[3]"},
        {{"--tcc", "--force", "alpha"}, "[3]"},
        {{"--no-tcc"}, "[0]"},
        {{"-t", "--no-tcc", "-f"}, "[2]"},
        // The word that hides the banner applies its other letters too.
        {{"-bt"}, "[1]"},
        {{"-btf", "alpha"}, "[3]"},
        {{"-bf"}, "[2]"},
    };
    for (const auto &c : cases) {
        Child child("syncmark", c.args, suiteEnv(server, "alpha"));
        pid_t pid = child.pid();
        RunResult r = child.finish();
        SCOPED_TRACE(::testing::PrintToString(c.args) + "\n" + r.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(checkpointArgs(server, pid), c.sent);
        if (!c.args.empty() && c.args[0].rfind("-b", 0) == 0) {
            EXPECT_EQ(r.err, "") << "no banner";
        }
    }
}

TEST(SyncmarkTest, ReplyBitsSelectTheOutcome)
{
    const struct {
        int bits;
        const char *shown;  // null: nothing but the banner
        int status;
    } cases[] = {
        {0, nullptr, 0},         {1, nullptr, 0},        {6, CORRUPT_TEXT, 1},
        {4, IDXCORRUPT_TEXT, 1}, {24, COMPLETE_TEXT, 1}, {16, QUEUED_TEXT, 1},
    };
    const char *const all[] = {CORRUPT_TEXT, IDXCORRUPT_TEXT, COMPLETE_TEXT, QUEUED_TEXT};
    for (const auto &c : cases) {
        SCOPED_TRACE("reply " + std::to_string(c.bits));
        ServerSetup setup;
        setup.faults = "27 reply " + std::to_string(c.bits) + "\n";
        ServerProcess server(setup);
        ASSERT_TRUE(server.ready());
        Child child("syncmark", {"-b"}, suiteEnv(server, "alpha"));
        pid_t pid = child.pid();
        RunResult r = child.finish();
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(checkpointArgs(server, pid), "[0]");
        EXPECT_TRUE(r.out.empty()) << r.out;
        if (c.shown == nullptr) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        for (const char *text : all)
            EXPECT_EQ(has(r.err, text), text == c.shown) << text << " in\n" << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
    }
}

TEST(SyncmarkTest, WithoutANameTheFirstServerOfSERVERSIsUsed)
{
    ServerProcess alpha;
    ASSERT_TRUE(alpha.ready());
    addDeadDescription(alpha, "beta");

    Child ok("syncmark", {}, suiteEnv(alpha, "alpha;beta"));
    pid_t pid = ok.pid();
    RunResult r = ok.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(checkpointArgs(alpha, pid), "[0]");

    // With the dead server first, the default is the dead one.
    Child dead("syncmark", {"-b"}, suiteEnv(alpha, "beta;alpha"));
    pid = dead.pid();
    r = dead.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(messagesOf(alpha, pid).empty());
}

TEST(SyncmarkTest, TwoNamesAreAUsageErrorBeforeAnyLogin)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    RunResult r = runProgram("syncmark", {"-b", "alpha", "alpha"}, suiteEnv(server, "alpha"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, USAGE_TEXT)) << r.err;
    EXPECT_EQ(countOp(server, 8), 0);
    EXPECT_TRUE(server.logLines().empty());
}

TEST(SyncmarkTest, FailuresAreReportedWithExitStatusOne)
{
    const struct {
        const char *what;
        std::string faults;
        std::vector<std::string> args;
        const char *servers;
        const char *shown;
        bool checkpointSent;
    } cases[] = {
        {"unlisted name",
         "",
         {"-b", "gamma"},
         "alpha",
         "The server gamma is not listed in SERVERS.",
         false},
        {"no SERVERS", "", {"-b"}, "", "SERVERS lists no server", false},
        {"not running", "", {"-b", "beta"}, "alpha;beta", "The server beta is not running.", false},
        {"no description",
         "",
         {"-b", "delta"},
         "alpha;delta",
         "Cannot connect to the server delta: there is no description",
         false},
        {"negative error",
         "27 error -22 1879048192 27\n",
         {"-b"},
         "alpha",
         "Invalid request on the object",
         true},
        {"positive error",
         "27 error 22 1879048192 27\n",
         {"-b"},
         "alpha",
         "Invalid request on the object",
         true},
        {"login refused", "login refuse\n", {"-b"}, "alpha", "login refused", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServerSetup setup;
        setup.faults = c.faults;
        ServerProcess server(setup);
        ASSERT_TRUE(server.ready());
        addDeadDescription(server, "beta");
        Child child("syncmark", c.args, suiteEnv(server, c.servers));
        pid_t pid = child.pid();
        RunResult r = child.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_EQ(countOp(server, 27), c.checkpointSent ? 1 : 0);
        (void)pid;
    }
}

// A server killed leaves its queues behind, its semaphore fallen to 0 (an
// undo on exit): a run must say that it does not run rather than send its
// login to queues nobody reads.
TEST(SyncmarkTest, AServerKilledLeavingItsQueuesIsNotRunning)
{
    ServerProcess server;  // a fresh id: what the killed server leaves is removed with it
    ASSERT_TRUE(server.ready());
    const int sem = ::semget(keyBase(server.id()), 2, 0);
    ASSERT_GE(sem, 0);
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return ::semctl(sem, 0, GETVAL) == 0; }, 10.0));

    RunResult r = Child("syncmark", {"-b"}, suiteEnv(server, "alpha")).finish();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "The server alpha is not running.")) << r.err;
    for (const char which : {'s', 'c'}) {
        SCOPED_TRACE(which);
        const int queue = ::msgget(keyBase(server.id()) + which, 0);
        msqid_ds ds{};
        ASSERT_EQ(::msgctl(queue, IPC_STAT, &ds), 0) << "the killed server's queues stay";
        EXPECT_EQ(ds.msg_qnum, 0u) << "nothing sent to a server that is gone";
    }
}

// The outcome is shown only after the server has let the client go.  The
// program's standard error is a full pipe, so its first report blocks; the
// disconnect must already be in the server's log while it is blocked.
TEST(SyncmarkTest, DisconnectReachesTheServerBeforeTheOutcome)
{
    ServerSetup setup;
    setup.faults = "27 reply 8\n";
    ServerProcess server(setup);
    ASSERT_TRUE(server.ready());

    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ::fcntl(err[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    char block[4096] = {};
    for (;;) {
        ssize_t n = ::write(err[1], block, sizeof block);
        if (n > 0) {
            filled += static_cast<size_t>(n);
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN);
        // A last partial block may still fit.
        if (::write(err[1], block, 1) != 1)
            break;
        ++filled;
    }
    ::fcntl(err[1], F_SETFL, 0);

    Child child("syncmark", {"-b"}, suiteEnv(server, "alpha"), err[1]);
    ::close(err[1]);
    pid_t pid = child.pid();

    EXPECT_TRUE(waitForOp(server, pid, 9, 20.0));
    // Still blocked on its report.
    EXPECT_TRUE(child.running());

    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    RunResult r = child.finish();
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(text.size(), filled);
    EXPECT_TRUE(has(text.substr(filled), COMPLETE_TEXT)) << text.substr(filled);
}

// The frame's built-ins and start-up words, on both server programs.
class FrameOnServerProgramsTest : public ::testing::TestWithParam<const char *> {};

TEST_P(FrameOnServerProgramsTest, BuiltInsEndWithStatusZero)
{
    const std::string prog = GetParam();
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    const Env env = suiteEnv(server, "alpha");

    RunResult help = runProgram(prog, {"-H"}, env);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.err, "usage: " + prog)) << help.err;
    EXPECT_TRUE(has(help.err, "-H, --help : ")) << help.err;
    EXPECT_TRUE(has(help.err, prog == "syncmark" ? "-t, --tcc : Transaction (instead of Cache)"
                                                 : "-a, --all : shut all secondary servers"))
        << help.err;

    for (const char *word : {"-V", "--version"}) {
        RunResult version = runProgram(prog, {word}, env);
        EXPECT_EQ(version.status, 0);
        EXPECT_TRUE(has(version.err, prog + " version 3.3.2")) << version.err;
    }

    RunResult info = runProgram(prog, {"--compile-info"}, env);
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(has(info.err, "> libkalv <")) << info.err;

    EXPECT_EQ(countOp(server, 8), 0) << "a built-in option must not reach the server";
}

// srvstop stops one secondary per run: a server with a secondary named
// shadow for each of a test's runs.
ServerSetup shadows(int runs)
{
    ServerSetup setup;
    std::string names = "shadow";
    for (int i = 1; i < runs; ++i)
        names += ",shadow";
    setup.extraKeys = "StandinSecondaries\t\t" + names + "\n";
    return setup;
}

TEST_P(FrameOnServerProgramsTest, BannerUnlessHidden)
{
    const std::string prog = GetParam();
    ServerProcess server(shadows(2));
    ASSERT_TRUE(server.ready());
    const Env env = suiteEnv(server, "alpha");
    const std::vector<std::string> work =
        prog == "syncmark" ? std::vector<std::string>{} : std::vector<std::string>{"shadow"};

    RunResult shown = runProgram(prog, work, env);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err.rfind(prog + ": 3.3.2", 0), 0u) << shown.err;
    EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1) << shown.err;

    std::vector<std::string> hidden = work;
    hidden.insert(hidden.begin(), "-b");
    RunResult quiet = runProgram(prog, hidden, env);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_P(FrameOnServerProgramsTest, EnvironmentAndArgumentFiles)
{
    const std::string prog = GetParam();
    ServerProcess server(shadows(3));
    ASSERT_TRUE(server.ready());
    const bool sync = prog == "syncmark";

    // !E: the environment file names the server list; the run itself has none.
    std::string envFile = writeFile(server, "vel.env", "SERVERS=alpha\n");
    Env env = suiteEnv(server, "");
    std::vector<std::string> args = {"!E" + envFile, "-b"};
    if (!sync)
        args.push_back("shadow");
    Child withEnv(prog, args, env);
    pid_t pid = withEnv.pid();
    RunResult r = withEnv.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(waitForOp(server, pid, 9));
    EXPECT_EQ(messagesOf(server, pid).size(), 3u);

    // An environment file that cannot be used (here a directory) is ignored
    // with a warning naming it, and the run goes on: the next file still
    // names the server list.
    args = {"!e" + server.dir(), "!E" + envFile, "-b"};
    if (!sync)
        args.push_back("shadow");
    Child withDirectory(prog, args, env);
    pid = withDirectory.pid();
    r = withDirectory.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "The environment file " + server.dir() + " is not a regular file; it is ignored.\n");
    EXPECT_TRUE(waitForOp(server, pid, 9));
    EXPECT_EQ(messagesOf(server, pid).size(), 3u);

    // @file: the options and arguments come from the file; words after the
    // @ word are dropped.
    std::string argFile =
        writeFile(server, "args", sync ? "-b -t alpha\n" : "-b \"shadow\" alpha\n");
    Child withArgs(prog, {"@" + argFile, "ignored", "words"}, suiteEnv(server, "alpha"));
    pid = withArgs.pid();
    r = withArgs.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(waitForOp(server, pid, 9));
    auto msgs = messagesOf(server, pid);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[1].op, sync ? 27 : 25);
    EXPECT_EQ(msgs[1].args, sync ? "[1]" : "[\"shadow\"]");
}

INSTANTIATE_TEST_SUITE_P(Programs, FrameOnServerProgramsTest,
                         ::testing::Values("syncmark", "srvstop"));

}  // namespace
}  // namespace kv::testing
