// velwm_field_test.cpp
//    The field editor of command 32.
#include <gtest/gtest.h>

#include "peers/wm/charset.h"
#include "peers/wm/fieldedit.h"
#include "peers/wm/screen.h"

using namespace kv::velwm;

namespace {

struct FieldFixture : ::testing::Test {
    Screen screen{24, 80};
    int id = screen.create(1, 0, 0, 0, 1, 20, 0, 0, "");
    FieldEditor ed;

    WmWindow &win() { return *screen.find(id); }
    // Types the keys; the key that ended the editing, or -1.
    int type(const std::string &keys)
    {
        for (unsigned char k : keys)
            if (ed.key(k))
                return k;
        return -1;
    }
    std::string shown()
    {
        ed.draw(win());
        std::string s = Screen::rowText(screen.compose(), 80, 0);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
};

}  // namespace

TEST_F(FieldFixture, PlainFieldEditing)
{
    struct Case {
        const char *start;
        int length;
        std::string keys;
        std::string text;
        int end;
    } cases[] = {
        {"ab", 10, "c\x84", "cab", 0x84},
        {"ab", 10,
         "\x8c"
         "c\x81",
         "abc", 0x81},                                 // PAGE_RIGHT then type; END ends
        {"abc", 10, "\x88\x8d\x92", "bc", 0x92},       // right, backspace; TAB ends
        {"abc", 10, "\x90\x90\x84", "c", 0x84},        // delete twice
        {"abc", 3, "x\x84", "abc", 0x84},              // full: refused
        {"abc", 10, "\x91zz\x85", "zz", 0x85},         // clear field; CURS_UP ends
        {"abc", 10, "xy\x8e\x84", "abc", 0x84},        // undo
        {"abc", 10, "\x8fZ\x84", "Zbc", 0x84},         // insert off: overwrite
        {"abc", 10, "\x86", "abc", 0x86},              // left at the start ends
        {"ab", 10, "\x88\x88\x88", "ab", 0x88},        // right past the end ends
        {"a  ", 10, "\x84", "a", 0x84},                // trailing blanks dropped
        {"", 10, "\xe9t\xe9\x84", "\xe9t\xe9", 0x84},  // accented letters
    };
    for (const Case &c : cases) {
        win().curRow = win().curCol = 0;
        ed.start(win(), c.start, c.length, 10, "", "");
        EXPECT_EQ(type(c.keys), c.end) << c.start << " " << c.keys;
        EXPECT_EQ(ed.text(), c.text) << c.start << " " << c.keys;
    }
}

TEST_F(FieldFixture, LongTextScrollsInsideItsWidth)
{
    win().curCol = 2;
    ed.start(win(), "", 30, 5, "", "");
    type("abcdefgh");
    EXPECT_EQ(shown(), "  efgh");
    EXPECT_EQ(win().curCol, 6);
    EXPECT_EQ(ed.text(), "abcdefgh");
}

TEST_F(FieldFixture, MaskedFieldTakesOnlyWhatEachPositionAllows)
{
    // Display mask "l__/__" (two digits, a fixed slash, two upper-cased
    // letters) with attribute bytes 0x44 0x44 0x12 0x12.
    win().curCol = 0;
    ed.start(win(), "", 0, 5, "\x44\x44\x12\x12", "l__/__");
    EXPECT_EQ(type("1x2ab\x84"), 0x84);  // x refused in a digit position
    EXPECT_EQ(ed.text(), "12AB");
    EXPECT_EQ(shown(), "12/AB");
    ed.start(win(), "12AB", 0, 5, "\x44\x44\x12\x12", "l__/__");
    EXPECT_EQ(type("\x8c\x8d\x8d\x84"), 0x84);
    EXPECT_EQ(ed.text(), "12");
    // A hidden position shows '#'.
    OutputState st;
    screen.write(win(), "\x1b[2J", st, 8);
    ed.start(win(), "", 0, 3, "\x01\x01\x01", "l###");
    type("pw");
    EXPECT_EQ(shown(), "##");
    EXPECT_EQ(ed.text(), "pw");
}

TEST_F(FieldFixture, CharacterTests)
{
    struct Case {
        uint8_t ch, attr;
        const char *digits;
        uint8_t want;
    } cases[] = {
        {'a', 0x14, "", 0},  // a letter in an upper-cased digit position
        {'a', 0x12, "", 'A'},   {'A', 0x22, "", 'a'},    {' ', 0x44, "", 0},  // required
        {' ', 0x04, "", ' '},   {'f', 0x08, "", 'f'},    {'g', 0x08, "", 0}, {0xE9, 0x02, "", 0xE9},
        {0xE9, 0x12, "", 0xC9}, {'2', 0x80, "123", '2'},  // the check digit of 123 is 2
        {'3', 0x80, "123", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FieldEditor::accept(c.ch, c.attr, c.digits), c.want)
            << int(c.ch) << "/" << int(c.attr);
    EXPECT_EQ(FieldEditor::checkDigit(0), 0);
    EXPECT_EQ(FieldEditor::checkDigit(-5), -1);
}
