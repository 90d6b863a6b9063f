// menu_velwm_test.cpp
//    The pop-up menus and the menu bar against the real window manager
//    (velwm, headless), through menu_prog: how entries are drawn, the keys
//    of a pop-up menu, and walking along a menu bar with its pull-downs
//    open (empty and inactive pull-downs included).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/menu_prog";

enum Key : int {
    END = 0x81,
    ENTER = 0x84,
    UP = 0x85,
    LEFT = 0x86,
    DOWN = 0x87,
    RIGHT = 0x88,
    PGUP = 0x89,
    PGDN = 0x8B,
    TAB = 0x92,
    HELP = 0x94,
    META = 0x9A,
};

class MenuTest : public VelwmProgramTest {
protected:
    void SetUp() override
    {
        wm_ = std::make_unique<Velwm>();
        ASSERT_TRUE(wm_->ready());
    }
    // Starts menu_prog with these steps and waits until it asks for a key.
    void start(const std::vector<std::string> &steps)
    {
        wm_->ask("log");  // what earlier programs sent is not this one's
        prog_ = std::make_unique<Child>(PROG, steps, env(*wm_));
        idle(*wm_);
    }
    // Types the keys and waits until the program asks for the next one.
    void press(const std::vector<int> &keys)
    {
        type(keys);
        idle(*wm_);
    }
    void type(const std::vector<int> &keys)
    {
        for (int k : keys)
            ASSERT_EQ(wm_->ask1("key " + std::to_string(k)), "ok");
    }
    // Types the last keys and collects the program's output and status.
    RunResult finish(const std::vector<int> &keys = {})
    {
        type(keys);
        RunResult r = prog_->finish();
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }
    std::string row(int r) { return wm_->ask1("row " + std::to_string(r)); }
    // n screen cells of row r from column c (the row comes as UTF-8).
    std::string cells(int r, int c, int n)
    {
        const std::string all = row(r);
        size_t from = std::string::npos, at = 0;
        for (int col = 0; at <= all.size(); ++col) {
            if (col == c)
                from = at;
            if (col == c + n || at == all.size())
                break;
            ++at;
            while (at < all.size() && (static_cast<unsigned char>(all[at]) & 0xC0) == 0x80)
                ++at;
        }
        return from == std::string::npos ? "" : all.substr(from, at - from);
    }
    // The attribute of each cell of a row.
    std::vector<int> attrs(int r)
    {
        std::vector<int> a;
        for (const std::string &w : words(wm_->ask1("attrs " + std::to_string(r))))
            a.push_back(std::stoi(w));
        return a;
    }
    // Whether the bell rang since the last look.
    bool rang() { return written(wm_->ask("log")).find("\\x07") != std::string::npos; }
    // Screen row and column of the inner area of the window with this label.
    std::pair<int, int> placeOf(const std::string &label)
    {
        const auto w = windowNamed(*wm_, label);
        if (w.empty())
            return {-1, -1};
        return {std::stoi(w[3]), std::stoi(w[4])};
    }

    std::unique_ptr<Velwm> wm_;
    std::unique_ptr<Child> prog_;
};

// An entry is a blank, the text, the arrow of a sub-menu entry or a blank,
// the secondary text at the right and a blank, in a window as wide as the
// widest entry; a separator meets the frame with tees; the highlighted
// entry is in reverse video, hot letters underlined bold.
TEST_F(MenuTest, EntriesAreDrawnInAWindowOfTheirSize)
{
    start({"pop:Q,5,40,1", "code:Q,~Deep,9", "pop:P,2,10,1", "code:P,~Open,1", "sectext:P,F3,1",
           "sub:P,~More,Q", "code:P,Cl~ose,2", "line:P", "run:P"});
    EXPECT_EQ(placeOf("P"), std::make_pair(2, 10));
    // Widest: "Open" and "F3"; + 4 for the arrow column of a sub-menu entry.
    EXPECT_EQ(cells(1, 9, 12), "┌────P─────┐");
    EXPECT_EQ(cells(2, 9, 12), "│ Open  F3 │");
    EXPECT_EQ(cells(3, 9, 12), "│ More   → │");
    EXPECT_EQ(cells(4, 9, 12), "│ Close    │");
    EXPECT_EQ(cells(5, 9, 12), "├──────────┤");
    const std::vector<int> a = attrs(2), b = attrs(4);
    EXPECT_EQ(a[10], 512) << "the current entry";
    EXPECT_EQ(a[11], 2048) << "its hot letter";
    EXPECT_EQ(a[12], 512);
    EXPECT_EQ(b[12], 0);
    EXPECT_EQ(b[13], 2048) << "the hot letter after the marker";
    EXPECT_EQ(b[14], 0);
    EXPECT_EQ(finish({END}).out, "P=-1,-1,129\n");
}

