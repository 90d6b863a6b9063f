// regexp_test.cpp
//    RegExp and LRegExp: searches from a table of cases, compile errors,
//    replacement expansion, the free functions, and differential runs against
//    the C library's regexec(3) and fnmatch(3) on random patterns and names.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <regex.h>

#include <random>
#include <string>

#include "kfound/expr/regexp.h"

namespace {

using kv::int32;
using kv::LRegExp;
using kv::RegExp;
using kv::String;

// Copies exactly length() bytes, so high bytes and embedded characters survive. A String that
// tests false becomes "".
std::string str(const String &s)
{
    return s ? std::string(kv::toCharPtr(s), static_cast<std::size_t>(s.length())) : "";
}

enum Mode { RE, WILD };

// One table row: the pattern is compiled in wildcard mode when mode is WILD, then searched in text
// starting at offset from.
struct SearchCase {
    const char *pattern;
    Mode mode;
    const char *text;
    int32 from;
    int32 pos;  // expected position, -1 none
    int32 len;  // expected length when found
};

// The rows pin down context rules. "^" anchors only at the start of the text, so a search from 1
// fails. "$" anchors only at the end and is literal elsewhere ("a$b"). A "*" at the start, after
// "^" or after "\(" is a plain character. "{2}" after a starred item is literal, so "a*{2}"
// matches the whole of "aa{2}". A pattern matching empty, such as "x*", matches at 0 with length
// 0. The row "ab\nzz" shows the text after a newline in the pattern takes no part in the match.
const SearchCase kSearches[] = {
    {"ab*c", RE, "xxac", 0, 2, 2},
    {"ab*c", RE, "xxabbbc", 0, 2, 5},
    {"^ab", RE, "ab", 1, -1, 0},
    {"^ab", RE, "ab", 0, 0, 2},
    {"^ab", RE, "xab", 0, -1, 0},
    {"ab", RE, "abab", 1, 2, 2},
    {"a.c", RE,
     "xa\xE9"
     "c",
     0, 1, 3},
    {"a$", RE, "aa", 0, 1, 1},
    {"a$b", RE, "xa$b", 0, 1, 3},
    {"$", RE, "abc", 0, 3, 0},
    {"x*", RE, "abc", 0, 0, 0},
    {"*a", RE, "x*a", 0, 1, 2},
    {"^*a", RE, "*a", 0, 0, 2},
    {"\\(*a\\)", RE, "*a", 0, 0, 2},
    {"a**", RE, "aaa", 0, 0, 3},
    // counted repetition
    {"a{2,3}", RE, "aaaa", 0, 0, 3},
    {"a{2}", RE, "xaaaa", 0, 1, 2},
    {"a{2,}", RE, "aaaaa", 0, 0, 5},
    {"a{0}b", RE, "ab", 0, 1, 1},
    {"ba{0,1}c", RE, "bac bc", 3, 4, 2},
    {"a+", RE, "xaaa", 0, 1, 3},
    {"+a", RE, "+a", 0, 0, 2},
    {"{a", RE, "{a", 0, 0, 2},
    {"[ab]{2}c", RE, "aabac", 0, 2, 3},
    {".{3}", RE, "ab", 0, -1, 0},
    {"a*{2}", RE, "aa{2}", 0, 0, 5},
    // classes
    {"[^a-z]", RE, "abC1", 0, 2, 1},
    {"[]x]", RE, "ab]x", 0, 2, 1},
    {"[]x]*", RE, "]x]y", 0, 0, 3},
    {"[^]a]", RE, "]ab", 0, 2, 1},
    {"[a-]", RE, "x-", 0, 1, 1},
    {"[z-a]", RE, "bza", 0, 2, 1},
    {"[z-ay]", RE, "bzy", 0, 2, 1},
    {"[\xE0-\xEF]", RE, "ae\xE9", 0, 2, 1},
    {"[^a]", RE, "a\xE9", 0, 1, 1},
    {"[^a\xE9]", RE, "a\xE9\xEA", 0, 2, 1},
    {"[\xC0-\xDF]+", RE, "x\xC9\xC0y", 0, 1, 2},
    {"\xE9t\xE9", RE, "\xC9t\xE9t\xE9", 0, 2, 3},
    // groups and back-references
    {"\\(ab\\)\\1", RE, "xabab", 0, 1, 4},
    {"\\(a*\\)b\\1", RE, "aabaa", 0, 0, 5},
    {"\\(a\\)\\1*", RE, "aaaab", 0, 0, 4},
    {"\\(x*\\)\\1*y", RE, "aay", 0, 2, 1},
    {"\\(\\(a\\)b\\)\\2", RE, "aba", 0, 0, 3},
    // escapes
    {"a\\.b", RE, "axb a.b", 0, 4, 3},
    {"a\\nb", RE, "a\nb", 0, 0, 3},
    {"\\{", RE, "{", 0, 0, 1},
    {"ab\nzz", RE, "xab", 0, 1, 2},
    // wildcard mode
    {"*.c", WILD, "main.c", 0, 0, 6},
    {"?", WILD, "ab", 0, 0, 1},
    {"a.c", WILD, "abc a.c", 0, -1, 0},
    {"^a", WILD, "^a", 0, 0, 2},
    {"a$", WILD, "a$", 0, 0, 2},
    {"[ab]*", WILD, "bxx", 0, 0, 3},
    {"*", WILD, "", 0, 0, 0},
    {"x", WILD, "ax", 0, -1, 0},
};

// A row that expects no match also expects length() to be 0 afterwards.
TEST(RegExpTest, SearchTable)
{
    for (const SearchCase &c : kSearches) {
        RegExp re(c.pattern, c.mode == WILD);
        ASSERT_TRUE(re) << c.pattern << " error " << re.errorCode();
        EXPECT_EQ(re.search(String(c.text), c.from), c.pos) << c.pattern << " in " << c.text;
        EXPECT_EQ(re.length(), c.pos >= 0 ? c.len : 0) << c.pattern << " in " << c.text;
    }
}

// match needs the pattern to cover the whole text from the given offset. From 1, "b" covers the
// tail of "ab"; offsets 3 (past the end) and -1 give false.
TEST(RegExpTest, MatchWholeText)
{
    const struct {
        const char *pattern;
        Mode mode;
        const char *text;
        bool match;
    } cases[] = {
        {"*.c", WILD, "main.c", true},
        {"*.c", WILD, "main.cc", false},
        {"?", WILD, "a", true},
        {"?", WILD, "ab", false},
        {"?", WILD, "", false},
        {"a{2,3}", RE, "aa", true},
        {"a{2,3}", RE, "aaa", true},
        {"a{2,3}", RE, "a", false},
        {"a{2,3}", RE, "aaaa", false},
        {"a+", RE, "a", true},
        {"a+", RE, "aaaa", true},
        {"a+", RE, "", false},
        {"\\(ab\\)\\1", RE, "abab", true},
        {"b", RE, "ab", false},
    };
    for (const auto &c : cases) {
        RegExp re(c.pattern, c.mode == WILD);
        EXPECT_EQ(re.match(String(c.text), 0), c.match) << c.pattern << " / " << c.text;
    }
    RegExp re("b");
    EXPECT_TRUE(re.match(String("ab"), 1));
    EXPECT_FALSE(re.match(String("ab"), 3));
    EXPECT_FALSE(re.match(String("ab"), -1));
}

// Each malformed pattern gives its own error code. A failed RegExp tests false on both operators,
// every search returns -1, match is false and expand returns a null String.
TEST(RegExpTest, CompileErrors)
{
    const struct {
        const char *pattern;
        int32 code;
    } cases[] = {
        {"a{255}", 11},
        {"a{1,300}", 11},
        {"a{x}", 16},
        {"a{}", 16},
        {"a{1", 16},
        {"a{1,2x}", 16},
        {"a{,2}", 16},
        {"\\(a\\)\\2", 25},
        {"\\1", 25},
        {"\\(a\\1\\)", 25},
        {"a\\\nb", 36},
        {"\\(a", 42},
        {"a\\)", 42},
        {"\\(\\(a\\)", 42},
        {"a{1,2,3}", 44},
        {"a{3,1}", 46},
        {"[abc", 49},
        {"[]", 49},
        {"[a-", 49},
        {"[a\nb]", 49},
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", 43},
    };
    for (const auto &c : cases) {
        RegExp re(c.pattern);
        EXPECT_FALSE(re) << c.pattern;
        EXPECT_TRUE(!re) << c.pattern;
        EXPECT_EQ(re.errorCode(), c.code) << c.pattern;
        EXPECT_EQ(re.search(String("aaaa"), 0), -1);
        EXPECT_EQ(re.backSearch(String("aaaa"), 3), -1);
        EXPECT_FALSE(re.match(String("a"), 0));
        EXPECT_TRUE(re.expand(String("&")).isNull());
    }
    // Nine groups with a back-reference to the ninth compile and match, while ten nested groups
    // fail with 43.
    RegExp ok("\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\9");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ok.search(String("abcdefghii"), 0), 0);
}

