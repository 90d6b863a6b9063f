// velwm_screen_test.cpp
//    The cell model and the screen output language.
#include <gtest/gtest.h>

#include "peers/wm/screen.h"

using namespace kv::velwm;

namespace {

const std::string ESC = "\x1b";

struct ScreenFixture : ::testing::Test {
    Screen screen{24, 80};
    OutputState st;
    int id = 0;

    WmWindow &win() { return *screen.find(id); }
    void out(const std::string &s) { screen.write(win(), s, st, 8); }
    std::string row(int r)
    {
        std::string s = Screen::rowText(screen.compose(), 80, r);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    int32_t attrAt(int r, int c) { return screen.compose()[static_cast<size_t>(r * 80 + c)].attr; }
};

}  // namespace

TEST_F(ScreenFixture, FramedWindowWithLabelSitsInsideItsParent)
{
    id = screen.create(100, 0, 2, 5, 3, 10, BORDER_SINGLE, 0, "Ab");
    ASSERT_GT(id, 0);
    // Row and column place the inner area: the frame lies around it.
    EXPECT_EQ(row(1), "    ┌────Ab────┐");
    EXPECT_EQ(row(2), "    │          │");
    EXPECT_EQ(row(5), "    └──────────┘");
    const int child = screen.create(100, id, 1, 2, 1, 3, 0, 0, "");
    id = child;
    out(ESC + "[7lxyz");
    EXPECT_EQ(row(3), "    │  xyz     │");
    int r = 0, c = 0;
    screen.origin(win(), r, c);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 7);
}

TEST_F(ScreenFixture, DoubleFrameTakesItsAttributeFromTheBorderLong)
{
    id = screen.create(100, 0, 1, 1, 1, 4, BORDER_DOUBLE | 0x400000, 0x400000, "");
    EXPECT_EQ(row(0), "╔════╗");
    EXPECT_EQ(row(1), "║    ║");
    EXPECT_EQ(attrAt(0, 0), 0x400000);
    EXPECT_EQ(attrAt(1, 1), 0x400000);  // erased cells carry the window attribute
}

TEST_F(ScreenFixture, CursorSequencesAndErasing)
{
    id = screen.create(100, 0, 0, 0, 5, 20, 0, 0, "");
    out("hello" + ESC + "[2;3Hab" + ESC + "[1;1f!");
    EXPECT_EQ(row(0), "hello");
    EXPECT_EQ(row(1), "  ab");
    EXPECT_EQ(row(2), "     !");  // relative move: one line down, one column right
    out(ESC + "[1;3H" + ESC + "[K");
    EXPECT_EQ(row(0), "he");
    out(ESC + "[2;1H" + ESC + "[2K");
    EXPECT_EQ(row(1), "");
    out(ESC + "[1;2H" + ESC + "[J");
    EXPECT_EQ(row(0), "h");
    EXPECT_EQ(row(2), "");
    out("x" + ESC + "[2Jy");
    EXPECT_EQ(row(0), "y");  // erasing the window homes the cursor
}

TEST_F(ScreenFixture, AttributesSplitIntoHighAndLowHalves)
{
    id = screen.create(100, 0, 0, 0, 2, 20, 0, 0, "");
    struct Case {
        std::string seq;
        int32_t attr;
    } cases[] = {
        {"[0;512z", 512},
        {"[128;0z", 0x400000},
        {"[32;2048z", 0x100800},
        {"[0;0z", 0},
        {"[-1;0z", static_cast<int32_t>(0xFFFF8000u)},
    };
    int col = 0;
    for (const Case &c : cases) {
        out(ESC + c.seq + "x");
        EXPECT_EQ(attrAt(0, col), c.attr) << c.seq;
        ++col;
    }
    out(ESC + "[0;512F" + ESC + "[2;1H" + ESC + "[K");
    EXPECT_EQ(attrAt(1, 10), 512);  // erase uses the background attribute
}