// Every menu holds 20 entries at most; an empty menu shows nothing and
// returns -1 unless it is to be shown always, and choosing in an empty
// menu moves on as the cursor key right does.
TEST_F(MenuTest, TwentyEntriesAtMostAndEmptyMenus)
{
    std::vector<std::string> steps = {"pop:P,1,1,0"};
    for (int i = 1; i <= 21; ++i)
        steps.push_back("code:P,E" + std::to_string(i) + "," + std::to_string(i));
    steps.insert(steps.end(), {"count:P", "pop:E,1,30,0", "run:E", "pop:A,1,40,0", "dspalways:A",
                               "run:A", "run:P"});
    start(steps);
    EXPECT_EQ(windowNamed(*wm_, "E"), std::vector<std::string>{});
    EXPECT_NE(windowNamed(*wm_, "A"), std::vector<std::string>{});
    press({ENTER});
    EXPECT_EQ(windowNamed(*wm_, "A"), std::vector<std::string>{});
    EXPECT_EQ(windowNamed(*wm_, "P").at(5), "20") << "height";
    // CURS_UP from the first entry wraps to the 20th, not to the ignored 21st.
    EXPECT_EQ(finish({UP, ENTER}).out, "P.count=20\nE=-1,-1,136\nA=0,-1,136\nP=0,20,132\n");
}

