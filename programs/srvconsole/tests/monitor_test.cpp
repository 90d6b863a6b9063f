// monitor_test.cpp
//    The statistics window end to end: monitor_prog (a DbMonitor) against
//    velserver under a headless velwm.  The test types keys at velwm and
//    reads its screen cells; where exact figures matter the server's
//    statistics replies are scripted (a "35 data" fault rule, re-read on
//    SIGHUP), elsewhere its own counters, which grow with every message.
#include <csignal>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs/srvconsole/tests/monitor_testenv.h"
#include "testsupport/remote.h"
#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/monitor_prog";
const char *const TITLE = "Velmoria Monitor - Server: alpha";

// The monitor window fills the screen inside its frame: window row r is
// screen row r + 1, window column c screen column c + 1.
constexpr int VALUE_COL = 46;
constexpr int BAR_COL = 6;
constexpr int HITRATIO_BAR = 18;
constexpr int CACHE_BAR = 21;

// A screen row split into its characters (velwm answers in UTF-8).
std::vector<std::string> cellsOf(const std::string &row)
{
    std::vector<std::string> cells;
    for (size_t i = 0; i < row.size();) {
        size_t n = 1;
        const auto b = static_cast<unsigned char>(row[i]);
        if (b >= 0xf0)
            n = 4;
        else if (b >= 0xe0)
            n = 3;
        else if (b >= 0xc0)
            n = 2;
        cells.push_back(row.substr(i, n));
        i += n;
    }
    return cells;
}

class MonitorTest : public VelwmProgramTest {
protected:
    static Env monitorEnv(const Velwm &wm, const ServerProcess &sv)
    {
        Env e = env(wm);
        e["VELMORIA"] = sv.dir();
        e["SERVERS"] = sv.name();
        return e;
    }
    // velwm's line of the window with this label (which may hold blanks),
    // as words; empty when there is none.
    static std::vector<std::string> window(Velwm &wm, const std::string &label)
    {
        for (const std::string &l : wm.ask("windows")) {
            const auto w = words(l);
            if (w.size() >= 10 && l.size() > label.size() &&
                l.compare(l.size() - label.size(), label.size(), label) == 0 &&
                l[l.size() - label.size() - 1] == ' ')
                return w;
        }
        return {};
    }
    // The value shown in window row r.
    static std::string value(Velwm &wm, int r)
    {
        const auto cells = cellsOf(wm.ask1("row " + std::to_string(r + 1)));
        std::string v;
        for (size_t i = VALUE_COL + 1; i + 1 < cells.size(); ++i)
            v += cells[i];
        return rtrim(v);
    }
    // How many of the 60 cells of the bar in window row r are highlighted,
    // or -1 when a cell of it is not a blank.
    static int bar(Velwm &wm, int r)
    {
        const auto cells = cellsOf(wm.ask1("row " + std::to_string(r + 1)));
        const auto attrs = words(wm.ask1("attrs " + std::to_string(r + 1)));
        int lit = 0;
        for (int c = BAR_COL + 1; c < BAR_COL + 1 + 60; ++c) {
            if (static_cast<size_t>(c) >= cells.size() || cells[c] != " ")
                return -1;
            lit += attrs.at(c) == "512" ? 1 : 0;
        }
        return lit;
    }
    // Makes every statistics reply of the server the given words (time,
    // trans, methods, transact, tlocks, rlocks, mlocks, mcache, tcache,
    // accesses, hits) and waits until the server answers with them.
    static void script(ServerProcess &sv, const std::string &fields)
    {
        std::ofstream(sv.faultsPath()) << "35 data " << fields << "\n";
        ::kill(sv.pid(), SIGHUP);
        std::vector<int32_t> want;
        for (const std::string &w : words(fields))
            want.push_back(static_cast<int32_t>(std::stoll(w)));
        RawClient c(sv.id());
        ASSERT_GE(c.login("scriptcheck"), 0);
        const bool taken = waitUntil(
            [&] {
                RawReply r = c.call(35);
                std::vector<int32_t> got;
                while (r.received && !r.data.atEnd())
                    got.push_back(r.data.l());
                return got == want;
            },
            10.0);
        if (!taken)
            FAIL() << "velserver did not take the statistics " << fields;
        c.disconnect();
    }
    static ServerSetup scripted()
    {
        ServerSetup s;
        s.faults = "# statistics scripted by the test\n";
        return s;
    }
};

