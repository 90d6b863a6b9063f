// panel_velwm_test.cpp
//    Panel against the real window manager (velwm, headless), through
//    panel_prog: the focus loop with its keys, hot letters and default
//    action, inactive objects, the panel's window before and after a run,
//    and the assertions of the loop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/panel_prog";

// Key codes as velwm's "key" request takes them.
const char *const TAB = "0x92";
const char *const UP = "0x85";
const char *const DOWN = "0x87";
const char *const LEFT = "0x86";
const char *const RIGHT = "0x88";
const char *const ENTER = "0x84";
const char *const END = "0x81";
const char *const CTRLX = "0x9b";

class PanelTest : public VelwmProgramTest {
protected:
    // Runs the program with the steps, types the keys (a list of codes)
    // once it waits for the first one, and returns what it printed.
    RunResult run(const std::vector<std::string> &steps, const std::string &keys)
    {
        Velwm wm;
        EXPECT_TRUE(wm.ready());
        Child c(PROG, steps, env(wm));
        if (!keys.empty()) {
            idle(wm);
            EXPECT_EQ(wm.ask1("key " + keys), "ok");
        }
        return c.finish();
    }
    // A panel P of three test objects A, B, C (hot letters a, b, c) with
    // the flags given for each, and the further steps.
    static std::vector<std::string> threeObjects(const std::string &fa, const std::string &fb,
                                                 const std::string &fc,
                                                 const std::vector<std::string> &more)
    {
        std::vector<std::string> s = {"panel:P,8,30,2,2", "obj:A,1,1,a," + fa, "obj:B,2,1,b," + fb,
                                      "obj:C,3,1,c," + fc, "objs:P,A,B,C"};
        s.insert(s.end(), more.begin(), more.end());
        return s;
    }
};

std::string keys(std::initializer_list<std::string> k)
{
    std::string all;
    for (const std::string &s : k)
        all += (all.empty() ? "" : " ") + s;
    return all;
}