// The keys of a pop-up menu, each case a fresh run of one menu:
//    0 ~Alpha (1), 1 separator, 2 ~Beta (2), 3 ~Gamma (3), 4 separator
TEST_F(MenuTest, PopupKeys)
{
    struct Case {
        const char *name;
        std::vector<std::string> extra;  // steps before the run
        std::vector<int> keys;
        const char *out;
        bool bell;
    } cases[] = {
        {"ENTER chooses", {}, {ENTER}, "P=0,1,132\n", false},
        {"HELP chooses like ENTER", {}, {HELP}, "P=0,1,148\n", false},
        {"space chooses", {}, {' '}, "P=0,1,32\n", false},
        {"END leaves without a choice", {}, {END}, "P=-1,-1,129\n", false},
        {"CURS_DOWN passes the separator", {}, {DOWN, ENTER}, "P=0,2,132\n", false},
        {"CURS_UP from the first wraps past the last separator",
         {},
         {UP, ENTER},
         "P=0,3,132\n",
         false},
        {"CURS_DOWN from the last wraps to the first",
         {},
         {DOWN, DOWN, DOWN, ENTER},
         "P=0,1,132\n",
         false},
        {"a hot letter chooses, in either case", {}, {'g'}, "P=0,3,103\n", false},
        {"a letter no entry has rings the bell", {}, {'z', ENTER}, "P=0,1,132\n", true},
        {"CURS_RIGHT rings the bell in a lone menu", {}, {RIGHT, TAB, ENTER}, "P=0,1,132\n", true},
        {"with moved keys CURS_RIGHT leaves it", {"moved:P"}, {RIGHT}, "P=0,-1,136\n", false},
        {"TAB leaves it too", {"moved:P"}, {TAB}, "P=0,-1,146\n", false},
        {"the marked entry is the start", {"mark:P,3"}, {ENTER}, "P=0,3,132\n", false},
        {"a marked separator starts at the next entry",
         {"mark:P,1"},
         {ENTER},
         "P=0,2,132\n",
         false},
        {"a mark past the entries starts at the last",
         {"mark:P,12"},
         {UP, ENTER},
         "P=0,2,132\n",
         false},
        {"an inactive menu returns at once", {"inactive:P"}, {}, "P=-1,-1,136\n", false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> steps = {"pop:P,3,3,1",    "code:P,~Alpha,1", "line:P",
                                          "code:P,~Beta,2", "code:P,~Gamma,3", "line:P"};
        steps.insert(steps.end(), k.extra.begin(), k.extra.end());
        steps.push_back("run:P");
        if (k.keys.empty()) {
            RunResult r = runProgram(PROG, steps, env(*wm_));
            EXPECT_EQ(r.out, k.out);
            continue;
        }
        start(steps);
        const std::vector<int> last(k.keys.end() - 1, k.keys.end());
        if (k.keys.size() > 1)
            press(std::vector<int>(k.keys.begin(), k.keys.end() - 1));
        EXPECT_EQ(rang(), k.bell);
        EXPECT_EQ(finish(last).out, k.out);
    }
}

// A function entry runs its function; -1 keeps the menu open, another
// value is the choice.
TEST_F(MenuTest, FunctionEntries)
{
    start({"pop:P,3,3,1", "fn:P,~Keep,-1", "fn:P,~Seven,7", "run:P"});
    press({ENTER});
    EXPECT_NE(windowNamed(*wm_, "P"), std::vector<std::string>{}) << "still open";
    EXPECT_EQ(finish({DOWN, ENTER}).out, "fn=-1\nfn=7\nP=0,7,132\n");
}

// A shown menu keeps its window after a run; with keep, the entry
// highlighted at its end is where the next run starts, and with leaveHilit
// it stays marked in between.
TEST_F(MenuTest, AShownMenuRemembersItsEntry)
{
    start({"pop:P,3,3,1", "code:P,~Alpha,1", "code:P,~Beta,2", "code:P,~Gamma,3", "keep:P,0",
           "hilit:P", "show:P", "run:P", "run:P", "wait"});
    press({DOWN, ENTER});
    // Between the runs: still shown, Beta marked in the hot letters' look.
    press({ENTER});
    EXPECT_EQ(attrs(4)[5], 2048) << "Beta still marked";
    EXPECT_EQ(attrs(3)[5], 0);
    EXPECT_EQ(finish({ENTER}).out, "P.shown=1\nP=0,2,132\nP=0,2,132\nkey=132\n");
}

// The bar of the console: Display, Control (empty), Help.
std::vector<std::string> barSteps(const std::vector<std::string> &extra)
{
    std::vector<std::string> s = {
        "bar:B,0,0,1,0",     "pop:D,-1,-1,1",           "pop:C,-1,-1,1",      "pop:H,-1,-1,1",
        "code:D,~Monitor,1", "fn:D,~Process Status,-1", "code:D,~Versions,3", "code:H,~About,5",
        "sub:B,~Display,D",  "sub:B,~Control,C",        "sub:B,~Help,H",      "right:B"};
    s.insert(s.end(), extra.begin(), extra.end());
    s.push_back("run:B");
    return s;
}

// The bar fills the screen's width, its last entry at the right end; a
// pull-down opens under its entry, moved back to the left where it would
// run off the screen (Help's at 76 would need columns up to 83).
TEST_F(MenuTest, BarAndItsPullDowns)
{
    start(barSteps({}));
    EXPECT_EQ(row(0), " Display Control" + std::string(59, ' ') + "Help ");
    std::vector<int> a = attrs(0);
    EXPECT_EQ(a[0], 512);
    EXPECT_EQ(a[1], 2048) << "the current entry's hot letter";
    EXPECT_EQ(a[2], 0) << "the current entry is plain on the reverse bar";
    EXPECT_EQ(a[8], 512);
    EXPECT_EQ(a[9], 2048);
    press({ENTER});
    EXPECT_EQ(placeOf("D"), std::make_pair(2, 2));
    press({RIGHT});  // Control is empty: on to Help
    EXPECT_EQ(placeOf("D"), std::make_pair(-1, -1));
    EXPECT_EQ(placeOf("H"), std::make_pair(2, 80 - 7 - 1));
    EXPECT_EQ(finish({ENTER}).out, "B=0,5,132\n");
}

// Walking along the bar with the pull-downs open; each case a fresh run.
TEST_F(MenuTest, BarKeys)
{
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        std::vector<int> keys;  // the last one ends the bar
        const char *open;       // the pull-down open before the last key ("" none)
        const char *out;
    } cases[] = {
        {"ENTER opens, ENTER chooses", {}, {ENTER, ENTER}, "D", "B=0,1,132\n"},
        {"CURS_DOWN opens", {}, {DOWN, ENTER}, "D", "B=0,1,132\n"},
        {"HELP opens like ENTER", {}, {HELP, ENTER}, "D", "B=0,1,132\n"},
        {"a hot letter opens its entry", {}, {'h', ENTER}, "H", "B=0,5,132\n"},
        {"END in a pull-down ends the bar", {}, {ENTER, END}, "D", "B=-1,-1,129\n"},
        {"END in the bar ends it", {}, {END}, "", "B=-1,-1,129\n"},
        {"CURS_RIGHT from the last entry wraps to the first",
         {},
         {'h', RIGHT, ENTER},
         "D",
         "B=0,1,132\n"},
        {"CURS_LEFT passes the empty pull-down the same way",
         {},
         {'h', LEFT, END},
         "D",
         "B=-1,-1,129\n"},
        {"CURS_LEFT from the first wraps to the last",
         {},
         {ENTER, LEFT, ENTER},
         "H",
         "B=0,5,132\n"},
        {"in the bar the cursor keys only move",
         {},
         {RIGHT, RIGHT, ENTER, ENTER},
         "H",
         "B=0,5,132\n"},
        {"a function entry returning -1 keeps the pull-down open",
         {},
         {ENTER, DOWN, ENTER, END},
         "D",
         "fn=-1\nB=-1,-1,129\n"},
        {"an empty pull-down shown always opens",
         {"dspalways:C"},
         {ENTER, RIGHT, END},
         "C",
         "B=-1,-1,129\n"},
        {"and ENTER in it moves on",
         {"dspalways:C"},
         {ENTER, RIGHT, ENTER, ENTER},
         "H",
         "B=0,5,132\n"},
        {"an inactive pull-down is passed too",
         {"inactive:H", "dspalways:C"},
         {ENTER, LEFT, END},
         "C",
         "B=-1,-1,129\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        start(barSteps(k.extra));
        if (k.keys.size() > 1)
            press(std::vector<int>(k.keys.begin(), k.keys.end() - 1));
        for (const char *m : {"D", "C", "H"})
            EXPECT_EQ(!windowNamed(*wm_, m).empty(), std::string(m) == k.open) << m;
        EXPECT_EQ(finish({k.keys.back()}).out, k.out);
    }
}

// A key handed to the bar picks the entry of its hot letter; a code entry
// picked so only becomes current.
TEST_F(MenuTest, KeyPassedToTheBar)
{
    start({"bar:B,0,0,1,0", "pop:D,-1,-1,1", "code:D,~Monitor,1", "sub:B,~Display,D",
           "code:B,~Quit,9", "run:B,0x71"});
    EXPECT_EQ(attrs(0)[9], 2048) << "Quit is current";
    EXPECT_EQ(attrs(0)[10], 0);
    EXPECT_EQ(finish({ENTER}).out, "B=0,9,132\n");
}

// When no pull-down of the bar shows anything, opening one does not go
// round the bar for ever: the bar waits for the next key.
TEST_F(MenuTest, ABarOfEmptyPullDowns)
{
    start({"bar:B,0,0,1,0", "pop:X,-1,-1,1", "pop:Y,-1,-1,1", "sub:B,~X,X", "sub:B,~Y,Y", "run:B"});
    press({ENTER});
    EXPECT_EQ(finish({END}).out, "B=-1,-1,129\n");
}

// A list of 35 entries in a menu of 20 rows, 14 wide at row 2, column 2:
// each case a fresh run from the first entry.  The arrows on the frame
// say that entries lie above (the first row) or below (the last row).
TEST_F(MenuTest, ScrollingList)
{
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        std::vector<int> keys;  // before the last ENTER (it ends a search)
        const char *first;      // the first row then
        bool up, down;          // the frame's arrows then
        bool bell;
        int chosen;
    } cases[] = {
        {"the first screen", {}, {}, "Entry 00", false, true, false, 0},
        {"CURS_DOWN to the last row does not scroll",
         {},
         std::vector<int>(19, DOWN),
         "Entry 00",
         false,
         true,
         false,
         19},
        {"CURS_DOWN on the last row scrolls by one",
         {},
         std::vector<int>(20, DOWN),
         "Entry 01",
         true,
         true,
         false,
         20},
        {"at the last entry CURS_DOWN does nothing",
         {},
         std::vector<int>(40, DOWN),
         "Entry 15",
         true,
         false,
         false,
         34},
        {"PAGE_DOWN moves a page", {}, {PGDN}, "Entry 01", true, true, false, 20},
        {"PAGE_DOWN near the end stops at the end",
         {},
         {PGDN, PGDN},
         "Entry 15",
         true,
         false,
         false,
         34},
        {"PAGE_UP goes back up a page", {}, {PGDN, PGDN, PGUP}, "Entry 14", true, true, false, 14},
        {"CURS_UP on the first row scrolls back",
         {},
         {PGDN, PGDN, PGUP, UP},
         "Entry 13",
         true,
         true,
         false,
         13},
        {"CURS_UP at the top rings the bell", {}, {UP}, "Entry 00", false, true, true, 0},
        {"PAGE_UP at the top goes to the first entry",
         {},
         {DOWN, DOWN, PGUP},
         "Entry 00",
         false,
         true,
         false,
         0},
        {"scrolling passes a separator",
         {"listsep:20"},
         std::vector<int>(20, DOWN),
         "Entry 02",
         true,
         true,
         false,
         21},
        {"and so does the way back",
         {"listsep:13"},
         {PGDN, PGDN, PGUP, UP},
         "Entry 12",
         true,
         true,
         false,
         12},
        {"incremental search scrolls to the entry",
         {},
         {META, '2', '7'},
         "Entry 08",
         true,
         true,
         false,
         27},
        {"a search that fails rings and starts afresh",
         {},
         {META, '0', '9', '9', '5'},
         "Entry 00",
         false,
         true,
         true,
         15},
        {"END ends the search, not the menu",
         {},
         {META, '3', END, DOWN},
         "Entry 00",
         false,
         true,
         false,
         4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> steps = {"list:35"};
        steps.insert(steps.end(), k.extra.begin(), k.extra.end());
        steps.insert(steps.end(), {"scroll:S,20,14,2,2,0", "run:S"});
        start(steps);
        if (!k.keys.empty())
            press(k.keys);
        EXPECT_EQ(rang(), k.bell);
        EXPECT_EQ(cells(2, 3, 8), k.first);
        EXPECT_EQ(cells(2, 1, 1), k.up ? "↑" : "│");
        EXPECT_EQ(cells(2, 16, 1), k.up ? "↑" : "│");
        EXPECT_EQ(cells(21, 1, 1), k.down ? "↓" : "│");
        EXPECT_EQ(cells(21, 16, 1), k.down ? "↓" : "│");
        // ENTER ending a search chooses; the key that ended the menu was META.
        const bool searching = std::count(k.keys.begin(), k.keys.end(), META) > 0 &&
                               std::count(k.keys.begin(), k.keys.end(), END) == 0;
        EXPECT_EQ(finish({ENTER}).out,
                  "S=0," + std::to_string(k.chosen) + "," + (searching ? "154" : "132") + "\n");
    }
}

// While a search runs its mark stands on the top frame.
TEST_F(MenuTest, SearchMark)
{
    start({"list:5", "scroll:S,5,14,2,2,0", "run:S"});
    press({META});
    EXPECT_EQ(cells(1, 2 + 12, 1), "•");
    press({END});
    EXPECT_EQ(cells(1, 2 + 12, 1), "─");
    finish({ENTER});
}

// A string menu is as wide as its longest string (within maxWidth) and as
// high as its strings (at most 20); a null string ends the list.
TEST_F(MenuTest, StringMenu)
{
    struct Case {
        const char *name;
        std::vector<std::string> list;
        int maxWidth;
        int height, width;
        int keysDown;
        int chosen;
    } cases[] = {
        {"sized by its strings", {"list:3", "listtext:1,A longer one"}, -1, 3, 14, 2, 2},
        {"maxWidth limits it", {"list:3", "listtext:1,A longer one"}, 6, 3, 8, 1, 1},
        {"a null string ends it", {"list:6", "listsep:2"}, -1, 2, 10, 5, 1},
        {"twenty rows at most", {"list:30"}, -1, 20, 10, 25, 25},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> steps = k.list;
        steps.insert(steps.end(), {"strmenu:T,3,3," + std::to_string(k.maxWidth), "run:T"});
        start(steps);
        const auto w = windowNamed(*wm_, "T");
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(std::stoi(w[5]), k.height);
        EXPECT_EQ(std::stoi(w[6]), k.width);
        press(std::vector<int>(static_cast<size_t>(k.keysDown), DOWN));
        EXPECT_EQ(finish({ENTER}).out, "T=0," + std::to_string(k.chosen) + ",132\n");
    }
}

// reFill reads a changed list again from its start; refresh reads the
// visible rows again in place.
TEST_F(MenuTest, RefillAndRefresh)
{
    start({"list:30", "scroll:S,5,14,2,2,0", "show:S", "listtext:0,Changed", "listtext:1,Again",
           "refresh:S", "wait", "listtext:0,Other", "refill:S", "wait"});
    EXPECT_EQ(cells(2, 3, 7), "Changed");
    EXPECT_EQ(cells(3, 3, 5), "Again");
    press({ENTER});
    EXPECT_EQ(cells(2, 3, 5), "Other");
    EXPECT_EQ(finish({ENTER}).out, "S.shown=1\nkey=132\nkey=132\n");
}

// An extended string menu shows each string on one line and, with its
// information panel switched on, the whole current string above the menu.
TEST_F(MenuTest, ExtStringMenu)
{
    start({"list:8", "listtext:0,  Alpha  one\nAlpha two", "listtext:1,Beta\nBeta two\nBeta three",
           "extmenu:X,3,10,5,-1", "dispinfo:X", "run:X"});
    const auto menu = windowNamed(*wm_, "X");
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu[3] + " " + menu[4] + " " + menu[5] + " " + menu[6], "10 5 5 26");
    EXPECT_EQ(cells(10, 6, 20), "Alpha one Alpha two ");
    EXPECT_EQ(cells(11, 6, 5), "Beta ");
    // The panel: three lines, the menu's width, its frame just above the menu's.
    EXPECT_EQ(cells(5, 7, 11), "  Alpha  on");
    EXPECT_EQ(cells(6, 7, 10), "Alpha two ");
    EXPECT_EQ(cells(8, 4, 1), "└");
    press({DOWN});
    EXPECT_EQ(cells(5, 7, 5), "Beta ");
    EXPECT_EQ(cells(6, 7, 9), "Beta two ");
    EXPECT_EQ(cells(7, 7, 10), "Beta three");
    // The cursor keys sideways end it; the panel goes with the menu.
    EXPECT_EQ(finish({RIGHT}).out, "X=0,-1,136\n");
}

}  // namespace
}  // namespace kv::testing
