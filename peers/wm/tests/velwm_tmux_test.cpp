// velwm_tmux_test.cpp
//    velwm on a real terminal: tmux panes of 80x24 and 80x25 with a shell,
//    the test program drawn through the window manager, keys sent with
//    send-keys, the pane captured, and the terminal usable again after
//    every end.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/tmux.h"
#include "testsupport/wm.h"

using namespace kv::wmtest;

namespace {

struct Size {
    int rows, cols;
};

class VelwmTmux : public ::testing::TestWithParam<Size> {
protected:
    void SetUp() override
    {
        if (!haveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
};

// The demo's window as the pane shows it.
const std::vector<std::string> DEMO_ROWS = {
    "",
    "   ┌──────────────────Demo──────────────────┐",
    "   │Plain text                              │",
    "   │Highlighted                             │",
    "   │Hot key                                 │",
    "   │┌─┬─┐ ╔═╗ ↑↓←→ █                        │",
    "   │Café Ñandú                              │",
};

}  // namespace

TEST_P(VelwmTmux, ProgramUnderItsOwnWindowManager)
{
    Pane pane(GetParam().rows, GetParam().cols);
    const std::string sock = pane.dir() + "/control";
    pane.line("velwm --control " + sock + " -- wmdemo_prog");
    ASSERT_TRUE(pane.waitFor("Café Ñandú", 10)) << pane.screen();
    auto rows = pane.capture();
    ASSERT_EQ(rows.size(), static_cast<size_t>(GetParam().rows));
    for (size_t i = 0; i < DEMO_ROWS.size(); ++i)
        EXPECT_EQ(trimmed(rows[i]), trimmed(DEMO_ROWS[i])) << "row " << i;

    // Keys sent to the terminal come back as internal key codes.
    struct Case {
        const char *key;
        const char *shown;
    } cases[] = {
        {"Up", "key 0x85"},     {"Down", "key 0x87"}, {"Left", "key 0x86"},  {"Right", "key 0x88"},
        {"Tab", "key 0x92"},    {"BTab", "key 0x85"}, {"PPage", "key 0x89"}, {"NPage", "key 0x8B"},
        {"Home", "key 0x8A"},   {"End", "key 0x8C"},  {"IC", "key 0x8F"},    {"DC", "key 0x90"},
        {"BSpace", "key 0x8D"}, {"F1", "key 0x94"},   {"F2", "key 0x80"},    {"C-x", "key 0x9B"},
        {"Enter", "key 0x84"},  {"F3", "key 0x81"},
    };
    for (const Case &c : cases) {
        if (std::string(c.key) == "F3")
            break;  // END ends the program: below
        // No two neighbours of the table give the same code.
        pane.keys(c.key);
        EXPECT_TRUE(pane.waitFor(c.shown, 5)) << c.key << "\n" << pane.screen();
    }
    pane.type("é");
    EXPECT_TRUE(pane.waitFor("key 0xE9", 5)) << pane.screen();

    // A field edited through command 32 returns the text and its end key.
    pane.type("f");
    ASSERT_TRUE(pane.waitFor("key 0x66", 5));
    pane.type("xy");
    pane.keys("Tab");
    EXPECT_TRUE(pane.waitFor("field [xyabc] 0x92", 5)) << pane.screen();

    pane.keys("Escape");
    ASSERT_TRUE(pane.waitFor("$", 10));
    pane.line("echo status=$?");
    EXPECT_TRUE(pane.waitFor("status=7", 5)) << pane.screen();
    EXPECT_EQ(pane.screen().find("Demo"), std::string::npos)
        << "the window manager's screen stayed";
}

TEST_P(VelwmTmux, KilledProgramOrWindowManagerLeavesTheTerminalUsable)
{
    for (const char *victim : {"program", "wm"}) {
        Pane pane(GetParam().rows, GetParam().cols);
        const std::string sock = pane.dir() + "/control";
        pane.line("velwm --control " + sock + " -- wmdemo_prog");
        ASSERT_TRUE(pane.waitFor("Café", 10)) << pane.screen();
        HeadlessControl ctl(sock);
        pid_t pid = -1;
        if (std::string(victim) == "program") {
            const auto procs = ctl.ask("procs");
            ASSERT_EQ(procs.size(), 1u);
            pid = static_cast<pid_t>(std::stol(procs[0]));
            ::kill(pid, SIGKILL);
        } else {
            pid = static_cast<pid_t>(std::stol(ctl.ask1("pid")));
            ::kill(pid, SIGTERM);
        }
        ASSERT_TRUE(pane.waitFor("$", 10)) << victim << "\n" << pane.screen();
        pane.line("stty -a | grep -o ' icanon' ; echo alive");
        EXPECT_TRUE(pane.waitFor("alive", 5)) << victim << "\n" << pane.screen();
        EXPECT_TRUE(pane.waitFor(" icanon", 5))
            << victim << ": the terminal's modes were not restored";
        EXPECT_EQ(pane.screen().find("Demo"), std::string::npos) << victim;
    }
}

TEST_P(VelwmTmux, StartedOnceThenProgramsAtThePrompt)
{
    Pane pane(GetParam().rows, GetParam().cols);
    const std::string sock = pane.dir() + "/control";
    pane.line("velwm --control " + sock + "; echo started=$?");
    ASSERT_TRUE(pane.waitFor("started=0", 10)) << pane.screen();
    HeadlessControl ctl(sock);
    const std::string wmPid = ctl.ask1("pid");
    for (int round = 0; round < 2; ++round) {
        pane.line("clear; wmdemo_prog");
        ASSERT_TRUE(pane.waitFor("Café Ñandú", 10)) << pane.screen();
        auto rows = pane.capture();
        EXPECT_EQ(trimmed(rows[1]), trimmed(DEMO_ROWS[1]));
        pane.keys("Down");
        EXPECT_TRUE(pane.waitFor("key 0x87", 5)) << pane.screen();
        pane.keys("Escape");
        ASSERT_TRUE(pane.waitFor("$", 10));
        pane.line("echo status=$?");
        EXPECT_TRUE(pane.waitFor("status=7", 5)) << "round " << round << "\n" << pane.screen();
    }
    // Still waiting in the background.
    EXPECT_EQ(ctl.ask1("pid"), wmPid);
    const auto wm = static_cast<pid_t>(std::stol(wmPid));
    ::kill(wm, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return ::kill(wm, 0) != 0; }, 10.0));
}

