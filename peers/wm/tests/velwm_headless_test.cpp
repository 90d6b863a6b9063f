// velwm_headless_test.cpp
//    The real velwm, headless: hand-written bodies over its queues, keys
//    typed through the control socket, the cell model read back.
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/wait.h>

#include "peers/wm/tests/golden_bodies.h"
#include "testsupport/wm.h"

using namespace kv::wmtest;
namespace g = kv::wmgolden;

namespace {

template <size_t N>
std::vector<uint8_t> bytes(const uint8_t (&a)[N])
{
    return std::vector<uint8_t>(a, a + N);
}

const std::string DEMO = std::string(KV_TESTBIN_DIR) + "/wmdemo_prog";

// A line of a framed window 40 wide whose frame starts at column 3.
std::string demoLine(const std::string &content, size_t shown)
{
    return "   │" + content + std::string(40 - shown, ' ') + "│";
}

// The environment of a program that must find wmboot along PATH.
void pathWithBin()
{
    std::string path = std::string(KV_BIN_DIR) + ":" +
                       (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
}

}  // namespace

TEST(VelwmHeadless, GoldenBodiesOverTheQueues)
{
    HeadlessWm wm;
    RawClient c(wm.tty());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.registerSelf("golden"));
    const long me = ::getpid();

    EXPECT_EQ(c.call(me, bytes(g::CREATE_REQ)), bytes(g::CREATE_REPLY_FIRST));
    EXPECT_EQ(c.call(me, bytes(g::FLUSH_REQ)), std::vector<uint8_t>{});
    // Inner area at row 2, column 5; the frame around it with the label.
    EXPECT_EQ(wm.row(1), "    ┌─────────Ab─────────┐");
    EXPECT_EQ(wm.row(2), "    │xi                  │");
    EXPECT_EQ(wm.row(5), "    └────────────────────┘");
    EXPECT_EQ(wm.ask1("cell 2 5"), "120 4194304");  // 'x' in the window attribute 0x400000

    EXPECT_EQ(c.call(me, bytes(g::KEYHELP_END_REQ)), bytes(g::KEYHELP_END_REPLY));
    EXPECT_EQ(c.call(me, bytes(g::SWITCH_BAD_REQ)), bytes(g::SWITCH_BAD_REPLY));

    ASSERT_TRUE(c.send(me, bytes(g::GETC_REQ)));
    EXPECT_EQ(wm.ask1("idle"), "ok");
    EXPECT_EQ(wm.ask1("key 0x84"), "ok");
    bool got = false;
    EXPECT_EQ(c.receive(me, got), bytes(g::GETC_REPLY_ENTER));

    ASSERT_TRUE(c.send(me, bytes(g::GETFIELD_REQ)));
    EXPECT_EQ(wm.ask1("idle"), "ok");
    wm.ask1("text c");
    wm.ask1("key 0x84");
    EXPECT_EQ(c.receive(me, got), bytes(g::GETFIELD_REPLY));
    EXPECT_EQ(wm.row(2),
              "    │xcab                │");  // the field was edited where the cursor stood

    c.flush("\x1b[32;2048z");
    EXPECT_EQ(c.call(me, bytes(g::GETATTR_REQ)), bytes(g::GETATTR_REPLY_ERRCOLOURS));

    auto log = wm.ask("log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], std::to_string(me) + " 28 " + std::to_string(me) + " \"golden\" \"\" \"\"");
    EXPECT_EQ(log[1], std::to_string(me) + " 2 0 2 5 3 20 242 4194304 \"Ab\"");
}

