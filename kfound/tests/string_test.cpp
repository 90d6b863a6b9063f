// string_test.cpp
//    String and SubString: construction rules, ordering, copy-on-write
//    isolation, aliasing, the 65535-character limit and the C-text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kfound/itypes/kstring.h"

using namespace kv;

namespace {

// Tests the kv String and SubString types by building texts through each constructor, operator and
// helper and comparing the result with expected text. The str helper reads a String back for
// comparison. Sharing is observed through toCharPtr pointer equality: two Strings with the same
// pointer share one block, and a different pointer after a change shows the copy was unshared.
// Most tests are tables of cases, each named with SCOPED_TRACE so a failure shows which row broke.
// str copies exactly length() bytes, so a text holding a NUL is compared whole, and it maps the
// high value to "(high)".
std::string str(const String &s)
{
    // Checked first because the high value's length is HIGH_LONG (see CTextWithLength), so copying
    // length() bytes from its pointer would read far past any buffer.
    if (s.isHigh())
        return "(high)";
    return std::string(toCharPtr(s), static_cast<std::size_t>(s.length()));
}

}  // namespace

// ------------------------------------------------------------ construction

TEST(StringConstruct, CTextWithLength)
{
    // len -1 takes the C text's own length, a larger len pads with spaces, a smaller one cuts; an
    // empty or null text, or a length of 0, gives the null text.
    struct Case {
        const char *s;
        int32 len;
        const char *want;  // nullptr: the null text
    } cases[] = {
        {"", -1, nullptr},  {nullptr, -1, nullptr}, {nullptr, 5, nullptr}, {"abc", 0, nullptr},
        {"abc", -1, "abc"}, {"abc", 5, "abc  "},    {"abcdef", 3, "abc"},  {"abc", 3, "abc"},
    };
    for (const Case &c : cases) {
        String s(c.s, c.len);
        SCOPED_TRACE(std::string(c.s ? c.s : "(null)") + "/" + std::to_string(c.len));
        if (c.want == nullptr) {
            EXPECT_TRUE(s.isNull());
            EXPECT_EQ(s.length(), 0);
        } else {
            EXPECT_EQ(str(s), c.want);
        }
    }
    // A length of HIGH_LONG makes the high value whatever the characters are.
    EXPECT_TRUE(String("abc", HIGH_LONG).isHigh());
    EXPECT_TRUE(String(HIGH_CHARPTR).isHigh());
    EXPECT_EQ(String(HIGH_CHARPTR).length(), HIGH_LONG);
    // A length past the limit is cut, never wrapped in 16 bits.
    EXPECT_EQ(String("ab", 70000).length(), MAX_STRLEN);
    // 65536 + 3 is 65539; wrapping in 16 bits would leave 3, so expecting MAX_STRLEN proves the
    // length is clamped instead.
    EXPECT_EQ(String("ab", 65536 + 3).length(), MAX_STRLEN);
}

TEST(StringConstruct, RawBytesAndRepeats)
{
    // The count-first form keeps the embedded NUL; the memcmp over 4 bytes also checks the
    // terminator written after the 3 bytes.
    String raw(3, "a\0b");
    EXPECT_EQ(raw.length(), 3);
    EXPECT_EQ(std::memcmp(toCharPtr(raw), "a\0b", 4), 0);
    EXPECT_TRUE(String(0, "abc").isNull());
    EXPECT_TRUE(String(3, static_cast<const char *>(nullptr)).isNull());
    // Unlike String(HIGH_CHARPTR), the count-first form given HIGH_CHARPTR yields the null text,
    // not the high value.
    EXPECT_TRUE(String(3, HIGH_CHARPTR).isNull());
    EXPECT_TRUE(String(HIGH_LONG, "abc").isHigh());

    // Repeating a character 65535 times gives the high value, while 65534 gives an ordinary text;
    // appending one character at a time does reach length 65535 (see LengthsAroundTheBlockSize).
    EXPECT_TRUE(String(65535, 'x').isHigh());
    EXPECT_EQ(String(65534, 'x').length(), 65534);
    EXPECT_TRUE(String(0, 'x').isNull());
    // A negative count and a repeated NUL both give the null text, since a text holds no NUL.
    EXPECT_TRUE(String(-3, 'x').isNull());
    EXPECT_TRUE(String(3, '\0').isNull());
    EXPECT_EQ(str(String(3, 'x')), "xxx");
}