// Per the expected values, each plain character takes 2 units of a 1024-unit program plus 1
// overall, and each counted class item takes 35. n = 511 gives 1023 and compiles; n = 512 gives
// 1025 and fails with 50. The class rows have 30 or 31 items here (1051 or 1086 units), so all of
// them expect 50.
TEST(RegExpTest, ProgramTooLongIsCaughtBeforeTheBufferEnds)
{
    // Every length around the limit, with items of every size, compiles or
    // fails with 50; the sanitizers would see a write past the buffer.
    for (int n = 490; n < 530; ++n) {
        std::string chars(static_cast<std::size_t>(n), 'a');
        RegExp re(chars.c_str());
        EXPECT_EQ(re.errorCode(), 2 * n + 1 <= 1024 ? 0 : 50) << n;
        std::string classes;
        for (int k = 0; k < n / 16; ++k)
            classes += "[\xE0-\xEF]{1,3}";
        RegExp rc(classes.c_str());
        EXPECT_EQ(rc.errorCode(), (n / 16) * 35 + 1 <= 1024 ? 0 : 50) << n;
    }
}

// A group that matched nothing, then repeated by \1*, must still end. In "aaac" the group is empty
// at 3 and "c" follows, so the match is at 3 with length 1. "\(\)\1*" matches empty at 0.
TEST(RegExpTest, EmptyBackReferenceRepeatedEnds)
{
    RegExp re("\\(b*\\)\\1*c");
    EXPECT_EQ(re.search(String("aaac"), 0), 3);
    EXPECT_EQ(re.length(), 1);
    RegExp re2("\\(\\)\\1*");
    EXPECT_EQ(re2.search(String("xyz"), 0), 0);
    EXPECT_EQ(re2.length(), 0);
}

