// dialog_velwm_test.cpp
//    Message dialogs, the report handlers, the key-label conversion and
//    WiExecCmd against the real window manager (velwm, headless): a program
//    on the toolkit (dialog_prog) shows dialogs, the test reads velwm's
//    windows and cells and types the keys.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/dialog_prog";

class DialogTest : public VelwmProgramTest {
protected:
    // The topmost window (the dialog while one is shown).
    static Win top(Velwm &wm)
    {
        const auto all = windows(wm);
        return all.empty() ? Win{} : all.back();
    }
    static std::string row(Velwm &wm, int r) { return rtrim(wm.ask1("row " + std::to_string(r))); }
    static std::string screen(Velwm &wm)
    {
        std::string s;
        for (const std::string &l : wm.ask("screen"))
            s += rtrim(l) + "\n";
        return s;
    }
};

// A message of three lines: one button, height 8 (text, a blank line, the
// button's three lines), centred on the screen; ENTER chooses OK.
TEST_F(DialogTest, ThreeLineMessage)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"connect", "msg:one\\ntwo\\nthree"}, env(wm));
    idle(wm);
    const Win d = top(wm);
    EXPECT_EQ(d.pid, c.pid());
    EXPECT_EQ(d.height, 8);
    EXPECT_EQ(d.width, 18) << "16 columns per button + 3, made even";
    EXPECT_EQ(d.row, 14 - 8 / 2);
    EXPECT_EQ(d.col, 80 / 2 - 18 / 2);
    EXPECT_EQ(d.border, 243 | 0x400000);
    EXPECT_EQ(d.attr, 0x400000);
    // Lines centred in the width; the button frame under them.
    EXPECT_EQ(cols(wm, d.row + 0, d.col - 1, 20), "║       one        ║");
    EXPECT_EQ(cols(wm, d.row + 2, d.col, 18), "      three       ");
    EXPECT_EQ(cols(wm, d.row + 5, d.col, 18), "  ┌────────────┐  ");
    EXPECT_EQ(cols(wm, d.row + 6, d.col, 18), "  │     OK     ║  ")
        << "highlighted: the right edge doubled";
    EXPECT_EQ(cols(wm, d.row + 7, d.col, 18), "  └════════════╝  ");
    const auto cell =
        words(wm.ask1("cell " + std::to_string(d.row + 6) + " " + std::to_string(d.col + 2 + 6)));
    EXPECT_EQ(cell, (std::vector<std::string>{"79", "512"})) << "the current button's text";
    wm.ask("key 0x84");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "msg=1\n");
    EXPECT_EQ(top(wm).pid, 0) << "the dialog is gone";
}

// The keys of the dialog's loop: which button each sequence chooses.
TEST_F(DialogTest, KeysChooseButtons)
{
    struct Case {
        const char *flags;  // buttons, default button
        const char *keys;
        int chosen;
    };
    const Case cases[] = {
        {"0x38,0x10", "0x84", 0x10},            // ENTER: the default button
        {"0x38,0x10", "0x81", 0x10},            // END: the same
        {"0x38,0x10", "0x86 0x84", 0x08},       // CURS_LEFT
        {"0x38,0", "0x86 0x84", 0x20},          // CURS_LEFT on the first: the last
        {"0x38,0x10", "0x88 0x88 0x84", 0x08},  // CURS_RIGHT past the last: the first
        {"0x38,0", "105", 0x20},                // 'i': Ignore
        {"0x38,0", "82", 0x10},                 // 'R': Retry
        {"0x38,0x20", "120 0x94 0x81", 0x20},   // 'x' and HELP ignored
        {"0x06,0", "110", 0x04},                // 'n': No
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps = {"connect"};
    for (const Case &k : cases)
        steps.push_back(std::string("dialog:") + k.flags + ",Question?");
    Child c(PROG, steps, env(wm));
    std::string expected;
    for (const Case &k : cases) {
        idle(wm);
        EXPECT_EQ(wm.ask1(std::string("key ") + k.keys), "ok");
        expected += "dialog=" + std::to_string(k.chosen) + "\n";
    }
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// A word longer than the widest dialog is cut into pieces of the full
// width; the dialog grows so that every piece stays above the button.
TEST_F(DialogTest, LongWordBrokenAtFullWidth)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    const std::string word(100, 'w');
    Child c(PROG, {"connect", "msg:short " + word}, env(wm));
    idle(wm);
    const Win d = top(wm);
    EXPECT_EQ(d.width, 78) << "the screen's width - 1, made even";
    EXPECT_EQ(d.height, 3 + 5);
    auto line = [&](int k) { return cols(wm, d.row + k, d.col, d.width); };
    EXPECT_EQ(rtrim(line(0)), std::string(36, ' ') + "short");
    EXPECT_EQ(line(1), std::string(78, 'w'));
    EXPECT_EQ(rtrim(line(2)), std::string(28, ' ') + std::string(22, 'w'));
    wm.ask("key 0x84");
    EXPECT_EQ(c.finish().status, 0);
}

// Reports that do not wait stay on the screen until the next report, which
// removes them; DSP_CLEAR removes the last one.  Error colours for errors.
TEST_F(DialogTest, NoWaitMessagesStayUntilTheNextReport)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"connect", "window:2,2,10,40", "nowait", "notice:first note", "current",
             "notice:second note", "clear", "wait", "getc"},
            env(wm));
    idle(wm);
    const std::string s = screen(wm);
    EXPECT_EQ(s.find("first note"), std::string::npos);
    EXPECT_EQ(s.find("second note"), std::string::npos) << "cleared";
    const auto all = windows(wm);
    EXPECT_EQ(all.size(), 1u) << "only the program's own window is left";
    wm.ask("key 0x84");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("current="), std::string::npos);
}

