// connection_test.cpp
//    The word encodings of the typed message stream: every value type,
//    boundary lengths, counter prefixes and hostile length words.
#include <gtest/gtest.h>

#include <string>

#include "velmoria/except/exception.h"
#include "velmoria/tests/memconn.h"

using namespace kv;
using namespace kv::test;

namespace {

// Checks how the typed message stream turns each value into 32-bit words and reads them back.
// sentWords collects what a MemConnection sent, skipping each part's 12-byte header, and script
// queues those same words as a reply split into parts, so most tests encode a value, replay its
// words and compare the result. Every connection here queues an empty reply before flushing, so
// the request's reply can be read. Connections built with 0 as the third argument record stream
// faults as a broken connection and a ServerIsDead error, while the death test passes 3 and the
// process exits instead.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { initMessages(); }

    // The data words of every part the connection sent.
    static std::vector<int32> sentWords(const MemConnection &c)
    {
        std::vector<int32> w;
        for (const Bytes &b : c.sent) {
            // Starts at byte 12, past the part header; a trailing fragment shorter than a word is
            // never read.
            for (std::size_t off = 12; off + 4 <= b.size(); off += 4) {
                int32 x;
                std::memcpy(&x, b.data() + off, 4);
                w.push_back(x);
            }
        }
        return w;
    }
    // Words as a reply split into parts of at most `per` words.
    static void script(MemConnection &c, const std::vector<int32> &w, std::size_t per = 253)
    {
        std::size_t i = 0;
        // A do-while, so an empty word list still queues one empty part. With 300 words and per
        // 253 the parts are 253 words with the continuation flag set, then 47 without it, because
        // i < w.size() holds only before the last chunk.
        do {
            const std::size_t n = std::min(per, w.size() - i);
            std::vector<int32> chunk(w.begin() + static_cast<std::ptrdiff_t>(i),
                                     w.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
            c.replies.push_back(part(0, 0, chunk, i < w.size()));
        } while (i < w.size());
    }
    // Sends what `write` streams and returns its words.
    template <class F>
    static std::vector<int32> encode(F write)
    {
        MemConnection c(253, "alpha", 0);
        // DBM_CHECKPOINT expects a reply, so an empty one is queued for flush to read.
        c.replies.push_back(part(0, 0, {}));
        write(c(DBM_CHECKPOINT));
        c.flush();
        auto w = sentWords(c);
        return w;
    }
};

TEST_F(StreamTest, StringLengthsRoundTrip)
{
    // Each case gives a length, whether the string is the high value, and the expected word count:
    // one length word plus the bytes rounded up to words. So 5 bytes give 1 + 2 = 3, 65535 give 1
    // + 16384, and the high string is the MSG_HIGHLEN word alone.
    struct Case {
        int32 len;
        bool high;
        std::size_t words;
    } cases[] = {
        {0, false, 1}, {1, false, 2}, {4, false, 2}, {5, false, 3}, {65535, false, 1 + 16384},
        {0, true, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.len);
        String s = k.high ? String::high() : String(k.len, 'x');
        // Overwrites the 'x' fill with a cycling alphabet, so a swapped or shifted byte in the
        // round trip shows.
        if (k.len > 2) {
            char *p = s.getBuffer(k.len);
            for (int32 i = 0; i < k.len; ++i)
                p[i] = static_cast<char>('a' + i % 26);
        }
        MemConnection c(253, "alpha", 0);
        c.replies.push_back(part(0, 0, {}));
        c(DBM_CHECKPOINT) << s;
        c.flush();
        const auto w = sentWords(c);
        ASSERT_EQ(w.size(), k.words);
        EXPECT_EQ(w[0], k.high ? MSG_HIGHLEN : k.len);
        // For the 65535 case the 16385 words replay as 64 full parts of 253 and one of 193, so one
        // string read crosses part boundaries.
        script(c, w);
        c(DBM_CHECKPOINT);
        String back;
        c >> back;
        EXPECT_FALSE(c.broken());
        EXPECT_EQ(back.isHigh(), k.high);
        // A zero-length string comes back null, not as an empty text.
        EXPECT_EQ(back.isNull(), k.len == 0 && !k.high);
        if (!k.high) {
            EXPECT_EQ(back, s);
        }
        // Code 0 means the read recorded no error.
        EXPECT_EQ(Exception::last()->code(), 0);
    }
}

TEST_F(StreamTest, CTextForms)
{
    // A null pointer, an empty C text and a default String all encode as the single word 0, so the
    // reader cannot tell them apart.
    EXPECT_EQ(encode([](Connection &c) { c << static_cast<const char *>(nullptr); }),
              std::vector<int32>{0});
    EXPECT_EQ(encode([](Connection &c) { c << ""; }), std::vector<int32>{0});
    EXPECT_EQ(encode([](Connection &c) { c << HIGH_CHARPTR; }), std::vector<int32>{MSG_HIGHLEN});
    EXPECT_EQ(encode([](Connection &c) { c << "abcd"; }), textWords("abcd"));
    EXPECT_EQ(encode([](Connection &c) { c << String(); }), std::vector<int32>{0});

    MemConnection c(253, "alpha", 0);
    // The reply holds a high C text, a zero length, and a 5-byte text in two words.
    c.replies.push_back(part(0, 0, {MSG_HIGHLEN, 0, 5, 0x6c6c6568, 0x6f}));
    c(DBM_CHECKPOINT);
    // null starts as a non-null pointer, so the check below proves the zero length stored nullptr
    // rather than leaving the old value.
    char *high = nullptr, *null = reinterpret_cast<char *>(8), *text = nullptr;
    c >> high >> null >> text;
    EXPECT_TRUE(isHighCharPtr(high));
    EXPECT_EQ(null, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // A C text read from the stream is an array the caller owns and frees with delete[].
    delete[] text;
}

// Length words a peer must not be believed: each gives a protocol error,
// nothing is allocated for it and later reads give null values.
TEST_F(StreamTest, HostileTextLengths)
{
    // -1 and 65536 sit just outside the 0 to 65535 range accepted above, 0x7ffffffd is near the
    // largest int32, and 9 needs three words where only two follow the length word.
    for (int32 bad : {-1, 65536, 0x7ffffffd, 9 /* more than the message holds */}) {
        SCOPED_TRACE(bad);
        for (bool ctext : {false, true}) {
            MemConnection c(253, "alpha", 0);
            c.replies.push_back(part(0, 0, {bad, 0x41414141, 7}));
            c(DBM_CHECKPOINT);
            // Preset to a nonzero value, so the check shows that the read after the error stored
            // 0.
            int32 after = -5;
            if (ctext) {
                char *t = reinterpret_cast<char *>(8);
                c >> t;
                EXPECT_EQ(t, nullptr);
            } else {
                String s("x");
                c >> s;
                EXPECT_TRUE(s.isNull());
            }
            c >> after;
            EXPECT_TRUE(c.broken());
            EXPECT_EQ(after, 0);
            EXPECT_EQ(Exception::last()->code(), ServerIsDead::CODE_);
            // Once the connection is broken, value() reports -1 too.
            EXPECT_EQ(c.value(), -1);
        }
    }
}

TEST(StreamDeathTest, HostileLengthIsFatalWithAbortOnComm)
{
    initMessages();
    // With 3 as the third argument, the same hostile length ends the process with exit code 1 and
    // a message matching the text below.
    EXPECT_EXIT(
        {
            MemConnection c(253, "alpha", 3);
            c.replies.push_back(part(0, 0, {65536}));
            c(DBM_CHECKPOINT);
            String s;
            c >> s;
        },
        ::testing::ExitedWithCode(1), "malformed reply");
}

TEST_F(StreamTest, RawBytes)
{
    // Like text, raw bytes go out as a byte count word followed by the bytes padded to whole
    // words; zero bytes are just the count 0.
    EXPECT_EQ(encode([](Connection &c) { c.push("", 0); }), std::vector<int32>{0});
    const char five[] = "abcde";
    const auto w = encode([&](Connection &c) { c.push(five, 5); });
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], 5);

