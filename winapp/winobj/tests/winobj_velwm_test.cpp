// winobj_velwm_test.cpp
//    WinObj against the real window manager (velwm, headless), through
//    window_prog: where an object's window is shown, its size read back,
//    front() of a hidden object, and deleting a shown object.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/window_prog";

using WinObjTest = VelwmProgramTest;

// Position: the display argument, else the object's own, else two lines
// below and one column right of the root window's cursor (each coordinate
// on its own).  Height and width are those the window manager reports.
TEST_F(WinObjTest, Placement)
{
    struct Case {
        const char *label;
        const char *made;   // row,col of the object
        const char *shown;  // row,col given to display
        int row, col;
    } cases[] = {
        {"P", "-1,-1", "-1,-1", 5 + 2, 10 + 1}, {"Q", "3,4", "-1,-1", 3, 4},
        {"R", "-1,-1", "9,20", 9, 20},          {"S", "-1,6", "-1,-1", 5 + 2, 6},
        {"T", "12,-1", "-1,30", 12, 30},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps = {"rootgo:5,10"};
    std::string expected;
    int id = 0;
    for (const Case &k : cases) {
        const std::string n = k.label;
        steps.push_back("obj:" + n + "," + k.made);
        steps.push_back("objsize:" + n + ",2,8");
        steps.push_back("objshow:" + n + "," + k.shown);
        expected += n + "=" + std::to_string(++id) + ",2,8\n";
    }
    steps.push_back("win:W,20,0,1,10");
    steps.push_back("key:W");
    Child c(PROG, steps, env(wm));
    idle(wm);
    // Objects have no label: find them by their ids, in order.
    std::vector<std::vector<std::string>> objects;
    for (const std::string &l : wm.ask("windows")) {
        const auto w = words(l);
        if (w.size() == 9)
            objects.push_back(w);
    }
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t k = 0; k < objects.size(); ++k) {
        EXPECT_EQ(std::stoi(objects[k][3]), cases[k].row) << cases[k].label;
        EXPECT_EQ(std::stoi(objects[k][4]), cases[k].col) << cases[k].label;
    }
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "W=6\nkey=13\n");
}

TEST_F(WinObjTest, FrontOfAHiddenObjectIsAnAssertion)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    RunResult r = runProgram(PROG, {"obj:H,1,1", "objfront:H"}, env(wm));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("! wi->hidden()"), std::string::npos) << r.err;
}

TEST_F(WinObjTest, DeletingAnObjectRemovesItsWindow)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(
        PROG,
        {"win:W,15,0,1,10", "obj:O,2,2", "objsize:O,3,12", "objshow:O,-1,-1", "objdel:O", "key:W"},
        env(wm));
    idle(wm);
    EXPECT_EQ(wm.ask("windows").size(), 1u) << "only W is left";
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "W=1\nO=2,3,12\nkey=13\n");
}

}  // namespace
}  // namespace kv::testing
