// box_velwm_test.cpp
//    The choice box (MLDBox), the message boxes (MsgBox, CntrBox) and the
//    information panel against the real window manager (velwm, headless),
//    through box_prog: keys typed into velwm, the answers from the program,
//    the layout from velwm's windows and cells.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/box_prog";

class BoxTest : public VelwmProgramTest {
protected:
    static Win named(Velwm &wm, const std::string &label)
    {
        for (const Win &w : windows(wm))
            if (w.label == label)
                return w;
        return {};
    }
    // The inner row k of a window, its full width, blanks kept.
    static std::string inner(Velwm &wm, const Win &w, int k)
    {
        return cols(wm, w.row + k, w.col, w.width);
    }
};

// The answer of an MLDBox for the keys typed, from each default button:
// END cancels whatever the default; a hot letter typed on the focused
// button presses the button of that letter; CTRLX ENTER accepts the
// default.
TEST_F(BoxTest, MLDBoxAnswers)
{
    struct Case {
        int option;
        const char *keys;
        const char *answer;  // "result,opt=option"
    } cases[] = {
        {0, "0x84", "0,opt=0"},
        {1, "0x20", "0,opt=1"},
        {0, "0x81", "-2,opt=2"},
        {1, "0x81", "-2,opt=2"},
        {2, "0x92 0x81", "-2,opt=2"},
        {0, "0x92 0x84", "0,opt=1"},
        {0, "0x86 0x84", "0,opt=2"},          // CURS_LEFT on the first: Cancel
        {2, "0x87 0x84", "0,opt=0"},          // CURS_DOWN on the last: Yes
        {1, "0x9b 0x84", "0,opt=1"},          // CTRLX ENTER: the default
        {0, "110", "0,opt=1"},                // n on the focused Yes: No
        {2, "89", "0,opt=0"},                 // Y
        {0, "99", "0,opt=2"},                 // c: Cancel pressed, accepted
        {0, "0x9b 110", "0,opt=1"},           // CTRLX n
        {1, "120 0x9b 113 0x84", "0,opt=1"},  // x, CTRLX q: nothing; ENTER
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps, keys;
    std::string expected;
    for (const Case &k : cases) {
        steps.push_back("mld:" + std::to_string(k.option) + ",Question,Go on?");
        keys.push_back(k.keys);
        expected += std::string("mld=") + k.answer + "\n";
    }
    RunResult r = runTyping(wm, PROG, steps, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// The layout: 40 columns + 2, one text line, the three buttons of width 10
// on the line before the last, the default one in double brackets,
// centred on the 80x24 screen.
TEST_F(BoxTest, MLDBoxLayout)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"mld:1,Remove,Remove the journal?"}, env(wm));
    idle(wm);
    const Win box = named(wm, "Remove");
    EXPECT_EQ(box.height, 5);
    EXPECT_EQ(box.width, 42);
    EXPECT_EQ(box.row, (24 - 5) / 2);
    EXPECT_EQ(box.col, (80 - 42) / 2);
    EXPECT_EQ(rtrim(inner(wm, box, 1)), " Remove the journal?");
    EXPECT_EQ(inner(wm, box, 3), "   [  Yes   ]  [[  No  ]]  [ Cancel ]     ");
    // No has the focus.
    EXPECT_EQ(std::stol(words(wm.ask1("cell " + std::to_string(box.row + 3) + " " +
                                      std::to_string(box.col + 15)))[1]),
              512);
    wm.ask("key 0x81");
    RunResult r = c.finish();
    EXPECT_EQ(r.out, "mld=-2,opt=2\n");
}

