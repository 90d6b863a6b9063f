// wmcodec_test.cpp
//    The codec of the window-manager protocol against hand-written bodies
//    (data/wmproto_golden.txt), and its bounds on malformed bodies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winapp/kvwi/wmproto.h"

namespace kv {
namespace {

// One value of a golden line: letter names the slot type (C, I, L or S), number holds the numeric
// ones, text holds an S value, and nullText marks an S value written as "S-".
struct Value {
    char letter = 0;
    long number = 0;
    std::string text;
    bool nullText = false;
};

// A parsed golden line: request is set only when its first word is "req". The values come before
// "=" and the expected body bytes after it. lineNo counts every file line, skipped ones included,
// so a trace points into the file.
struct GoldenLine {
    int lineNo = 0;
    bool request = false;
    int index = 0;
    std::vector<Value> values;
    std::vector<unsigned char> bytes;
};

// Turns each "\xHH" into the one byte of its two hex digits and copies everything else. For
// example, "a\x41" becomes "aA". This lets a text word carry blanks, which the word reader would
// otherwise split on.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Each line reads as a direction word, a command index, typed values up to "=", then hex bytes.
// Blank lines and lines starting with '#' are skipped. A missing file only fails an expectation,
// and the empty result is caught by the caller's assertion.
std::vector<GoldenLine> readGolden()
{
    std::ifstream f(std::string(KV_TEST_DATA) + "/wmproto_golden.txt");
    EXPECT_TRUE(f.good());
    std::vector<GoldenLine> lines;
    std::string line;
    for (int no = 1; std::getline(f, line); ++no) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        GoldenLine g;
        g.lineNo = no;
        std::string word;
        in >> word;
        g.request = word == "req";
        in >> g.index;
        while (in >> word && word != "=") {
            Value v;
            v.letter = word[0];
            if (v.letter == 'S') {
                if (word == "S-")
                    v.nullText = true;
                else
                    v.text = unescape(word.substr(2, word.size() - 3));
            } else {
                // The number follows the type letter in base 10, so "L-5" gives -5.
                v.number = std::strtol(word.c_str() + 1, nullptr, 10);
            }
            g.values.push_back(v);
        }
        while (in >> word)
            g.bytes.push_back(static_cast<unsigned char>(std::strtol(word.c_str(), nullptr, 16)));
        lines.push_back(g);
    }
    return lines;
}

// An S slot points into g's own string, so g must stay alive until the encoder has read the slots.
void fillSlots(const GoldenLine &g)
{
    WmPar *p = wmPar();
    for (size_t k = 0; k < g.values.size(); ++k) {
        const Value &v = g.values[k];
        switch (v.letter) {
        case 'C': p[k].c = static_cast<unsigned char>(v.number); break;
        case 'I': p[k].i = static_cast<int16>(v.number); break;
        case 'L': p[k].l = static_cast<int32>(v.number); break;
        case 'S': p[k].s = v.nullText ? nullptr : v.text.c_str(); break;
        default: break;
        }
    }
}

// Compares the slots after a decode, slot by slot, naming the slot on failure.
void checkSlots(const GoldenLine &g)
{
    const WmPar *p = wmPar();
    for (size_t k = 0; k < g.values.size(); ++k) {
        const Value &v = g.values[k];
        SCOPED_TRACE("slot " + std::to_string(k));
        switch (v.letter) {
        case 'C': EXPECT_EQ(p[k].c, v.number); break;
        case 'I': EXPECT_EQ(p[k].i, v.number); break;
        case 'L': EXPECT_EQ(p[k].l, v.number); break;
        case 'S': EXPECT_STREQ(p[k].s, v.text.c_str()); break;
        default: break;
        }
    }
}

TEST(WmCodecTest, GoldenBodiesEncodeAndDecode)
{
    const std::vector<GoldenLine> lines = readGolden();
    ASSERT_FALSE(lines.empty());
    const WmCommand *table = _WmCommands(nullptr);
    for (const GoldenLine &g : lines) {
        SCOPED_TRACE("golden line " + std::to_string(g.lineNo));
        // A request line is checked against the command's input format and a reply line against
        // its output format. The value count must equal the format's length, taken as 0 when there
        // is no format.
        const char *fmt = g.request ? table[g.index].in : table[g.index].out;
        ASSERT_EQ(g.values.size(), fmt != nullptr ? std::strlen(fmt) : 0u)
            << "the format of the line";

        unsigned char body[WM_BODY_MAX];
        const int len = static_cast<int>(g.bytes.size());
        if (g.request) {
            fillSlots(g);
            // Encoding must produce exactly the golden bytes. Then the index is read back from the
            // body, and decoding with the command must consume the whole body and restore the
            // index.
            ASSERT_EQ(_EnCodeParameters(g.index, body, true), len);
            EXPECT_EQ(std::vector<unsigned char>(body, body + len), g.bytes);
            EXPECT_EQ(GetCmd(g.bytes.data()), g.index);
            int index = -1;
            ASSERT_EQ(_DecodeParameters(&index, g.bytes.data(), len, true), len);
            EXPECT_EQ(index, g.index);
        } else {
            // A reply body carries no index, so it is decoded against the line's own index.
            int index = g.index;
            ASSERT_EQ(_DecodeParameters(&index, g.bytes.data(), len, false), len);
        }
        checkSlots(g);
    }
}

TEST(WmCodecTest, TableShape)
{
    int n = 0;
    const WmCommand *table = _WmCommands(&n);
    EXPECT_EQ(n, WM_NCMDS);
    EXPECT_EQ(table[0].in, nullptr);
    EXPECT_EQ(table[1].out, nullptr);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(table[i].handler, nullptr);
        EXPECT_EQ(_WiComRem(i), 0);
    }
    EXPECT_EQ(_WiComRem(WM_NCMDS), 0);
}