// Stopped under the shell, which reports the job stopped and takes the
// terminal with its own modes, then continued with `fg`: velwm takes its
// modes back and draws its whole screen again, every time.  SIGSTOP to
// velwm, or SIGTSTP to the whole job (`kill -TSTP %1`), which reaches the
// keeper and the program too.
TEST_P(VelwmTmux, StoppedWindowManagerTakesTheTerminalBackOnFg)
{
    const struct {
        const char *what;
        int sig;
        bool job;  // to velwm's process group, else to velwm alone
    } cases[] = {{"SIGSTOP to velwm", SIGSTOP, false}, {"SIGTSTP to the job", SIGTSTP, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pane pane(GetParam().rows, GetParam().cols);
        const std::string sock = pane.dir() + "/control";
        pane.line("velwm --control " + sock + " -- wmdemo_prog");
        ASSERT_TRUE(pane.waitFor("Café Ñandú", 10)) << pane.screen();
        HeadlessControl ctl(sock);
        const auto wm = static_cast<pid_t>(std::stol(ctl.ask1("pid")));
        // The screen is taken back by whichever process draws last: one
        // stop may come out right by chance.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ::kill(c.job ? -::getpgid(wm) : wm, c.sig);
            ASSERT_TRUE(pane.waitFor("Stopped", 10)) << pane.screen();
            pane.line("fg");
            ASSERT_TRUE(pane.showsWm(ctl)) << "the screen was not drawn again\n" << pane.screen();
        }
        // Keys one by one again, not lines echoed by the terminal.
        pane.keys("Down");
        EXPECT_TRUE(pane.waitFor("key 0x87", 5)) << pane.screen();
        pane.keys("Escape");
        ASSERT_TRUE(pane.waitFor("$", 10));
        pane.line("echo status=$?");
        EXPECT_TRUE(pane.waitFor("status=7", 5)) << pane.screen();
    }
}

