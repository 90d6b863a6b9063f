// paramedit_test.cpp
//    paramedit end to end: the real program against velserver, on a real
//    terminal (velwm in a tmux pane of 80x24 or 80x25) with keys typed by
//    send-keys, and under the stand-in front end; what the server received
//    is read from its log.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/tmux.h"
#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

using wmtest::Pane;
using wmtest::shellQuote;
using wmtest::trimmed;

// The server's own settings as the tests expect them on the screen.  No
// ObjectRepository: with one the client would go through the remote
// service.
const char *const DESCRIPTION = "Schemas\ta:/x,bb:/y\n"
                                "CkpointFreq\t120\n"
                                "CkpointLowBound\t30\n"
                                "CkpointUpBound\t600\n"
                                "Locks\t2000\n"
                                "JournalBuffer\t131072\n"
                                "Mirroring\t1\n"
                                "RunLogFile\t/var/log/alpha.log\n"
                                "MatureTime\t1800\n"
                                "DiskConfiguration\tdisks.cfg\n";

const char *const TITLE = "Velmoria Tuner - Server: alpha";

std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every occurrence of `from` in s replaced by `to`.
std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

class ParameditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wmtest::haveTmux())
            GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(server.ready());
    }

    static ServerSetup setup(const std::string &faults = "")
    {
        ServerSetup s;
        s.extraKeys = DESCRIPTION;
        s.faults = faults;
        return s;
    }

    // The shell line that runs paramedit under velwm; its status follows.
    std::string underVelwm(const std::string &args = "") const
    {
        return "VELMORIA=" + shellQuote(server.dir()) + " SERVERS=alpha DATADIR=" + KV_DATA_DIR +
               " LANGUAGE=english velwm -- paramedit -b " + args + "; echo status=$?";
    }

    // The screen with the server's temporary directory (always as long)
    // written as a fixed name, trailing blanks cut.
    std::string screen(Pane &pane) const
    {
        std::string s;
        for (const std::string &r : pane.capture())
            s += trimmed(replaced(r, server.dir(), "/tmp/velserver-test.XXXXXX")) + "\n";
        return s;
    }
    bool waitForScreen(Pane &pane, const std::string &want) const
    {
        return waitUntil([&] { return screen(pane) == want; }, 21.0);
    }
    // Whether some row holds the text inside a window (with a frame
    // character), so that the echoed command line never counts.
    static bool shown(Pane &pane, const std::string &text)
    {
        for (const std::string &r : pane.capture())
            if (r.find(text) != std::string::npos &&
                (r.find("│") != std::string::npos || r.find("┌") != std::string::npos))
                return true;
        return false;
    }
    static bool waitForRow(Pane &pane, const std::string &text)
    {
        return waitUntil([&] { return shown(pane, text); }, 21.0);
    }
    static bool rowGone(Pane &pane, const std::string &text)
    {
        return waitUntil([&] { return !shown(pane, text); }, 21.0);
    }
    // Answers YES to the question that Apply and Ok ask before a write,
    // once it shows.
    static bool confirmUpdate(Pane &pane)
    {
        if (!waitForRow(pane, "Do you want to update Server : alpha ?"))
            return false;
        pane.type("y");
        return true;
    }

    // The log lines of one operation ("op":N,).
    std::vector<std::string> logged(int op) const
    {
        std::vector<std::string> r;
        const std::string tag = "\"op\":" + std::to_string(op) + ",";
        for (const std::string &l : server.logLines())
            if (l.find(tag) != std::string::npos)
                r.push_back(l);
        return r;
    }
    // The arguments of a log line, as the text between "args":[ and ].
    static std::string args(const std::string &line)
    {
        const size_t a = line.find("\"args\":[");
        const size_t b = line.find(']', a);
        return a == std::string::npos || b == std::string::npos ? ""
                                                                : line.substr(a + 8, b - a - 8);
    }
    // The 23 values of the description file as set-parameters sends them,
    // with the frequency, the four flags and the journal buffer given.
    std::string sent(int freq, int low, const std::string &flags,
                     const std::string &buffer = "131072") const
    {
        const std::string d = server.dir() + "/alpha";
        return std::to_string(freq) + "," + std::to_string(low) + ",600,2000,100,50,64,\"" + d +
               "/journal\"," + buffer + ",5,\"" + d + "/db\",2048,1000," + flags +
               ",\"/var/log/alpha.log\",600,10,1800,16,null";
    }

    // The server started again with the description's lines of these keys
    // replaced (the clients refuse a schema list given twice).
    void restartWith(const std::string &keys)
    {
        server.stop();
        const std::string path = server.dir() + "/servers/alpha.sv";
        std::istringstream given(keys), old(readFile(path));
        std::vector<std::string> names;
        for (std::string l; std::getline(given, l);)
            names.push_back(l.substr(0, l.find('\t') + 1));
        std::string kept;
        for (std::string l; std::getline(old, l);)
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string &n) { return l.rfind(n, 0) == 0; }))
                kept += l + "\n";
        std::ofstream(path) << kept << keys;
        server.start();
    }

    // Runs paramedit until its panel shows the server's values.
    void start(Pane &pane, const std::string &args = "")
    {
        pane.line(underVelwm(args));
        ASSERT_TRUE(waitForRow(pane, TITLE)) << pane.screen();
        ASSERT_TRUE(waitForRow(pane, "bb         /y")) << pane.screen();
    }
    // Ends paramedit with Cancel and YES; its exit status must be 0.
    void finish(Pane &pane)
    {
        pane.keys("C-x");
        pane.type("c");
        ASSERT_TRUE(waitForRow(pane, "Do you want to exit ?")) << pane.screen();
        pane.keys("Enter");
        ASSERT_TRUE(pane.waitFor("status=0", 20)) << pane.screen();
    }
    // From the schema menu to the frequency cell, whose text is replaced.
    static void typeFrequency(Pane &pane, const std::string &value)
    {
        pane.keys("Tab C-u");
        pane.type(value);
        pane.keys("Tab");
    }

    ServerProcess server{setup()};
};

