// velwm_client_test.cpp
//    The toolkit against the real window manager: a program on the toolkit
//    (wiclient_prog) under build/bin/velwm running headless; the test reads
//    velwm's cell model and the requests it decoded, and types keys.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velserver.h"
#include "testsupport/velwm.h"
#include "winapp/kvwi/tests/wiclient_testenv.h"

namespace kv::testing {
namespace {

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// The requests of one command in velwm's log ("PID CMD ARG...").
std::vector<std::string> logged(const std::vector<std::string> &log, int command)
{
    std::vector<std::string> out;
    for (const std::string &l : log) {
        const auto w = words(l);
        if (w.size() >= 2 && w[1] == std::to_string(command))
            out.push_back(l);
    }
    return out;
}

// The quoted text argument of a logged request, its escapes kept.
std::string quoted(const std::string &line)
{
    const size_t a = line.find('"');
    const size_t b = line.rfind('"');
    return a == std::string::npos || b == a ? "" : line.substr(a + 1, b - a - 1);
}

class VelwmClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("SDB");
        ::unsetenv("PRDBG");
    }
    static Env env(const Velwm &wm, const Env &extra = {})
    {
        Env e{{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}, {"WICLIENT_TTY", wm.tty()}};
        for (const auto &[k, v] : extra)
            e[k] = v;
        return e;
    }
    // Waits until the client waits for a key and no typed key is left.
    static void idle(Velwm &wm) { EXPECT_EQ(wm.ask1("idle 10000"), "ok"); }
};

// A window drawn, text placed by a cursor move, a key read back; a second
// WiConnect registers nothing more, and PRDBG 3 keeps the local mode.
TEST_F(VelwmClientTest, DrawsAndReadsAKey)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(CLIENT,
            {"connect", "connect", "window:0,2,3,5,20,242,0,Hi", "seq:moveto,1,2", "puts:Hello",
             "refresh", "getc"},
            env(wm, {{"PRDBG", "3"}}));
    const auto at = words(wm.ask1("wait 10000 Hello"));
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0], "ok");
    idle(wm);

    const auto windows = wm.ask("windows");
    const auto mine = std::find_if(windows.begin(), windows.end(), [](const std::string &l) {
        const auto w = words(l);
        return w.size() >= 10 && w[9] == "Hi";
    });
    ASSERT_NE(mine, windows.end());
    const auto w = words(*mine);
    EXPECT_EQ(std::stoi(at[1]), std::stoi(w[3]) + 1) << *mine;
    EXPECT_EQ(std::stoi(at[2]), std::stoi(w[4]) + 2) << *mine;

    const auto procs = wm.ask("procs");
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(words(procs[0])[0], std::to_string(c.pid()));
    EXPECT_EQ(logged(wm.ask("log"), 28).size(), 1u) << "one registration";

    EXPECT_EQ(wm.ask1("key 13"), "ok");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wid=" + w[0] + "\nkey=13\n");
    EXPECT_EQ(logged(wm.ask("log"), 29).size(), 1u) << "unregistered at the end";
}