// Text lines: of 12 only the first 10 are shown (the box 14 high); a line
// wider than the screen widens the box as far as the screen shows it with
// its frame (78 of 80 columns) and is cut to fit (74 characters, a blank on
// either side and the box's 2 columns of growth); a title of 38 or more
// widens it too.
TEST_F(BoxTest, MLDBoxLines)
{
    std::string twelve;
    for (int k = 1; k <= 12; ++k)
        twelve += "line" + std::to_string(k) + (k < 12 ? "\\n" : "");
    const std::string longLine(100, 'x');
    const std::string longTitle(50, 'T');
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(
        PROG,
        {"mld:0,Twelve," + twelve, "mld:0,Long,short\\n" + longLine, "mld:0," + longTitle + ",t"},
        env(wm));
    idle(wm);
    Win box = named(wm, "Twelve");
    EXPECT_EQ(box.height, 10 + 4);
    EXPECT_EQ(rtrim(inner(wm, box, 1)), " line1");
    EXPECT_EQ(rtrim(inner(wm, box, 10)), " line10");
    EXPECT_EQ(rtrim(inner(wm, box, 11)), "");
    EXPECT_NE(inner(wm, box, 12).find("Yes"), std::string::npos) << "the buttons";
    wm.ask("log");
    wm.ask("key 0x81");
    idle(wm);
    box = named(wm, "Long");
    EXPECT_EQ(box.height, 6);
    EXPECT_EQ(box.width, 78) << "as wide as the screen can show with the frame";
    EXPECT_EQ(box.col, 1);
    const std::string out = written(wm.ask("log"));
    EXPECT_NE(out.find(std::string(74, 'x')), std::string::npos) << out;
    EXPECT_EQ(out.find(std::string(75, 'x')), std::string::npos) << "cut to 74";
    wm.ask("key 0x81");
    idle(wm);
    box = named(wm, longTitle);
    EXPECT_EQ(box.width, 50 + 2 + 2);
    wm.ask("key 0x81");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mld=-2,opt=2\nmld=-2,opt=2\nmld=-2,opt=2\n");
}

// A message box ends accepted by its OK button (ENTER, space, its letter)
// or by CTRLX ENTER, which runs the same action; END cancels.
TEST_F(BoxTest, MsgBoxAnswers)
{
    struct Case {
        const char *keys;
        const char *answer;
    } cases[] = {
        {"0x84", "0,accepted=1"}, {"0x9b 0x84", "0,accepted=1"}, {"0x92 0x20", "0,accepted=1"},
        {"111", "0,accepted=1"},  {"0x81", "-2,accepted=0"},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps, keys;
    std::string expected;
    for (const Case &k : cases) {
        steps.push_back("msg:6,30,2,2,Note,Done.");
        keys.push_back(k.keys);
        expected += std::string("msg=") + k.answer + "\n";
    }
    RunResult r = runTyping(wm, PROG, steps, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// Layouts: a MsgBox at least 5 by 10 with its text wrapped to the width
// less 2 and the OK button centred on the line before the last; a CntrBox
// 5 by 40 in the middle of the screen, its text wrapped to 38.
TEST_F(BoxTest, MessageBoxLayouts)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"msg:1,1,3,4,Tiny,Hi", "msg:7,12,2,2,Wrap,aaa bbb ccc",
             "cntr:Centred,The archive was written to the tape in drive 0."},
            env(wm));
    idle(wm);
    Win box = named(wm, "Tiny");
    EXPECT_EQ(box.height, 5);
    EXPECT_EQ(box.width, 10);
    EXPECT_EQ(box.row, 3);
    EXPECT_EQ(box.col, 4);
    EXPECT_EQ(inner(wm, box, 1), " Hi       ");
    EXPECT_EQ(inner(wm, box, 3), "[[  OK  ]]");
    wm.ask("key 0x84");
    idle(wm);
    box = named(wm, "Wrap");
    EXPECT_EQ(box.height, 7);
    EXPECT_EQ(inner(wm, box, 1), " aaa bbb    ");
    EXPECT_EQ(rtrim(inner(wm, box, 2)), " ccc");
    EXPECT_EQ(inner(wm, box, 5), " [[  OK  ]] ");
    wm.ask("key 0x84");
    idle(wm);
    box = named(wm, "Centred");
    EXPECT_EQ(box.height, 5);
    EXPECT_EQ(box.width, 40);
    EXPECT_EQ(box.row, (24 - 5) / 2);
    EXPECT_EQ(box.col, (80 - 40) / 2);
    EXPECT_EQ(rtrim(inner(wm, box, 1)), " The archive was written to the tape in");
    EXPECT_EQ(rtrim(inner(wm, box, 2)), " drive 0.");
    EXPECT_EQ(inner(wm, box, 3).substr(15, 10), "[[  OK  ]]");
    wm.ask("key 0x84");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "msg=0,accepted=1\nmsg=0,accepted=1\ncntr=0,accepted=1\n");
}

