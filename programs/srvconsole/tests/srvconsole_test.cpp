// srvconsole_test.cpp
//    srvconsole end to end: the program under velwm in a tmux pane of its
//    own (a real terminal), against velserver.  Keys go in through velwm's
//    control socket, which also tells when the program waits for the next
//    key; the screen is what tmux shows.  One run goes under velfront, the
//    front-end road.  Errors of the command line and of the connection are
//    checked without a window manager: they come before any window.
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs/srvconsole/tests/monitor_testenv.h"
#include "testsupport/remote.h"
#include "testsupport/tmux.h"

namespace kv::testing {
namespace {

using wmtest::HeadlessControl;
using wmtest::Pane;
using wmtest::trimmed;

const std::string VELFRONT = std::string(KV_BIN_DIR) + "/velfront";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// srvconsole under velwm in a pane: the command line, the control socket.
class Console {
public:
    Console(Pane &pane, const Env &env, const std::string &args = "")
        : pane_(pane), control_(pane.dir() + "/control")
    {
        std::string line;
        for (const auto &[k, v] : env)
            line += k + "=" + wmtest::shellQuote(v) + " ";
        line +=
            "velwm --control " + control_.path() + " -- srvconsole -b " + args + "; echo status=$?";
        pane.line(line);
        started_ = waitIdle();
    }
    bool started() const { return started_; }

    // Types internal key codes and waits until the program wants the next
    // one and the pane shows what velwm drew.
    bool keys(const std::string &codes)
    {
        control_.ask("key " + codes);
        return waitIdle();
    }
    bool waitIdle() { return pane_.showsIdleWm(control_); }
    std::vector<std::string> windows() { return control_.ask("windows"); }
    // Whether a window with this label (which may hold blanks) is shown.
    bool window(const std::string &label)
    {
        for (const std::string &l : windows())
            if (l.size() > label.size() &&
                l.compare(l.size() - label.size(), label.size(), label) == 0)
                return true;
        return false;
    }
    // The pane's screen, trailing blanks cut.
    std::string screen()
    {
        std::string s;
        for (const std::string &r : pane_.capture())
            s += trimmed(r) + "\n";
        return s;
    }
    // The last key, after which the program ends.
    void lastKey(const std::string &codes) { control_.ask("key " + codes); }
    // Waits for the program's end; its exit status, -1 when it did not end.
    int status()
    {
        int status = -1;
        waitUntil(
            [&] {
                for (const std::string &r : pane_.capture()) {
                    if (r.rfind("status=", 0) != 0)
                        continue;
                    // Only the shell's answer: in a narrow pane the command
                    // line, wrapped, may start a row with "status=$?" too.
                    const std::string digits = trimmed(r.substr(7));
                    if (!digits.empty() &&
                        digits.find_first_not_of("0123456789") == std::string::npos) {
                        status = std::stoi(digits);
                        return true;
                    }
                }
                return false;
            },
            15.0);
        return status;
    }

private:
    struct Control : HeadlessControl {
        explicit Control(std::string p) : HeadlessControl(p), path_(std::move(p)) {}
        const std::string &path() const { return path_; }
        std::string path_;
    };
    Pane &pane_;
    Control control_;
    bool started_ = false;
};

constexpr const char *ENTER = "0x84";
constexpr const char *END = "0x81";
constexpr const char *RIGHT = "0x88";
constexpr const char *LEFT = "0x86";
constexpr const char *CLEAR_FLD = "0x91";
constexpr const char *TAB = "0x92";
constexpr const char *CTRLX = "0x9B";

class SrvconsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wmtest::haveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    static Env consoleEnv(const ServerProcess &sv) { return suiteEnv(sv, sv.name()); }
    // The operations the server received (from srvconsole: nobody else
    // talks to it).
    static std::vector<int> consoleOps(const ServerProcess &sv)
    {
        std::vector<int> ops;
        for (const LoggedMessage &m : serverLog(sv))
            ops.push_back(m.op);
        return ops;
    }
    static int count(const std::vector<int> &ops, int op)
    {
        int n = 0;
        for (int o : ops)
            n += o == op ? 1 : 0;
        return n;
    }
};

// The console's road: the bar, Display, Monitor ("N/A" first, rates after a
// key), END back to the open Display menu, END there ends with 0.  The last
// release of the connection says goodbye to the server.
TEST_F(SrvconsoleTest, MonitorFromTheDisplayMenu)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    Pane pane(24, 80);
    Console c(pane, consoleEnv(sv));
    ASSERT_TRUE(c.started()) << pane.screen();
    EXPECT_EQ(pane.capture().at(0),
              " Display Control                                                           Help");