// Every sequence function, as velwm received it, and some of their effects
// in the cell model.
TEST_F(VelwmClientTest, SequencesReachTheScreen)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(CLIENT,
            {"connect", "window:0,0,0,10,30,0,0,-",
             // row 0: "abcdef", cut after "ab"
             "seq:moveto,0,0", "puts:abcdef", "seq:moveto,0,2", "seq:eraeol",
             // row 1: an attribute on one letter
             "seq:moveto,1,0", "seq:setattr,512", "puts:H", "seq:setattr,0", "puts:n",
             // row 2: line graphics and accented letters pass unchanged
             "seq:moveto,2,0", "hex:a0a1c9e9",
             // rows 3 and 4: one character deleted, one inserted
             "seq:moveto,3,0", "puts:xyz", "seq:moveto,3,0", "seq:delchar,1,0", "seq:moveto,4,0",
             "puts:xyz", "seq:moveto,4,0", "seq:inschar,1,0", "refresh", "getc"},
            env(wm));
    idle(wm);
    const auto windows = wm.ask("windows");
    const auto mine = std::find_if(windows.begin(), windows.end(), [&](const std::string &l) {
        const auto w = words(l);
        return w.size() >= 9 && w[1] == std::to_string(c.pid());
    });
    ASSERT_NE(mine, windows.end());
    const auto w = words(*mine);
    const int row = std::stoi(w[3]), col = std::stoi(w[4]);
    EXPECT_EQ(w.size(), 9u) << "the null label is empty: " << *mine;
    auto cell = [&](int r, int k) {
        return wm.ask1("cell " + std::to_string(row + r) + " " + std::to_string(col + k));
    };
    auto code = [&](int r, int k) { return std::stoi(words(cell(r, k))[0]); };
    auto attr = [&](int r, int k) { return std::stol(words(cell(r, k))[1]); };

    EXPECT_EQ(code(0, 0), 'a');
    EXPECT_EQ(code(0, 1), 'b');
    EXPECT_EQ(code(0, 2), ' ');
    EXPECT_EQ(code(1, 0), 'H');
    EXPECT_EQ(attr(1, 0), 512);
    EXPECT_EQ(attr(1, 1), 0);
    EXPECT_EQ(code(2, 0), 0xa0);
    EXPECT_EQ(code(2, 1), 0xa1);
    EXPECT_EQ(code(2, 2), 0xc9);
    EXPECT_EQ(code(2, 3), 0xe9);
    EXPECT_EQ(code(3, 0), 'y');
    EXPECT_EQ(code(4, 0), ' ');
    EXPECT_EQ(code(4, 1), 'x');
    wm.ask("key 13");
    EXPECT_EQ(c.finish().status, 0);
}

// The bytes of every sequence function as the window manager decoded them.
TEST_F(VelwmClientTest, SequenceBytesAsDecoded)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(CLIENT,
            {"connect",
             "window:0,0,0,10,30,0,0,T",
             "seq:moveto,0,0",
             "seq:rmoveto,3,4",
             "seq:eraeol",
             "seq:eraeop",
             "seq:erase",
             "seq:eraline",
             "seq:dellines,2,5",
             "seq:delline,4",
             "seq:inslines,2,5",
             "seq:insline,4",
             "seq:delchar,3,0",
             "seq:inschar,3,0",
             "seq:scroll,2",
             "seq:setscroll,0,0,23,79",
             "seq:setattr,0x100800",
             "seq:setbackgr,0x400000",
             "seq:wrap,1",
             "seq:wrap,0",
             "seq:cursor,1",
             "seq:cursor,0",
             "seq:khelp,148",
             "flush",
             "getc"},
            env(wm));
    idle(wm);
    const auto runs = logged(wm.ask("log"), 22);
    std::string all;
    for (const std::string &l : runs)
        all += quoted(l);
    EXPECT_EQ(
        all,
        "\\x1B[1;1H\\x1B[3;4f\\x1B[K\\x1B[J\\x1B[2J\\x1B[2K\\x1B[2;5M\\x1B[1;4M\\x1B[2;5L\\x1B[1;4L"
        "\\x1B[3;0P\\x1B[3;0(\\x1B[2y\\x1B[1;1;24;80r\\x1B[32;2048z\\x1B[128;0F\\x1B[7h\\x1B[7l"
        "\\x1B[5h\\x1B[5l\\x1B[148k");
    wm.ask("key 13");
    EXPECT_EQ(c.finish().status, 0);
}

// A field edited by the window manager comes back with the typed text and
// the key that ended it; a key's label comes back within its 15 characters.
TEST_F(VelwmClientTest, FieldAndKeyLabel)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(CLIENT, {"connect", "window:0,1,1,3,30,242,0,F", "field:abc", "keyhelp:148"}, env(wm));
    idle(wm);
    EXPECT_EQ(wm.ask1("text xy"), "ok");
    EXPECT_EQ(wm.ask1("key 0x84"), "ok");  // ENTER
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = words(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[1], "field=132:xyabc");
    EXPECT_GT(lines[2].size(), std::string("label=").size());
    EXPECT_LE(lines[2].size(), std::string("label=").size() + 15);
}