// Bodies a window manager (or a broken peer) might send that must be
// refused, not read past their end.
TEST(WmCodecTest, MalformedBodiesAreRefused)
{
    // withCommand tells the decoder that the body starts with a command index. Each body either
    // ends too early or names an index outside the table, and each must yield -1.
    const struct {
        const char *name;
        bool withCommand;
        int index;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"16-bit result cut short", false, WM_CREATE, {0x00}},
        {"long result cut short", false, WM_GETATTR, {0x00, 0x00, 0x01}},
        {"empty body for a key", false, WM_GETC, {}},
        {"text without its NUL", false, WM_KEYHELP, {'F', '1'}},
        {"field text without its NUL", false, WM_GETFIELD, {0x00, 0x8a, 'x', 'y'}},
        {"no command index", true, 0, {0x00}},
        {"command index beyond the table", true, 0, {0x00, 0x2a}},
        {"request cut inside its parameters", true, 0, {0x00, 0x05, 0x00}},
        {"reply of an index beyond the table", false, 42, {0x00, 0x00}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        int index = k.index;
        EXPECT_EQ(_DecodeParameters(&index, k.bytes.data(), static_cast<int>(k.bytes.size()),
                                    k.withCommand),
                  -1);
    }
    // Bytes after the results are left unread.
    const unsigned char longer[] = {0x00, 0x07, 0xee, 0xee};
    int index = WM_CREATE;
    // A WM_CREATE reply is one 16-bit result, so only 2 of the 4 bytes are consumed. The bytes
    // 0x00 0x07 give 7, high byte first.
    EXPECT_EQ(_DecodeParameters(&index, longer, 4, false), 2);
    EXPECT_EQ(wmPar()[0].i, 7);
}

// A body holds at most 1020 bytes: an output run of 1017 characters fits
// (2 + 1017 + NUL), one more does not, and nothing is written past the end.
TEST(WmCodecTest, OversizedRequestIsRefused)
{
    // The 16 bytes past the body limit are filled with 0x55 and act as a guard, so any write past
    // the end shows up.
    unsigned char body[WM_BODY_MAX + 16];
    std::memset(body, 0x55, sizeof body);
    std::string text(1017, 'a');
    wmPar()[0].s = text.c_str();
    EXPECT_EQ(_EnCodeParameters(WM_FLUSH, body, true), WM_BODY_MAX);
    text += 'b';
    wmPar()[0].s = text.c_str();
    std::memset(body, 0x55, sizeof body);
    EXPECT_EQ(_EnCodeParameters(WM_FLUSH, body, true), -1);
    for (size_t i = WM_BODY_MAX; i < sizeof body; ++i)
        EXPECT_EQ(body[i], 0x55);
    // An index equal to WM_NCMDS lies outside the table and is refused.
    EXPECT_EQ(_EnCodeParameters(WM_NCMDS, body, true), -1);
}

// The high-value text pointer is never read: it travels as the empty text.
TEST(WmCodecTest, HighValueTextTravelsEmpty)
{
    unsigned char body[WM_BODY_MAX];
    wmPar()[0].l = 242;
    wmPar()[1].s = reinterpret_cast<const char *>(std::uintptr_t{1});
    // The 7 bytes are 2 of index, 4 for the long and 1 for the empty text, whose NUL is body[6].
    ASSERT_EQ(_EnCodeParameters(WM_SETBORDER, body, true), 7);
    EXPECT_EQ(body[6], 0);
}

}  // namespace
}  // namespace kv
