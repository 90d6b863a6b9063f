// console_terminal_test.cpp
//    srvconsole on a real terminal (a tmux pane of its own) under velwm,
//    seen from the terminal's side, against velserver:
//    - what the console writes on standard error while velwm holds the
//      screen (its banner, a usage error, a server not listed) is on the
//      terminal once the screen has been given back, never drawn over it;
//    - a window manager killed without warning, under `velwm --` and on
//      the launcher road, ends the console within seconds: a message on
//      the terminal, status 1, the server without the client, the window
//      manager's IPC objects gone, the terminal's modes back;
//    - a terminal that changes its size is drawn at the new size, and the
//      console goes on.
#include <algorithm>
#include <csignal>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/remote.h"
#include "testsupport/tmux.h"

namespace kv::testing {
namespace {

using wmtest::HeadlessControl;
using wmtest::Pane;
using wmtest::trimmed;

constexpr const char *ENTER = "0x84";
constexpr const char *END = "0x81";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The process ids in the server's list of clients (rows of pid, terminal,
// connected time, command, node, user, login time, messages), asked by a
// raw client of the test.
std::vector<pid_t> clientsOf(const ServerProcess &sv)
{
    std::vector<pid_t> pids;
    RawClient c(sv.id());
    if (!c.ok() || c.login("clients") < 0)
        return pids;
    RawReply r = c.call(10, Words().l(1));
    for (int32_t i = 0; i < r.value && !r.data.atEnd(); ++i) {
        pids.push_back(static_cast<pid_t>(r.data.l()));
        for (int k = 0; k < 6; ++k)
            r.data.s();
        r.data.l();
    }
    c.disconnect();
    return pids;
}

bool listed(const std::vector<pid_t> &pids, pid_t pid)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Whether any of the window manager's IPC objects is left at the
// terminal's keys.
bool windowManagerObjectsLeft(const std::string &tty)
{
    return ::semget(wmtest::keyOf(tty, 0), 0, 0) >= 0 ||
           ::msgget(wmtest::keyOf(tty, 's'), 0) >= 0 || ::msgget(wmtest::keyOf(tty, 'r'), 0) >= 0;
}

class ConsoleTerminalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wmtest::haveTmux())
            GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(sv_.ready());
    }

    // The server's environment exported in the pane's shell, then a clean
    // screen: the next command line is the first row.
    void prepare(Pane &pane)
    {
        std::string line = "export";
        for (const auto &[k, v] : suiteEnv(sv_, sv_.name()))
            line += " " + k + "=" + wmtest::shellQuote(v);
        pane.line(line + "; clear");
        ASSERT_TRUE(waitUntil([&] { return trimmed(pane.capture().at(0)) == "$"; }, 10))
            << pane.screen();
    }

    // The registered process other than a launcher: the console.
    static pid_t console(HeadlessControl &control)
    {
        for (const std::string &p : control.ask("procs"))
            if (p.find(" wmboot ") == std::string::npos && !p.empty() &&
                std::isdigit(static_cast<unsigned char>(p[0])))
                return static_cast<pid_t>(std::stol(p));
        return -1;
    }

    // The rows of the pane below the command line, up to the one with the
    // status (included).
    static std::vector<std::string> shownAfter(Pane &pane, const std::string &command)
    {
        std::vector<std::string> rows, out;
        for (const std::string &r : pane.capture())
            rows.push_back(trimmed(r));
        size_t i = 0;
        while (i < rows.size() && rows[i].rfind("$ " + command, 0) != 0)
            ++i;
        for (++i; i < rows.size(); ++i) {
            out.push_back(rows[i]);
            if (rows[i].rfind("status=", 0) == 0)
                break;
        }
        return out;
    }

    ServerProcess sv_;
};