// The server's own counters: the first screen has no rates; once the
// server's clock has moved on, a key shows them.  The stand-in counts nine
// hits in ten cache accesses.
TEST_F(MonitorTest, FirstScreenThenRatesAfterAKey)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"run"}, monitorEnv(wm, sv));
    idle(wm);
    const std::time_t first = std::time(nullptr);
    EXPECT_NE(wm.ask1("row 0").find(TITLE), std::string::npos) << wm.ask1("row 0");
    EXPECT_EQ(wm.ask1("row 0").find("@"), std::string::npos) << "a server on this host";
    for (int r : {3, 5, 15})
        EXPECT_EQ(value(wm, r), "N/A") << "row " << r;
    EXPECT_NE(value(wm, 2), "") << "methods";
    EXPECT_EQ(bar(wm, HITRATIO_BAR), 0) << "no hit ratio yet";

    // Rates need a second of the clock between two samples: here the
    // elapsed time itself is the point.
    ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > first; }, 10.0));
    wm.ask("text x");
    idle(wm);
    const std::string methodsPerSecond = value(wm, 3);
    EXPECT_NE(methodsPerSecond, "N/A");
    EXPECT_NE(methodsPerSecond, "(high value)");
    EXPECT_GT(std::stod(methodsPerSecond), 0.0) << methodsPerSecond;
    EXPECT_EQ(value(wm, 5), "0.0000000") << "no transaction ended";
    EXPECT_EQ(value(wm, 15), "90.0000000");
    EXPECT_EQ(bar(wm, HITRATIO_BAR), 54);

    wm.ask("key 0x81");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "run=0\n");
    EXPECT_TRUE(window(wm, TITLE).empty()) << "the monitor is gone";
}

// Scripted counters, one screen per key: rates over a counter that wrapped,
// bars at 0 and 100 and beyond, two requests in one second, cache accesses
// that did not change, a server clock set back.
TEST_F(MonitorTest, ValuesRatesAndBars)
{
    ServerProcess sv(scripted());
    ASSERT_TRUE(sv.ready());
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    struct Row {
        int row;
        const char *value;
    };
    const struct Step {
        const char *what;
        const char
            *stats;  // time trans methods transact tlocks rlocks mlocks mcache tcache accesses hits
        std::vector<Row> rows;
        int hitBar, cacheBar;  // highlighted cells; -2: not checked
    } steps[] = {
        {"first screen",
         "1000 10 2147483600 2 3 1 8 0 0 50 40",
         {{2, "2147483600"},
          {3, "N/A"},
          {4, "10"},
          {5, "N/A"},
          {6, "2"},
          {7, "3"},
          {8, "1"},
          {9, "4"},
          {10, "8"},
          {11, "50.0000000"},
          {12, "0"},
          {13, "0"},
          {14, "0.0000000"},
          {15, "N/A"}},
         0,
         0},
        {"methods wrapped past 2^31",
         "1010 30 -2147483596 2 3 1 8 64 64 150 140",
         {{2, "-2147483596"},
          {3, "10.0000000"},
          {5, "2.0000000"},
          {14, "100.0000000"},
          {15, "100.0000000"}},
         60,
         60},
        {"same second, no cache access",
         "1010 31 -2147483590 0 0 0 0 -5 100 150 150",
         {{3, "(high value)"},
          {5, "(high value)"},
          {9, "0"},
          {11, "0.0000000"},
          {14, "-5.0000000"},
          {15, "100.0000000"}},
         60,
         0},
        {"more hits than accesses, cache over its size",
         "1020 31 -2147483580 0 0 0 0 300 100 160 175",
         {{3, "1.0000000"}, {5, "0.0000000"}, {14, "300.0000000"}, {15, "250.0000000"}},
         60,
         60},
        {"the server's clock set back",
         "1015 32 -2147483570 0 0 0 0 300 100 160 175",
         {{3, "N/A"}, {5, "N/A"}, {15, "250.0000000"}},
         60,
         60},
        {"rates again, from the sample after the step",
         "1025 42 -2147483560 0 0 0 0 300 100 160 175",
         {{3, "1.0000000"}, {5, "1.0000000"}},
         60,
         60},
    };
    std::unique_ptr<Child> child;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        script(sv, s.stats);
        if (!child) {
            child =
                std::make_unique<Child>(PROG, std::vector<std::string>{"run"}, monitorEnv(wm, sv));
        } else {
            wm.ask("text x");
        }
        idle(wm);
        for (const Row &r : s.rows)
            EXPECT_EQ(value(wm, r.row), r.value) << "row " << r.row;
        EXPECT_EQ(bar(wm, HITRATIO_BAR), s.hitBar);
        EXPECT_EQ(bar(wm, CACHE_BAR), s.cacheBar);
    }
    wm.ask("key 0x81");
    RunResult r = child->finish();
    EXPECT_EQ(r.status, 0) << r.err;
}