    ASSERT_TRUE(c.keys(ENTER));
    EXPECT_TRUE(has(c.screen(), "│ Monitor        │\n")) << c.screen();
    ASSERT_TRUE(c.keys(ENTER));
    EXPECT_TRUE(c.window("Velmoria Monitor - Server: alpha"));
    std::string s = c.screen();
    EXPECT_TRUE(has(s, "Methods per second              N/A ")) << s;
    EXPECT_TRUE(has(s, "Cache hit ratio (%)             N/A ")) << s;

    // A rate needs a second of the clock between two samples: here the
    // elapsed time itself is the point.
    const std::time_t first = std::time(nullptr);
    ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > first; }, 10.0));
    ASSERT_TRUE(c.keys("0x20"));
    s = c.screen();
    EXPECT_FALSE(has(s, "N/A")) << s;
    EXPECT_TRUE(has(s, "Cache hit ratio (%)             90.0000000")) << s;

    ASSERT_TRUE(c.keys(END));
    EXPECT_FALSE(c.window("Velmoria Monitor - Server: alpha"));
    EXPECT_TRUE(has(c.screen(), "│ Monitor        │\n")) << "the Display menu is open\n"
                                                         << c.screen();
    c.lastKey(END);
    EXPECT_EQ(c.status(), 0) << pane.screen();
    waitUntil([&] { return count(consoleOps(sv), 9) != 0; }, 5.0);
    EXPECT_EQ(count(consoleOps(sv), 9), 1) << "one disconnect";
}

// The empty Help menu shows nothing and moves on to the next menu of the
// bar (round to Display); END in the bar itself ends the console too.
TEST_F(SrvconsoleTest, HelpMovesOnAndEndInTheBar)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    Pane pane(24, 80);
    Console c(pane, consoleEnv(sv));
    ASSERT_TRUE(c.started()) << pane.screen();
    ASSERT_TRUE(c.keys(LEFT));   // Help
    ASSERT_TRUE(c.keys(ENTER));  // opens nothing: on to Display
    EXPECT_TRUE(has(c.screen(), "│ Process Status │\n")) << c.screen();
    ASSERT_TRUE(c.keys(RIGHT));  // Control
    EXPECT_TRUE(has(c.screen(), "│ CheckPoint │\n")) << c.screen();
    ASSERT_TRUE(c.keys(RIGHT));  // Help, and on to Display again
    EXPECT_TRUE(has(c.screen(), "│ Process Status │\n")) << c.screen();
    c.lastKey(END);
    EXPECT_EQ(c.status(), 0) << pane.screen();

    Console again(pane, consoleEnv(sv));
    ASSERT_TRUE(again.started()) << pane.screen();
    again.lastKey(END);
    EXPECT_EQ(again.status(), 0) << pane.screen();
}

