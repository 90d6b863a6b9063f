// button_velwm_test.cpp
//    Push and default buttons, check boxes and radio buttons against the
//    real window manager (velwm, headless), through button_prog: the keys
//    are typed into velwm, the results come back from the program and the
//    drawing is read from velwm's cells.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/button_prog";

class ButtonTest : public VelwmProgramTest {
protected:
    // The attribute of every cell of row r from column from, count cells.
    static std::vector<long> attrs(Velwm &wm, int r, int from, int count)
    {
        const auto all = words(wm.ask1("attrs " + std::to_string(r)));
        std::vector<long> out;
        for (int c = from; c < from + count && c < static_cast<int>(all.size()); ++c)
            out.push_back(std::stol(all[static_cast<size_t>(c)]));
        return out;
    }
};

constexpr int HL = 512;    // WA_HIGHLIGHT
constexpr int HOT = 2048;  // WA_HOTKEY

// The hot letter: the character after the first '~', which is not shown;
// without '~' the first character; a '~' at the end or an empty text has
// none (0).
TEST_F(ButtonTest, HotLetters)
{
    struct Case {
        const char *text;
        int hot;
        const char *shown;
    } cases[] = {
        {"O~thers...", 't', "[Others... ]"}, {"Yes", 'Y', "[   Yes    ]"},
        {"~Quit", 'Q', "[   Quit   ]"},      {"a~b~c", 'b', "[   ab~c   ]"},
        {"End~", 0, "[   End    ]"},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps;
    std::string expected;
    int row = 1;
    for (const Case &k : cases) {
        const std::string n = "b" + std::to_string(row);
        steps.push_back("push:" + n + "," + std::to_string(row) + ",5,12,none," + k.text);
        steps.push_back("show:" + n);
        steps.push_back("hot:" + n);
        expected += n + " hot=" + std::to_string(k.hot) + ",default=0\n";
        ++row;
    }
    steps.push_back("getc");
    Child c(PROG, steps, env(wm));
    idle(wm);
    row = 1;
    for (const Case &k : cases) {
        EXPECT_EQ(cols(wm, row, 5, 12), k.shown) << k.text;
        ++row;
    }
    // "Others...": not focused, the t alone carries the hot-letter attribute.
    EXPECT_EQ(attrs(wm, 1, 5, 12), (std::vector<long>{0, 0, HOT, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "key=13\n");
}

// How a push button ends, with and without an action: the result, the last
// key and how often the action ran.
TEST_F(ButtonTest, PushButtonKeys)
{
    struct Case {
        const char *action;  // "none" or the action's result
        int key;             // the key it is run with
        const char *typed;   // keys typed ("" none)
        const char *result;  // "r,lastKey"
        int presses;
    } cases[] = {
        // Without an action space and ENTER do not end it.
        {"none", ' ', "0x20 0x84 0x92", "-2,146", 0},
        {"none", ' ', "0x20 0x81", "-1,129", 0},
        {"none", ' ', "0x89 0x94 0x85", "-2,133", 0},  // PAGE_UP, HELP ignored
        {"none", ' ', "0x9b", "-2,155", 0},
        // An action answering 0 keeps the focus; TAB then ends with 0.
        {"0", ' ', "0x84 0x20 0x92", "0,146", 2},
        {"0", ' ', "0x84 0x81", "-1,129", 1},
        {"1", ' ', "0x20", "1,32", 1},
        {"-1", ' ', "0x84", "-1,132", 1},
        // Run with its own hot letter (either case): pressed at once.
        {"1", 't', "", "1,132", 1},
        {"1", 'T', "", "1,132", 1},
        // Its own hot letter typed presses it; another letter ends it for
        // the panel to find the object with that hot letter.
        {"1", ' ', "116", "1,132", 1},
        {"0", ' ', "120", "-2,120", 0},
        {"0", ' ', "0x84 55", "0,55", 1},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps;
    std::vector<std::string> keys;
    std::string expected;
    int id = 0;
    for (const Case &k : cases) {
        const std::string n = "p" + std::to_string(++id);
        steps.push_back("push:" + n + ",3,3,14," + k.action + ",O~thers...");
        steps.push_back("run:" + n + "," + std::to_string(k.key));
        keys.push_back(k.typed);
        for (int p = 0; p < k.presses; ++p)
            expected += n + " pressed\n";
        expected += n + "=" + k.result + "\n";
    }
    RunResult r = runTyping(wm, PROG, steps, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// The look of push and default buttons: focused, pressed, and after the
// run; a button that was hidden before its run is removed after it.
TEST_F(ButtonTest, PushAndDefaultButtonDrawing)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"push:P,2,4,12,wait,~Save", "show:P", "default:D,4,4,14,wait,O~K", "show:D",
             "run:P,32", "run:D,32", "push:H,6,4,8,none,Hid", "run:H,32", "getc"},
            env(wm));
    idle(wm);
    // P focused, D not.
    EXPECT_EQ(cols(wm, 2, 4, 12), "[   Save   ]");
    EXPECT_EQ(attrs(wm, 2, 4, 12),
              (std::vector<long>{HL, HL, HL, HL, HL | HOT, HL, HL, HL, HL, HL, HL, HL}));
    EXPECT_EQ(cols(wm, 4, 4, 14), "[[    OK    ]]");
    EXPECT_EQ(attrs(wm, 4, 4, 14)[7], HOT);
    wm.ask("key 0x84");
    idle(wm);  // P's action waits: P is drawn pressed
    EXPECT_EQ(cols(wm, 2, 4, 12), " [  Save  ] ");
    wm.ask("key 1");
    idle(wm);
    EXPECT_EQ(cols(wm, 2, 4, 12), "[   Save   ]") << "focused again, not pressed";
    EXPECT_EQ(attrs(wm, 2, 4, 1)[0], HL);
    wm.ask("key 0x92");
    idle(wm);
    EXPECT_EQ(attrs(wm, 2, 4, 1)[0], 0) << "P no longer focused";
    EXPECT_EQ(attrs(wm, 4, 4, 1)[0], HL) << "D focused";
    wm.ask("key 0x20");
    idle(wm);
    EXPECT_EQ(cols(wm, 4, 4, 14), " [[   OK   ]] ");
    wm.ask("key 2");
    idle(wm);
    wm.ask("key 0x92");
    idle(wm);
    EXPECT_EQ(cols(wm, 6, 4, 8), "[ Hid  ]") << "H shown while it runs";
    wm.ask("key 0x81");
    idle(wm);
    EXPECT_EQ(rtrim(cols(wm, 6, 0, 20)), "") << "H was hidden before: removed";
    EXPECT_EQ(cols(wm, 2, 4, 12), "[   Save   ]") << "P stays shown";
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P pressed\nkey=1\nP=0,146\nD pressed\nkey=2\nD=0,146\nH=-1,129\nkey=13\n");
}

// A check box: space (or its hot letter as the key it is run with) toggles;
// any other key ends it, letters and ENTER included.
TEST_F(ButtonTest, CheckBoxKeys)
{
    struct Case {
        int value;
        int key;
        const char *typed;
        const char *result;  // "r,lastKey,v=value"
    } cases[] = {
        {0, ' ', "0x20 0x84", "0,132,v=1"},
        {0, ' ', "0x20 0x20 0x92", "0,146,v=0"},
        {1, ' ', "0x20 0x20 0x20 120", "0,120,v=0"},
        {0, ' ', "76", "0,76,v=0"},  // its own hot letter typed ends it too
        {1, ' ', "0x81", "-1,129,v=1"},
        {0, ' ', "0x85", "0,133,v=0"},
        {0, 'l', "0x87", "0,135,v=1"},
        {1, 'L', "0x20 0x9b", "0,155,v=1"},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps;
    std::vector<std::string> keys;
    std::string expected;
    int id = 0;
    for (const Case &k : cases) {
        const std::string n = "c" + std::to_string(++id);
        steps.push_back("check:" + n + ",2,2,-1," + std::to_string(k.value) + ",~Log");
        steps.push_back("run:" + n + "," + std::to_string(k.key));
        keys.push_back(k.typed);
        expected += n + "=" + k.result + "\n";
    }
    RunResult r = runTyping(wm, PROG, steps, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// The patterns: selected, unselected, inactive; the focused box's pattern
// highlighted, its text not.
TEST_F(ButtonTest, CheckBoxDrawing)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            {"check:A,1,1,-1,1,~Archive", "show:A", "check:B,2,1,-1,0,~Backup", "show:B",
             "check:I,3,1,-1,1,~Idle", "inactive:I", "show:I", "check:E,4,1,3,1,", "show:E",
             "run:B,32"},
            env(wm));
    idle(wm);
    EXPECT_EQ(cols(wm, 1, 1, 11), "[X] Archive");
    EXPECT_EQ(cols(wm, 2, 1, 10), "[ ] Backup");
    EXPECT_EQ(words(wm.ask1("cell 3 2")), (std::vector<std::string>{"255", "0"}))
        << "the inactive pattern";
    EXPECT_EQ(attrs(wm, 3, 5, 1)[0], 0) << "no hot letter on an inactive box";
    EXPECT_EQ(cols(wm, 4, 1, 7), "[X]    ") << "no text: the pattern alone";
    EXPECT_EQ(attrs(wm, 2, 1, 6), (std::vector<long>{HL, HL, HL, 0, 0 | HOT, 0}));
    wm.ask("key 0x20");
    idle(wm);
    EXPECT_EQ(cols(wm, 2, 1, 10), "[X] Backup");
    wm.ask("key 0x92");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "B=0,146,v=1\n");
}

// A radio button: the cursor keys move the selection round, an option's hot
// letter selects it, the button's own hot letter selects the next one.
TEST_F(ButtonTest, RadioButtonKeys)
{
    struct Case {
        int key;
        const char *typed;
        const char *result;  // "r,lastKey,v=selected" (B selected at the start)
    } cases[] = {
        {' ', "0x84", "0,132,v=1"},
        {' ', "0x85 0x85 0x92", "0,146,v=2"},  // CURS_UP on the first: the last
        {' ', "0x87 0x87 0x88", "0,136,v=0"},  // CURS_DOWN past the last: the first
        {' ', "99 0x86", "0,134,v=2"},         // c: Cherry
        {' ', "65 0x9b", "0,155,v=0"},         // A: Apple
        {' ', "122 0x84", "0,132,v=1"},        // z: no option
        {' ', "102 102 0x84", "0,132,v=0"},    // f (its own): the next, twice
        {'F', "0x84", "0,132,v=2"},            // run with its own hot letter
        {' ', "0x87 0x81", "-1,129,v=2"},
    };
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps;
    std::vector<std::string> keys;
    std::string expected;
    int id = 0;
    for (const Case &k : cases) {
        const std::string n = "r" + std::to_string(++id);
        steps.insert(steps.end(), {"radio:" + n + ",1,1,-1,*,~Fruit", "item:" + n + ",0,~Apple",
                                   "item:" + n + ",1,~Banana", "item:" + n + ",0,~Cherry",
                                   "run:" + n + "," + std::to_string(k.key), "del:" + n});
        keys.push_back(k.typed);
        expected += n + "=" + k.result + "\n";
    }
    RunResult r = runTyping(wm, PROG, steps, keys);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// The title, the options two rows below it with their mark; the 12th item
// is ignored; a radio button that was hidden before its run takes its
// options away with it.
TEST_F(ButtonTest, RadioButtonOptions)
{
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    std::vector<std::string> steps = {"radio:R,1,3,-1,o,~Level"};
    for (int k = 1; k <= 11; ++k)
        steps.push_back("item:R," + std::string(k == 4 ? "1" : "0") + ",Opt" + std::to_string(k));
    steps.push_back("item:R,1,Twelfth");  // ignored, its selection too
    steps.push_back("run:R,32");
    steps.push_back("getc");
    Child c(PROG, steps, env(wm));
    idle(wm);
    EXPECT_EQ(cols(wm, 1, 3, 5), "Level");
    EXPECT_EQ(attrs(wm, 1, 3, 2), (std::vector<long>{HL | HOT, HL}));
    EXPECT_EQ(cols(wm, 3, 5, 8), "( ) Opt1");
    EXPECT_EQ(cols(wm, 6, 5, 8), "(o) Opt4");
    EXPECT_EQ(cols(wm, 13, 5, 9), "( ) Opt11");
    EXPECT_EQ(rtrim(cols(wm, 14, 0, 30)), "") << "no 12th option";
    wm.ask("key 0x85 0x85 0x85 0x85");
    idle(wm);
    EXPECT_EQ(cols(wm, 13, 5, 9), "(o) Opt11") << "up from the first: the 11th";
    EXPECT_EQ(cols(wm, 6, 5, 8), "( ) Opt4");
    wm.ask("key 0x92");
    idle(wm);
    EXPECT_EQ(rtrim(cols(wm, 1, 0, 30)), "");
    EXPECT_EQ(rtrim(cols(wm, 13, 0, 30)), "") << "the options went with it";
    wm.ask("key 13");
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "R=0,146,v=10\nkey=13\n");
}

// The radio button's assertions: running without a selection, selecting
// past the last option.
TEST_F(ButtonTest, RadioButtonAssertions)
{
    struct Case {
        std::vector<std::string> steps;
        const char *assertion;
    } cases[] = {
        {{"radio:R,1,1,-1,*,T", "item:R,0,A", "run:R,32"}, "selected != (-1)"},
        {{"radio:R,1,1,-1,*,T", "item:R,1,A", "item:R,0,B", "setvalue:R,2"}, "v <= nopts"},
        {{"radio:R,1,1,-1,*,T", "item:R,0,A", "setvalue:R,0"}, "selected != (-1)"},
    };
    for (const Case &k : cases) {
        Velwm wm;
        ASSERT_TRUE(wm.ready());
        RunResult r = runProgram(PROG, k.steps, env(wm));
        EXPECT_EQ(r.status, 1) << k.assertion;
        EXPECT_NE(r.err.find(k.assertion), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kv::testing