// Each object reads one key; the key it ended on moves the focus.  A trace
// entry is the object that ran and the key it was handed (the start index
// for the first, a blank after a move, a hot letter or ENTER after a jump).
TEST_F(PanelTest, FocusLoop)
{
    struct Case {
        const char *name;
        std::vector<std::string> flags;  // of A, B, C (see panel_prog)
        std::vector<std::string> more;
        std::string keys;
        const char *out;
    } cases[] = {
        {"TAB on the last object moves to the first",
         {"", "", ""},
         {"run:P,0"},
         keys({TAB, TAB, TAB, END}),
         "trace=A(00) B(20) C(20) A(20) P=-2 acc=0"},
        {"CURS_UP on the first moves to the last",
         {"", "", ""},
         {"run:P,0"},
         keys({UP, UP, END}),
         "trace=A(00) C(20) B(20) P=-2 acc=0"},
        {"space, ENTER, CURS_DOWN, CURS_RIGHT forward; CURS_LEFT back",
         {"", "", ""},
         {"run:P,0"},
         keys({"32", ENTER, DOWN, RIGHT, LEFT, END}),
         "trace=A(00) B(20) C(20) A(20) B(20) A(20) P=-2 acc=0"},
        {"the start index is the first object and its key",
         {"", "", ""},
         {"run:P,2"},
         keys({END}),
         "trace=C(02) P=-2 acc=0"},
        {"an inactive object is skipped in both directions",
         {"", "i", ""},
         {"run:P,0"},
         keys({TAB, UP, END}),
         "trace=A(00) C(20) A(20) P=-2 acc=0"},
        {"an inactive start object passes the focus on",
         {"i", "", ""},
         {"run:P,0"},
         keys({END}),
         "trace=B(00) P=-2 acc=0"},
        {"an object that accepts ends the panel accepted",
         {"", "", ""},
         {"run:P,0"},
         keys({TAB, "33"}),
         "trace=A(00) B(20) P=0 acc=1"},
        {"a result of -2 moves the focus like 0 (here: no move on '?')",
         {"", "", ""},
         {"run:P,0"},
         keys({"63", TAB, END}),
         "trace=A(00) A(20) B(20) P=-2 acc=0"},
        {"a hot letter jumps to its object, which gets the letter",
         {"", "", ""},
         {"run:P,0"},
         keys({"99", "65", END}),
         "trace=A(00) C(63) A(41) P=-2 acc=0"},
        {"the hot letter of an inactive object does not move",
         {"", "i", ""},
         {"run:P,0"},
         keys({"98", END}),
         "trace=A(00) A(20) P=-2 acc=0"},
        {"a letter without an object runs the same again",
         {"", "", ""},
         {"run:P,0"},
         keys({"122", END}),
         "trace=A(00) A(20) P=-2 acc=0"},
        {"CTRLX ENTER without a default action accepts",
         {"", "", ""},
         {"run:P,0"},
         keys({CTRLX, ENTER}),
         "trace=A(00) P=0 acc=1"},
        {"CTRLX ENTER runs the default action: 1 accepts",
         {"", "", ""},
         {"default:P,1", "run:P,0"},
         keys({TAB, CTRLX, ENTER}),
         "trace=A(00) B(20) default P=0 acc=1"},
        {"CTRLX ENTER, default action -1: cancelled",
         {"", "", ""},
         {"default:P,-1", "run:P,0"},
         keys({CTRLX, ENTER}),
         "trace=A(00) default P=-2 acc=0"},
        {"CTRLX ENTER, default action 0: the object runs again with ENTER",
         {"", "", ""},
         {"default:P,0", "run:P,0"},
         keys({TAB, CTRLX, ENTER, END}),
         "trace=A(00) B(20) default B(84) P=-2 acc=0"},
        {"CTRLX and a hot letter jumps there with the letter",
         {"", "", ""},
         {"run:P,0"},
         keys({CTRLX, "67", END}),
         "trace=A(00) C(43) P=-2 acc=0"},
        {"CTRLX and an unknown letter: the same object again, with it",
         {"", "", ""},
         {"run:P,0"},
         keys({CTRLX, "120", END}),
         "trace=A(00) A(78) P=-2 acc=0"},
        {"CTRLX and the letter of an inactive object",
         {"", "i", ""},
         {"run:P,0"},
         keys({CTRLX, "98", END}),
         "trace=A(00) A(62) P=-2 acc=0"},
        {"result 3 runs again without leave and enter",
         {"re", "e", ""},
         {"run:P,0"},
         keys({TAB, END}),
         "trace=+A A(00) A(00) -A +B B(20) -B P=-2 acc=0"},
        {"an action that decides acceptance itself is not overruled",
         {"", "", ""},
         {"decide:P,1,-1", "run:P,0"},
         keys({CTRLX, ENTER}),
         "trace=A(00) decide P=-2 acc=1"},
        {"all objects inactive: cancelled at once",
         {"i", "i", "i"},
         {"run:P,0"},
         "",
         "trace= P=-1 acc=0"},
        {"an inactive panel: -2 at once",
         {"", "", ""},
         {"inactive:P", "run:P,0"},
         "",
         "trace= P=-2 acc=-"},
    };
    for (const Case &k : cases) {
        RunResult r = run(threeObjects(k.flags[0], k.flags[1], k.flags[2], k.more), k.keys);
        EXPECT_EQ(r.status, 0) << k.name << ": " << r.err;
        EXPECT_EQ(r.out, std::string(k.out) + "\n") << k.name;
    }
}

// Labels and objects are shown inside the panel at their own places; a
// wrapped label takes its lines, the attribute of a label is kept.
TEST_F(PanelTest, DisplayPlacesLabelsAndObjectsInside)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"panel:P,10,30,2,2", "label:L1,0,1,-1,2048,Name:", "label:L2,5,1,7,-1,aaa bbb ccc",
             "obj:A,1,1,a", "objs:P,A", "labels:P,L1,L2", "show:P", "wait"},
            env(wm));
    idle(wm);
    const auto p = windowNamed(wm, "P");
    ASSERT_FALSE(p.empty());
    std::vector<std::vector<std::string>> inside;
    for (const std::string &l : wm.ask("windows")) {
        const auto w = words(l);
        if (w.size() >= 9 && w[2] == p[0])
            inside.push_back(w);
    }
    // ID PID PARENT ROW COL HEIGHT WIDTH BORDER ATTR: the labels, then A.
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0][3] + "," + inside[0][4] + " " + inside[0][5] + "x" + inside[0][6],
              "2,3 1x5");
    EXPECT_EQ(inside[1][3] + "," + inside[1][4] + " " + inside[1][5] + "x" + inside[1][6],
              "7,3 4x7");
    EXPECT_EQ(inside[2][3] + "," + inside[2][4] + " " + inside[2][5] + "x" + inside[2][6],
              "3,3 1x4");
    for (const auto &w : inside)
        EXPECT_EQ(w[7], "0") << "objects and labels have no border";
    struct Row {
        int row;
        const char *starts;
    } rows[] = {{2, " │ Name:   "}, {3, " │ A    "}, {7, " │ aaa bbb   "}, {8, " │ ccc       "}};
    for (const Row &k : rows) {
        const std::string got = wm.ask1("row " + std::to_string(k.row));
        EXPECT_EQ(got.substr(0, std::string(k.starts).size()), k.starts) << "row " << k.row;
    }
    EXPECT_EQ(wm.ask1("cell 2 3"), "78 2048") << "the label's attribute";
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
}