TEST_F(DialogTest, NoWaitMessageIsShownWithoutWaiting)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"connect", "window:2,2,10,40", "nowait", "notice:still here", "getc"}, env(wm));
    idle(wm);
    EXPECT_NE(screen(wm).find("still here"), std::string::npos);
    const Win d = top(wm);
    EXPECT_EQ(d.height, 1 + 2) << "no buttons: the text and two lines";
    EXPECT_EQ(d.attr, 0x400000);
    wm.ask("key 65");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wid=1\nkey=65\n") << "the key went to the program, not to a dialog";
}

TEST_F(DialogTest, ErrorColours)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"connect", "dialog:0x101,0,Broken"}, env(wm));
    idle(wm);
    const Win d = top(wm);
    EXPECT_EQ(d.attr, 0x100800);
    EXPECT_EQ(d.border, 243 | 0x100800);
    EXPECT_EQ(d.label, "Title");
    wm.ask("key 0x81");
    EXPECT_EQ(c.finish().out, "dialog=1\n");
}

// However small the screen, a dialog lies on it with its frame: in the
// middle of a screen of 10x40 (not at line 14 - height / 2, below its
// end), and near a cursor at the screen's bottom right corner.
TEST_F(DialogTest, DialogsStayOnASmallScreen)
{
    Velwm wm({"--accept-any", "--size", "10x40"});
    ASSERT_TRUE(wm.ready());
    // The root window's cursor moved to line 8, column 37.
    Child c(PROG,
            {"connect", "dialog:0x01,0,one\\ntwo",
             "puts:\\n\\n\\n\\n\\n\\n\\n\\n" + std::string(37, ' '),
             "dialog:0x200,0,near the corner", "getc"},
            env(wm));
    idle(wm);
    Win d = top(wm);
    EXPECT_EQ(d.height, 2 + 5);
    EXPECT_EQ(d.row, 10 - 7 - 1);
    EXPECT_EQ(d.col, 40 / 2 - d.width / 2);
    wm.ask("key 0x84");
    idle(wm);
    d = top(wm);
    EXPECT_EQ(d.height, 1 + 2) << "no buttons: a message";
    EXPECT_GE(d.row, 1);
    EXPECT_LE(d.row + d.height + 1, 10);
    EXPECT_GE(d.col, 1);
    EXPECT_LE(d.col + d.width + 1, 40);
    EXPECT_NE(screen(wm).find("near the corner"), std::string::npos) << screen(wm);
    wm.ask("key 65");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "dialog=1\ndialog=0\nkey=65\n");
}

// A question the screen cannot show whole (20x5: no room for its buttons
// under its text; 40x10: three buttons too wide) is not asked: a notice
// under the dialog's title says so, and the key that closes it chooses
// nothing (0) - not even the button whose letter it is.
TEST_F(DialogTest, AQuestionTooLargeForTheScreenIsNotAsked)
{
    const struct {
        const char *size;
        const char *dialog;
    } cases[] = {
        {"5x20", "dialog:0x06,0x04,Check point now?"},
        {"10x40", "dialog:0x38,0x10,Tape not ready"},
        {"5x20", "msg:Done."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.size) + " " + k.dialog);
        Velwm wm({"--accept-any", "--size", k.size});
        ASSERT_TRUE(wm.ready());
        Child c(PROG, {"connect", k.dialog}, env(wm));
        idle(wm);
        const Win d = top(wm);
        EXPECT_EQ(d.pid, c.pid());
        EXPECT_EQ(d.label, std::string(k.dialog).rfind("msg:", 0) == 0 ? "" : "Title");
        EXPECT_EQ(d.attr, 0x100800) << "error colours";
        EXPECT_NE(screen(wm).find("The screen is too"), std::string::npos) << screen(wm);
        EXPECT_GE(d.row, 1);
        EXPECT_LE(d.row + d.height + 1, std::stoi(k.size));
        wm.ask("key 89");  // Y
        RunResult r = c.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == "dialog=0\n" || r.out == "msg=0\n") << r.out;
        EXPECT_EQ(top(wm).pid, 0) << "the notice is gone";
    }
}