// Patterns that make a plain backtracking matcher try every way of
// splitting the text (minutes each): each ends at once with the right
// answer, or, where back-references defeat the memory of failures, gives up
// with its own error code instead of running on.
TEST(RegExpTest, BacktrackingIsBounded)
{
    // found is the expected search result; error is errorCode() expected after searching. It is 0
    // unless the search gives up.
    struct Case {
        const char *what;
        std::string pattern;
        bool wildcard;
        std::string text;
        int32 found;
        int32 error;
    };
    const std::string a30(30, 'a');
    std::string stars12;
    for (int i = 0; i < 12; ++i)
        stars12 += "a*";
    std::string backrefs;
    for (int i = 0; i < 14; ++i)
        backrefs += "\\1*";
    // Every 30-character text lacks the final "x" or "b", which forces a full failure unless the
    // matcher remembers failed positions.
    const Case cases[] = {
        {"15 wildcard stars, last character missing", std::string(15, '*') + "x", true,
         std::string(40, 'a'), -1, 0},
        {"15 wildcard stars, last character present", std::string(15, '*') + "x", true,
         std::string(40, 'a') + "x", 0, 0},
        {"stars between characters", "*a*a*a*a*a*a*a*a*a*a*a*a*b", true, a30, -1, 0},
        {"12 starred items, no b", stars12 + "b", false, a30, -1, 0},
        {"12 starred items, b at the end", stars12 + "b", false, a30 + "b", 0, 0},
        {"counted items", "a{0,}a{0,}a{0,}a{0,}a{0,}a{0,}a{0,}a{0,}a{0,}a{0,}b", false, a30, -1, 0},
        {"repeated back-references", "\\(a\\)" + backrefs + "b", false, a30, -1,
         RegExp::E_TOO_COMPLEX},
        {"few back-references still match", "\\(a\\)\\1*\\1*b", false, a30 + "b", 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RegExp re(k.pattern.c_str(), k.wildcard);
        // All these patterns compile; E_TOO_COMPLEX appears only once a search runs.
        ASSERT_EQ(re.errorCode(), 0);
        EXPECT_EQ(re.search(String(k.text.c_str()), 0), k.found);
        EXPECT_EQ(re.errorCode(), k.error);
        // Searching backward from the end must agree with the forward search on found or not
        // found, and set the same error.
        const int32 back = re.backSearch(String(k.text.c_str()), static_cast<int32>(k.text.size()));
        EXPECT_EQ(back < 0, k.found < 0);
        EXPECT_EQ(re.errorCode(), k.error);
    }
    // A search that gave up leaves no trace on the next one.
    RegExp re(("\\(a\\)" + backrefs + "b").c_str());
    EXPECT_EQ(re.search(String(a30.c_str()), 0), -1);
    EXPECT_EQ(re.errorCode(), RegExp::E_TOO_COMPLEX);
    // The next successful search resets errorCode() to 0.
    EXPECT_EQ(re.search(String("aab"), 0), 0);
    EXPECT_EQ(re.errorCode(), 0);
}

// In wildcard mode a run of stars behaves as one: each text gets the same position and length as
// with a single star.
TEST(RegExpTest, ConsecutiveWildcardStarsAreOneItem)
{
    LRegExp one("a*b"), many("a****b");
    for (const char *t : {"ab", "axyzb", "a", "b", "xab"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(many.search(String(t), 0), one.search(String(t), 0));
        EXPECT_EQ(many.length(), one.length());
    }
}

// The third argument sets where the searched range starts in the text, and the fourth its length;
// -1 means up to the terminating NUL. Positions count from the range start, so "ab" at text offset
// 2 reports 0. Starts past the text, negative starts, a null pointer, String::high() and
// out-of-range offsets all give -1.
TEST(RegExpTest, RangesOfTheTextAndAnchoring)
{
    RegExp re("^ab");
    const String text("xxabyy");
    EXPECT_EQ(re.search(text, 0, 2, -1), 0) << "the range starts the searched text";
    EXPECT_EQ(re.search(text, 1, 2, -1), -1) << "not from its start";
    EXPECT_EQ(re.search(text, 0, 3, -1), -1);
    EXPECT_EQ(re.search("xxabyy", 0, 2, 2), 0);
    RegExp end("b$");
    EXPECT_EQ(end.search(text, 0, 0, 4), 3) << "the range's end is the end of the text";
    EXPECT_EQ(end.search(text, 0, 0, -1), -1);
    EXPECT_EQ(end.search("xxab", 0, 0, -1), 3);
    EXPECT_EQ(end.search("xxab", 0, 0, 100), 3) << "n beyond the NUL stops at the NUL";
    EXPECT_EQ(end.search(text, 0, 7, -1), -1);
    EXPECT_EQ(end.search(text, 0, -1, -1), -1);
    EXPECT_EQ(end.search(static_cast<const char *>(nullptr), 0, 0, -1), -1);
    RegExp any("y");
    EXPECT_EQ(any.search(String::high(), 0), -1);
    EXPECT_EQ(any.search(text, 7), -1);
    EXPECT_EQ(any.search(text, -1), -1);
}

// A from of 100 is past the text and still finds the last match, at 3. A from of 2 leaves out the
// match at 3 and finds the one at 0. A failed back search leaves length() at 0.
TEST(RegExpTest, BackSearch)
{
    RegExp re("ab");
    const String t("abxab");
    EXPECT_EQ(re.backSearch(t, 100), 3);
    EXPECT_EQ(re.backSearch(t, 2), 0);
    EXPECT_EQ(re.backSearch(t, -1), -1);
    RegExp anch("^ab");
    EXPECT_EQ(anch.backSearch(t, 4), 0);
    RegExp none("q");
    EXPECT_EQ(none.backSearch(t, 4), -1);
    EXPECT_EQ(none.length(), 0);
}

TEST(RegExpTest, ExpandAndGroups)
{
    RegExp re("\\(ab\\)\\1");
    ASSERT_EQ(re.search(String("abab"), 0), 0);
    EXPECT_EQ(str(re.expand(String("\\1&"))), "ababab");
    EXPECT_EQ(str(re.expand(String("[\\2]\\n\\t\\&\\\\x\\"))), "[]\n\t&\\x\\");
    RegExp two("\\([0-9]*\\)-\\([a-z]*\\)");
    String text("id 42-abc!");
    ASSERT_EQ(two.search(text, 0), 3);
    text = String("changed");  // the match keeps its own copy
    EXPECT_EQ(str(two.expand(String("\\2=\\1 (&)"))), "abc=42 (42-abc)");
    EXPECT_EQ(str(two.group(1)), "42");
    EXPECT_TRUE(two.group(3).isNull());
    RegExp plain("q");
    plain.search(String("abc"), 0);
    EXPECT_EQ(str(plain.expand(String("<&>"))), "<>");
}

// In wildcard mode "." and the implied anchoring are not metacharacters; "^" is one in normal
// mode. firstChar is the leading literal, or '\0' when the first character is not fixed.
// fromBeginning(false) drops the anchor, so "^ab" finds "ab" at 1. Assigning a new pattern
// recomputes the flag.
TEST(RegExpTest, PatternProperties)
{
    EXPECT_FALSE(RegExp("abc").hasMetaChars());
    EXPECT_TRUE(RegExp("^abc").hasMetaChars());
    EXPECT_FALSE(LRegExp("abc").hasMetaChars()) << "wildcard anchoring does not count";
    EXPECT_TRUE(LRegExp("a*").hasMetaChars());
    EXPECT_TRUE(RegExp("a.c").hasMetaChars());
    EXPECT_FALSE(LRegExp("a.c").hasMetaChars());
    EXPECT_EQ(RegExp("abc").firstChar(), 'a');
    EXPECT_EQ(RegExp("a*bc").firstChar(), '\0');
    EXPECT_EQ(RegExp(".bc").firstChar(), '\0');
    RegExp re("^ab");
    EXPECT_TRUE(re.fromBeginning());
    re.fromBeginning(false);
    EXPECT_EQ(re.search(String("xab"), 0), 1);
    re = String("b");
    EXPECT_FALSE(re.fromBeginning());
    EXPECT_EQ(str(re.pattern()), "b");
    RegExp empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.search(String("abc"), 0), -1);
    EXPECT_EQ(empty.errorCode(), 0);
}

// Copying with a mode argument recompiles the pattern text in that mode. Plain copy-construction
// keeps the source's wildcard mode, and assignment keeps the target's own mode.
TEST(RegExpTest, CopiesRecompileInTheirMode)
{
    RegExp re("a.c");
    RegExp wild(re, true);
    EXPECT_TRUE(wild.match(String("a.c"), 0));
    EXPECT_FALSE(wild.match(String("abc"), 0));
    LRegExp l("*.c");
    LRegExp l2(l);
    EXPECT_TRUE(l2.match(String("x.c"), 0));
    RegExp normal;
    normal = l;  // this object's own (normal) mode
    EXPECT_FALSE(normal.wildcard());
    EXPECT_EQ(normal.errorCode(), 0);
    // In normal mode the leading "*" is literal and "." matches any character, so "x.c", which
    // lacks the "*", has no match.
    EXPECT_EQ(normal.search(String("x*.c"), 0), 1) << "\"*\" at the start is a plain character";
    EXPECT_EQ(normal.search(String("x.c"), 0), -1);
    // Assigning an object to itself must leave it compiled and usable.
    const RegExp &self = normal;  // through a reference, as real code meets it
    normal = self;
    EXPECT_TRUE(normal);
}

// noMetaChars puts a backslash before each metacharacter, including a backslash, so the result
// matches the original text literally. slashOrAmpersand returns the index of the next '&' or '\'
// at or after the offset, or -1 past the end or for a negative offset.
TEST(RegExpTest, FreeFunctions)
{
    EXPECT_EQ(str(kv::noMetaChars(String("a.b"))), "a\\.b");
    const std::string odd = "[x]*.^{1}+\\$";
    const String escaped = kv::noMetaChars(String(odd.c_str()));
    EXPECT_EQ(str(escaped), "\\[x\\]\\*\\.\\^\\{1\\}\\+\\\\\\$");
    RegExp lit(escaped);
    EXPECT_TRUE(lit.match(String(odd.c_str()), 0)) << "an escaped text matches itself";
    EXPECT_EQ(kv::slashOrAmpersand(String("ab&c\\"), 0), 2);
    EXPECT_EQ(kv::slashOrAmpersand(String("ab&c\\"), 3), 4);
    EXPECT_EQ(kv::slashOrAmpersand(String("ab&c\\"), 5), -1);
    EXPECT_EQ(kv::slashOrAmpersand(String("ab&c\\"), -1), -1);

    const struct {
        const char *in;
        std::string out;
    } decodes[] = {
        {"\\n\\t\\a\\b\\e\\f\\r\\v", "\n\t\a\b\x1b\f\r\v"},
        {"\\012x", "\nx"},
        {"\\0123", "\n3"},
        {"\\0", "\x1f"},
        {"\\x41\\x7g", "A\x07g"},
        {"\\x", "\x1f"},
        {"\\\\1", "\\1"},
        {"\\1\\q", "\\1\\q"},
        {"end\\", "end\\"},
    };
    for (const auto &d : decodes) {
        String s(d.in);
        kv::decodeRegExp(s);
        EXPECT_EQ(str(s), d.out) << d.in;
        // The member form decodes the same, in place, and returns the text.
        String m(d.in);
        EXPECT_EQ(&m.decodeRegExp(), &m);
        EXPECT_EQ(str(m), d.out) << d.in;
    }
}

// ---- differential runs ----

// A random pattern from a small alphabet, rendered once for RegExp and once
// for the C library.
struct Rendered {
    // The two renderings differ only in counted repetition: RegExp takes {m,n}, while POSIX basic
    // syntax needs \{m,n\}.
    std::string ours, theirs;
};

// The fourth letter is a byte above 127, so every pattern and name exercises high-byte handling.
const char kAlphabet[] = {'a', 'b', 'c', '\xE9'};

std::string randomName(std::mt19937 &rng, int maxLen)
{
    std::string s;
    // Lengths run from 0 to maxLen inclusive, so empty names occur.
    const int len = std::uniform_int_distribution<int>(0, maxLen)(rng);
    for (int i = 0; i < len; ++i)
        s.push_back(kAlphabet[std::uniform_int_distribution<int>(0, 3)(rng)]);
    return s;
}

// One time in four the class is negated. It holds one or two items, each either the range "a-b" or
// one alphabet letter.
std::string randomClass(std::mt19937 &rng)
{
    std::string c = "[";
    if (rng() % 4 == 0)
        c += "^";
    const int n = 1 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) {
        if (rng() % 3 == 0)
            c += "a-b";
        else
            c.push_back(kAlphabet[rng() % 4]);
    }
    return c + "]";
}

