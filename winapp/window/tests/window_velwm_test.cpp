// window_velwm_test.cpp
//    Window against the real window manager (velwm, headless): a program
//    on the toolkit (window_prog) makes windows and writes to them; the
//    test reads velwm's windows, cells and the requests it decoded.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/window_prog";

using WindowTest = VelwmProgramTest;

// A write to a window that is not current switches to it first, once.
TEST_F(WindowTest, SwitchesOncePerWindowChange)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(
        PROG,
        {"win:A,1,1,5,20", "win:B,8,1,5,20", "put:A,x", "put:A,y", "put:B,z", "refresh", "key:B"},
        env(wm));
    idle(wm);
    const auto log = wm.ask("log");
    const auto switches = requests(log, 5);
    ASSERT_EQ(switches.size(), 2u) << "to A once, back to B once";
    EXPECT_EQ(switches[0][2], "1");
    EXPECT_EQ(switches[1][2], "2");
    EXPECT_EQ(written(log), "xyz");
    wm.ask("key 65");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=1\nB=2\nkey=65\n");
}

// What each output operator writes; the null and high-value Strings write
// nothing; a hidden window takes no output, gives key 0 and never connects.
TEST_F(WindowTest, OutputOperators)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"hidden:H", "put:H,lost", "key:H", "win:A,1,1,5,40", "put:A,a", "null:A", "high:A",
             "cstr:A,b%d", "num:A,125", "long:A,-7", "chr:A,41", "chr:A,a0", "goto:A,2,3",
             "put:A,c", "beep:A", "refresh", "key:A"},
            env(wm));
    idle(wm);
    const auto log = wm.ask("log");
    EXPECT_EQ(written(log), "ab%d125.0000000-7A\\xA0\\x1B[3;4Hc\\x07");
    EXPECT_EQ(requests(log, 28).size(), 1u) << "connected by the first window shown";
    wm.ask("key 66");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "key=0\nA=1\nkey=66\n");
}

// Windows without a parent go into the default parent, window 0 while none
// is set; windows with one go into it.
TEST_F(WindowTest, DefaultParent)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"win:A,2,2,12,50", "win:B,1,1,2,10", "defpar:A", "win:C,1,1,2,10", "auto:D,2,10",
             "defpar:-", "win:E,15,1,2,10", "sub:F,A,6,1,2,10", "key:F"},
            env(wm));
    idle(wm);
    struct Case {
        const char *label;
        const char *parent;
    } cases[] = {{"A", "0"}, {"B", "0"}, {"C", "1"}, {"D", "1"}, {"E", "0"}, {"F", "1"}};
    for (const Case &k : cases) {
        const auto w = windowNamed(wm, k.label);
        ASSERT_FALSE(w.empty()) << k.label;
        EXPECT_EQ(w[2], k.parent) << k.label;
    }
    wm.ask("key 13");
    EXPECT_EQ(c.finish().status, 0);
}

// Destroying the current window: the window manager's current one becomes
// current; destroying the only one leaves its id, and the next window made
// is current without a switch.  Writing to window 0 afterwards is fine.
TEST_F(WindowTest, DestroyingWindows)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"win:A,1,1,3,20", "win:B,5,1,3,20", "current", "del:B", "current", "del:A", "current",
             "root:zero", "current", "win:C,10,1,3,20", "current", "put:C,c", "key:C"},
            env(wm));
    idle(wm);
    const auto log = wm.ask("log");
    EXPECT_EQ(requests(log, 3).size(), 2u) << "two deletions";
    const auto switches = requests(log, 5);
    ASSERT_EQ(switches.size(), 1u) << "C is current when made";
    EXPECT_EQ(switches[0][2], "0") << "to window 0 for the root's text";
    EXPECT_TRUE(windowNamed(wm, "A").empty());
    EXPECT_TRUE(windowNamed(wm, "B").empty());
    EXPECT_EQ(wm.ask1("row 0").substr(0, 4), "zero");
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "A=1\nB=2\ncurrwin=2\ncurrwin=1\ncurrwin=1\ncurrwin=0\nC=3\ncurrwin=3\nkey=13\n");
}

// A message left on the screen by a report that does not wait is current at
// the window manager: the next write to the program's window switches back
// to it, and the text lands there.
TEST_F(WindowTest, WriteAfterAMessageThatStays)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"win:A,1,1,5,30", "put:A,before", "nowait:Saving", "put:A, after", "refresh", "key:A"},
            env(wm));
    idle(wm);
    EXPECT_EQ(wm.ask1("row 1").find("│before after "), 0u) << wm.ask1("row 1");
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Fields: edited by the window manager; a datum or length of 512 or more is
// refused with an error (shown as a dialog) and the datum kept; 511 is
// edited and comes back whole.  Key labels are at most 15 characters.
TEST_F(WindowTest, FieldsAndKeyLabels)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"win:A,1,1,5,60", "field:A,10,abc", "bigfield:A,512,10", "bigfield:A,10,512",
             "bigfield:A,511,511", "keyhelp:0x84", "keyhelp:0x97"},
            env(wm));
    idle(wm);
    wm.ask("text xy");
    wm.ask("key 0x84");
    for (int k = 0; k < 2; ++k) {
        idle(wm);
        EXPECT_NE(wm.ask1("wait 5000 at most 511"), "timeout") << "the refusal is shown";
        wm.ask("key 0x84");
    }
    idle(wm);
    wm.ask("key 0x81");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=1\nfield=132:xyabc\nfield=-1:512\nfield=-1:10\nfield=129:511\n"
                     "label=Enter\nlabel=Ctrl-K\n");
}

}  // namespace
}  // namespace kv::testing