TEST(StringConstruct, PaddedCopy)
{
    String abc("abc");
    // The width pads with spaces or cuts; a null source padded to 3 becomes three spaces.
    EXPECT_EQ(str(String(abc, 5)), "abc  ");
    EXPECT_EQ(str(String(abc, 2)), "ab");
    EXPECT_EQ(str(String(NULL_STRING, 3)), "   ");
    EXPECT_TRUE(String(abc, 0).isNull());
    String same(abc, 3);
    // When the width equals the length, the copy reuses the source's block instead of allocating.
    EXPECT_EQ(toCharPtr(same), toCharPtr(abc));  // shares the block
}

TEST(StringConstruct, Queries)
{
    String s("abc");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[2], 'c');
    // Indexing outside the text, before or after it, returns '\0' instead of stopping.
    EXPECT_EQ(s[3], '\0');
    EXPECT_EQ(s[-1], '\0');
    EXPECT_EQ(String::high()[0], '\0');
    EXPECT_TRUE(static_cast<bool>(s));
    EXPECT_FALSE(!s);
    EXPECT_TRUE(!NULL_STRING);
    EXPECT_TRUE(!String::high());
    EXPECT_FALSE(static_cast<bool>(String::high()));
    EXPECT_STREQ(toCharPtr(NULL_STRING), "");
    EXPECT_EQ(toCharPtr(String::high()), HIGH_CHARPTR);
    // storeLength grows with the text: 4 for the null text, 7 for three characters.
    EXPECT_EQ(s.storeLength(), 7);
    EXPECT_EQ(NULL_STRING.storeLength(), 4);
    EXPECT_STREQ(debugString(&s), "abc");
    String h = String::high();
    EXPECT_STREQ(debugString(&h), "(high value)");
}

// ------------------------------------------------------------ comparison