// The four entries the console adds: the client list, the state file as
// stateview prints it, a checkpoint only after YES with syncmark's account
// of the outcome, and a note naming the backup programs that runs nothing.
TEST_F(SrvconsoleTest, ProcessStatusVersionsCheckPointBackup)
{
    ServerSetup setup;
    setup.faults = "27 reply 8\n";
    ServerProcess sv(setup);
    ASSERT_TRUE(sv.ready());
    Pane pane(25, 80);
    Console c(pane, consoleEnv(sv));
    ASSERT_TRUE(c.started()) << pane.screen();

    ASSERT_TRUE(c.keys(std::string(ENTER) + " 0x70"));  // Display, p
    ASSERT_TRUE(c.window("Clients info"));
    std::string s = c.screen();
    EXPECT_TRUE(has(s, "NID      UID         PID STIME TTY       TIME  NMSGS COMMAND")) << s;
    EXPECT_TRUE(has(s, " srvconsole ")) << s;
    ASSERT_TRUE(c.keys(END));
    EXPECT_FALSE(c.window("Clients info"));

    ASSERT_TRUE(c.keys("0x76"));  // v
    s = c.screen();
    EXPECT_TRUE(has(s, "║ Failure")) << s;
    EXPECT_TRUE(has(s, "║ Last check point: 0 - (Time: ")) << s;
    EXPECT_TRUE(has(s, "║ In file: 'jrn000003.jnl', offset: ")) << s;
    ASSERT_TRUE(c.keys(ENTER));

    ASSERT_TRUE(c.keys(std::string(RIGHT) + " 0x63"));  // Control, c
    s = c.screen();
    EXPECT_TRUE(has(s, "Ask the server alpha for a checkpoint now?")) << s;
    ASSERT_TRUE(c.keys(ENTER));  // No is the default
    EXPECT_EQ(count(consoleOps(sv), 27), 0) << "NO sends nothing";
    ASSERT_TRUE(c.keys("0x63 0x79"));  // c, y
    EXPECT_EQ(count(consoleOps(sv), 27), 1);
    s = c.screen();
    EXPECT_TRUE(has(s, "The server made a complete checkpoint instead of the one asked for.")) << s;
    ASSERT_TRUE(c.keys(ENTER));

    const size_t ops = consoleOps(sv).size();
    ASSERT_TRUE(c.keys("0x62"));  // b
    s = c.screen();
    EXPECT_TRUE(has(s, "jrnarchive")) << s;
    EXPECT_TRUE(has(s, "fullarchive")) << s;
    ASSERT_TRUE(c.keys(ENTER));
    EXPECT_EQ(consoleOps(sv).size(), ops) << "Backup asks the server nothing";
    EXPECT_TRUE(has(c.screen(), "│ CheckPoint │\n")) << "back in Control\n" << c.screen();
    c.lastKey(END);
    EXPECT_EQ(c.status(), 0) << pane.screen();
}

// A state file may list 2^31 - 1 saved versions, and stateview's report of
// it then runs past 2^31 lines: Versions shows the first lines and counts
// every other one.  A script beside the console prints that many lines in
// stateview's place (the real one takes far longer over such a file).
TEST_F(SrvconsoleTest, VersionsCountsAReportOfMoreThan2To31Lines)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    // The console runs the stateview of its own directory.
    TempDir bin("console-bin");
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/srvconsole", bin / "srvconsole");
    std::ofstream(bin / "stateview")
        << "#!/bin/sh\nhead -c 2147483668 /dev/zero | tr '\\0' '\\n'\n";
    std::filesystem::permissions(bin / "stateview", std::filesystem::perms::owner_all);
    Pane pane(25, 80, bin.path() + ":" + KV_BIN_DIR);
    Console c(pane, consoleEnv(sv));
    ASSERT_TRUE(c.started()) << pane.screen();

    // Display, v: the report takes a while to read.
    ASSERT_TRUE(c.keys(std::string(ENTER) + " 0x76") ||
                waitUntil([&] { return c.waitIdle(); }, 300.0));
    const std::string s = c.screen();
    EXPECT_TRUE(has(s, "(2147483652 more lines)")) << s;
    ASSERT_TRUE(c.keys(ENTER));
    c.lastKey(END);
    EXPECT_EQ(c.status(), 0) << pane.screen();
}

// Control, Tuner: the parameter panel read before the screen was taken
// over; a new frequency, Apply with YES sends the values and reads them
// again; END returns to the open Control menu, and the panel opened again
// keeps its values without asking the server.
TEST_F(SrvconsoleTest, TunerFromTheControlMenu)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    Pane pane(24, 80);
    Console c(pane, consoleEnv(sv));
    ASSERT_TRUE(c.started()) << pane.screen();
    EXPECT_EQ(count(consoleOps(sv), 6), 1) << "the parameters are read before the first window";

    ASSERT_TRUE(c.keys(std::string(ENTER) + " " + RIGHT + " 0x74"));  // Display, Control, t
    ASSERT_TRUE(c.window("Velmoria Tuner - Server: alpha")) << c.screen();
    EXPECT_EQ(pane.capture().at(0).rfind("┌────", 0), 0u)
        << "on the screen from its top left corner\n"
        << c.screen();
    EXPECT_EQ(pane.capture().at(23).rfind("└────", 0), 0u) << "its bottom frame on the last row\n"
                                                           << c.screen();
    // The frequency cell (after the schema list) replaced by 200.
    ASSERT_TRUE(c.keys(std::string(TAB) + " " + CLEAR_FLD + " 0x32 0x30 0x30 " + TAB));
    ASSERT_TRUE(c.keys(std::string(CTRLX) + " " + ENTER));  // Apply, the default action
    EXPECT_TRUE(has(c.screen(), "Do you want to update Server : alpha ?")) << c.screen();
    ASSERT_TRUE(c.keys("0x79"));  // y
    std::vector<std::string> writes;
    for (const LoggedMessage &m : serverLog(sv))
        if (m.op == 33)
            writes.push_back(m.args);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].rfind("[200,", 0), 0u) << writes[0];
    EXPECT_EQ(count(consoleOps(sv), 6), 2) << "read again after the write";

    ASSERT_TRUE(c.keys(END));
    EXPECT_FALSE(c.window("Velmoria Tuner - Server: alpha"));
    EXPECT_TRUE(has(c.screen(), "│ CheckPoint │\n")) << "back in Control\n" << c.screen();
    ASSERT_TRUE(c.keys("0x74"));
    EXPECT_TRUE(has(c.screen(), "Frequency :   200 ")) << c.screen();
    EXPECT_EQ(count(consoleOps(sv), 6), 2) << "opening the panel reads nothing";
    ASSERT_TRUE(c.keys(END));
    c.lastKey(END);
    EXPECT_EQ(c.status(), 0) << pane.screen();
}

