// ldst_test.cpp
//    Stored forms of values: byte tables written by hand for every form
//    (with INT32_MIN, INT32_MAX, -1 and 0), the key-order property over
//    random pairs, and truncated streams.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kfound/itypes/boolean.h"
#include "kfound/itypes/date.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"
#include "kfound/itypes/ldst.h"
#include "kfound/itypes/num.h"
#include "kfound/itypes/timestamp.h"

using namespace kv;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the raw buffer into unsigned bytes so it compares with the tables' values; with a signed
// char, 0xFF would come through as -1 and never match.
Bytes bytes(const char *p, std::size_t n)
{
    return Bytes(reinterpret_cast<const unsigned char *>(p),
                 reinterpret_cast<const unsigned char *>(p) + n);
}

// A memory stream holding exactly the given bytes.
struct MemStream {
    // Holds exactly b in a temporary file, so stream readers can be fed well-formed, short or
    // corrupted input.
    explicit MemStream(const Bytes &b)
    {
        f = std::tmpfile();
        // An empty vector writes nothing, which is how the truncated-stream tests get a stream
        // that is at EOF from the start.
        if (!b.empty())
            std::fwrite(b.data(), 1, b.size(), f);
        // Readers must start at byte 0; without the rewind the first read would already be at EOF.
        std::rewind(f);
    }
    // Starts empty, for tests that write first and then inspect contents().
    MemStream() : f(std::tmpfile()) {}
    ~MemStream() { std::fclose(f); }
    // Flushes pending writes, rewinds and reads to EOF. This leaves the position at the end, so a
    // test that reads back afterwards must rewind again, as the tests here do.
    Bytes contents()
    {
        std::fflush(f);
        std::rewind(f);
        Bytes out;
        int c;
        while ((c = std::fgetc(f)) != EOF)
            out.push_back(static_cast<unsigned char>(c));
        return out;
    }
    std::FILE *f;
};

// One 32-bit value with two expected encodings: plain, which is big-endian two's complement, and
// key, which is the same bytes with the top bit flipped. For example, 0 is plain 00 00 00 00 and
// key 80 00 00 00.
struct WordCase {
    int32 v;
    Bytes plain;
    Bytes key;
};

// The cases cover zero, ±1, both extremes and a value whose four bytes all differ. For 0x01020304
// the plain form 01 02 03 04 shows the byte order, and the key form 81 02 03 04 shows that only
// bit 7 of the first byte changes.
const WordCase WORDS[] = {
    {0, {0, 0, 0, 0}, {0x80, 0, 0, 0}},
    {1, {0, 0, 0, 1}, {0x80, 0, 0, 1}},
    {-1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0xFF, 0xFF, 0xFF}},
    {INT32_MIN, {0x80, 0, 0, 0}, {0, 0, 0, 0}},
    {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
    {0x01020304, {1, 2, 3, 4}, {0x81, 2, 3, 4}},
};

TEST(StoredWords, PlainKeyAndStreamForms)
{
    for (const WordCase &c : WORDS) {
        SCOPED_TRACE(c.v);
        char buf[8] = {};
        stlong(c.v, buf);
        EXPECT_EQ(bytes(buf, 4), c.plain);
        EXPECT_EQ(ldlong(buf), c.v);

        // The pointer form writes the key form and moves w forward by 4. stlong above writes the
        // plain form at a fixed address and moves nothing.
        char *w = buf;
        stInt(c.v, w);
        EXPECT_EQ(w, buf + 4);
        EXPECT_EQ(bytes(buf, 4), c.key);
        const char *r = buf;
        EXPECT_EQ(ldInt(r), c.v);
        EXPECT_EQ(r, buf + 4);

        MemStream s;
        // The stream form of stInt writes the plain bytes, not the key bytes that the pointer form
        // of the same name writes.
        EXPECT_TRUE(stInt(s.f, c.v));
        EXPECT_EQ(s.contents(), c.plain);
        std::rewind(s.f);
        EXPECT_EQ(ldInt(s.f), c.v);
        EXPECT_FALSE(streamFailed(s.f));

        // Date and Time use the same word forms on their 32-bit value.
        w = buf;
        // Date and Time pointer stores must give the key form, so their stored records sort in day
        // and second order.
        Date::fromDay(c.v).store(w);
        EXPECT_EQ(bytes(buf, 4), c.key);
        r = buf;
        Date d;
        d.load(r);
        EXPECT_EQ(d.dayNumber(), c.v);
        w = buf;
        Time::fromSeconds(c.v).store(w);
        EXPECT_EQ(bytes(buf, 4), c.key);
        r = buf;
        Time t;
        t.load(r);
        EXPECT_EQ(t.seconds(), c.v);

        // Each value takes 4 bytes on the stream, 8 in all. They are read back in the order
        // written.
        MemStream ds;
        EXPECT_TRUE(Date::fromDay(c.v).store(ds.f));
        EXPECT_TRUE(Time::fromSeconds(c.v).store(ds.f));
        EXPECT_EQ(ds.contents().size(), 8u);
        std::rewind(ds.f);
        d.load(ds.f);
        t.load(ds.f);
        EXPECT_EQ(d.dayNumber(), c.v);
        EXPECT_EQ(t.seconds(), c.v);
    }
}