std::string golden(const std::string &name)
{
    return readFile(std::string(KV_TEST_DATA) + "/" + name);
}

// The panel on 24 and 25 rows: the title, the schema list a:/x and bb:/y,
// the values of the description file; END ends the program with 0 and the
// connection is released.
TEST_F(ParameditTest, ShowsTheDescriptionFilesParameters)
{
    for (int rows : {24, 25}) {
        SCOPED_TRACE(rows);
        Pane pane(rows, 80);
        start(pane);
        const std::string want = golden("paramedit_80x" + std::to_string(rows) + ".txt");
        EXPECT_TRUE(waitForScreen(pane, want)) << screen(pane);
        pane.keys("C-e");
        ASSERT_TRUE(pane.waitFor("status=0", 20)) << pane.screen();
    }
    EXPECT_EQ(logged(6).size(), 2u) << "one parameter read per run";
    EXPECT_TRUE(logged(33).empty());
    // The goodbye is sent before the program ends, but the server may log it
    // after the shell has printed the status.
    EXPECT_TRUE(waitUntil([&] { return logged(9).size() == 2u; }, 10.0)) << "each run says goodbye";
}

// Apply with YES sends the 23 values with the new frequency and reads the
// parameters again; NO sends nothing.
TEST_F(ParameditTest, ApplyAsksThenSendsAndReadsAgain)
{
    Pane pane(24, 80);
    start(pane);
    typeFrequency(pane, "200");
    {
        SCOPED_TRACE("NO");
        pane.keys("C-x Enter");
        ASSERT_TRUE(waitForRow(pane, "Do you want to update Server : alpha ?")) << pane.screen();
        pane.keys("Enter");  // NO is the default
        ASSERT_TRUE(rowGone(pane, "Do you want to update")) << pane.screen();
        EXPECT_TRUE(logged(33).empty());
    }
    {
        SCOPED_TRACE("YES");
        pane.keys("C-x Enter");
        ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
        ASSERT_TRUE(rowGone(pane, "Do you want to update")) << pane.screen();
        waitUntil([&] { return logged(6).size() >= 2; }, 14.0);
        const auto writes = logged(33);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(args(writes[0]), sent(200, 30, "1,0,1,0"));
        EXPECT_NE(writes[0].find("\"reply\":0"), std::string::npos);
        EXPECT_EQ(logged(6).size(), 2u) << "the parameters are read again after the write";
    }
    finish(pane);
}