TEST_F(ScreenFixture, NumbersAreBoundedAndUnknownSequencesShowNothing)
{
    id = screen.create(100, 0, 0, 0, 3, 10, 0, 0, "");
    out(ESC + "[7l" + ESC + "[99999999999;99999999999Hz");  // clamped to the last cell
    EXPECT_EQ(row(2), "         z");
    out(ESC + "[1;1H" + ESC + "[5;7;9;11;13;15;17;19;21;23Qa");  // too many numbers, unknown final
    out(ESC + "Xb" + ESC + "[?25c");                             // not a CSI; an unknown one
    EXPECT_EQ(row(0), "ab");
    out(ESC + "[99999M" + ESC + "[99999L" + ESC + "[99999P" + ESC + "[99999(" + ESC + "[99999y");
    EXPECT_EQ(row(0), "");
    out(ESC + "[1;1H" + std::string("\x80\x9f", 2) + "c");  // key codes show nothing
    EXPECT_EQ(row(0), "c");
}

TEST_F(ScreenFixture, SequenceCutBetweenTwoRuns)
{
    id = screen.create(100, 0, 0, 0, 3, 10, 0, 0, "");
    out("a" + ESC + "[2");
    out(";4Hb");
    EXPECT_EQ(row(0), "a");
    EXPECT_EQ(row(1), "   b");
}

TEST_F(ScreenFixture, WrapOnAndOff)
{
    id = screen.create(100, 0, 0, 0, 2, 4, 0, 0, "");
    out("abcdef");
    EXPECT_EQ(row(0), "abcd");
    EXPECT_EQ(row(1), "ef");
    out(ESC + "[2J" + ESC + "[7labcdef");
    EXPECT_EQ(row(0), "abcd");
    EXPECT_EQ(row(1), "");
    // With wrap on, a full last line scrolls the window.
    out(ESC + "[7h" + ESC + "[2J" + ESC + "[2;1Hwxyz");
    EXPECT_EQ(row(0), "wxyz");
    EXPECT_EQ(row(1), "");
}

TEST_F(ScreenFixture, MovesReachTheFrameOnlyOnPurpose)
{
    id = screen.create(100, 0, 1, 1, 3, 6, BORDER_SINGLE, 0, "");
    // A separator: a tee on each side (the right one by a column past the
    // width), the line between with wrap off.
    out(ESC + "[7l" + ESC + "[2;0H\xa7" + ESC + "[2;9H\xa5" + ESC +
        "[2;1H\xa1\xa1\xa1\xa1\xa1\xa1");
    EXPECT_EQ(row(2), "├──────┤");
    // Running text stops at the frame.
    out(ESC + "[1;1Habcdefghij");
    EXPECT_EQ(row(1), "│abcdef│");
    // A mark on the top line of the frame.
    out(ESC + "[0;4H\xab");
    EXPECT_EQ(row(0), "┌───•──┐");
    // Marks on both sides of the last line, wrap on: the lines stay put.
    out(ESC + "[7h" + ESC + "[2J" + ESC + "[1;1Htop" + ESC + "[3;0H\xad" + ESC + "[3;8H\xad");
    EXPECT_EQ(row(1), "│top   │");
    EXPECT_EQ(row(3), "↓      ↓");
}

TEST_F(ScreenFixture, InternalCharactersAsUtf8)
{
    id = screen.create(100, 0, 0, 0, 1, 40, 0, 0, "");
    out("\xe9t\xe9 \xc7\xe0 \xdf \xff \xbb \xb8\xb1\xba \xac\xad\xae\xaf");
    EXPECT_EQ(row(0), "été Çà ß ░ █ ╔═╗ ↑↓←→");
}

TEST_F(ScreenFixture, LinesAndCharactersInsertedAndDeleted)
{
    id = screen.create(100, 0, 0, 0, 4, 10, 0, 0, "");
    out("1\n2\n3\n4");
    out(ESC + "[1;2M");  // one line at line 2
    EXPECT_EQ(row(0), "1");
    EXPECT_EQ(row(1), "3");
    EXPECT_EQ(row(3), "");
    out(ESC + "[1;1L");
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(row(1), "1");
    out(ESC + "[2;1Habcdef" + ESC + "[2;2H" + ESC + "[2;0P");
    EXPECT_EQ(row(1), "adef");
    out(ESC + "[3;0(");
    EXPECT_EQ(row(1), "a   def");
}