// 1008 buffered characters go as one output request; the 1009th sends them
// first and travels alone.
TEST_F(VelwmClientTest, OutputBufferOf1008Characters)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(CLIENT, {"connect", "window:0,0,0,20,70,0,0,B", "fill:1009", "flush", "getc"}, env(wm));
    idle(wm);
    const auto runs = logged(wm.ask("log"), 22);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(quoted(runs[0]).size(), 1008u);
    EXPECT_EQ(quoted(runs[1]), "u");
    wm.ask("key 13");
    EXPECT_EQ(c.finish().status, 0);
}

TEST_F(VelwmClientTest, WindowManagerNotRunning)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    const Env e = env(wm);
    wm.stop();
    RunResult r = runProgram(CLIENT, {"connect", "getc"}, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, NOT_RUNNING);
}

// A window manager killed while the program waits for a key leaves its
// objects behind, semaphore 0 at 0, and never answers: the program sees it
// gone within seconds, says so and ends with status 1, with no goodbye to
// send.
TEST_F(VelwmClientTest, KilledWindowManagerEndsTheWait)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(CLIENT, {"connect", "window:0,0,0,5,20,0,0,W", "getc"}, env(wm));
    idle(wm);
    wm.killHard();
    const double killed = nowSeconds();
    RunResult r = c.finish(10);
    EXPECT_LT(nowSeconds() - killed, 5);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "The window manager of this terminal has ended.\n");
    EXPECT_EQ(r.out, "wid=1\n") << "nothing after the window";
}

// The way from a shell prompt: refused at first, the parent becomes the
// real wmboot, which has the window manager take the terminal and signals
// the waiting program; it registers and runs; wmboot ends with its status.
TEST_F(VelwmClientTest, RefusedThenLauncherThenRegistered)
{
    Velwm wm(std::vector<std::string>{});
    ASSERT_TRUE(wm.ready());
    ::setenv("PATH", (std::string(KV_BIN_DIR) + ":/usr/bin:/bin").c_str(), 1);
    Child c(CLIENT, {"connect", "window:0,1,1,3,20,242,0,Boot", "puts:booted", "refresh", "getc"},
            env(wm));
    EXPECT_EQ(words(wm.ask1("wait 10000 booted"))[0], "ok");
    idle(wm);
    // The launcher (the program's former process) and the program itself.
    std::string program, launcher;
    for (const std::string &l : wm.ask("procs")) {
        const auto w = words(l);
        (w.size() >= 2 && w[1] == "wiclient" ? program : launcher) = w[0];
    }
    EXPECT_EQ(launcher, std::to_string(c.pid()));
    EXPECT_NE(program, "");
    EXPECT_NE(program, std::to_string(c.pid())) << "the program goes on in the child";
    const auto regs = logged(wm.ask("log"), 28);
    EXPECT_GE(regs.size(), 2u) << "a refusal, then the registration";
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find("key=")), "key=13\n");
}

// With SDB set a refused program retries by itself and never forks a
// launcher.
TEST_F(VelwmClientTest, SdbRetriesWithoutLauncher)
{
    Velwm wm(std::vector<std::string>{});
    ASSERT_TRUE(wm.ready());
    const std::string bin = wm.dir() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(FAKEBOOT, bin + "/wmboot");
    ::setenv("PATH", bin.c_str(), 1);
    const std::string bootLog = wm.dir() + "/boot.log";
    Child c(CLIENT, {"connect"}, env(wm, {{"SDB", "1"}, {"FAKEBOOT_LOG", bootLog}}));
    size_t tries = 0;
    waitUntil(
        [&] {
            tries += logged(wm.ask("log"), 28).size();
            return tries >= 3;
        },
        10.0);
    EXPECT_GE(tries, 3u);
    EXPECT_TRUE(c.running());
    EXPECT_FALSE(std::filesystem::exists(bootLog));
}

}  // namespace
}  // namespace kv::testing