// A value the server refuses (a lower bound above the upper one): the
// error box, then the server's own values in the cells again.
TEST_F(ParameditTest, RefusedValuesShowTheErrorThenTheServersValues)
{
    Pane pane(24, 80);
    start(pane);
    pane.keys("Tab Tab C-u");
    pane.type("900");
    pane.keys("Tab C-x Enter");
    ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
    ASSERT_TRUE(waitForRow(pane, "Error : There were problems setting these parameters."))
        << pane.screen();
    const auto writes = logged(33);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("\"reply\":-1"), std::string::npos) << writes[0];
    pane.keys("Enter");
    ASSERT_TRUE(rowGone(pane, "There were problems")) << pane.screen();
    EXPECT_TRUE(waitForRow(pane, "Lower Bound : 30 ")) << pane.screen();
    EXPECT_EQ(logged(6).size(), 2u) << "the server's values are read again";
    finish(pane);
}

// A number cell that holds no number is named, and nothing is sent; Ok
// then keeps the panel open, so the edits are not lost.
TEST_F(ParameditTest, ACellWithoutANumberIsRefusedBeforeAnythingIsSent)
{
    Pane pane(24, 80);
    start(pane);
    typeFrequency(pane, "");
    for (const char *button : {"Enter", "o"}) {
        SCOPED_TRACE(button);
        pane.keys("C-x");
        pane.keys(button);
        ASSERT_TRUE(waitForRow(pane, "\"Frequency\" is not a number")) << pane.screen();
        pane.keys("Enter");
        ASSERT_TRUE(rowGone(pane, "is not a number")) << pane.screen();
        EXPECT_FALSE(shown(pane, "Do you want to update")) << "no question: nothing could be sent";
        EXPECT_TRUE(shown(pane, TITLE)) << "the panel stays";
    }
    EXPECT_TRUE(logged(33).empty());
    finish(pane);
}

// The journal buffer of 131072 is shown whole, and what is typed over it
// is what the server gets: one digit typed on its first place gives
// 231072, a cleared cell takes the largest long.  A number beyond what a
// long holds (every place of the cell a 9) is named and nothing is sent.
TEST_F(ParameditTest, NumbersAreShownWholeAndSentAsTyped)
{
    const struct {
        const char *keys;   // typed in the Buffer Length cell
        const char *shown;  // the cell's row afterwards
        const char *sent;   // the journal buffer sent; null: refused
    } cases[] = {
        {"2", "Buffer Length : 231072 ", "231072"},
        {"C-u 2147483647", "Buffer Length : 2147483647 ", "2147483647"},
        {"C-u 99999999999", "Buffer Length : 99999999999 ", nullptr},
    };
    // Each run starts from what the server took in the run before.
    std::string stored = "131072";
    for (const auto &k : cases) {
        SCOPED_TRACE(k.keys);
        const size_t writes = logged(33).size();
        Pane pane(24, 80);
        start(pane);
        // The cells are drawn after the schema menu start() waits for.
        ASSERT_TRUE(waitForRow(pane, "Buffer Length : " + stored + " ")) << pane.screen();
        // The schema menu, then eight cells before it.
        pane.keys("Tab Tab Tab Tab Tab Tab Tab Tab Tab");
        const std::string typed = k.keys;
        if (typed.rfind("C-u ", 0) == 0) {
            pane.keys("C-u");
            pane.type(typed.substr(4));
        } else {
            pane.type(typed);
        }
        pane.keys("Tab");
        ASSERT_TRUE(waitForRow(pane, k.shown)) << pane.screen();
        pane.keys("C-x Enter");
        if (k.sent == nullptr) {
            ASSERT_TRUE(waitForRow(
                pane, "Error : \"Buffer Length\" is too large a number; nothing was sent."))
                << pane.screen();
            pane.keys("Enter");
            ASSERT_TRUE(rowGone(pane, "is too large")) << pane.screen();
            EXPECT_FALSE(shown(pane, "Do you want to update"))
                << "no question: nothing could be sent";
            EXPECT_EQ(logged(33).size(), writes);
        } else {
            ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
            ASSERT_TRUE(rowGone(pane, "Do you want to update")) << pane.screen();
            waitUntil([&] { return logged(33).size() != writes; }, 14.0);
            const auto all = logged(33);
            ASSERT_EQ(all.size(), writes + 1);
            EXPECT_EQ(args(all.back()), sent(120, 30, "1,0,1,0", k.sent));
            EXPECT_NE(all.back().find("\"reply\":0"), std::string::npos) << all.back();
            // Read back from the server, the value is shown whole again.
            EXPECT_TRUE(waitForRow(pane, k.shown)) << pane.screen();
            stored = k.sent;
        }
        finish(pane);
    }
}