// Builds an optional "^", then one to four atoms, then an optional "$". Each atom is ".", a class
// or a letter, and may be starred or counted with lo in 0 to 2 and hi from lo to lo + 2.
Rendered randomBasic(std::mt19937 &rng)
{
    Rendered r;
    if (rng() % 4 == 0) {
        r.ours += "^";
        r.theirs += "^";
    }
    const int items = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < items; ++i) {
        std::string atom;
        switch (rng() % 4) {
        case 0: atom = "."; break;
        case 1: atom = randomClass(rng); break;
        default: atom = std::string(1, kAlphabet[rng() % 4]); break;
        }
        r.ours += atom;
        r.theirs += atom;
        switch (rng() % 5) {
        case 0:
            r.ours += "*";
            r.theirs += "*";
            break;
        case 1: {
            const int lo = static_cast<int>(rng() % 3), hi = lo + static_cast<int>(rng() % 3);
            r.ours += "{" + std::to_string(lo) + "," + std::to_string(hi) + "}";
            r.theirs += "\\{" + std::to_string(lo) + "," + std::to_string(hi) + "\\}";
            break;
        }
        default: break;
        }
    }
    if (rng() % 4 == 0) {
        r.ours += "$";
        r.theirs += "$";
    }
    return r;
}

// Compares the pattern with regexec on ten random names: whether it
// matches and where the match starts must agree; the match's length must
// be regexec's (longest) or at most that.  Counts the names in *compared.
void compareWithRegexec(std::mt19937 &rng, const Rendered &p, bool longest, int *compared = nullptr)
{
    regex_t posix;
    ASSERT_EQ(regcomp(&posix, p.theirs.c_str(), 0), 0) << p.theirs;
    RegExp ours(p.ours.c_str());
    ASSERT_TRUE(ours) << p.ours << " error " << ours.errorCode();
    for (int k = 0; k < 10; ++k) {
        const std::string name = randomName(rng, 8);
        regmatch_t m;
        // With one match slot and no flags, m receives the span of the whole match.
        const bool found = regexec(&posix, name.c_str(), 1, &m, 0) == 0;
        const int32 pos = ours.search(String(name.c_str()), 0);
        ASSERT_EQ(pos >= 0, found) << p.ours << " on '" << name << "'";
        if (found) {
            EXPECT_EQ(pos, m.rm_so) << p.ours << " on '" << name << "'";
            if (longest)
                EXPECT_EQ(ours.length(), m.rm_eo - m.rm_so) << p.ours << " on '" << name << "'";
            else
                EXPECT_LE(ours.length(), m.rm_eo - m.rm_so) << p.ours << " on '" << name << "'";
        }
        if (compared != nullptr)
            ++*compared;
    }
    regfree(&posix);
}