TEST(VelwmHeadless, WindowQueriesAndCurrentWindow)
{
    HeadlessWm wm;
    RawClient c(wm.tty());
    ASSERT_TRUE(c.registerSelf());
    const long me = ::getpid();
    const int a = c.create(0, 1, 1, 5, 30, 242, 0, "A");
    const int b = c.create(a, 1, 2, 2, 10, 0, 0, "");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, a);
    struct Case {
        int cmd, wid, want;
    } cases[] = {
        {12, b, 2},    {11, b, 3},   // screen origin of b: a's inner (1,1) + (1,2)
        {16, a, 5},    {15, a, 30},  // inner size
        {21, b, a},                  // parent
        {16, 0, 24},   {15, 0, 80},  // window 0 is the screen
        {15, 999, -1},               // unknown window
        {27, 0, b},                  // current: the last one made (the id is not read)
    };
    for (const Case &k : cases) {
        if (k.cmd == 27) {
            auto r = c.call(me, {0x00, 27});
            EXPECT_EQ(r, (std::vector<uint8_t>{0x00, static_cast<uint8_t>(k.want)}));
        } else {
            EXPECT_EQ(c.query(k.cmd, k.wid), k.want) << "command " << k.cmd << " window " << k.wid;
        }
    }
    c.flush("ab\x1b[2;3H");
    EXPECT_EQ(c.query(13, b), 1);  // cursor line
    EXPECT_EQ(c.query(14, b), 2);  // cursor column
    EXPECT_EQ(c.query(5, a), b);   // switch to a: the previous was b
    // Deleting the current window makes the one before it current again.
    std::vector<uint8_t> del{0x00, 0x03};
    RawClient::appendShort(del, a);
    c.call(me, del);
    EXPECT_EQ(c.query(15, b), -1);  // b went with its parent
    EXPECT_EQ(c.call(me, {0x00, 27}), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST(VelwmHeadless, UnregisteredAndForeignSendersGetNoAnswer)
{
    HeadlessWm wm;
    RawClient c(wm.tty());
    bool got = false;
    // Not registered: no answer under the own type.
    ASSERT_TRUE(c.send(::getpid(), {0x00, 27}));
    c.receive(::getpid(), got, 0.5);
    EXPECT_FALSE(got);
    // Type 1 carries only registrations.
    ASSERT_TRUE(c.send(1, {0x00, 27}));
    c.receive(1, got, 0.5);
    EXPECT_FALSE(got);
    // A request under a registered process's type from another process.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        RawClient cc(wm.tty());
        char ok = cc.registerSelf("other") ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    ASSERT_TRUE(c.send(child, {0x00, 27}));
    c.receive(child, got, 0.5);
    EXPECT_FALSE(got) << "answered a request whose sender is not the registered process";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The window manager drops the dead process.
    EXPECT_TRUE(waitUntil([&] { return wm.ask("procs").empty(); }, 10.0));
}

TEST(VelwmHeadless, MalformedRequestsAreNotAnswered)
{
    HeadlessWm wm;
    RawClient c(wm.tty());
    ASSERT_TRUE(c.registerSelf());
    const long me = ::getpid();
    bool got = false;
    const std::vector<std::vector<uint8_t>> bad = {
        {0x00},                  // no command index
        {0x00, 0x2A},            // index 42: outside the table
        {0x00, 0x01},            // an empty entry
        {0x00, 0x16, 'a', 'b'},  // a text without its NUL
        {0x00, 0x05, 0x01},      // a short cut in half
    };
    for (const auto &b : bad) {
        ASSERT_TRUE(c.send(me, b));
        c.receive(me, got, 0.3);
        EXPECT_FALSE(got) << "body of " << b.size() << " bytes";
    }
    // Still serving.
    EXPECT_EQ(c.call(me, {0x00, 27}), (std::vector<uint8_t>{0x00, 0x00}));
}

TEST(VelwmHeadless, OutputRunOfTheFullBufferSize)
{
    HeadlessWm wm;
    RawClient c(wm.tty());
    ASSERT_TRUE(c.registerSelf());
    // 1008 characters in one command 22: a body of 2 + 1008 + 1 bytes.
    std::string text = "\x1b[2J";
    text += std::string(1004, 'y');
    ASSERT_EQ(text.size(), 1008u);
    EXPECT_EQ(c.flush(text), std::vector<uint8_t>{});
    EXPECT_EQ(wm.row(0), std::string(80, 'y'));
    EXPECT_EQ(wm.row(12), std::string(44, 'y'));
}

// Requests of the control socket that pile up behind a waiting one are
// answered in turn once it ends, however many there are.
TEST(VelwmHeadless, ControlRequestsPiledUpBehindAWaitAreAnsweredInTurn)
{
    HeadlessWm wm;
    RawClient c(wm.tty());
    ASSERT_TRUE(c.registerSelf());
    ASSERT_TRUE(c.send(::getpid(), bytes(g::GETC_REQ)));
    ASSERT_EQ(wm.ask1("idle"), "ok");  // from now on every idle request is answered at once
    const int fd = HeadlessControl(wm.dir() + "/control").connect();
    ASSERT_GE(fd, 0);
    // A wait for text nobody shows holds 1500 idle requests until its time
    // is up.
    constexpr int PILED = 1500;
    std::string burst = "wait 500 nobody shows this\n";
    for (int i = 0; i < PILED; ++i)
        burst += "idle\n";
    ASSERT_LT(burst.size(), 8192u);  // within what velwm keeps of a client's input
    ASSERT_EQ(::write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    std::string got;
    const std::string first = "timeout\n.\n", each = "ok\n.\n";
    const size_t want = first.size() + PILED * each.size();
    kv::testing::readUntil(
        fd, got, [&](const std::string &g) { return g.size() >= want; }, 15);
    ::close(fd);
    ASSERT_EQ(got.size(), want) << got.substr(0, 40);
    EXPECT_EQ(got.compare(0, first.size(), first), 0);
    EXPECT_EQ(got.compare(got.size() - each.size(), each.size(), each), 0);
    EXPECT_EQ(wm.ask1("pid"), std::to_string(wm.pid()));
}

TEST(VelwmHeadless, RefusedThenLaunchedThroughWmboot)
{
    HeadlessWm wm(std::vector<std::string>{});  // only launched processes may register
    RawClient c(wm.tty());
    EXPECT_FALSE(c.registerSelf()) << "registration accepted without a launcher";
    pathWithBin();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(DEMO.c_str(), DEMO.c_str(), wm.tty().c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // The demo's parent became wmboot; the demo itself draws once launched.
    EXPECT_EQ(wm.ask1("wait 10000 Plain text").substr(0, 2), "ok");
    EXPECT_EQ(wm.ask1("idle"), "ok");
    EXPECT_EQ(wm.ask("procs").size(), 2u);  // wmboot and the program
    wm.ask1("key 0x81");
    const int st = reapWithin(pid, 10);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7) << "wmboot ends with the program's status";
    EXPECT_TRUE(wm.ask("procs").empty());
    EXPECT_EQ(wm.ask1("windows"), "");
}

TEST(VelwmHeadless, ProgramModeEndsWithTheProgram)
{
    HeadlessWm wm(std::vector<std::string>{}, {DEMO, "{tty}"});
    ASSERT_EQ(wm.ask1("wait 10000 Plain text").substr(0, 2), "ok");
    EXPECT_EQ(wm.row(1), "   ┌──────────────────Demo──────────────────┐");
    EXPECT_EQ(wm.row(5), demoLine("┌─┬─┐ ╔═╗ ↑↓←→ █", 16));
    EXPECT_EQ(wm.row(6), demoLine("Café Ñandú", 10));
    const std::string attrs = wm.ask1("attrs 3");
    EXPECT_EQ(attrs.substr(0, 20), "0 0 0 0 512 512 512 ");  // the highlighted word from column 4
    EXPECT_EQ(wm.ask1("cell 4 4"), "72 2048");               // the hot letter H
    EXPECT_EQ(wm.ask1("idle"), "ok");
    wm.ask1("text f");
    EXPECT_EQ(wm.ask1("idle"), "ok");
    EXPECT_EQ(wm.row(8), demoLine("key 0x66", 8));
    wm.ask1("text xy");
    wm.ask1("key 0x84");
    EXPECT_EQ(wm.ask1("wait 5000 field [xyabc] 0x84").substr(0, 2), "ok");
    EXPECT_EQ(wm.ask1("idle"), "ok");
    wm.ask1("key 0x81");
    const int st = wm.wait(10);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

TEST(VelwmHeadless, AnotherUserCannotOpenTheQueues)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user id";
    HeadlessWm wm;
    const key_t keys[3] = {keyOf(wm.tty(), 0), keyOf(wm.tty(), 's'), keyOf(wm.tty(), 'r')};
    pid_t pid = ::fork();
    if (pid == 0) {
        // A user id no account uses, made for this test only.
        const uid_t other = 61000 + static_cast<uid_t>(::getppid() % 1000);
        if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(other) != 0)
            ::_exit(2);
        // Asking for read and write access is refused; an id found
        // without asking cannot be used.
        if (::semget(keys[0], 0, 0600) >= 0 || errno != EACCES)
            ::_exit(3);
        for (int i = 1; i < 3; ++i)
            if (::msgget(keys[i], 0600) >= 0 || errno != EACCES)
                ::_exit(4);
        const int sem = ::semget(keys[0], 0, 0);
        struct sembuf op = {0, 0, IPC_NOWAIT};
        if (sem >= 0 && (::semop(sem, &op, 1) == 0 || errno != EACCES))
            ::_exit(5);
        struct {
            long type;
            char text[8];
        } m = {1, {0, 27}};
        for (int i = 1; i < 3; ++i) {
            const int q = ::msgget(keys[i], 0);
            if (q >= 0 && (::msgsnd(q, &m, 2, IPC_NOWAIT) == 0 || errno != EACCES))
                ::_exit(6);
            if (q >= 0 && (::msgrcv(q, &m, sizeof m.text, 0, IPC_NOWAIT) >= 0 || errno != EACCES))
                ::_exit(7);
        }
        ::_exit(0);
    }
    const int st = reapWithin(pid, 5);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "2: cannot change user, 3/4: opened for reading and writing, "
                                     "5: semaphore used, 6: sent, 7: received";
}

// wmboot signals the process it was given when it cannot launch it, so a
// number that does not fit a process id must be refused, not cut down to
// the id of another process (2^32 past a live one lands on it; 2^32 - 1 on
// -1, which would signal every process of the user).
TEST(VelwmHeadless, WmbootRefusesAProcessIdBeyondThoseOfProcesses)
{
    const pid_t bystander = ::fork();
    ASSERT_GE(bystander, 0);
    if (bystander == 0) {
        for (;;)
            ::pause();
    }
    const std::string cut = std::to_string(static_cast<int64_t>(bystander) + (int64_t{1} << 32));
    const kv::testing::RunResult r =
        kv::testing::runProgram("wmboot", {cut, "/nonexistent/kv-no-tty"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wmboot: bad process id " + cut), std::string::npos) << r.err;
    EXPECT_TRUE(kv::testing::signalsSettled(bystander));
    EXPECT_FALSE(kv::testing::processEnded(bystander)) << "wmboot signalled another process";
    ::kill(bystander, SIGKILL);
    reapWithin(bystander, 10);
}