// PROCESS with the client list on: the clients in a window of their own,
// a control character in a client's command shown as "?", any key lists
// them again, END back to the monitor; the console's way (the monitor not
// shown) puts the list on the screen.
TEST_F(MonitorTest, ClientList)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient other(sv.id());
    ASSERT_GE(other.login("odd\x1b[2Jname"), 0);
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "inside the monitor" : "on its own");
        Velwm wm;
        ASSERT_TRUE(wm.ready());
        Child c(PROG,
                shown ? std::vector<std::string>{"clients", "run"}
                      : std::vector<std::string>{"proclist"},
                monitorEnv(wm, sv));
        idle(wm);
        if (shown) {
            ASSERT_TRUE(window(wm, "Clients info").empty());
            wm.ask("key 0x80");
            idle(wm);
        }
        const auto w = window(wm, "Clients info");
        ASSERT_FALSE(w.empty()) << wm.ask1("screen");
        EXPECT_EQ(w[2], shown ? window(wm, TITLE).at(0) : "0") << "parent";
        EXPECT_EQ(w[6], "68") << "width";
        EXPECT_EQ(w[7], "243") << "double frame";
        const int top = std::stoi(w[3]), left = std::stoi(w[4]);
        // Line r of the clients window, its frame left out.
        auto line = [&](int r) {
            const auto cells = cellsOf(wm.ask1("row " + std::to_string(top + r)));
            std::string l;
            for (int k = left; k < left + 68 && static_cast<size_t>(k) < cells.size(); ++k)
                l += cells[k];
            return l;
        };
        EXPECT_EQ(line(1), "  NID      UID         PID STIME TTY       TIME  NMSGS COMMAND      ");
        std::string rows;
        for (int r = 2; r < std::stoi(w[5]); ++r)
            rows += line(r) + "\n";
        char pid[16];
        std::snprintf(pid, sizeof pid, "%6d", static_cast<int>(c.pid()));
        EXPECT_NE(rows.find(std::string(pid) + " "), std::string::npos) << rows;
        EXPECT_NE(rows.find("odd?[2Jname"), std::string::npos) << rows;
        EXPECT_NE(rows.find("velserver alp"), std::string::npos) << rows;

        wm.ask("text x");
        idle(wm);
        EXPECT_FALSE(window(wm, "Clients info").empty()) << "listed again";
        wm.ask("key 0x81");
        if (shown) {
            idle(wm);
            EXPECT_TRUE(window(wm, "Clients info").empty());
            EXPECT_FALSE(window(wm, TITLE).empty()) << "back in the monitor";
            wm.ask("key 0x81");
        }
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Lists of every length on a screen of 24 rows (the console's way, the
// monitor not shown): the server's reply scripted with n clients.  The
// window never reaches below the screen, so the last client is always on
// it; a list that fits shows every client under the header.
TEST_F(MonitorTest, ClientListOfAnyLengthShowsTheLastClients)
{
    const struct {
        int clients;
        bool whole;
    } cases[] = {
        {3, true},  {21, true},  {22, true},  // once drawn one row below the screen's edge
        {23, true}, {40, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.clients) + " clients");
        ServerSetup setup;
        setup.faults = "10 reply " + std::to_string(k.clients) + "\n10 data";
        for (int i = 0; i < k.clients; ++i)
            setup.faults += " " + std::to_string(1000 + i) + " /dev/pts/" + std::to_string(i) +
                            " 00:01 cmd node" + std::to_string(i) + " user 12:34 7";
        setup.faults += "\n";
        ServerProcess sv(setup);
        ASSERT_TRUE(sv.ready());
        Velwm wm;
        ASSERT_TRUE(wm.ready());
        Child c(PROG, {"proclist"}, monitorEnv(wm, sv));
        idle(wm);
        std::string screen;
        for (const std::string &r : wm.ask("screen"))
            screen += r + "\n";
        auto shown = [&](int i) {
            return screen.find(" node" + std::to_string(i) + " ") != std::string::npos;
        };
        EXPECT_TRUE(shown(k.clients - 1)) << "the last client\n" << screen;
        if (k.whole) {
            EXPECT_NE(screen.find(" NID "), std::string::npos) << screen;
            for (int i = 0; i < k.clients; ++i)
                EXPECT_TRUE(shown(i)) << "client " << i << "\n" << screen;
        }
        wm.ask("key 0x81");
        EXPECT_EQ(c.finish().status, 0);
    }
}