// The CheckPoint question on small terminals: on 40x10 it is shown whole
// and its YES makes the checkpoint; on 20x5 it cannot be (its two buttons
// alone need 30 columns), so a notice says so, and the key that closes it
// (y, YES's letter) sends nothing.  The tuner, far larger than 20x5, is not
// opened either: nothing is edited blind.  Each menu lies on the screen.
TEST_F(SrvconsoleTest, SmallTerminalsShowTheQuestionOrSaySo)
{
    const struct {
        int rows, cols;
        bool whole;
    } cases[] = {
        {10, 40, true},
        {5, 20, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.cols) + "x" + std::to_string(k.rows));
        ServerProcess sv;
        ASSERT_TRUE(sv.ready());
        Pane pane(k.rows, k.cols);
        Console c(pane, consoleEnv(sv));
        ASSERT_TRUE(c.started()) << pane.screen();
        ASSERT_TRUE(c.keys(std::string(ENTER) + " " + RIGHT));  // Control
        std::string s = c.screen();
        EXPECT_TRUE(has(s, "│ CheckPoint │")) << s;
        EXPECT_TRUE(has(s, "└────────────┘")) << "the pull-down's bottom frame is on the screen\n"
                                              << s;
        ASSERT_TRUE(c.keys("0x63"));  // c
        s = c.screen();
        if (k.whole) {
            EXPECT_TRUE(has(s, "Ask the server alpha for a")) << s;
            EXPECT_TRUE(has(s, "Yes")) << s;
            EXPECT_TRUE(has(s, "No")) << s;
        } else {
            EXPECT_TRUE(c.window("CheckPoint")) << s;
            EXPECT_TRUE(has(s, "The screen is too")) << s;
            EXPECT_TRUE(has(s, "small for this")) << s;
            EXPECT_FALSE(has(s, "Ask the server")) << s;
        }
        ASSERT_TRUE(c.keys("0x79"));  // y
        EXPECT_EQ(count(consoleOps(sv), 27), k.whole ? 1 : 0)
            << "a checkpoint only after a YES that was seen";
        if (k.whole) {
            EXPECT_TRUE(has(c.screen(), "The checkpoint was")) << c.screen();
            ASSERT_TRUE(c.keys(ENTER));
        } else {
            EXPECT_TRUE(has(c.screen(), "│ CheckPoint │")) << "back in Control\n" << c.screen();
            const size_t ops = consoleOps(sv).size();
            ASSERT_TRUE(c.keys("0x74"));  // t: the tuner
            EXPECT_TRUE(has(c.screen(), "The screen is too")) << c.screen();
            ASSERT_TRUE(c.keys("0x39"));  // 9: closes the notice, typed into no cell
            EXPECT_TRUE(has(c.screen(), "│ CheckPoint │")) << "back in Control\n" << c.screen();
            EXPECT_EQ(consoleOps(sv).size(), ops) << "the keys reached no panel";
        }
        c.lastKey(std::string(END) + " " + END);
        EXPECT_EQ(c.status(), 0) << pane.screen();
        EXPECT_EQ(count(consoleOps(sv), 33), 0);
    }
}

