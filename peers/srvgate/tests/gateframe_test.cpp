// gateframe_test.cpp
//    srvgate's socket framing against bytes written out by hand, in this
//    host's order (little-endian) and in the other one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/srvgate/gateframe.h"
#include "peers/srvgate/kinds.h"

namespace kv::srvgate {
namespace {

using B = std::vector<unsigned char>;

// Joins the byte vectors in the order given; an empty list gives an empty vector.
B cat(std::initializer_list<B> parts)
{
    B out;
    for (const B &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GateFrameTest, SetupWordsInBothOrders)
{
    // The eight set-up bytes are a fixed test word and then the buffer size in words. With no swap
    // each word is stored low byte first, so 1024 (0x400) becomes 00 04 00 00; swapped it becomes
    // 00 00 04 00.
    EXPECT_EQ(setupBytes(ByteOrder(false), 1024),
              (B{0x4e, 0x61, 0xbc, 0x00, 0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(setupBytes(ByteOrder(true), 1024),
              (B{0x00, 0xbc, 0x61, 0x4e, 0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(setupBytes(ByteOrder(true), 8), (B{0x00, 0xbc, 0x61, 0x4e, 0x00, 0x00, 0x00, 0x08}));
}

// A checkpoint request to object 1 with the continuation flag and one word.
const B HEADER_LE = {0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1b, 0x00, 0x01, 0x40};
// The same fields in the other order, each reversed within its own width: the 16-bit op 0x001b and
// the flags word 0x4001 swap as two bytes each, not as one 32-bit word.
const B HEADER_BE = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1b, 0x40, 0x01};

TEST(GateFrameTest, HeaderGoldenBytes)
{
    for (bool swap : {false, true}) {
        const B &golden = swap ? HEADER_BE : HEADER_LE;
        // Loading and then storing must give back the golden bytes, so both directions of the swap
        // are checked against one table. words() is the low part of 0x4001 (1), and more() is its
        // 0x4000 bit.
        Header h = ByteOrder(swap).loadHeader(golden.data());
        EXPECT_EQ(h.msgType, 16);
        EXPECT_EQ(h.objId, 1);
        EXPECT_EQ(h.op, 27);
        EXPECT_EQ(h.words(), 1);
        EXPECT_TRUE(h.more());
        B out(12);
        ByteOrder(swap).storeHeader(h, out.data());
        EXPECT_EQ(out, golden) << "swap " << swap;
    }
    // A negative code keeps its sign through the 16-bit swap.
    Header e;
    e.msgType = 12;
    e.objId = -1;
    // As 16 bits, -18 is 0xffee, so the swapped op bytes are ff ee; the objId -1 is four ff bytes.
    e.op = -18;
    B out(12);
    ByteOrder(true).storeHeader(e, out.data());
    EXPECT_EQ(out, (B{0, 0, 0, 12, 0xff, 0xff, 0xff, 0xff, 0xff, 0xee, 0, 0}));
}

// count is the byte count a frame announces, words the buffer size in words, and ok whether
// checkCount must accept the pair.
struct CountCase {
    int32 count;
    int32 words;
    bool ok;
};

TEST(GateFrameTest, ByteCountBounds)
{
    // A count passes only if it is a whole number of words from 12 (a bare header) up to 12 plus 4
    // bytes per buffer word. With 8 words that is 12..44, so 48, 11, 8 and 14 fail. With INT32_MAX
    // words the upper limit does not fit in 32 bits, yet INT32_MAX-3 passes. With INT32_MAX/4-10
    // words the limit is 12+4*536870901 = 2147483616, below the count, so it fails.
    const CountCase cases[] = {
        {12, 8, true},
        {44, 8, true},
        {48, 8, false},
        {11, 8, false},
        {8, 8, false},
        {0, 8, false},
        {-12, 8, false},
        {14, 8, false},
        {INT32_MAX, 16383, false},
        {12 + 4 * 16383, 16383, true},
        {16, 1, true},
        {20, 1, false},
        // The limit for the largest announced size is computed without overflow.
        {INT32_MAX - 3, INT32_MAX, true},
        {INT32_MAX - 3, INT32_MAX / 4 - 10, false},
    };
    for (const CountCase &c : cases) {
        std::string why;
        EXPECT_EQ(checkCount(c.count, c.words, why), c.ok)
            << c.count << " of " << c.words << ": " << why;
        // A refusal always carries a reason in why, and an accepted count leaves it empty.
        EXPECT_EQ(why.empty(), c.ok);
    }
}

// Header bytes in this host's order, for the frame tables.
B hdr(int32 type, int32 obj, int16 op, uint16 lf)
{
    // Always in this host's order, so the frame tables below need no swapping. In those tables the
    // first header's first word carries the whole frame's byte count.
    B b(12);
    ByteOrder().storeHeader(Header{type, obj, op, lf}, b.data());
    return b;
}
B words(int n)
{
    B b;
    // Word i is the bytes i,0,0,0, which is the value i in this host's little-endian order for i
    // below 256.
    for (int i = 0; i < n; ++i)
        b.insert(b.end(), {static_cast<unsigned char>(i), 0, 0, 0});
    return b;
}

struct FrameCase {
    const char *name;
    B frame;
    int messages;  // -1: refused
};

TEST(GateFrameTest, FrameChecks)
{
    B eleven;
    for (int i = 0; i < 11; ++i) {
        B m = hdr(0, 1, 3, 0);
        eleven.insert(eleven.end(), m.begin(), m.end());
    }
    // A frame is refused when a word count reaches past its end, when bytes are left after the
    // last message, when the continuation flag 0x4000 is on a message that is not last, when bit
    // 15 is set, or when it holds eleven messages. A batch of 32 = 12+4+12+4 bytes counts as two
    // messages.
    const FrameCase cases[] = {
        {"one message", cat({hdr(16, 1, 27, 1), words(1)}), 1},
        {"empty message", hdr(12, 1, 35, 0), 1},
        {"void batch and a request", cat({hdr(32, 1, 3, 1), words(1), hdr(1, 1, 27, 1), words(1)}),
         2},
        {"split message last", cat({hdr(20, 1, 34, 0x4002), words(2)}), 1},
        {"length beyond frame", cat({hdr(16, 1, 27, 2), words(1)}), -1},
        {"a word after the last message", cat({hdr(20, 1, 27, 1), words(2)}), -1},
        {"split message not last", cat({hdr(28, 1, 3, 0x4000), hdr(1, 1, 27, 1), words(1)}), -1},
        {"bit 15", cat({hdr(16, 1, 27, 0x8001), words(1)}), -1},
        {"eleven messages", eleven, -1},
    };
    for (const FrameCase &c : cases) {
        std::vector<Message> msgs;
        std::string why;
        bool ok = checkFrame(c.frame.data(), c.frame.size(), ByteOrder(), msgs, why);
        EXPECT_EQ(ok, c.messages >= 0) << c.name << ": " << why;
        if (ok) {
            EXPECT_EQ(msgs.size(), static_cast<size_t>(c.messages)) << c.name;
        }
    }
}

TEST(GateFrameTest, ReplySplitIntoFramesOfTheBufferSize)
{
    // Reply value 5, 10 data words, buffer of 4 words: 4 + 4 + 2, written out
    // in the other byte order.
    B data = words(10);
    // Each frame repeats the header with its own count and flags. The first two are 28 = 12+4*4
    // bytes with 0x4004 (continuation plus 4 words), and the last is 20 bytes with 0x0002. The
    // data bytes are copied unchanged, not swapped.
    auto frames = replyFrames(Header{0, 5, 0, 0}, data, 4, ByteOrder(true));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(B(frames[0].begin(), frames[0].begin() + 12),
              (B{0, 0, 0, 28, 0, 0, 0, 5, 0, 0, 0x40, 0x04}));
    EXPECT_EQ(B(frames[1].begin(), frames[1].begin() + 12),
              (B{0, 0, 0, 28, 0, 0, 0, 5, 0, 0, 0x40, 0x04}));
    EXPECT_EQ(frames[2],
              cat({B{0, 0, 0, 20, 0, 0, 0, 5, 0, 0, 0x00, 0x02}, B{8, 0, 0, 0, 9, 0, 0, 0}}));
    // The second frame carries data words 4 to 7, which are bytes 16 up to 32 of the data.
    EXPECT_EQ(B(frames[1].begin() + 12, frames[1].end()), B(data.begin() + 16, data.begin() + 32));

    // Exactly one buffer: one frame, no continuation; nothing: a bare header.
    auto one = replyFrames(Header{0, 1, 0, 0}, words(4), 4, ByteOrder());
    ASSERT_EQ(one.size(), 1u);
    // Four words in a buffer of four fit in one frame: count 28, flags 4, no continuation bit.
    EXPECT_EQ(B(one[0].begin(), one[0].begin() + 12), (B{28, 0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0}));
    auto none = replyFrames(Header{0, -1, 20, 0}, B(), 4, ByteOrder());
    ASSERT_EQ(none.size(), 1u);
    // With no data the reply is the 12-byte header alone: count 12, objId -1 and op 20.
    EXPECT_EQ(none[0], (B{12, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 20, 0, 0, 0}));
    EXPECT_EQ(bareFrame(0, 21, ByteOrder(true)), (B{0, 0, 0, 12, 0, 0, 0, 0, 0, 21, 0, 0}));
}

// other and host hold the same data in the two byte orders. The schema marks which words are
// numbers (L) and which start a text (S), and the part after '|' repeats.
struct ConvertCase {
    const char *name;
    std::string schema;
    B other;  // as a peer of the other order sends it
    B host;   // as this host reads it
};

TEST(GateFrameTest, NumberWordsSwappedTextBytesKept)
{
    const ConvertCase cases[] = {
        {"long and text",
         "LS",
         {0, 0, 0, 1, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0},
         {1, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}},
        {"null and high texts",
         "SSL",
         {0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 2},
         {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 2, 0, 0, 0}},
        {"words beyond the schema are numbers",
         "S",
         {0, 0, 0, 1, 'x', 0, 0, 0, 0, 0, 1, 0},
         {1, 0, 0, 0, 'x', 0, 0, 0, 0, 1, 0, 0}},
        {"repeated tail of texts",
         "L|S",
         {0, 0, 0, 7, 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 0},
         {7, 0, 0, 0, 2, 0, 0, 0, 'h', 'i', 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0}},
        // A length that cannot be a text's: the rest is taken as numbers,
        // and nothing is read beyond the data.
        {"text longer than the data",
         "S",
         {0, 0, 0, 9, 'a', 'b', 'c', 'd'},
         {9, 0, 0, 0, 'd', 'c', 'b', 'a'}},
        {"negative length",
         "SL",
         {0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 1},
         {0xfe, 0xff, 0xff, 0xff, 1, 0, 0, 0}},
    };
    for (const ConvertCase &c : cases) {
        B d = c.other;
        // true turns other-order data into this host's order, and false turns it back; the pair
        // must round-trip exactly. A text's length word is swapped and its padded bytes are kept.
        // In "SSL" the length 0x7fffffff cannot fit the data, so it and the word after it are
        // swapped as numbers.
        convertData(d, c.schema, true);
        EXPECT_EQ(d, c.host) << c.name;
        convertData(d, c.schema, false);
        EXPECT_EQ(d, c.other) << c.name << " (back)";
    }
}

TEST(GateFrameTest, SchemasOfRepliesFollowCodeAndSelector)
{
    // The schema follows the request op, the reply code and a third argument that matters for op
    // 6. Where a schema is long, only its length or its first character is pinned.
    EXPECT_EQ(replySchema(27, 0, 0), "");
    EXPECT_EQ(replySchema(8, 33, 0), "SS");
    EXPECT_EQ(replySchema(27, 29, 0), "SS");  // a notification: its fields only
    EXPECT_EQ(replySchema(28, 13, 0), "LL");  // InTrans has no fields, then the stamp
    EXPECT_EQ(replySchema(6, 0, 1), "S");
    EXPECT_EQ(replySchema(6, 0, 2).size(), 28u);
    EXPECT_EQ(replySchema(6, 0, 8), "");
    EXPECT_EQ(replySchema(6, -18, 2).substr(0, 1), "L");
    EXPECT_EQ(requestSchema(33).size(), 23u);
}

}  // namespace
}  // namespace kv::srvgate