// The top byte's sign must carry into int32. Both forms of -2 load as -2, never as 4294967294.
TEST(StoredWords, SignExtendedOnLoad)
{
    const unsigned char neg[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(ldlong(neg), -2);
    const unsigned char key[4] = {0x7F, 0xFF, 0xFF, 0xFE};
    const char *r = reinterpret_cast<const char *>(key);
    EXPECT_EQ(ldInt(r), -2);
}

// Shorts take 2 big-endian bytes, and chars, bytes and bools take 1. The ten expected bytes trace
// the writes: -2 is FF FE, INT16_MIN is 80 00, 0xFFFE is FF FE, char -1 is FF, then C8, then 1 and
// 0.
TEST(StoredShorts, StreamFormsOfShortsCharsAndBools)
{
    MemStream s;
    EXPECT_TRUE(stShort(s.f, -2));
    EXPECT_TRUE(stShort(s.f, INT16_MIN));
    EXPECT_TRUE(stUnShort(s.f, 0xFFFE));
    EXPECT_TRUE(stChar(s.f, -1));
    EXPECT_TRUE(stUnByte(s.f, 0xC8));
    EXPECT_TRUE(stBool(s.f, true));
    EXPECT_TRUE(stBool(s.f, false));
    EXPECT_EQ(s.contents(), (Bytes{0xFF, 0xFE, 0x80, 0x00, 0xFF, 0xFE, 0xFF, 0xC8, 1, 0}));
    std::rewind(s.f);
    EXPECT_EQ(ldShort(s.f), -2);
    EXPECT_EQ(ldShort(s.f), INT16_MIN);
    EXPECT_EQ(ldUnShort(s.f), 0xFFFE);
    EXPECT_EQ(ldChar(s.f), -1);
    EXPECT_EQ(ldUnByte(s.f), 0xC8);
    EXPECT_TRUE(ldBool(s.f));
    EXPECT_FALSE(ldBool(s.f));
    EXPECT_FALSE(streamFailed(s.f));

    MemStream any(Bytes{7});
    EXPECT_TRUE(ldBool(any.f));  // any non-zero byte is true
}

// Text carries a 2-byte length prefix. Null writes length 0 and high writes FF FF. "abc" writes 00
// 03 and then its bytes, so stStringLength is 2 + length: 5 for "abc" and 2 for null.
TEST(StoredText, Forms)
{
    MemStream s;
    EXPECT_TRUE(stString(s.f, String()));
    EXPECT_TRUE(stString(s.f, String::high()));
    EXPECT_TRUE(stString(s.f, String("abc")));
    EXPECT_EQ(s.contents(), (Bytes{0, 0, 0xFF, 0xFF, 0, 3, 'a', 'b', 'c'}));
    std::rewind(s.f);
    EXPECT_TRUE(ldString(s.f).isNull());
    EXPECT_TRUE(ldString(s.f).isHigh());
    EXPECT_EQ(ldString(s.f), "abc");
    EXPECT_FALSE(streamFailed(s.f));
    EXPECT_EQ(stStringLength(String()), 2);
    EXPECT_EQ(stStringLength(String("abc")), 5);
}

// 65535 is 0xFFFF, the prefix that marks the high value, so 65534 is the longest text that can be
// stored.
TEST(StoredText, LongestTextsAtTheLimit)
{
    // 65534 characters store; 65535 would read back as the high value, so
    // the writer refuses it and writes nothing.
    MemStream s;
    const String longest(65534, 'x');
    EXPECT_TRUE(stString(s.f, longest));
    const String tooLong(std::string(65535, 'y').c_str());
    ASSERT_EQ(tooLong.length(), 65535);
    EXPECT_FALSE(stString(s.f, tooLong));
    // Only the 65534-byte record with its 2-byte prefix is present, which shows the refused write
    // added nothing.
    EXPECT_EQ(s.contents().size(), 2u + 65534u);
    std::rewind(s.f);
    EXPECT_EQ(ldString(s.f), longest);
}

// Each Num takes 16 stream bytes, so the four Nums make 64. In the first record, 00 0C is group 12
// and 13 88 is group 5000. Byte 14 is 0xCD, which is -51 as a signed byte, and byte 15 is the
// count, 2.
TEST(StoredNum, StreamForm)
{
    MemStream s;
    const Num n(-12.5);  // groups 12, 5000; exponent -(50 + 1); count 2
    EXPECT_TRUE(stNum(s.f, n));
    EXPECT_TRUE(stNum(s.f, Num()));
    EXPECT_TRUE(stNum(s.f, Num::high()));
    EXPECT_TRUE(stNum(s.f, Num::zero()));
    const Bytes all = s.contents();
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 16),
              (Bytes{0, 12, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 2}));
    EXPECT_EQ(Bytes(all.begin() + 16, all.begin() + 32),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9C, 0}));
    // Only byte 14 is checked for high and zero: 100 for high and 0 for zero. The null record
    // above has 0x9C there, which is -100 as a signed byte.
    EXPECT_EQ(all[32 + 14], 100);
    EXPECT_EQ(all[48 + 14], 0);
    std::rewind(s.f);
    EXPECT_EQ(ldNum(s.f), n);
    EXPECT_TRUE(ldNum(s.f).isNull());
    EXPECT_TRUE(ldNum(s.f).isMax());
    EXPECT_TRUE(ldNum(s.f).isZero());
}