TEST(RegExpDifferentialTest, BasicSubsetAgainstRegexec)
{
    // A fixed seed makes the random patterns and names repeat on every run.
    std::mt19937 rng(12345);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        // Both take the leftmost start; the backtracking matcher takes each
        // repetition as long as it can, which for these patterns (no
        // alternation) is also the longest match.
        ASSERT_NO_FATAL_FAILURE(compareWithRegexec(rng, randomBasic(rng), true, &compared));
    }
    EXPECT_GT(compared, 0);
}

// Groups and back-references: a group of one or two plain items, then a
// back-reference to it, optionally repeated.
Rendered randomWithGroups(std::mt19937 &rng)
{
    // A trailing "$" is removed so the group appended below is not placed after the end anchor.
    Rendered r = randomBasic(rng);
    if (!r.ours.empty() && r.ours.back() == '$') {
        r.ours.pop_back();
        r.theirs.pop_back();
    }
    std::string inner;
    const int n = 1 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) {
        inner.push_back(kAlphabet[rng() % 4]);
        if (rng() % 3 == 0)
            inner += "*";
    }
    // Half the time the back-reference is starred, which also allows zero copies of it.
    const std::string star = rng() % 2 ? "*" : "";
    r.ours += "\\(" + inner + "\\)\\1" + star;
    r.theirs += "\\(" + inner + "\\)\\1" + star;
    return r;
}

