// wiconnect_test.cpp
//    The connection to the window manager, end to end between processes: a
//    program on the toolkit (wiclient_prog) against the small window manager
//    of fakewm.h, whose answers are written here byte by byte.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/velserver.h"
#include "winapp/kvwi/tests/fakewm.h"
#include "winapp/kvwi/tests/wiclient_testenv.h"

namespace kv::testing {
namespace {

class WiConnectTest : public ::testing::Test {
protected:
    // The children inherit this process's PATH (an added entry would come
    // after it): a directory of the test's own, and no SDB.
    void SetUp() override
    {
        ::setenv("PATH", bin().c_str(), 1);
        ::unsetenv("SDB");
        ::unsetenv("PRDBG");
    }

    // The environment of the client: the built message texts, the fake
    // terminal, and a PATH that holds no wmboot unless a test puts one there.
    Env env(const Env &extra = {}) const
    {
        Env e{{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}, {"WICLIENT_TTY", wm.tty()}};
        for (const auto &[k, v] : extra)
            e[k] = v;
        return e;
    }
    std::string bin() const
    {
        const std::string d = wm.dir() + "/bin";
        std::filesystem::create_directories(d);
        return d;
    }
    void installLauncher() const { std::filesystem::create_symlink(FAKEBOOT, bin() + "/wmboot"); }
    std::string bootLog() const { return wm.dir() + "/boot.log"; }
    static std::string readFile(const std::string &path)
    {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Serves the goodbye (request 29) of process pid.
    void goodbye(long pid)
    {
        FakeWm::Msg m = wm.expect(29);
        EXPECT_EQ(m.type, pid);
        EXPECT_EQ(m.body, be16(29) + be32(pid));
        wm.answer(pid, be16(1));
    }

    FakeWm wm;
};

// Registration with type 1, then every request with the process id as its
// type; output buffered before a request goes first, and the request's own
// parameter survives that; a second WiConnect registers nothing; the stop
// unregisters.
TEST_F(WiConnectTest, RegistersOnceAndSendsRequestsWithItsPid)
{
    Child c(CLIENT, {"connect", "connect", "create", "puts:hello", "switch:3", "getc"}, env());
    const long pid = wm.registration(true);
    EXPECT_EQ(pid, c.pid());

    FakeWm::Msg m = wm.expect(2);
    EXPECT_EQ(m.type, pid);
    // parent 0, row -1, col -1, height 5, width 20, border 242, attr 512,
    // and the null label as one NUL.
    EXPECT_EQ(m.body, be16(2) + be16(0) + be16(-1) + be16(-1) + be16(5) + be16(20) + be32(242) +
                          be32(512) + Bytes(1, 0));
    wm.answer(pid, be16(7));

    m = wm.expect(22);
    EXPECT_EQ(m.body, be16(22) + txt("hello"));
    wm.answer(pid, {});
    m = wm.expect(5);
    EXPECT_EQ(m.body, be16(5) + be16(3));
    wm.answer(pid, be16(-1));
    m = wm.expect(23);
    EXPECT_EQ(m.body, be16(23));
    wm.answer(pid, Bytes{0x83});
    goodbye(pid);

    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wid=7\nswitch=-1\nkey=131\n");
    EXPECT_FALSE(wm.take(0.05)) << "nothing after the goodbye";
}

// A window manager that is not there, not running, or half there.
TEST_F(WiConnectTest, WindowManagerNotRunningEndsWithStatusOne)
{
    const struct {
        const char *name;
        void (*breakIt)(FakeWm &);
    } cases[] = {
        {"semaphore 0 is zero", [](FakeWm &w) { w.setRunning(false); }},
        {"send queue missing", [](FakeWm &w) { w.removeQueue('s'); }},
        {"receive queue missing", [](FakeWm &w) { w.removeQueue('r'); }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        FakeWm w;
        k.breakIt(w);
        Env e = env();
        e["WICLIENT_TTY"] = w.tty();
        RunResult r = runProgram(CLIENT, {"connect", "getc"}, e);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, NOT_RUNNING);
        EXPECT_EQ(r.out, "");
    }
    // No objects at all: a terminal file nobody keyed anything from.
    const std::string lonely = wm.dir() + "/lonely";
    std::ofstream(lonely).flush();
    Env e = env();
    e["WICLIENT_TTY"] = lonely;
    RunResult r = runProgram(CLIENT, {"connect"}, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, NOT_RUNNING);
}

TEST_F(WiConnectTest, WindowManagerOfAnotherUserIsRefused)
{
    if (!wm.giveAway(::geteuid() + 4242))
        GTEST_SKIP() << "cannot hand IPC objects to another owner here";
    RunResult r = runProgram(CLIENT, {"connect"}, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The window manager of this terminal belongs to another user.\n");
    EXPECT_EQ(wm.waiting(), 0) << "nothing may be sent to it";
}

// With SDB set a refusal is retried at once, without a launcher.
TEST_F(WiConnectTest, RefusalWithSdbRetriesWithoutLauncher)
{
    installLauncher();
    Child c(CLIENT, {"connect", "pid"}, env({{"SDB", "1"}, {"FAKEBOOT_LOG", bootLog()}}));
    const pid_t pid = c.pid();
    EXPECT_EQ(wm.registration(false), c.pid());
    EXPECT_EQ(wm.registration(false), c.pid());
    EXPECT_EQ(wm.registration(true), c.pid());
    goodbye(c.pid());
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pid=" + std::to_string(pid) + "\n");
    EXPECT_FALSE(std::filesystem::exists(bootLog()));
}

// A refusal hands the terminal to wmboot: the parent becomes the launcher
// ("wmboot CHILD TTY"), the child waits for its SIGUSR2 and registers, and
// the launcher ends with the program's status.
TEST_F(WiConnectTest, RefusalStartsLauncherAndChildRegisters)
{
    installLauncher();
    Child c(CLIENT, {"connect", "pid", "getc"}, env({{"FAKEBOOT_LOG", bootLog()}}));
    EXPECT_EQ(wm.registration(false), c.pid());
    const long child = wm.registration(true);
    EXPECT_NE(child, c.pid());
    FakeWm::Msg m = wm.expect(23);
    EXPECT_EQ(m.type, child);
    wm.answer(child, Bytes{0x0d});
    goodbye(child);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pid=" + std::to_string(child) + "\nkey=13\n");
    EXPECT_EQ(readFile(bootLog()), "wmboot " + std::to_string(child) + " " + wm.tty() + "\n");
}

TEST_F(WiConnectTest, LauncherThatNeverSignalsEndsTheProgram)
{
    installLauncher();
    Child c(CLIENT, {"bootwait:1", "connect", "pid"},
            env({{"FAKEBOOT_LOG", bootLog()}, {"FAKEBOOT_SILENT", "1"}}));
    wm.registration(false);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 1) << "the launcher passes on the program's status";
    EXPECT_EQ(r.err, "The window manager launcher did not answer within 1 seconds.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(wm.waiting(), 0);
}

TEST_F(WiConnectTest, RefusalWithoutLauncherWarnsAndRetries)
{
    Child c(CLIENT, {"connect", "pid"}, env());
    wm.registration(false);
    wm.registration(true);
    goodbye(c.pid());
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "The window manager launcher wmboot is not on PATH.\n");
}

// The first registration request lies untaken for 5 seconds: the program
// takes it back and gives up.
TEST_F(WiConnectTest, UntakenRegistrationGivesUpAfterFiveSeconds)
{
    RunResult r = runProgram(CLIENT, {"connect", "pid"}, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The window manager does not answer.\n");
    EXPECT_EQ(wm.waiting(), 0) << "the request was taken back";
}

// Once taken, the registration may be answered after the 5-second alarm.
TEST_F(WiConnectTest, TakenRegistrationOutlivesTheAlarm)
{
    Child c(CLIENT, {"connect", "pid"}, env());
    const pid_t pid = c.pid();
    wm.expect(28);
    EXPECT_EQ(wm.lockValue(), 0) << "registration lock held while registering";
    // The point is the time itself: the answer comes after the 5-second
    // alarm has gone off, and nothing marks that moment from outside.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_TRUE(c.running());
    wm.answer(1, be16(1));
    goodbye(pid);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pid=" + std::to_string(pid) + "\n");
    EXPECT_EQ(wm.lockValue(), 1) << "and given back";
}

// A foreign signal while a request waits for its answer: sent again only
// when it still lay in the queue, never once it was taken.
TEST_F(WiConnectTest, ForeignSignalResendsOnlyAnUntakenRequest)
{
    Child c(CLIENT, {"sigusr1", "connect", "getc", "getc"}, env());
    const long pid = wm.registration(true);

    // Taken: the signal must not bring a second copy.
    wm.expect(23);
    ::kill(c.pid(), SIGUSR1);
    EXPECT_FALSE(wm.take(0.5)) << "a taken request was sent again";
    wm.answer(pid, Bytes{'a'});

    // Untaken: the copy in the queue is taken back and sent once more.
    waitUntil([&] { return wm.waiting() == 1; }, 10.0);
    ::kill(c.pid(), SIGUSR1);
    waitUntil([&] { return wm.lastTaker() == c.pid(); }, 10.0);
    FakeWm::Msg m = wm.expect(23);
    EXPECT_EQ(m.body, be16(23));
    EXPECT_FALSE(wm.take(0.3)) << "one request, one copy";
    wm.answer(pid, Bytes{'b'});
    goodbye(pid);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "key=97\nkey=98\ncaught\n");
}

// Requests the program must not send: an index outside the table, a body
// over 1020 bytes.  Both end with status 1; the stop still unregisters.
TEST_F(WiConnectTest, InvalidRequestsEndTheProgram)
{
    const struct {
        const char *step;
        const char *err;
    } cases[] = {
        {"raw:42", "Invalid window request 42.\n"},
        {"border:1014", "Window request 8 is too long (1021 bytes, at most 1020).\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.step);
        FakeWm w;
        Env e = env();
        e["WICLIENT_TTY"] = w.tty();
        Child c(CLIENT, {"connect", k.step}, e);
        const long pid = w.registration(true);
        FakeWm::Msg m = w.expect(29);
        w.answer(pid, be16(1));
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.err);
    }
    // 1013 label characters are the largest request that fits.
    Child c(CLIENT, {"connect", "border:1013"}, env());
    const long pid = wm.registration(true);
    FakeWm::Msg m = wm.expect(8);
    EXPECT_EQ(m.body.size(), 1020u);
    wm.answer(pid, {});
    goodbye(pid);
    EXPECT_EQ(c.finish().status, 0);
}

TEST_F(WiConnectTest, MalformedAnswerEndsTheProgram)
{
    Child c(CLIENT, {"connect", "switch:2"}, env());
    const long pid = wm.registration(true);
    wm.expect(5);
    wm.answer(pid, Bytes{0x01});
    wm.expect(29);
    wm.answer(pid, be16(1));
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The window manager sent a malformed answer to request 5.\n");
}

// Texts in answers are cut to the caller's buffers: 511 for a field, 15
// for a key label.
TEST_F(WiConnectTest, AnswerTextsAreBounded)
{
    Child c(CLIENT, {"connect", "field:abc", "keyhelp:148"}, env());
    const long pid = wm.registration(true);
    FakeWm::Msg m = wm.expect(32);
    // a 1, text, mode 0, length 20, width 20, e 0, two null texts.
    EXPECT_EQ(m.body, be16(32) + be16(1) + txt("abc") + be16(0) + be16(20) + be16(20) + be16(0) +
                          Bytes(2, 0));
    wm.answer(pid, be16(0x8a) + txt(std::string(600, 'f')));
    m = wm.expect(25);
    EXPECT_EQ(m.body, be16(25) + Bytes{148} + txt("KEY"));
    wm.answer(pid, txt(std::string(40, 'L')));
    goodbye(pid);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "field=138:" + std::string(511, 'f') + "\nlabel=" + std::string(15, 'L') + "\n");
}

TEST_F(WiConnectTest, DisconnectTwiceUnregistersOnce)
{
    Child c(CLIENT, {"connect", "disconnect", "disconnect"}, env());
    const long pid = wm.registration(true);
    goodbye(pid);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "channels=-1,-1\nchannels=-1,-1\n");
    EXPECT_FALSE(wm.take(0.05));
}

// The answer to unregistering may be missing: the program still ends well.
TEST_F(WiConnectTest, MissingGoodbyeAnswerIsNoError)
{
    {
        SCOPED_TRACE("no answer");
        Child c(CLIENT, {"connect"}, env());
        wm.registration(true);
        wm.expect(29);
        RunResult r = c.finish(10);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(wm.waiting(), 0);
    }
    {
        SCOPED_TRACE("window manager gone");
        Child c(CLIENT, {"connect", "getc"}, env());
        const long pid = wm.registration(true);
        wm.expect(23);
        wm.answer(pid, Bytes{1});
        wm.removeQueue('r');
        RunResult r = c.finish(10);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
}  // namespace kv::testing