// Abort/retry/ignore: Retry and Ignore return; Abort ends the program with
// status 1.
TEST_F(DialogTest, AbortRetryIgnore)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"connect", "ari:Tape not ready", "ari:Tape not ready", "ari:Tape not ready"},
            env(wm));
    idle(wm);
    EXPECT_NE(screen(wm).find("Tape not ready"), std::string::npos);
    EXPECT_EQ(top(wm).attr, 0x100800);
    wm.ask("key 0x84");  // the default: Retry
    idle(wm);
    wm.ask("key 105");  // Ignore
    idle(wm);
    wm.ask("key 97");  // Abort
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ari=1\nari=0\n");
}

// A dialog nobody answers: after 1000 keys without a choice the program
// leaves a line and ends with status 1; 1000 keys and then a choice are
// still a choice.
TEST_F(DialogTest, RunawayDialogEnds)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    const std::string log = wm.dir() + "/wm_abort";
    Child c(PROG, {"connect", "abortlog:" + log, "dialog:0x03,0,Stuck", "dialog:0x03,0,Stuck"},
            env(wm));
    std::string moves;
    for (int k = 0; k < 1000; ++k)
        moves += " 0x88";
    idle(wm);
    wm.ask("key" + moves + " 0x84");
    idle(wm);
    wm.ask("key" + moves + " 0x88");
    const pid_t pid = c.pid();
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dialog=1\n") << "1000 moves, then ENTER on the first button again";
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Wm(" + std::to_string(pid) + ") in loop in _WiVDialog, c = 136");
}

// The window manager goes away while a dialog waits: the program ends with
// status 1 and says why on standard error.
TEST_F(DialogTest, WindowManagerGoneDuringDialog)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"connect", "msg:waiting"}, env(wm));
    idle(wm);
    wm.stop();
    RunResult r = c.finish(15.0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("window manager"), std::string::npos) << r.err;
}

// A fatal error: shown in a dialog, then the terminal is handed back and the
// text written to standard error; status 1.
TEST_F(DialogTest, FatalErrorShownAndWritten)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, {"connect", "fatal:Disk 100% full"}, env(wm));
    idle(wm);
    EXPECT_NE(screen(wm).find("Disk 100% full"), std::string::npos);
    EXPECT_EQ(top(wm).attr, 0x100800);
    wm.ask("log");
    wm.ask("key 0x84");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Disk 100% full\n");
    bool handedBack = false;
    for (const std::string &l : wm.ask("log"))
        handedBack = handedBack || (words(l).size() >= 2 && words(l)[1] == "31");
    EXPECT_TRUE(handedBack) << "the terminal is handed back (request 31) before writing";
}

// %K_NAME: the key's label from the window manager; an unknown name stays
// as it is; without "_" nothing is taken from the format.
TEST_F(DialogTest, KeyLabelConversion)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"connect", "format:press %K_ENTER now", "format:[%K_CURS_UP]",
             "format:%K_NO_SUCH_KEY!", "format:%Kx"},
            env(wm));
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "text=press Enter now\ntext=[Up]\ntext=NO_SUCH_KEY!\ntext=x\n");
}

// WiExecCmd of a program that joins the window manager itself and draws:
// the parent waits, and its window is back afterwards.  The child starts
// with default signal dispositions (the parent ignores SIGINT).
TEST_F(DialogTest, ExecCommandRunsAFullScreenChild)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    const std::string child = PROG + " sigstate connect window:1,1,3,30 'puts:child \"here\"' getc";
    Child c(PROG, {"connect", "window:1,1,10,60", "puts:parent screen", "exec:" + child, "getc"},
            env(wm));
    ASSERT_EQ(words(wm.ask1("wait 10000 child \"here\""))[0], "ok");
    idle(wm);
    EXPECT_EQ(wm.ask("procs").size(), 2u);
    wm.ask("key 0x84");  // to the child
    idle(wm);
    EXPECT_NE(screen(wm).find("parent screen"), std::string::npos);
    EXPECT_EQ(screen(wm).find("child"), std::string::npos) << "the child's window is gone";
    EXPECT_EQ(wm.ask("procs").size(), 1u);
    wm.ask("key 65");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wid=1\nsigint=caught\nmask=empty\nwid=2\nkey=132\nexec=0\nkey=65\n");
}

TEST_F(DialogTest, ExecCommandStatus)
{
    struct Case {
        const char *cmd;
        int status;
    };
    const Case cases[] = {
        {"/bin/sh -c 'exit 3'", 3 << 8},  // the quoted words are one argument
        {"sh -c \"exit 4\"", 4 << 8},     // found along PATH
        {"no-such-program-here", -1},       {"", -1},
        {"/bin/sh -c 'exit 10'", -1},  // status 10 means "could not start"
        {"/bin/sh -c 'kill -TERM $$'", 15},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps = {"connect"};
    std::string expected;
    for (const Case &k : cases) {
        steps.push_back(std::string("exec:") + k.cmd);
        expected += "exec=" + std::to_string(k.status) + "\n";
    }
    RunResult r = runProgram(PROG, steps, env(wm));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace kv::testing