TEST(RegExpDifferentialTest, GroupsAndBackReferencesAgainstRegexec)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 2000; ++round) {
        // The matcher tries every repetition count at a position, so it
        // finds the same leftmost start.  Its length is the first match
        // found (each repetition longest first), which with a group can be
        // shorter than the longest match regexec reports.
        ASSERT_NO_FATAL_FAILURE(compareWithRegexec(rng, randomWithGroups(rng), false));
    }
}

// Random wildcard patterns of "*", "?", classes, "." and letters are compared with fnmatch (flags
// 0) on whole names. One name in three gains a "." at a random place so the "." items can match.
TEST(RegExpDifferentialTest, WildcardSubsetAgainstFnmatch)
{
    std::mt19937 rng(54321);
    for (int round = 0; round < 3000; ++round) {
        std::string pattern;
        const int items = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < items; ++i) {
            switch (rng() % 6) {
            case 0: pattern += "*"; break;
            case 1: pattern += "?"; break;
            case 2: pattern += randomClass(rng); break;
            case 3: pattern += "."; break;
            default: pattern.push_back(kAlphabet[rng() % 4]); break;
            }
        }
        LRegExp ours(pattern.c_str());
        ASSERT_TRUE(ours) << pattern;
        for (int k = 0; k < 10; ++k) {
            std::string name = randomName(rng, 7);
            if (rng() % 3 == 0)
                name.insert(rng() % (name.size() + 1), ".");
            const bool theirs = fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
            ASSERT_EQ(ours.match(String(name.c_str()), 0), theirs)
                << pattern << " on '" << name << "'";
        }
    }
}

}  // namespace