// Negative values of the server, in the main panel and in Others..., are
// shown with their sign, and a write sends what the cells show.  (The
// stand-in refuses negative numbers, so the write ends in its error box.)
TEST_F(ParameditTest, NegativeValuesAreShownAsTheyAreSent)
{
    restartWith("CkpointLowBound\t-5\nMatureTime\t-2147483647\n");
    ASSERT_TRUE(server.ready());
    Pane pane(24, 80);
    start(pane);
    EXPECT_TRUE(waitForRow(pane, "Lower Bound : -5 ")) << pane.screen();
    pane.keys("C-x");
    pane.type("t");
    ASSERT_TRUE(waitForRow(pane, "Others Parameters")) << pane.screen();
    EXPECT_TRUE(waitForRow(pane, " -2147483647 ")) << pane.screen();
    pane.keys("C-e");
    ASSERT_TRUE(rowGone(pane, "Others Parameters")) << pane.screen();
    pane.keys("C-x Enter");
    ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
    ASSERT_TRUE(waitForRow(pane, "There were problems setting these parameters.")) << pane.screen();
    const auto writes = logged(33);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(args(writes[0]), replaced(sent(120, -5, "1,0,1,0"), ",1800,", ",-2147483647,"));
    pane.keys("Enter");
    ASSERT_TRUE(rowGone(pane, "There were problems")) << pane.screen();
    EXPECT_TRUE(waitForRow(pane, "Lower Bound : -5 ")) << pane.screen();
    finish(pane);
}

// A text longer than its cell (three database directories) is edited
// whole: the field scrolls, and a change at its end keeps what the cell
// had no room to show.
TEST_F(ParameditTest, ATextLongerThanItsCellIsEditedWhole)
{
    restartWith("DBase\talpha/db1,alpha/db2,alpha/db3\n");
    ASSERT_TRUE(server.ready());
    Pane pane(24, 80);
    start(pane);
    // The schema menu, then ten cells before the database's.
    pane.keys("Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab End BSpace");
    pane.type("9");
    pane.keys("Tab C-x Enter");
    ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
    ASSERT_TRUE(rowGone(pane, "Do you want to update")) << pane.screen();
    waitUntil([&] { return !logged(33).empty(); }, 14.0);
    const auto writes = logged(33);
    ASSERT_EQ(writes.size(), 1u);
    const std::string d = server.dir() + "/alpha";
    EXPECT_EQ(args(writes[0]), replaced(sent(120, 30, "1,0,1,0"), d + "/db\"",
                                        d + "/db1," + d + "/db2," + d + "/db9\""));
    finish(pane);
}

// Control characters in the server's texts (an erase sequence in a schema
// name and in the log file) are shown as "?", so that they hide nothing
// else, and the text goes back to the server as it came.
TEST_F(ParameditTest, ControlCharactersInTextsHideNothing)
{
    restartWith("Schemas\ta:/x,b\x1b[2J:/y\nRunLogFile\t/var/log/a\x1b[2Jb.log\n");
    ASSERT_TRUE(server.ready());
    Pane pane(24, 80);
    pane.line(underVelwm());
    ASSERT_TRUE(waitForRow(pane, TITLE)) << pane.screen();
    EXPECT_TRUE(waitForRow(pane, "b?[2J      /y")) << pane.screen();
    EXPECT_TRUE(shown(pane, "a          /x")) << pane.screen();
    pane.keys("C-x");
    pane.type("t");
    EXPECT_TRUE(waitForRow(pane, "LogFile   :   /var/log/a?[2Jb.log ")) << pane.screen();
    pane.keys("C-e");
    ASSERT_TRUE(rowGone(pane, "Others Parameters")) << pane.screen();
    pane.keys("C-x");
    pane.type("o");
    ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
    ASSERT_TRUE(pane.waitFor("status=0", 20)) << pane.screen();
    const auto writes = logged(33);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(args(writes[0]), replaced(sent(120, 30, "1,0,1,0"), "/var/log/alpha.log",
                                        "/var/log/a\\u001b[2Jb.log"));
}