// velwm in the background, another job in the terminal's foreground, keys
// typed: they are that job's, and velwm, whose reads would fail, waits
// instead of trying again and again.
TEST_P(VelwmTmux, WindowManagerInTheBackgroundLeavesTheKeysAlone)
{
    Pane pane(GetParam().rows, GetParam().cols);
    const std::string sock = pane.dir() + "/control";
    const std::string done = pane.dir() + "/done";
    pane.line("velwm --control " + sock + " -- wmdemo_prog & sleep 5; touch " + done);
    ASSERT_TRUE(pane.waitFor("Café Ñandú", 10)) << pane.screen();
    HeadlessControl ctl(sock);
    const auto wm = static_cast<pid_t>(std::stol(ctl.ask1("pid")));
    const auto cpuTicks = [wm] {
        std::ifstream stat("/proc/" + std::to_string(wm) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
        return f.size() > 12 ? std::stoll(f[11]) + std::stoll(f[12]) : -1;
    };
    const long long before = cpuTicks();
    pane.type("abc");
    ASSERT_TRUE(waitUntil([&] { return ::access(done.c_str(), F_OK) == 0; }, 10));
    const long long used = cpuTicks() - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK)) << "velwm kept the processor busy while it waited";
    ::kill(wm, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return ::kill(wm, 0) != 0; }, 10.0));
}

// Terminal types velwm cannot draw on are refused before the program runs,
// saying why, with status 1.
TEST_P(VelwmTmux, TerminalTypesWithoutAScreenAreRefused)
{
    const struct {
        const char *term;
        const char *shown;
    } cases[] = {
        {"", "the terminal type is unknown (TERM)"},
        {"no-such-terminal", "the terminal type is unknown (TERM)"},
        {"dumb", "the terminal type cannot place the cursor (TERM)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.term);
        Pane pane(GetParam().rows, GetParam().cols);
        pane.line(std::string("TERM=") + k.term + " velwm -- wmdemo_prog; echo status=$?");
        ASSERT_TRUE(pane.waitFor("status=1", 10)) << pane.screen();
        const std::vector<std::string> rows = pane.capture();
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(trimmed(rows[1]), std::string("velwm: ") + k.shown) << pane.screen();
        // At the start of its own line: the terminal's modes are back.
        bool statusLine = false;
        for (const std::string &r : rows)
            statusLine = statusLine || trimmed(r) == "status=1";
        EXPECT_TRUE(statusLine) << pane.screen();
    }
}

// The program gets the terminal as its standard input and output, and none
// of velwm's own descriptors of it: a copy left open would hold the
// terminal for as long as anything the program started lives.
TEST_P(VelwmTmux, TheProgramGetsNoDescriptorOfTheTerminalBeyondItsStandardOnes)
{
    Pane pane(GetParam().rows, GetParam().cols);
    const std::string out = pane.dir() + "/ttys";
    // Every descriptor of the program's shell that is a terminal, one a line.
    const std::string list = "exec >" + out +
                             "; for f in /proc/$$/fd/*; do n=${f##*/}; "
                             "if [ -t \"$n\" ]; then echo \"$n\"; fi; done";
    pane.line("velwm -- sh -c '" + list + "'; echo status=$?");
    ASSERT_TRUE(pane.waitFor("status=0", 10)) << pane.screen();
    std::ifstream in(out);
    std::string extra;
    bool input = false;
    for (std::string fd; std::getline(in, fd);) {
        input = input || fd == "0";
        if (fd != "0" && fd != "1" && fd != "2")
            extra += " " + fd;
    }
    EXPECT_TRUE(input) << "standard input is the terminal";
    EXPECT_EQ(extra, "") << "descriptors of the terminal the program holds beyond 0-2";
}

INSTANTIATE_TEST_SUITE_P(Sizes, VelwmTmux, ::testing::Values(Size{24, 80}, Size{25, 80}),
                         [](const auto &info) {
                             return std::to_string(info.param.cols) + "x" +
                                    std::to_string(info.param.rows);
                         });