    MemConnection c(253, "alpha", 0);
    // Only the two data words and a following 99 are queued: pop takes its byte count from the
    // caller, not from the stream.
    script(c, {w[1], w[2], 99});
    c(DBM_CHECKPOINT);
    char out[6] = "ZZZZZ";
    c.pop(out, 0, 6);  // takes nothing
    // Reads 5 bytes from two words and skips the padding of the second, which is why the next long
    // read is 99.
    c.pop(out, 5, 5);
    int32 next;
    c >> next;
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_EQ(next, 99);

    // A count larger than the destination: nothing written, a protocol error.
    MemConnection d(253, "alpha", 0);
    script(d, {w[1], w[2]});
    d(DBM_CHECKPOINT);
    char small[4] = {1, 2, 3, 4};
    d.pop(small, 5, 4);
    EXPECT_TRUE(d.broken());
    EXPECT_EQ(small[0], 1);
}

TEST_F(StreamTest, NumWords)
{
    // The word count is one header word plus the groups after the first, packed two to a word. 1.5
    // has two groups and needs 2 words; the 28-digit value has seven groups and needs 1 + 3 = 4.
    struct Case {
        const char *text;
        std::size_t words;
    } cases[] = {
        {"0", 1},     {"7", 1}, {"1.5", 2}, {"10000.5", 2}, {"-1234567890123456789012345678", 4},
        {"0.0001", 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const Num n(k.text);
        const auto w = encode([&](Connection &c) { c << n; });
        ASSERT_EQ(w.size(), k.words);
        // The top byte of the first word is the exponent byte and the next byte is the group
        // count.
        EXPECT_EQ(static_cast<int8_t>(static_cast<uint32>(w[0]) >> 24), n.expByte());
        EXPECT_EQ((static_cast<uint32>(w[0]) >> 16) & 0xff, static_cast<uint32>(n.count()));
        MemConnection c(253, "alpha", 0);
        script(c, w);
        c(DBM_CHECKPOINT);
        Num back;
        c >> back;
        EXPECT_EQ(back.cmp(n), 0);
    }
    // Two groups: the second in the high half of the second word.
    const auto two = encode([](Connection &c) { c << Num("1.5"); });
    // The first group, 1, fills the low half of the first word.
    EXPECT_EQ(two[0] & 0xffff, 1);
    EXPECT_EQ(static_cast<uint32>(two[1]), 5000u << 16);
    // Null and high: the exponent byte alone.
    EXPECT_EQ(encode([](Connection &c) { c << Num(); }),
              std::vector<int32>{static_cast<int32>(0x9c000000u)});
}

TEST_F(StreamTest, NumSpecialExponentIgnoresCount)
{
    MemConnection c(253, "alpha", 0);
    // Exponent byte 0 with count 3 reads as zero and consumes only this word, so 42 is the next
    // long.
    c.replies.push_back(part(0, 0, {0x00030005, 42}));
    c(DBM_CHECKPOINT);
    Num n;
    int32 next;
    c >> n >> next;
    EXPECT_TRUE(n.isZero());
    EXPECT_EQ(next, 42);
    // An ordinary exponent with 9 groups is refused.
    MemConnection d(253, "alpha", 0);
    // Four words follow the header word, enough for the 9 groups, so the refusal comes from the
    // count itself and not from a short reply.
    d.replies.push_back(part(0, 0, {0x33090001, 0, 0, 0, 0}));
    d(DBM_CHECKPOINT);
    d >> n;
    EXPECT_TRUE(d.broken());
    EXPECT_TRUE(n.isNull());
}

TEST_F(StreamTest, CounterPrefix)
{
    MemConnection c(253, "alpha", 0);
    // A counter arrives as MSG_COUNTER and its value ahead of the word it qualifies; counter()
    // reports it once that word is read.
    c.replies.push_back(part(0, 0, {MSG_COUNTER, 5, 100, 200, MSG_COUNTER, 3, 9000}));
    c(DBM_CHECKPOINT);
    Date d;
    Time t;
    c >> d;
    EXPECT_EQ(d.dayNumber(), 100);
    EXPECT_EQ(c.counter(), 5);
    c >> t;
    EXPECT_EQ(t.seconds(), 200);
    // A value read without the prefix resets counter() to -1.
    EXPECT_EQ(c.counter(), -1);
    c >> t;
    EXPECT_EQ(t.seconds(), 9000);
    EXPECT_EQ(c.counter(), 3);

    // Two sendCounter calls with nothing between them send only the second marker pair.
    EXPECT_EQ(encode([](Connection &c) {
                  c.sendCounter(1);
                  c.sendCounter(4);
              }),
              (std::vector<int32>{MSG_COUNTER, 4}));
}

TEST_F(StreamTest, TimeStampHalves)
{
    // nSec goes in the high half of the second word and the user id in the low half, so 1 and
    // 0xffff give 0x0001ffff.
    const TimeStamp ts(toTime(12345), 1, 0xffff);
    const auto w = encode([&](Connection &c) { c << ts; });
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 12345);
    EXPECT_EQ(static_cast<uint32>(w[1]), 0x0001ffffu);
    MemConnection c(253, "alpha", 0);
    script(c, w);
    c(DBM_CHECKPOINT);
    TimeStamp back;
    c >> back;
    EXPECT_EQ(back.time().seconds(), 12345);
    EXPECT_EQ(back.nSec(), 1);
    EXPECT_EQ(back.userId(), 0xffff);
}

TEST_F(StreamTest, LongsAndDates)
{
    // A long, a date and a time each take one word holding their number, including a negative
    // time.
    const auto w = encode([](Connection &c) { c << int32{-7} << toDate(3000) << toTime(-1); });
    EXPECT_EQ(w, (std::vector<int32>{-7, 3000, -1}));
}

}  // namespace
