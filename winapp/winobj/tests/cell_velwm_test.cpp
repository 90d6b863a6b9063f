// cell_velwm_test.cpp
//    Input cells against the real window manager (velwm, headless), through
//    panel_prog: the value laid out in the field, edited by velwm's field
//    editor with the keys typed, and what comes back to the program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/panel_prog";

using CellTest = VelwmProgramTest;

std::string digits(int n)
{
    std::string s;
    for (int k = 0; k < n; ++k)
        s += static_cast<char>('0' + k % 10);
    return s;
}

// One cell at row 3, column 3 run on its own (exec); `shown` is the start of
// screen row 3 while the field waits for its first key.  Keys: TAB 0x92,
// ENTER 0x84, END 0x81, HELP 0x94, DELETE 0x90, PAGE_RIGHT 0x8c, CURS_LEFT
// 0x86; letters and digits by their codes.
TEST_F(CellTest, EditAndResult)
{
    struct Case {
        const char *name;
        std::vector<std::string> steps;
        const char *keys;
        const char *shown;
        std::string out;
    } cases[] = {
        {"typed text comes back with the ending key",
         {"cell:C,10,10,3,3,abc", "exec:C"},
         "0x8c 100 101 0x84",
         "   abc       ",
         "C=0 last=84 value=abcde"},
        {"END: cancelled, the edited text kept",
         {"cell:C,10,10,3,3,abc", "exec:C"},
         "120 0x81",
         nullptr,
         "C=-1 last=81 value=xabc"},
        {"CURS_LEFT at the start ends the field",
         {"cell:C,10,10,3,3,abc", "exec:C"},
         "0x86",
         nullptr,
         "C=0 last=86 value=abc"},
        {"HELP without a history edits again",
         {"cell:C,10,10,3,3,abc", "exec:C"},
         "120 0x94 121 0x92",
         nullptr,
         "C=0 last=92 value=yxabc"},
        {"HELP with a history takes its value",
         {"hcell:C,10,10,3,3,abc,other", "exec:C"},
         "0x94 0x92",
         nullptr,
         "C=0 last=92 value=other trace=history(abc)"},
        {"a value longer than the field, left alone, is kept whole",
         {"cell:C,5,5,3,3,abcdefgh", "exec:C"},
         "0x92",
         "   abcde   ",
         "C=0 last=92 value=abcdefgh"},
        {"a value longer than the field, edited: the field's text",
         {"cell:C,5,5,3,3,abcdefgh", "exec:C"},
         "0x90 0x92",
         nullptr,
         "C=0 last=92 value=bcde"},
        {"trailing blanks, left alone, are kept",
         {"cell:C,5,5,3,3,ab   ", "exec:C"},
         "0x92",
         nullptr,
         "C=0 last=92 value=ab   "},
        {"a value past the field editor's bound is kept, not refused",
         {"cell:C,50,20,3,3", "longvalue:C,600", "exec:C"},
         "0x92",
         nullptr,
         "C=0 last=92 value=" + digits(600)},
        {"an action's result is the cell's",
         {"cell:C,10,10,3,3,abc", "action:C,1", "exec:C"},
         "0x92",
         nullptr,
         "C=1 last=92 value=abc trace=action"},
        {"an inactive cell ends at once",
         {"cell:C,10,10,3,3,abc", "inactive:C", "exec:C"},
         nullptr,
         nullptr,
         "C=-2 last=00 value=abc"},
        {"a mask lays the value out; typed digits replace it",
         {"mcell:M,2n/2n,3,3,1234", "exec:M"},
         "53 54 0x92",
         "   12/34   ",
         "M=0 last=92 value=5634"},
        {"a masked field refuses what its mask does not take",
         {"mcell:M,nnnnn,3,3,12", "exec:M"},
         "97 0x92",
         "   12      ",
         "M=0 last=92 value=12"},
        {"a masked value longer than the mask, left alone, is kept whole",
         {"mcell:M,nnnnn,3,3,123456", "exec:M"},
         "0x92",
         "   12345   ",
         "M=0 last=92 value=123456"},
        {"a masked value with trailing blanks, left alone, is kept",
         {"mcell:M,nnnnn,3,3,12   ", "exec:M"},
         "0x92",
         nullptr,
         "M=0 last=92 value=12   "},
        {"a mask's case conversion",
         {"mcell:M,3>a,3,3", "exec:M"},
         "120 121 122 0x92",
         nullptr,
         "M=0 last=92 value=XYZ"},
        {"hidden input positions show #",
         {"mcell:M,4#x,3,3,abcd", "exec:M"},
         "0x92",
         "   ####   ",
         "M=0 last=92 value=abcd"},
    };
    for (const Case &k : cases) {
        Velwm wm;
        ASSERT_TRUE(wm.ready());
        Child c(PROG, k.steps, env(wm));
        if (k.keys != nullptr) {
            idle(wm);
            if (k.shown != nullptr) {
                const std::string row = wm.ask1("row 3");
                EXPECT_EQ(row.substr(0, std::string(k.shown).size()), k.shown) << k.name;
            }
            wm.ask(std::string("key ") + k.keys);
        }
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 0) << k.name << ": " << r.err;
        EXPECT_EQ(r.out, k.out + "\n") << k.name;
    }
}

// A masked cell on a mask that is compiled already is refused.
TEST_F(CellTest, MaskCompiledTwiceIsAnAssertion)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    RunResult r = runProgram(PROG, {"cmcell:M,nnn"}, env(wm));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mask[0] != '\\1'"), std::string::npos) << r.err;
}

// Two cells (one masked) and an object in a shown panel: TAB moves between
// them, CTRLX ENTER accepts, the typed values come back and stay drawn.
TEST_F(CellTest, CellsInAPanel)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"panel:P,6,30,1,1", "label:L,0,0,-1,-1,Name", "cell:N,10,10,0,6,old",
             "mcell:D,2n/2n,1,6,0101", "obj:K,2,6,k", "objs:P,N,D,K", "labels:P,L", "show:P",
             "run:P,0", "value:N", "value:D", "wait"},
            env(wm));
    idle(wm);
    wm.ask("key 0x91 110 101 119 0x92");  // CLEAR_FLD, "new", TAB
    wm.ask("key 49 50 51 52 0x92");       // 1234, TAB
    wm.ask("key 0x9b 0x84");              // CTRLX ENTER in K
    idle(wm);
    const std::string name = "│Name  new        ", date = "│      12/34 ";
    EXPECT_EQ(wm.ask1("row 1").substr(0, name.size()), name);
    EXPECT_EQ(wm.ask1("row 2").substr(0, date.size()), date);
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "trace=K(20) P=0 acc=1\nN=new\nD=1234\nkey=0d\n");
}

}  // namespace
}  // namespace kv::testing