// Boxes on the screen whatever their place: a box asked for beyond the
// screen's edge is moved back until its frame is on the screen.
TEST_F(BoxTest, BoxesStayOnTheScreen)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"msg:5,10,30,75,Far,Hi", "msg:5,10,-1,-1,Corner,Hi"}, env(wm));
    idle(wm);
    Win box = named(wm, "Far");
    EXPECT_EQ(box.row, 24 - 5 - 1);
    EXPECT_EQ(box.col, 80 - 10 - 1);
    EXPECT_EQ(inner(wm, box, 3), "[[  OK  ]]");
    wm.ask("key 0x84");
    idle(wm);
    box = named(wm, "Corner");
    EXPECT_GE(box.row, 1);
    EXPECT_LE(box.row + box.height + 1, 24);
    wm.ask("key 0x84");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "msg=0,accepted=1\nmsg=0,accepted=1\n");
}

// A box the screen cannot show whole (20x5: no room for the buttons under
// the text) is not asked: a notice under the box's title says so, and the
// key that closes it answers nothing - the box ends cancelled.
TEST_F(BoxTest, ABoxTooLargeForTheScreenIsNotAsked)
{
    Velwm wm({"--accept-any", "--size", "5x20"});
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"mld:0,Remove,Remove it?", "msg:1,1,1,1,Note,Done.", "cntr:Centred,Done."},
            env(wm));
    for (const char *title : {"Remove", "Note", "Centred"}) {
        SCOPED_TRACE(title);
        idle(wm);
        int own = 0;
        for (const Win &w : windows(wm))
            own += w.pid == c.pid() ? 1 : 0;
        EXPECT_EQ(own, 1) << "the notice alone, the box gone";
        const Win notice = named(wm, title);
        EXPECT_EQ(notice.height, 3);
        EXPECT_EQ(notice.width, 18);
        EXPECT_EQ(notice.row, 1);
        EXPECT_EQ(notice.col, 1);
        EXPECT_EQ(rtrim(inner(wm, notice, 0)), "The screen is too");
        EXPECT_EQ(rtrim(inner(wm, notice, 1)), "  small for this");
        EXPECT_EQ(rtrim(inner(wm, notice, 2)), "     dialog.");
        wm.ask("key 89");  // Y: not the box's Yes
    }
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mld=-2,opt=2\nmsg=-2,accepted=0\ncntr=-2,accepted=0\n");
}

// An information panel: show fills its lines, cuts them to the width less
// 2 and empties those the text does not reach; execute returns -2 at once.
TEST_F(BoxTest, InfoPanel)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"info:4,12,2,2,Info", "infoshow:one\\ntwo\\nthree and more\\nfour", "infodisp", "getc",
             "infoshow:only", "getc", "inforun", "info:19,12,1,1,Big", "info:20,12,1,1,Bad"},
            env(wm));
    idle(wm);
    const Win p = named(wm, "Info");
    EXPECT_EQ(p.height, 4);
    EXPECT_EQ(p.width, 12);
    EXPECT_EQ(inner(wm, p, 0), "  one       ");
    EXPECT_EQ(inner(wm, p, 2), "  three and ") << "cut to 10";
    EXPECT_EQ(inner(wm, p, 3), "  four      ");
    wm.ask("key 49");
    idle(wm);
    EXPECT_EQ(inner(wm, p, 0), "  only      ");
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(inner(wm, p, k), std::string(12, ' ')) << k;
    wm.ask("key 50");
    // A panel of 20 lines is refused: the failed assertion's dialog.
    EXPECT_EQ(words(wm.ask1("wait 10000 nfil < 20"))[0], "ok");
    wm.ask("key 0x84");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "key=49\nkey=50\ninfo=-2\n");
}

}  // namespace
}  // namespace kv::testing