// A panel shown before its run stays shown with its objects; a hidden one
// is shown for the run only.
TEST_F(PanelTest, ShownOrHiddenAfterARun)
{
    struct Case {
        const char *name;
        std::vector<std::string> before;
        size_t windowsAfter;  // with the program's own waiting window W
    } cases[] = {
        {"shown before: stays", {"show:P"}, 1 + 1 + 3},
        {"hidden before: removed", {}, 1},
    };
    for (const Case &k : cases) {
        Velwm wm;
        ASSERT_TRUE(wm.ready());
        auto steps = threeObjects("", "", "", k.before);
        steps.push_back("run:P,0");
        steps.push_back("wait");
        Child c(PROG, steps, env(wm));
        idle(wm);
        EXPECT_FALSE(windowNamed(wm, "P").empty()) << k.name << ": shown while it runs";
        wm.ask("key 0x81");
        idle(wm);
        EXPECT_EQ(wm.ask("windows").size(), k.windowsAfter) << k.name;
        EXPECT_FALSE(windowNamed(wm, "W").empty()) << k.name;
        wm.ask("key 13");
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 0) << k.name << ": " << r.err;
        EXPECT_EQ(r.out, "trace=A(00) P=-2 acc=0\nkey=0d\n") << k.name;
    }
}

// CTRLX and a letter no active object has rings the bell in the focused
// object's window.
TEST_F(PanelTest, BellOnAnUnknownLetterAfterCtrlx)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, threeObjects("", "", "", {"run:P,0"}), env(wm));
    idle(wm);
    wm.ask("log");
    wm.ask("key 0x9b 120");
    idle(wm);
    const auto log = wm.ask("log");
    EXPECT_NE(written(log).find("\\x07"), std::string::npos) << written(log);
    wm.ask("key 0x81");
    RunResult r = c.finish();
    EXPECT_EQ(r.out, "trace=A(00) A(78) P=-2 acc=0\n");
}

// The loop's own checks end the program (status 1) with the failed
// condition on standard error (after its dialog, once the program has a
// window).
TEST_F(PanelTest, Assertions)
{
    struct Case {
        const char *name;
        std::vector<std::string> steps;
        std::string keys;
        const char *condition;
        bool dialog;
    } cases[] = {
        {"isAccepted before any run", threeObjects("", "", "", {"accepted:P"}), "",
         "!accepted_.isNull()", false},
        {"END with the result 0", threeObjects("z", "", "", {"run:P,0"}), END, "res == WO_CANCEL",
         true},
        {"a result outside the known ones", threeObjects("", "", "", {"run:P,0"}), "53",
         "res == 0 || res == -2", true},
        {"a label among the objects",
         {"panel:P,8,30,2,2", "label:L,1,1,-1,-1,text", "objs:P,L", "run:P,0"},
         "",
         "a label takes no focus",
         true},
        {"a start index past the objects", threeObjects("", "", "", {"run:P,3"}), "",
         "start < nObjs_", false},
    };
    for (const Case &k : cases) {
        Velwm wm;
        ASSERT_TRUE(wm.ready());
        Child c(PROG, k.steps, env(wm));
        if (k.dialog) {
            idle(wm);
            if (!k.keys.empty()) {
                wm.ask("key " + k.keys);
                idle(wm);
            }
            EXPECT_NE(wm.ask1("wait 5000 Assertion failed"), "timeout") << k.name;
            wm.ask("key 0x84");
        }
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 1) << k.name;
        EXPECT_NE(r.err.find(k.condition), std::string::npos) << k.name << ": " << r.err;
    }
}

}  // namespace
}  // namespace kv::testing