// Others...: the flags changed there and left with END go out with the next
// Ok, which ends the program.
TEST_F(ParameditTest, OthersFlagsAreSentByTheNextOk)
{
    Pane pane(24, 80);
    start(pane);
    pane.keys("C-x");
    pane.type("t");
    ASSERT_TRUE(waitForRow(pane, "Others Parameters")) << pane.screen();
    ASSERT_TRUE(waitForRow(pane, "[X] Backup")) << pane.screen();
    pane.keys("Space Tab Tab Tab Space");  // Backup off, Versions on
    ASSERT_TRUE(waitForRow(pane, "[X] Versions")) << pane.screen();
    pane.keys("C-e");
    ASSERT_TRUE(rowGone(pane, "Others Parameters")) << pane.screen();
    EXPECT_TRUE(logged(33).empty());
    pane.keys("C-x");
    pane.type("o");
    ASSERT_TRUE(confirmUpdate(pane)) << pane.screen();
    ASSERT_TRUE(pane.waitFor("status=0", 20)) << pane.screen();
    const auto writes = logged(33);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(args(writes[0]), sent(120, 30, "0,0,1,1"));
}

// Two server names: the usage error on the terminal, status 1, and the
// server never hears of it.  A server that is not running is reported on
// the terminal the same way, before any window.
TEST_F(ParameditTest, UsageAndUnreachableServerOnTheTerminal)
{
    const Env env = suiteEnv(server, "alpha");
    {
        SCOPED_TRACE("two names");
        const RunResult r = runProgram("paramedit", {"-b", "alpha", "beta"}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: paramedit [server]."), std::string::npos) << r.err;
        EXPECT_TRUE(logged(8).empty()) << "no login";
    }
    {
        SCOPED_TRACE("server stopped");
        server.stop();
        const RunResult r = runProgram("paramedit", {"-b"}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("alpha"), std::string::npos) << r.err;
    }
}

// Under the stand-in front end: the same panel in its screen.  The front
// end stalls on the program's first key read, so the screen stands still
// while it is read; the program is then killed.
TEST_F(ParameditTest, UnderTheFrontEnd)
{
    const std::string velfront = std::string(KV_BIN_DIR) + "/velfront";
    const std::string dir = server.dir();
    const std::string dump = dir + "/screen.txt";
    const std::string log = dir + "/front.log";
    Child front(velfront,
                {"--screen", "24x80", "--dump", dump, "--log", log, "--fault", "stall:13", "--",
                 std::string(KV_BIN_DIR) + "/paramedit", "-b"},
                suiteEnv(server, "alpha"));
    // Once the first key read has arrived, everything drawn before it has.
    waitUntil([&] { return readFile(log).find("\"cmd\":13,") != std::string::npos; }, 21.0);
    // The program is the front end's only child.
    std::istringstream children(readFile("/proc/" + std::to_string(front.pid()) + "/task/" +
                                         std::to_string(front.pid()) + "/children"));
    pid_t program = 0;
    ASSERT_TRUE(children >> program) << "paramedit is not running under velfront";
    ::kill(program, SIGKILL);
    // The front end, stalled in the middle of its answer, ends on the broken
    // connection; its status says nothing about the program.
    front.finish();
    std::string got;
    std::istringstream in(readFile(dump));
    for (std::string row; std::getline(in, row);)
        got += trimmed(replaced(row, dir, "/tmp/velserver-test.XXXXXX")) + "\n";
    EXPECT_EQ(got, golden("paramedit_velfront.txt"));
}

}  // namespace
}  // namespace kv::testing