// The title names the server, and the host of a server reached through the
// remote service; a server that cannot be reached ends the program with an
// error before any window is shown.
TEST_F(MonitorTest, TitleAndUnreachableServer)
{
    {
        ServerProcess sv;
        ASSERT_TRUE(sv.ready());
        Env e{{"VELMORIA", sv.dir()},
              {"SERVERS", "alpha"},
              {"DATADIR", KV_DATA_DIR},
              {"LANGUAGE", "english"}};
        Child c(PROG, {"title"}, e);
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("title=") + TITLE + "\n");

        e["SERVERS"] = "beta";
        Child bad(PROG, {"server:alpha", "title"}, e);
        r = bad.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.err.find("Message not found"), std::string::npos) << r.err;
    }
    if (std::string why = remoteRoadUnavailable(); !why.empty()) {
        std::printf("remote title not checked: %s\n", why.c_str());
        return;
    }
    RemoteInstallation remote;
    ASSERT_TRUE(remote.ready()) << remote.whyNotReady();
    Env e = remote.clientEnv();
    Child c(PROG, {"title"}, e);
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("title=") + TITLE + "@127.0.0.1\n");
}

}  // namespace
}  // namespace kv::testing

namespace kv::testing {
namespace {

// The values after the second scripted request, from Methods down to Cache
// hit ratio (%).
const std::vector<std::string> SECOND_VALUES = {
    "-2147483596", "10.0000000", "30",         "2.0000000", "2",  "3",          "1",
    "4",           "8",          "50.0000000", "32",        "64", "50.0000000", "80.0000000",
};

// The whole screen after a second request, on a screen of 24 rows (where
// the cache box's bottom line takes the place of the window's frame) and
// of 25.
TEST_F(MonitorTest, GoldenScreens)
{
    const struct {
        const char *size;
        int rows;
    } cases[] = {
        {"24x80", 24},
        {"25x80", 25},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.size);
        ServerProcess sv(scripted());
        ASSERT_TRUE(sv.ready());
        Velwm wm({"--accept-any", "--size", k.size});
        ASSERT_TRUE(wm.ready());
        script(sv, "1000 10 2147483600 2 3 1 8 0 0 50 40");
        Child c(PROG, {"run"}, monitorEnv(wm, sv));
        idle(wm);
        script(sv, "1010 30 -2147483596 2 3 1 8 32 64 150 120");
        wm.ask("text x");
        idle(wm);
        std::string screen;
        for (const std::string &r : wm.ask("screen"))
            screen += rtrim(r) + "\n";
        EXPECT_EQ(screen, monitorScreen(k.rows, SECOND_VALUES));
        EXPECT_EQ(bar(wm, HITRATIO_BAR), 48);
        EXPECT_EQ(bar(wm, CACHE_BAR), 30);
        wm.ask("key 0x81");
        EXPECT_EQ(c.finish().status, 0);
    }
}

// A screen with too few rows or columns for every value, bar and box (on
// it they would be drawn onto the frame, over each other) gets the notice
// instead, and no statistics request; the key that closes it ends the
// monitor.  24x69 is the smallest screen that shows the monitor.
TEST_F(MonitorTest, ScreensTooSmallSaySo)
{
    const struct {
        const char *size;
        bool fits;
    } cases[] = {
        {"23x80", false},
        {"24x68", false},
        {"24x69", true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.size);
        ServerProcess sv;
        ASSERT_TRUE(sv.ready());
        Velwm wm({"--accept-any", "--size", k.size});
        ASSERT_TRUE(wm.ready());
        Child c(PROG, {"run"}, monitorEnv(wm, sv));
        idle(wm);
        std::string screen;
        for (const std::string &r : wm.ask("screen"))
            screen += r + "\n";
        EXPECT_EQ(screen.find("The screen is too small") == std::string::npos, k.fits) << screen;
        EXPECT_EQ(screen.find("Cache hit ratio (%)") != std::string::npos, k.fits) << screen;
        EXPECT_EQ(countOp(sv, 35) != 0, k.fits);
        wm.ask("key 0x81");
        const RunResult r = c.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "run=0\n");
    }
}

}  // namespace
}  // namespace kv::testing