TEST_F(ScreenFixture, ScrollRegionAndScroll)
{
    id = screen.create(100, 0, 0, 0, 4, 10, 0, 0, "");
    out("a\nb\nc\nd");
    out(ESC + "[2;1;3;10r" + ESC + "[1y");
    EXPECT_EQ(row(0), "a");
    EXPECT_EQ(row(1), "c");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "d");
}

TEST_F(ScreenFixture, StackingChildrenAndRemoval)
{
    const int a = screen.create(1, 0, 0, 0, 2, 4, 0, 0, "");
    const int ac = screen.create(1, a, 0, 0, 1, 2, 0, 0, "");
    const int b = screen.create(2, 0, 0, 0, 2, 4, 0, 0, "");
    id = b;
    out("BBBB");
    id = ac;
    out(ESC + "[7lcc");         // wrap off: a full last line would scroll
    EXPECT_EQ(row(0), "BBBB");  // b above a and its child
    screen.raise(a);
    EXPECT_EQ(screen.stack(), (std::vector<int>{b, a, ac}));
    EXPECT_EQ(row(0), "cc");
    EXPECT_TRUE(screen.remove(a));
    EXPECT_EQ(screen.find(ac), nullptr);
    EXPECT_FALSE(screen.remove(0));
    EXPECT_EQ(screen.topOf(2), b);
    screen.removeOwned(2);
    EXPECT_TRUE(screen.stack().empty());
}

TEST_F(ScreenFixture, SizesAreBoundedAndMinusOnePlaces)
{
    const int big = screen.create(1, 0, -1, -1, 30000, -5, BORDER_SINGLE, 0, "");
    const WmWindow *w = screen.find(big);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->height, 24);
    EXPECT_EQ(w->width, 78);  // -1 or less: the parent's width less the frame
    const int c = screen.create(1, 0, -1, -1, 4, 20, 0, 0, "");
    EXPECT_EQ(screen.find(c)->row, 10);
    EXPECT_EQ(screen.find(c)->col, 30);
}

// The terminal changes its size: window 0 keeps what fits of its text and
// its cursor inside, a new window is placed and bounded by the new size, a
// window wider than a shrunk screen is cut, and growing back shows it whole.
TEST_F(ScreenFixture, ResizeFollowsTheTerminal)
{
    id = 0;
    out(ESC + "[3;70Hright" + ESC + "[24;1Hbottom");
    const int box = screen.create(100, 0, 1, 60, 1, 15, BORDER_SINGLE, 0, "");
    ASSERT_GT(box, 0);

    screen.resize(10, 30);
    EXPECT_EQ(screen.rows(), 10);
    EXPECT_EQ(screen.cols(), 30);
    EXPECT_EQ(screen.compose().size(), 300u);
    EXPECT_EQ(win().height, 10);
    EXPECT_EQ(win().width, 30);
    EXPECT_LT(win().curRow, 10);
    EXPECT_LT(win().curCol, 30);
    EXPECT_EQ(Screen::rowText(screen.compose(), 30, 2), std::string(30, ' '))
        << "text past the new width is cut; the box lies outside";
    const int centred = screen.create(100, 0, -1, -1, 2, 40, 0, 0, "");
    ASSERT_GT(centred, 0);
    EXPECT_EQ(screen.find(centred)->width, 30) << "bounded by the new width";
    EXPECT_EQ(screen.find(centred)->row, 4) << "centred in the new height";
    screen.remove(centred);
    // Writing at the new bottom scrolls the new region.
    out(ESC + "[10;1Hlast\n");
    EXPECT_EQ(Screen::rowText(screen.compose(), 30, 8).substr(0, 4), "last");

    screen.resize(24, 80);
    EXPECT_EQ(row(0).substr(59), "┌───────────────┐") << "the box whole again";
    EXPECT_EQ(row(23), "") << "window 0 beyond its old size starts blank";
}