// The console's reports written while velwm held the screen come out on the
// terminal, in order, once the screen is given back; velwm ends with the
// console's status.
TEST_F(ConsoleTerminalTest, ErrorsAndBannerShownAfterTheScreenIsGivenBack)
{
    const struct {
        const char *what;
        std::string args;
        const char *shown;  // after the banner
        int status;
    } cases[] = {
        {"two server names", "alpha alpha", "Usage: srvconsole [server].", 1},
        {"server not listed", "beta", "beta", 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Pane pane(24, 80);
        prepare(pane);
        const std::string command = "velwm -- srvconsole " + k.args + "; echo status=$?";
        pane.line(command);
        ASSERT_TRUE(pane.waitFor("\nstatus=", 20)) << pane.screen();
        const std::vector<std::string> shown = shownAfter(pane, command);
        ASSERT_EQ(shown.size(), 3u) << pane.screen();
        EXPECT_EQ(shown[0].rfind("srvconsole: 3.3.2 ", 0), 0u) << "the banner first\n"
                                                               << pane.screen();
        EXPECT_TRUE(has(shown[1], k.shown)) << pane.screen();
        EXPECT_EQ(shown[2], "status=" + std::to_string(k.status));
    }

    // A run that takes the screen: the banner is not drawn over it, and it
    // is on the terminal after the end.
    Pane pane(24, 80);
    prepare(pane);
    const std::string control = pane.dir() + "/control";
    const std::string command = "velwm --control " + control + " -- srvconsole; echo status=$?";
    pane.line(command);
    HeadlessControl ctl(control);
    ASSERT_TRUE(pane.showsIdleWm(ctl)) << pane.screen();
    EXPECT_TRUE(has(pane.capture().at(0), " Display Control ")) << pane.screen();
    EXPECT_FALSE(has(pane.screen(), "srvconsole: 3.3.2")) << "the banner on the console's screen\n"
                                                          << pane.screen();
    ctl.ask("key " + std::string(END));
    ASSERT_TRUE(pane.waitFor("\nstatus=", 15)) << pane.screen();
    const std::vector<std::string> shown = shownAfter(pane, command);
    ASSERT_EQ(shown.size(), 2u) << pane.screen();
    EXPECT_EQ(shown[0].rfind("srvconsole: 3.3.2 ", 0), 0u) << pane.screen();
    EXPECT_EQ(shown[1], "status=0");
}

// velwm killed with SIGKILL while the console waits for a key: under
// `velwm --` (the console started by a shell that reports its status on
// standard error) and on the launcher road (velwm waiting in the
// background, the console started at the prompt through wmboot).
TEST_F(ConsoleTerminalTest, KilledWindowManagerEndsTheConsole)
{
    const struct {
        const char *road;
        const char *start;  // %s: the control socket
        bool standby;
    } roads[] = {
        {"velwm --", "velwm --control %s -- sh -c 'srvconsole; echo console=$? >&2'", false},
        {"launcher", "srvconsole; echo console=$?", true},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        Pane pane(24, 80);
        prepare(pane);
        const std::string control = pane.dir() + "/control";
        if (road.standby) {
            pane.line("velwm --control " + control + "; echo started=$?");
            ASSERT_TRUE(pane.waitFor("started=0", 10)) << pane.screen();
        }
        const std::vector<pid_t> before = clientsOf(sv_);
        char line[512];
        std::snprintf(line, sizeof line, road.start, control.c_str());
        pane.line(line);
        HeadlessControl ctl(control);
        ASSERT_TRUE(pane.showsIdleWm(ctl)) << pane.screen();
        const pid_t srvconsole = console(ctl);
        ASSERT_GT(srvconsole, 0);
        const pid_t wm = static_cast<pid_t>(std::stol(ctl.ask1("pid")));
        // The console's login (on the launcher road under the process id that
        // became wmboot: it logs in before it takes the screen).
        std::vector<pid_t> login;
        for (pid_t p : clientsOf(sv_))
            if (!listed(before, p))
                login.push_back(p);
        ASSERT_FALSE(login.empty()) << "the console is logged in";
        auto stillLoggedIn = [&] {
            const std::vector<pid_t> now = clientsOf(sv_);
            return std::any_of(login.begin(), login.end(), [&](pid_t p) { return listed(now, p); });
        };

        ASSERT_EQ(::kill(wm, SIGKILL), 0);
        EXPECT_TRUE(waitUntil([&] { return processEnded(srvconsole); }, 10))
            << "the console still runs";
        EXPECT_TRUE(pane.waitFor("console=1", 10)) << pane.screen();
        EXPECT_TRUE(has(pane.screen(), "The window manager of this terminal has ended."))
            << pane.screen();
        EXPECT_TRUE(waitUntil([&] { return !stillLoggedIn(); }, 5))
            << "the server still has the console";
        EXPECT_FALSE(windowManagerObjectsLeft(pane.tty()));

        pane.line("stty -a | grep -o ' icanon'; echo alive");
        EXPECT_TRUE(pane.waitFor("alive", 5)) << pane.screen();
        EXPECT_TRUE(pane.waitFor(" icanon", 5)) << "the terminal's modes were not restored\n"
                                                << pane.screen();
    }
}

// The terminal shrinks and grows: velwm's screen follows (the model's rows
// and the pane agree), what was cut off is drawn again, and the console
// goes on (Display, Monitor, END, END).
TEST_F(ConsoleTerminalTest, ResizedTerminalIsRedrawn)
{
    Pane pane(24, 80);
    prepare(pane);
    const std::string control = pane.dir() + "/control";
    pane.line("velwm --control " + control + " -- srvconsole; echo status=$?");
    HeadlessControl ctl(control);
    ASSERT_TRUE(pane.showsIdleWm(ctl)) << pane.screen();
    const std::string bar = trimmed(pane.capture().at(0));
    ASSERT_TRUE(has(bar, "Help")) << bar;

    const struct {
        int rows, cols;
    } sizes[] = {{10, 30}, {30, 100}, {24, 80}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows));
        pane.resize(s.rows, s.cols);
        // The pane as velwm's model has it, row by row, at the new size.
        EXPECT_TRUE(pane.showsWm(ctl) && pane.capture().size() == static_cast<size_t>(s.rows))
            << pane.screen() << "model:\n"
            << [&] {
                   std::string m;
                   for (const std::string &r : ctl.ask("screen"))
                       m += r + "\n";
                   return m;
               }();
    }
    EXPECT_EQ(trimmed(pane.capture().at(0)), bar) << "the bar drawn whole again";

    ctl.ask("key " + std::string(ENTER) + " " + ENTER);
    ASSERT_TRUE(pane.showsIdleWm(ctl));
    EXPECT_TRUE(pane.waitFor("Velmoria Monitor - Server: alpha", 5)) << pane.screen();
    ctl.ask("key " + std::string(END) + " " + END);
    EXPECT_TRUE(pane.waitFor("status=0", 15)) << pane.screen();
}

}  // namespace
}  // namespace kv::testing