TEST(StringCompare, Order)
{
    // The order these checks pin down is null equal to empty, both below any ordinary text, and
    // every text below high.
    const String null, a("a"), b("b"), high = String::high(), empty("");
    EXPECT_LT(cmp(null, a), 0);
    EXPECT_LT(cmp(empty, a), 0);
    EXPECT_EQ(cmp(null, empty), 0);
    EXPECT_LT(cmp(a, b), 0);
    EXPECT_LT(cmp(b, high), 0);
    EXPECT_LT(cmp(null, high), 0);
    EXPECT_EQ(cmp(high, high), 0);
    EXPECT_GT(cmp(high, "zzz"), 0);
    // Comparing with HIGH_CHARPTR as a C text treats it as the high value, not as characters.
    EXPECT_EQ(cmp(high, HIGH_CHARPTR), 0);
    EXPECT_EQ(cmp(null, static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(cmp(null, ""), 0);
    EXPECT_LT(cmp(a, HIGH_CHARPTR), 0);
    EXPECT_EQ(icmp(String("ABC"), String("abc")), 0);
    EXPECT_EQ(icmp(String("ABC"), "abc"), 0);
    EXPECT_LT(icmp(String("abc"), "ABD"), 0);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a == "a");
    EXPECT_TRUE("a" == a);
    EXPECT_TRUE(b > "a");
    EXPECT_TRUE(null == NULL_STRING);
}

TEST(StringCompare, StartsWith)
{
    const String s("abcdef");
    // A null prefix matches any text, the high value as a prefix matches none, and the high value
    // starts with nothing.
    EXPECT_TRUE(s.startsWith("abc"));
    EXPECT_FALSE(s.startsWith("abd"));
    EXPECT_FALSE(String("ab").startsWith("abc"));
    EXPECT_TRUE(s.startsWith(NULL_STRING));
    EXPECT_TRUE(NULL_STRING.startsWith(NULL_STRING));
    EXPECT_FALSE(s.startsWith(String::high()));
    EXPECT_FALSE(String::high().startsWith("a"));
}

// ------------------------------------------------------------ concatenation

TEST(StringConcat, NullAndHigh)
{
    // Appending null, a null pointer or an empty text leaves the text as it was.
    String s;
    s += "ab";
    EXPECT_EQ(str(s), "ab");
    s += NULL_STRING;
    s += static_cast<const char *>(nullptr);
    s += "";
    EXPECT_EQ(str(s), "ab");
    s += 'c';
    EXPECT_EQ(str(s), "abc");
    s += '\0';  // a text holds no NUL
    EXPECT_EQ(s.length(), 3);

    // The high value absorbs every append and stays high.
    String h = String::high();
    h += "x";
    h += 'x';
    h += String("x");
    EXPECT_TRUE(h.isHigh());

    // Appending the high value, as a String or as HIGH_CHARPTR, turns an ordinary text into high.
    String t("x");
    t += String::high();
    EXPECT_TRUE(t.isHigh());
    String u("x");
    u += HIGH_CHARPTR;
    EXPECT_TRUE(u.isHigh());

    EXPECT_EQ(str(String("ab") + "cd"), "abcd");
    EXPECT_EQ(str("ab" + String("cd")), "abcd");
    EXPECT_EQ(str(String("ab") + String("cd")), "abcd");
    EXPECT_TRUE((String("ab") + String::high()).isHigh());
}

// ------------------------------------------------------------ copy-on-write

TEST(StringCow, EveryChangeLeavesTheOtherCopyAlone)
{
    // Each change runs on fresh copies a and b of a const base, so a change that failed to unshare
    // would show in b or base.
    const String base("hello world");
    struct Change {
        const char *name;
        void (*fn)(String &);
        const char *want;
    } changes[] = {
        {"append text", [](String &s) { s += " and more"; }, "hello world and more"},
        {"append char", [](String &s) { s += '!'; }, "hello world!"},
        {"append String", [](String &s) { s += String("?"); }, "hello world?"},
        {"reverse", [](String &s) { s.reverse(); }, "dlrow olleh"},
        {"range", [](String &s) { s(0, 5) = "HELLO"; }, "HELLO world"},
        {"field", [](String &s) { s.field(1, " ") = "there"; }, "hello there"},
        {"assign", [](String &s) { s = "other"; }, "other"},
        {"getBuffer", [](String &s) { std::memcpy(s.getBuffer(3), "xyz", 3); }, "xyz"},
        {"realloc",
         [](String &s) {
             // Growing the capacity must keep the characters and unshare before the append lands.
             s.realloc(200);
             s += ".";
         },
         "hello world."},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        String a(base);
        String b(a);
        ASSERT_EQ(toCharPtr(a), toCharPtr(b));  // shared before the change
        c.fn(a);
        EXPECT_EQ(str(a), c.want);
        EXPECT_EQ(str(b), "hello world");
        EXPECT_EQ(str(base), "hello world");
    }
}

TEST(StringCow, DisectUnsharesAndRestores)
{
    String a("abcdef");
    String b(a);
    // disect writes a NUL after the range to hand out a C text, so it must unshare first; b shows
    // the NUL would otherwise leak into the other copy.
    const char *mid = a.disect(1, 3);
    EXPECT_STREQ(mid, "bcd");
    EXPECT_EQ(str(b), "abcdef");  // the NUL never shows in the other copy
    a.restore(1, 3);
    EXPECT_EQ(str(a), "abcdef");
    EXPECT_STREQ(toCharPtr(a), "abcdef");

    EXPECT_STREQ(a.disect(4, 10), "ef");  // runs to the end: nothing written
    a.restore(4, 10);
    // A start at or past the end, or a negative one, gives an empty C text.
    EXPECT_STREQ(a.disect(6, 1), "");
    EXPECT_STREQ(a.disect(-1, 1), "");
    // For the high value disect hands back HIGH_CHARPTR itself.
    EXPECT_EQ(String::high().disect(0, 1), HIGH_CHARPTR);
    a.restore(1, 3);  // no disect pending: the text stays as it is
    EXPECT_EQ(str(a), "abcdef");
}

TEST(StringCow, ConnectAndDisconnect)
{
    String a("abc");
    // connect holds one more reference: the count is 2 with only a alive, 3 once b shares, and
    // back to 2 after disconnect.
    srep *r = a.connect();
    EXPECT_EQ(r->n(), 2);
    String b(a);
    EXPECT_EQ(r->n(), 3);
    a.disconnect();
    EXPECT_EQ(r->n(), 2);
    EXPECT_EQ(str(b), "abc");
}

TEST(StringCow, ReferenceCountNeverWraps)
{
    // More than 65535 copies are made; the test accepts only a result where at least one copy got
    // its own block, so the count never wraps.
    String a("shared");
    std::vector<String> copies;
    copies.reserve(70000);
    for (int i = 0; i < 70000; ++i)
        copies.push_back(a);
    int ownBlocks = 0;
    for (const String &c : copies) {
        ASSERT_EQ(str(c), "shared");
        if (toCharPtr(c) != toCharPtr(a))
            ++ownBlocks;
    }
    EXPECT_GT(ownBlocks, 0);
    // Changing one copy must leave a untouched.
    copies[0] += "!";
    EXPECT_EQ(str(a), "shared");
    copies.clear();
    // After every copy is gone, a must still be changeable in place.
    a += "?";
    EXPECT_EQ(str(a), "shared?");
}

// ------------------------------------------------------------ aliasing

TEST(StringAlias, SelfAppendAndSelfAssign)
{
    // Lengths straddle 16 and 32, where appending either grows within the block or moves to a new
    // one; s += s must read its source before the block is replaced.
    for (int len : {1, 8, 15, 16, 17, 31, 32, 33}) {
        SCOPED_TRACE(len);
        String s(len, 'a');
        s += s;
        EXPECT_EQ(s.length(), 2 * len);
        EXPECT_EQ(str(s), std::string(2 * len, 'a'));
    }
    String s("abc");
    String &r = s;
    // Self-assignment through a reference must not release the block before copying from it.
    s = r;
    EXPECT_EQ(str(s), "abc");
    s = toCharPtr(s) + 1;  // a C text inside its own characters
    EXPECT_EQ(str(s), "bc");
    String t("abcdefghijklmno");  // 15: appending grows within the block
    // toCharPtr(t) + 10 points at "klmno" inside t itself; 15 + 5 gives the 20-character result.
    t += toCharPtr(t) + 10;
    EXPECT_EQ(str(t), "abcdefghijklmnoklmno");
    String u(16, 'u');  // 16: appending moves to a new block
    u += toCharPtr(u);
    EXPECT_EQ(str(u), std::string(32, 'u'));
}

TEST(StringAlias, RangeAssignedFromItsOwnParent)
{
    String s("abc");
    // The range "b" is replaced by the parent's old value "abc": "a" + "abc" + "c" gives "aabcc".
    s(1, 1) = s;
    EXPECT_EQ(str(s), "aabcc");
    String t("abcd");
    String keep(t);
    // The range "bc" becomes "a", read from the same text, giving "aad"; keep shares the old block
    // and must not change.
    t(1, 2) = t(0, 1);
    EXPECT_EQ(str(t), "aad");
    EXPECT_EQ(str(keep), "abcd");
    String f("x,y,z");
    // Field 2 of "x,y,z" is "z"; it becomes the whole old text, giving "x,y,x,y,z".
    f.field(2, ",") = f;
    EXPECT_EQ(str(f), "x,y,x,y,z");
}

// ------------------------------------------------------------ limits

TEST(StringLimit, LengthsAroundTheBlockSize)
{
    for (int len : {15, 16, 17, 65534, 65535}) {
        SCOPED_TRACE(len);
        String s;
        for (int i = 0; i < len; ++i)
            s += static_cast<char>('a' + i % 26);
        ASSERT_EQ(s.length(), len);
        EXPECT_EQ(std::strlen(toCharPtr(s)), static_cast<std::size_t>(len));
        EXPECT_EQ(s[len - 1], static_cast<char>('a' + (len - 1) % 26));
        String copy(s);
        copy += 'z';
        // Appending to a text of 65535 characters is cut, so the length stays 65535.
        EXPECT_EQ(copy.length(), std::min(len + 1, 65535));
        EXPECT_EQ(s.length(), len);
        s.reverse();
        EXPECT_EQ(s[0], static_cast<char>('a' + (len - 1) % 26));
    }
}

TEST(StringLimit, GrowthIsCutAt65535)
{
    // 40000 doubled is 80000, cut to 65535; the later appends then find no room, and the last
    // character is still 'b'.
    String big(40000, 'b');
    big += big;
    EXPECT_EQ(big.length(), 65535);
    big += "more";
    big += 'x';
    big += String("more");
    EXPECT_EQ(big.length(), 65535);
    EXPECT_EQ(big[65534], 'b');

    String r("ab");
    r(70000, 1) = "x";  // a start past every text clamps, never wraps to 4464
    EXPECT_EQ(r.length(), 65535);
    EXPECT_EQ(r[0], 'a');
    // The gap up to the clamped start is padded with spaces; the length reaches 65535 and the 'x'
    // is cut off.
    EXPECT_EQ(r[65534], ' ');

    String s(100, 's');
    // Replacing one character at 50 with 65535 characters overflows, so the result is cut to
    // 65535, keeping the first 50 's' and then big's characters.
    s(50, 1) = big;
    EXPECT_EQ(s.length(), 65535);
    EXPECT_EQ(s[49], 's');
    EXPECT_EQ(s[50], 'b');

    String g;
    // Asking for a buffer past the limit gives one of 65535 characters.
    ASSERT_NE(g.getBuffer(70000), nullptr);
    EXPECT_EQ(g.length(), 65535);
}

// ------------------------------------------------------------ ranges and fields

TEST(SubStringRange, Conversion)
{
    // A length of -1, or one past the end, runs to the end; a start past the end or before 0, or a
    // length of 0, gives an empty text.
    const String s("abcdef");
    struct Case {
        int32 from, len;
        const char *want;
    } cases[] = {
        {0, 3, "abc"}, {2, 2, "cd"}, {4, 10, "ef"}, {4, -1, "ef"},        {6, 1, ""},
        {10, 2, ""},   {1, 0, ""},   {-1, 2, ""},   {0, 65535, "abcdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "," + std::to_string(c.len));
        EXPECT_EQ(str(String(s(c.from, c.len))), c.want);
    }
    EXPECT_EQ(str(String(s(3))), "def");
    String whole(s(0));
    EXPECT_EQ(toCharPtr(whole), toCharPtr(s));  // the whole text is shared
    EXPECT_TRUE(String(NULL_STRING(0, 3)).isNull());
    const String h = String::high();
    // A range of the high value converts back to the high value.
    EXPECT_TRUE(String(h(0, 3)).isHigh());
}

TEST(SubStringRange, Fields)
{
    // A missing field gives a zero-length range at the text's end (start 4); negative numbers
    // count from the last field, -1 being "c" and -3 "a", and -4 gives 0,0.
    const String s("a,,c");
    struct Case {
        int32 n;
        int32 start, len;
    } cases[] = {
        {0, 0, 1}, {1, 4, 0}, {2, 3, 1}, {3, 4, 0}, {-1, 3, 1}, {-2, 4, 0}, {-3, 0, 1}, {-4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        SubString f = s.field(c.n, ",");
        EXPECT_EQ(f.start(), c.start);
        EXPECT_EQ(f.rangeLength(), c.len);
        // The String-separator overload must give the same ranges as the C-text one.
        SubString g = s.field(c.n, String(","));
        EXPECT_EQ(g.start(), c.start);
        EXPECT_EQ(g.rangeLength(), c.len);
    }
    EXPECT_EQ(str(String(String("k=v=w").field(1, "="))), "v");
    EXPECT_EQ(str(String(String("one::two::three").field(2, "::"))), "three");
    EXPECT_EQ(str(String(String("ab").field(1, ","))), "");
    const String t("a,b,");
    EXPECT_EQ(t.field(2, ",").start(), 4);  // a separator at the end: last field empty
    EXPECT_EQ(s.field(0, "").start(), 4);   // an empty separator finds no field
    EXPECT_EQ(NULL_STRING.field(0, ",").start(), 0);
    // HIGH_CHARPTR as a separator finds nothing and gives an empty range.
    EXPECT_EQ(s.field(0, HIGH_CHARPTR).rangeLength(), 0);
}

TEST(SubStringRange, Assignment)
{
    // A start past the end pads with spaces ("abc" at 5 becomes "abc  XY"); length 0 inserts; -1
    // replaces to the end; replacing everything with "" gives null; a null value deletes the
    // range.
    struct Case {
        const char *parent;
        int32 from, len;
        const char *v;
        const char *want;  // nullptr: the null text
    } cases[] = {
        {"abc", 1, 1, "XY", "aXYc"}, {"abc", 5, 2, "XY", "abc  XY"}, {"abc", 0, 0, "X", "Xabc"},
        {"abc", 3, 0, "X", "abcX"},  {"abc", 1, -1, "X", "aX"},      {"abc", 0, 3, "", nullptr},
        {"abc", 2, 5, "X", "abX"},   {"", 2, 1, "X", "  X"},         {"abc", 1, 1, nullptr, "ac"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.parent) + " <- " + (c.v ? c.v : "(null)"));
        String p(c.parent);
        p(c.from, c.len) = c.v;
        if (c.want == nullptr)
            EXPECT_TRUE(p.isNull());
        else
            EXPECT_EQ(str(p), c.want);
    }
    String h = String::high();
    // A high parent ignores range assignment, and assigning the high value to a range turns the
    // whole parent high.
    h(0, 1) = "x";
    EXPECT_TRUE(h.isHigh());
    String p("abc");
    p(0, 1) = String::high();
    EXPECT_TRUE(p.isHigh());
}

// ------------------------------------------------------------ search

TEST(StringSearch, IndexBackIndexCount)
{
    // index returns -1 when not found or when the start is at the end, and null or high needles
    // never match. backIndex searches back from the given position, clamping 100 to the last index
    // 5. count returns -1 rather than 0 for a start at the end or a null text.
    const String s("banana");
    EXPECT_EQ(s.index('a'), 1);
    EXPECT_EQ(s.index('a', 2), 3);
    EXPECT_EQ(s.index('a', 6), -1);
    EXPECT_EQ(s.index('x'), -1);
    EXPECT_EQ(s.index(String("nan")), 2);
    EXPECT_EQ(s.index(String("nan"), 3), -1);
    EXPECT_EQ(s.index(NULL_STRING), -1);
    EXPECT_EQ(s.index(String::high()), -1);
    EXPECT_EQ(s.backIndex('a', 100), 5);
    EXPECT_EQ(s.backIndex('a', 4), 3);
    EXPECT_EQ(s.backIndex('b', 0), 0);
    EXPECT_EQ(s.backIndex('a', -1), -1);
    EXPECT_EQ(s.count('a', 0), 3);
    EXPECT_EQ(s.count('a', 4), 1);
    EXPECT_EQ(s.count('a', 6), -1);
    EXPECT_EQ(NULL_STRING.count('a', 0), -1);
    EXPECT_EQ(String::high().index('a'), -1);
    EXPECT_EQ(NULL_STRING.backIndex('a'), -1);
}

TEST(StringSearch, IgnoringQuotes)
{
    // The first ',' outside quotes is at 7, after 'x,y'; the one inside "c,d" is never found.
    const String s("a='x,y',b,\"c,d\"");
    EXPECT_EQ(s.indexIgnoringQuotes(','), 7);
    EXPECT_EQ(s.indexIgnoringQuotes(',', NULL_STRING, 8), 9);
    EXPECT_EQ(s.indexIgnoringQuotes(String("b,")), 8);
    // Giving only the double quote as quote set makes single quotes ordinary, so the comma at 4 is
    // found.
    EXPECT_EQ(s.indexIgnoringQuotes(',', String("\""), 0), 4);
    EXPECT_EQ(String("'a,b").indexIgnoringQuotes(','), -1);  // unclosed quote
}

// ------------------------------------------------------------ editing

TEST(StringEdit, GetBuffer)
{
    String s;
    // getBuffer sets the length to the size asked and hands out the block for the caller to fill.
    char *b = s.getBuffer(4);
    std::memcpy(b, "wxyz", 4);
    EXPECT_EQ(str(s), "wxyz");
    EXPECT_EQ(s.getBuffer(10), b);  // same size class: the block is reused
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(std::string(toCharPtr(s), 4), "wxyz");
    // A size of 0 or a negative one gives the null text and no buffer; HIGH_LONG gives the high
    // value and HIGH_CHARPTR.
    EXPECT_EQ(s.getBuffer(0), nullptr);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(s.getBuffer(HIGH_LONG), HIGH_CHARPTR);
    EXPECT_TRUE(s.isHigh());
    EXPECT_EQ(s.getBuffer(-5), nullptr);
    EXPECT_TRUE(s.isNull());
}

TEST(StringEdit, AssignChar)
{
    String s("abc");
    s = 'x';
    EXPECT_EQ(str(s), "x");
    // Assigning NUL gives the null text, since a text holds no NUL.
    s = '\0';
    EXPECT_TRUE(s.isNull());
    s = HIGH_CHARPTR;
    EXPECT_TRUE(s.isHigh());
    // Reversing the high value leaves it high.
    s.reverse();
    EXPECT_TRUE(s.isHigh());
}

// ------------------------------------------------------------ C-text helpers

TEST(CTextHelpers, ToCharPtr)
{
    // A negative base formats signed and a positive one unsigned, so -1 gives "ffffffff" or
    // "4294967295". A negative width pads with zeros ("00-5"), a positive one with spaces.
    // NULL_LONG with a width prints blanks. Bases outside 2 to 16 in magnitude give "", and a
    // too-small width never cuts digits.
    struct Case {
        int32 v, width, base;
        const char *want;
    } cases[] = {
        {-5, -4, -10, "00-5"},
        {255, 4, 16, "  ff"},
        {NULL_LONG, 3, 10, "   "},
        {NULL_LONG, 0, -10, "-2147483648"},
        {-1, 0, 16, "ffffffff"},
        {-1, 0, 10, "4294967295"},
        {5, 0, 2, "101"},
        {0, 0, -10, "0"},
        {12345, 3, -10, "12345"},
        {7, 0, 1, ""},
        {7, 0, 17, ""},
        {7, 0, 0, ""},
        {7, 0, -17, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + "/" + std::to_string(c.width) + "/" +
                     std::to_string(c.base));
        EXPECT_STREQ(toCharPtr(c.v, c.width, c.base), c.want);
    }
    // Widths are bounded by the 256-byte buffer.
    EXPECT_EQ(std::strlen(toCharPtr(1, 100000, 10)), 255u);
    EXPECT_EQ(std::strlen(toCharPtr(1, -100000, 10)), 255u);
    // NULL_LONG as a width is also capped at 255 characters.
    EXPECT_EQ(std::strlen(toCharPtr(1, NULL_LONG, 10)), 255u);
    EXPECT_EQ(str(toString(-42, 0, -10)), "-42");
}

TEST(CTextHelpers, ToInt)
{
    // Base 0 picks hex after 0x and octal after a leading 0 ("017" is 15). Reading stops at the
    // first character outside the base, and leading blanks are skipped. A '+', a doubled '-', "0x"
    // with base 16, or an invalid base all give 0.
    struct Case {
        const char *s;
        int32 base;
        int32 want;
    } cases[] = {
        {"  -0x1F", 0, -31},   {"12ab", 10, 12}, {"017", 0, 15},  {"17", 0, 17}, {"ff", 16, 255},
        {"FF", 16, 255},       {"z", 36, 35},    {"   ", 10, 0},  {"+5", 10, 0}, {"\t42", 10, 42},
        {"--1", 10, 0},        {"101", 2, 5},    {"0x10", 16, 0}, {"5", 1, 0},   {"9", 8, 0},
        {"4294967297", 10, 1},  // no overflow check: wraps in 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.s) + "/" + std::to_string(c.base));
        EXPECT_EQ(toInt(String(c.s), c.base), c.want);
    }
    // Through a String, the null text maps to NULL_LONG and the high value to HIGH_LONG.
    EXPECT_EQ(toInt(NULL_STRING, 10), NULL_LONG);
    EXPECT_EQ(toInt(String::high(), 10), HIGH_LONG);
    EXPECT_EQ(toInt("123"), 123);
    // Beyond 32 bits atol's value saturates, as it did where long was 32 bits.
    EXPECT_EQ(toInt("4294967297"), HIGH_LONG);
    EXPECT_EQ(toInt("-4294967297"), NULL_LONG);
    EXPECT_EQ(toInt("-2147483647"), -2147483647);
    // A null C text gives 0, unlike NULL_STRING, which gives NULL_LONG.
    EXPECT_EQ(toInt(static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(toInt(HIGH_CHARPTR), HIGH_LONG);
}

TEST(CTextHelpers, SearchAndCase)
{
    const char *t = "abcabc";
    EXPECT_EQ(strStr(t, "ca"), t + 2);
    // An empty needle finds nothing instead of matching at the start.
    EXPECT_EQ(strStr(t, ""), nullptr);
    EXPECT_EQ(strStr("", "a"), nullptr);
    EXPECT_EQ(strStr(t, "x"), nullptr);
    // strStrBackw finds the last match starting strictly before the end pointer: with end t+6 the
    // match at t+3, with t+3 the one at t, with t none, and "bc" at t+1 is not before t+1.
    EXPECT_EQ(strStrBackw(t, "abc", t + 6), t + 3);
    EXPECT_EQ(strStrBackw(t, "abc", t + 3), t);
    EXPECT_EQ(strStrBackw(t, "abc", t), nullptr);
    EXPECT_EQ(strStrBackw(t, "bc", t + 1), nullptr);

    // Only the first n bytes count, so "ab" and "AB" compare equal with 2.
    EXPECT_EQ(memCmpI("Hello", "hELLo", 5), 0);
    EXPECT_LT(memCmpI("abc", "ABD", 3), 0);
    EXPECT_EQ(memCmpI("abc", "ABD", 2), 0);
    EXPECT_EQ(toUpperCase('a'), 'A');
    EXPECT_EQ(toUpperCase('A'), 'A');
    EXPECT_EQ(toUpperCase('1'), '1');
    EXPECT_EQ(toLowerCase('Z'), 'z');
    // The suite's accented letters fold too: 0xE9 <-> 0xC9.
    EXPECT_EQ(toUpperCase(static_cast<char>(0xE9)), static_cast<char>(0xC9));
    EXPECT_EQ(toLowerCase(static_cast<char>(0xC9)), static_cast<char>(0xE9));
}

TEST(CTextHelpers, HashVal)
{
    // The null text hashes to 0 for every modulus, and the high value to 1.
    for (int32 n : {1, 7, 1000})
        EXPECT_EQ(hashVal(NULL_STRING, n), 0);
    EXPECT_EQ(hashVal(String::high(), 7), 1);
    // "ab" is 97 * 31 + 98 = 3105, under 100000 so unchanged; modulo 7 it is 4.
    EXPECT_EQ(hashVal(String("ab"), 100000), 97 * 31 + 98);
    EXPECT_EQ(hashVal(String("ab"), 7), (97 * 31 + 98) % 7);
    // Bytes above 0x7F count as negative.
    const uint32 h = static_cast<uint32>(-23);  // (signed char)0xE9
    // h is 4294967273, so the expected hash modulo 1000 is 273.
    EXPECT_EQ(hashVal(String("\xE9"), 1000), static_cast<int32>(h % 1000u));
    // A modulus of 0 gives 0 instead of dividing by zero.
    EXPECT_EQ(hashVal(String("ab"), 0), 0);
}
