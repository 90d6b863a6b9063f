// dialog_test.cpp
//    The pure parts of the dialog module: breaking a message into lines and
//    splitting a command line into words.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wiexec.h"

namespace kv {
namespace {

using Lines = std::vector<std::string>;

TEST(CenterMessage, Breaking)
{
    struct Case {
        const char *text;
        int width;
        Lines lines;
    };
    const Case cases[] = {
        {"abc", 6, {" abc  "}},
        {"one\ntwo", 7, {"  one  ", "  two  "}},
        {"aaa bbb ccc", 7, {"aaa bbb", "  ccc  "}},
        // A full line is cut at its last blank, which is dropped.
        {"aa bb cc dd", 7, {" aa bb ", " cc dd "}},
        {"aa bb cc dd", 8, {"aa bb cc", "   dd   "}},
        // A blank right after a full line ends it.
        {"abcd efgh", 4, {"abcd", "efgh"}},
        // No blank: the first w characters, uncentred; the rest goes on.
        {"abcdefghij", 4, {"abcd", "efgh", " ij "}},
        {"", 4, {"    "}},
        {"a\n", 3, {" a ", "   "}},
        // A tab counts four blanks.
        {"\tx", 7, {"     x "}},
        // Texts from a server or another program may hold control
        // characters; none reaches the window manager's screen language.
        {"a\x1b[2Jb\rc\x7f", 9, {"a?[2Jb?c?"}},
        {"\a\x1b]0;t\a", 8, {"??]0;t? "}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(centerMessage(c.text, c.width), c.lines) << c.text << " in " << c.width;
}

TEST(SplitCommand, Words)
{
    struct Case {
        const char *line;
        Lines words;
    };
    const Case cases[] = {
        {"prog a \"b c\" d", {"prog", "a", "b c", "d"}},
        {"  prog\t 'x  y'  ", {"prog", "x  y"}},
        {"prog 'it\\'s' \"say \\\"hi\\\"\"", {"prog", "it's", "say \"hi\""}},
        // Backslashes elsewhere, and characters a shell would read, stay.
        {"prog a\\b $HOME;rm *", {"prog", "a\\b", "$HOME;rm", "*"}},
        {"prog 'unterminated word", {"prog", "unterminated word"}},
        {"prog ''", {"prog", ""}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wiSplitCommand(c.line), c.words) << c.line;
    EXPECT_TRUE(wiSplitCommand(nullptr).empty());
}

TEST(SplitCommand, Bounds)
{
    std::string many = "prog";
    for (int k = 0; k < 60; ++k)
        many += " a" + std::to_string(k);
    const Lines w = wiSplitCommand(many.c_str());
    ASSERT_EQ(w.size(), 50u) << "the program and 49 arguments";
    EXPECT_EQ(w.back(), "a48");

    const std::string longLine = "prog " + std::string(3000, 'x');
    const Lines l = wiSplitCommand(longLine.c_str());
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].size(), 2048u - 5u) << "the line is taken up to 2048 characters";
}

}  // namespace
}  // namespace kv