// Each bad case spoils one feature of the valid -12.5 record. ldNum must give null, never a value
// built from a malformed record.
TEST(StoredNum, StreamFormIsChecked)
{
    const Bytes good = {0, 12, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 2};
    struct Bad {
        const char *what;
        std::size_t at;
        unsigned char value;
    };
    const Bad bad[] = {
        {"count above 7", 15, 8},
        {"count 255", 15, 255},
        {"group above 9999", 1, 0x10},  // 0x2710 = 10000
        {"negative group", 0, 0x80},
        {"leading zero group", 1, 0},  // not normal form
        {"exponent out of range", 14, 0x7F},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        Bytes v = good;
        // A group of 10000 (0x2710) needs both bytes of the group changed, so this case cannot use
        // the single at/value byte.
        if (std::strcmp(b.what, "group above 9999") == 0) {
            v[0] = 0x27;
            v[1] = 0x10;
        } else {
            v[b.at] = b.value;
        }
        MemStream s(v);
        EXPECT_TRUE(ldNum(s.f).isNull());
    }
}

// In the sortable form, byte 1 is the exponent plus 100. So 100 means zero, 0xC8 (200) means high
// and 0 means null; 12.5's exponent 51 becomes 151. The groups start at byte 2.
TEST(StoredNum, SortableForm)
{
    const Bytes zero = {0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const char *r = reinterpret_cast<const char *>(zero.data());
    EXPECT_TRUE(ldnum(r).isZero());
    EXPECT_EQ(r, reinterpret_cast<const char *>(zero.data()) + 16);

    Bytes high = zero;
    high[1] = 0xC8;
    r = reinterpret_cast<const char *>(high.data());
    EXPECT_TRUE(ldnum(r).isMax());
    Bytes null = zero;
    null[1] = 0;
    r = reinterpret_cast<const char *>(null.data());
    EXPECT_TRUE(ldnum(r).isNull());

    // 12.5: exponent byte 51 -> 151; groups 12, 5000.
    const Bytes pos = {0, 151, 0, 12, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    r = reinterpret_cast<const char *>(pos.data());
    EXPECT_EQ(ldnum(r), Num(12.5));
    // -12.5: exponent byte -51 -> 49; groups complemented.
    const Bytes neg = {0,    49,   0xFF, 0xF3, 0xEC, 0x77, 0xFF, 0xFF,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    r = reinterpret_cast<const char *>(neg.data());
    EXPECT_EQ(ldnum(r), Num(-12.5));
    // The member form reads the same and advances by storeLength().
    const Bytes *forms[] = {&pos, &neg, &zero, &high};
    for (const Bytes *form : forms) {
        const char *m = reinterpret_cast<const char *>(form->data());
        const char *mr = m;
        // Starting from 7 proves that load overwrites the whole value, including for zero and
        // high.
        Num viaMember(7);
        viaMember.load(m);
        const Num viaFree = ldnum(mr);
        EXPECT_EQ(viaMember.cmp(viaFree), 0);
        EXPECT_EQ(m - reinterpret_cast<const char *>(form->data()), Num::storeLength());
    }

    char buf[16];
    char *w = buf;
    stnum(Num(-12.5), w);
    EXPECT_EQ(bytes(buf, 16), neg);
    w = buf;
    stnum(Num(12.5), w);
    EXPECT_EQ(bytes(buf, 16), pos);

    // Groups above 9999 are refused.
    Bytes bad = pos;
    bad[2] = 0x27;
    bad[3] = 0x10;
    r = reinterpret_cast<const char *>(bad.data());
    EXPECT_TRUE(ldnum(r).isNull());
}

// Stored keys compared bytewise from byte 1 must order exactly as Num::cmp does, with equal bytes
// only for equal values.
TEST(StoredNum, SortableFormOrdersLikeValues)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32> pick(-2000000, 2000000);
    for (int i = 0; i < 2000; ++i) {
        // pick % 1000 lies in -999..999, so the divisor lies in 2..2000 and is never zero.
        const Num a = Num(pick(rng)) / Num(pick(rng) % 1000 + 1001);
        const Num b = Num(pick(rng)) / Num(pick(rng) % 1000 + 1001);
        char ka[16], kb[16];
        char *w = ka;
        stnum(a, w);
        w = kb;
        stnum(b, w);
        const int byteOrder = std::memcmp(ka + 1, kb + 1, 15);
        const int valueOrder = a.cmp(b);
        EXPECT_EQ(byteOrder < 0, valueOrder < 0);
        EXPECT_EQ(byteOrder == 0, valueOrder == 0);
    }
}

// Bytewise order of the key forms must match signed order. The flipped top bit puts negatives
// (00..7F) before non-negatives (80..FF).
TEST(StoredWords, KeyOrderEqualsValueOrder)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<int32> any(INT32_MIN, INT32_MAX);
    const int32 edges[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    std::vector<int32> values(std::begin(edges), std::end(edges));
    for (int i = 0; i < 5000; ++i)
        values.push_back(any(rng));
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        // Each value is paired with its neighbour and with its mirror from the far end, so
        // far-apart values such as the edge values are compared too.
        for (std::size_t j : {i + 1, values.size() - 1 - i}) {
            const int32 a = values[i], b = values[j];
            char ka[4], kb[4];
            char *w = ka;
            stInt(a, w);
            w = kb;
            stInt(b, w);
            const int byteOrder = std::memcmp(ka, kb, 4);
            EXPECT_EQ(byteOrder < 0, a < b) << a << " " << b;
            EXPECT_EQ(byteOrder == 0, a == b);
        }
    }
}

// The 2-byte date form is clamped, not wrapped. The stored word is 0x8000 + day, so 32765 gives FF
// FD, 32766 and above give high (FF FE), and -32768 gives null (00 00), while -32767 stays itself.
TEST(StoredShortForms, DateAndTime)
{
    struct DateCase {
        int32 day;
        Bytes stored;
        int32 readBack;
    };
    const DateCase dates[] = {
        {0, {0x80, 0}, 0},
        {NULL_LONG, {0, 0}, NULL_LONG},
        {HIGH_LONG, {0xFF, 0xFE}, HIGH_LONG},
        {40000, {0xFF, 0xFE}, HIGH_LONG},
        {32765, {0xFF, 0xFD}, 32765},
        {32766, {0xFF, 0xFE}, HIGH_LONG},
        {-32767, {0, 1}, -32767},
        {-32768, {0, 0}, NULL_LONG},
        {-1, {0x7F, 0xFF}, -1},
    };
    for (const DateCase &c : dates) {
        SCOPED_TRACE(c.day);
        char buf[2];
        char *w = buf;
        Date::fromDay(c.day).storeShort(w);
        EXPECT_EQ(w, buf + 2);
        EXPECT_EQ(bytes(buf, 2), c.stored);
        const char *r = buf;
        Date d;
        d.loadShort(r);
        EXPECT_EQ(d.dayNumber(), c.readBack);
    }

    // A time of day is stored as seconds / 2 + 1. For example, 45297 gives 22649 = 0x5879 and
    // reads back as 45296, and 86399 gives 43200 = 0xA8C0. The +1 keeps midnight (00 01) apart
    // from null (00 00).
    struct TimeCase {
        int32 t;
        Bytes stored;
        int32 readBack;
    };
    const TimeCase times[] = {
        {45297, {0x58, 0x79}, 45296},  // 12:34:57 -> 12:34:56
        {0, {0, 1}, 0},
        {NULL_LONG, {0, 0}, NULL_LONG},
        {HIGH_LONG, {0xA8, 0xC0}, 86398},  // 43200
        {86399, {0xA8, 0xC0}, 86398},
        {86400 + 3600, {0x07, 0x09}, 3600},  // the date part is lost
        {65536, {0x80, 0x01}, 65536},        // 18:12:16: above 32767 stored
        {-1, {0xA8, 0xC0}, 86398},           // a time of day back from midnight
        {INT32_MIN + 1, {0x92, 0x01}, 74752},
    };
    for (const TimeCase &c : times) {
        SCOPED_TRACE(c.t);
        char buf[2];
        char *w = buf;
        Time::fromSeconds(c.t).storeShort(w);
        EXPECT_EQ(bytes(buf, 2), c.stored);
        const char *r = buf;
        Time t;
        t.loadShort(r);
        EXPECT_EQ(t.seconds(), c.readBack);
        // Whatever goes in, the read-back is null or a non-negative time.
        EXPECT_GE(t.seconds() == NULL_LONG ? 0 : t.seconds(), 0);
    }
}

// A stamp is the time's 4-byte key form followed by nSec and userId as 2 big-endian bytes each, 8
// in all.
TEST(StoredStamp, Forms)
{
    TimeStamp ts(Time(), 3, 7);
    char buf[8];
    char *w = buf;
    ts.store(w);
    EXPECT_EQ(w, buf + 8);
    EXPECT_EQ(bytes(buf, 8), (Bytes{0, 0, 0, 0, 0, 3, 0, 7}));

    // Time -1 gives the key 7F FF FF FF, as in WORDS. The 0xFFFF and 0xFFFE fill the remaining two
    // 2-byte fields to their maximum.
    TimeStamp big(Time::fromSeconds(-1), 0xFFFF, 0xFFFE);
    w = buf;
    big.store(w);
    EXPECT_EQ(bytes(buf, 8), (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    const char *r = buf;
    TimeStamp back;
    back.load(r);
    EXPECT_EQ(r, buf + 8);
    EXPECT_EQ(back.time().seconds(), -1);
    EXPECT_EQ(back.nSec(), 0xFFFF);
    EXPECT_EQ(back.userId(), 0xFFFE);

    w = buf;
    TimeStamp(Time::high(), 0, 0).store(w);
    EXPECT_EQ(bytes(buf, 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

// A Boolean takes 4 bytes: unset is FF FF FF FF, false is 0 and true is 1.
TEST(StoredBoolean, Forms)
{
    struct Case {
        Boolean b;
        Bytes stored;
    };
    const Case cases[] = {
        {Boolean(), {0xFF, 0xFF, 0xFF, 0xFF}},
        {Boolean(false), {0, 0, 0, 0}},
        {Boolean(true), {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        char buf[4];
        char *w = buf;
        c.b.store(w);
        EXPECT_EQ(w, buf + 4);
        EXPECT_EQ(bytes(buf, 4), c.stored);
        const char *r = buf;
        // Starting from true shows that load replaces the value, including the false case.
        Boolean back(true);
        back.load(r);
        EXPECT_EQ(back, c.b);
    }
    struct Read {
        Bytes stored;
        int32 value;
    };
    // Loading keeps only the sign of the stored word: any positive word reads as 1 and any
    // negative word as -1.
    const Read reads[] = {
        {{0, 0, 0, 5}, 1},
        {{0x80, 0, 0, 0}, -1},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 1},
        {{0xFF, 0xFF, 0xFF, 0xFE}, -1},
    };
    for (const Read &c : reads) {
        const char *r = reinterpret_cast<const char *>(c.stored.data());
        Boolean b;
        b.load(r);
        EXPECT_EQ(b.value(), c.value);
    }
}

// The bytes are the host's in-memory double, so this form depends on the host's byte order.
TEST(StoredDouble, HostBytesUnchanged)
{
    char buf[8];
    const double v = -1234.5;
    stdbl(v, buf);
    EXPECT_EQ(std::memcmp(buf, &v, 8), 0);
    EXPECT_EQ(lddbl(buf), v);
}

// Every stream reader, cut short at every possible length, gives its null
// value and leaves the stream marked, never a half-read value.
TEST(TruncatedStreams, ShortReadsGiveNullAndMarkTheStream)
{
    {
        // Three bytes of a 4-byte word give NULL_LONG, not a value built from three bytes.
        MemStream s(Bytes{0, 0, 1});
        EXPECT_EQ(ldInt(s.f), NULL_LONG);
        EXPECT_TRUE(streamFailed(s.f));
    }
    {
        MemStream s(Bytes{0x12});
        EXPECT_EQ(ldShort(s.f), INT16_MIN);
        EXPECT_TRUE(streamFailed(s.f));
    }
    {
        MemStream s(Bytes{0x12});
        EXPECT_EQ(ldUnShort(s.f), 0);
        EXPECT_TRUE(streamFailed(s.f));
    }
    {
        // The bool read after the failed char read also fails and gives false.
        MemStream s{Bytes{}};
        EXPECT_EQ(ldChar(s.f), 0);
        EXPECT_FALSE(ldBool(s.f));
        EXPECT_TRUE(streamFailed(s.f));
    }
    // Every prefix of the "abc" record from 0 to 4 bytes, including a length prefix with no text
    // and a text that is cut short.
    for (std::size_t cut = 0; cut < 5; ++cut) {
        const Bytes full = {0, 3, 'a', 'b', 'c'};
        MemStream s(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(ldString(s.f).isNull()) << cut;
        EXPECT_TRUE(streamFailed(s.f));
    }
    {
        // A length far beyond the data must not read past it.
        MemStream s(Bytes{0xFF, 0xFE, 'x'});
        EXPECT_TRUE(ldString(s.f).isNull());
        EXPECT_TRUE(streamFailed(s.f));
    }
    // Every prefix of the 16-byte -12.5 record, 0 to 15 bytes, must give null.
    for (std::size_t cut = 0; cut < 16; ++cut) {
        const Bytes full = {0, 12, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 2};
        MemStream s(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(ldNum(s.f).isNull()) << cut;
        EXPECT_TRUE(streamFailed(s.f));
    }
    {
        // Two bytes are too few for the 4-byte Date, so the Time read then starts at EOF. The
        // starting values of 5 show that null comes from the failed reads.
        MemStream s(Bytes{0, 0});
        Date d = Date::fromDay(5);
        d.load(s.f);
        EXPECT_TRUE(d.isNull());
        Time t = Time::fromSeconds(5);
        t.load(s.f);
        EXPECT_TRUE(t.isNull());
        EXPECT_TRUE(streamFailed(s.f));
    }
}

}  // namespace
