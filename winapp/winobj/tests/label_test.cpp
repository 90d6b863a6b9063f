// label_test.cpp
//    Label without a window: the word wrap and the size a label takes.
#include <string>

#include <gtest/gtest.h>

#include "winapp/winobj/label.h"

namespace kv {
namespace {

class SizedLabel : public Label {
public:
    using Label::Label;
    int32 height() const { return height_; }
    int32 width() const { return width_; }
};

std::string text(const String &s) { return s.isNull() ? "" : toCharPtr(s); }

// Every character of the text survives the wrap, in its order: the wrapped
// text is the original with newlines and blanks added.
std::string withoutLayout(const std::string &s)
{
    std::string r;
    for (char c : s)
        if (c != '\n' && c != ' ')
            r += c;
    return r;
}

TEST(LabelTest, SizeAndWrap)
{
    struct Case {
        const char *name;
        const char *in;
        int32 wrapWidth;
        const char *out;
        int32 height, width;
    } cases[] = {
        {"three words in two lines", "aaa bbb ccc", 7, "aaa bbb \nccc     \n", 4, 7},
        {"no wrap width: as wide as the text", "hello world", -1, "hello world", 1, 11},
        {"text that fits keeps the wrap width", "hello", 10, "hello", 1, 10},
        {"text exactly as wide", "hello", 5, "hello", 1, 5},
        {"a long word is broken after w - 1", "abcdefghij", 4, "abc\ndef\nghij \n", 5, 4},
        {"a long word after a begun line", "ab cdefghijk", 5, "ab \ncdef\nghijk \n", 5, 5},
        {"a long word inside a line", "x abcdefgh y", 5, "x \nabcd\nefgh \ny     \n", 6, 5},
        {"runs of blanks are kept", "aa  bb cc", 4, "aa  \nbb \ncc   \n", 5, 4},
        {"a last word that fills its line", "x aaaaa", 5, "x \naaaaa \n", 4, 5},
        {"width 1 wraps as width 2", "abc", 1, "a\nbc \n", 4, 2},
        {"width 0 wraps as width 2", "ab c", 0, "ab \nc  \n", 4, 2},
        {"empty text", "", -1, "", 1, 0},
    };
    for (const Case &k : cases) {
        SizedLabel l(String(k.in), 1, 1, k.wrapWidth, -1);
        EXPECT_EQ(text(l.value()), k.out) << k.name;
        EXPECT_EQ(l.height(), k.height) << k.name;
        EXPECT_EQ(l.width(), k.width) << k.name;
        EXPECT_EQ(withoutLayout(text(l.value())), withoutLayout(k.in)) << k.name;
    }
}

// Every width from 2 up ends, and loses nothing, on text with long words.
TEST(LabelTest, WrapEndsAndKeepsEveryCharacter)
{
    const std::string in =
        "Velmoria journal /usr/kalvire/journals/jrn00000123 archived by jrnarchive";
    for (int32 w = 2; w < static_cast<int32>(in.size()); ++w) {
        String t(in.c_str());
        const int32 n = Label::wrap(t, w);
        const std::string out = text(t);
        EXPECT_EQ(withoutLayout(out), withoutLayout(in)) << "width " << w;
        int32 lines = 0;
        for (char c : out)
            lines += c == '\n';
        EXPECT_EQ(n, lines + 1) << "width " << w;
        EXPECT_EQ(out.back(), '\n') << "width " << w;
    }
}

// A new text sets the size again.
TEST(LabelTest, SetValueResizes)
{
    SizedLabel l(String("short"), 0, 0, 8, -1);
    EXPECT_EQ(l.height(), 1);
    l.setValue(String("a little longer"));
    EXPECT_EQ(text(l.value()), "a little \nlonger   \n");
    EXPECT_EQ(l.height(), 4);
    EXPECT_EQ(l.width(), 8);
}

}  // namespace
}  // namespace kv