// Wrong command lines and unreachable servers end the program on the
// terminal with status 1, before any window and without a login.
TEST_F(SrvconsoleTest, ErrorsBeforeTheScreen)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *servers;
        const char *shown;
    } cases[] = {
        {"two server names", {"-b", "alpha", "alpha"}, "alpha", "Usage: srvconsole [server]."},
        {"server not listed", {"-b", "beta"}, "alpha", nullptr},
        {"server not running", {"-b"}, "gamma", nullptr},
    };
    // A description whose server is not running: an id of this test's own.
    char id[32];
    std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(uniqueServerId()));
    std::ofstream(sv.dir() + "/servers/gamma.sv") << "ServerId\t" << id << "\n";
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const size_t logins = count(consoleOps(sv), 8);
        Child child("srvconsole", k.args, suiteEnv(sv, k.servers));
        RunResult r = child.finish();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err, "");
        if (k.shown != nullptr) {
            EXPECT_TRUE(has(r.err, k.shown)) << r.err;
        }
        EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
        EXPECT_EQ(static_cast<size_t>(count(consoleOps(sv), 8)), logins) << "no login";
    }
}

}  // namespace
}  // namespace kv::testing

namespace kv::testing {
namespace {

// Statistics that do not change: every screen of the monitor is the same.
const char *const FIXED_STATISTICS = "35 data 1000 10 200 2 3 1 8 32 64 150 120\n";

// What the monitor shows of FIXED_STATISTICS, from Methods down to Cache hit
// ratio (%): after one request no rates yet, after the next the rates of
// nothing changed.
const std::vector<std::string> FIXED_VALUES = {
    "200", "N/A", "10",         "N/A", "2",  "3",          "1",
    "4",   "8",   "50.0000000", "32",  "64", "50.0000000", "N/A",
};
const std::vector<std::string> FIXED_VALUES_AGAIN = {
    "200", "0.0000000", "10",         "0.0000000", "2",  "3",          "1",
    "4",   "8",         "50.0000000", "32",        "64", "50.0000000", "N/A",
};

// The monitor's first screen in the console, on a terminal of 24 rows
// (where the cache box's bottom line takes the place of the window's frame)
// and of 25.
TEST_F(SrvconsoleTest, GoldenScreens)
{
    for (const int rows : {24, 25}) {
        SCOPED_TRACE(rows);
        ServerSetup setup;
        setup.faults = FIXED_STATISTICS;
        ServerProcess sv(setup);
        ASSERT_TRUE(sv.ready());
        Pane pane(rows, 80);
        Console c(pane, consoleEnv(sv));
        ASSERT_TRUE(c.started()) << pane.screen();
        ASSERT_TRUE(c.keys(std::string(ENTER) + " " + ENTER));
        EXPECT_EQ(c.screen(), monitorScreen(rows, FIXED_VALUES));
        c.lastKey(std::string(END) + " " + END);
        EXPECT_EQ(c.status(), 0) << pane.screen();
    }
}

// Under the front end: velfront starts the console on its socket, answers
// its key requests from a script (Display, Monitor, then blanks) and shows
// the windows in a screen of its own.
TEST_F(SrvconsoleTest, UnderTheFrontEnd)
{
    ServerSetup setup;
    setup.faults = FIXED_STATISTICS;
    ServerProcess sv(setup);
    ASSERT_TRUE(sv.ready());
    const std::string script = sv.dir() + "/keys", dump = sv.dir() + "/screen";
    std::ofstream(script) << "13 0x84\n13 0x84\n13 0x20\n";
    Child front(VELFRONT,
                {"--screen", "24x80", "--dump", dump, "--script", script, "--",
                 KV_BIN_DIR "/srvconsole", "-b"},
                consoleEnv(sv));
    // The screen is written at every refresh; once the monitor has drawn
    // twice it stays the same.
    const std::string want = monitorScreen(24, FIXED_VALUES_AGAIN);
    std::string shown;
    waitUntil(
        [&] {
            std::ifstream f(dump);
            shown.clear();
            for (std::string line; std::getline(f, line);)
                shown += trimmed(line) + "\n";
            return shown == want;
        },
        15.0);
    EXPECT_EQ(shown, want);
    // The console is stopped by a signal (the script never ends it), and
    // the front end ends with it.  Stopping the front end instead would
    // leave the console a broken connection to report in the system log.
    long console = -1;
    for (const LoggedMessage &m : serverLog(sv))
        if (m.op == 8)
            console = m.pid;
    ASSERT_GT(console, 0);
    ::kill(static_cast<pid_t>(console), SIGTERM);
    front.finish();
}

}  // namespace
}  // namespace kv::testing
