// strutil_test.cpp
//    The String operations that interpret a text: path parts, escapes,
//    StrCursor, replacing, trimming, single characters and the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "kfound/basic/kvctype.h"
#include "kfound/misc/osquery.h"
#include "kfound/misc/strutil.h"

using namespace kv;

namespace {

// "(null)" for the null text, "(high)" for the high value.
std::string show(const String &s)
{
    // Maps the null text and the high value to markers, so that the expectation tables can hold
    // plain strings and still tell those two states apart from an empty or real text.
    if (s.isNull())
        return "(null)";
    if (s.isHigh())
        return "(high)";
    // Copies exactly length() bytes, so every byte of the text must match the expected string,
    // including bytes above 0x7F.
    return std::string(toCharPtr(s), static_cast<std::size_t>(s.length()));
}

// Accepts a name only if it is non-empty and every character passes isAlnum; the ~user check
// further down runs only for such names.
bool isAlnumName(const std::string &name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!isAlnum(c))
            return false;
    return true;
}

}  // namespace

TEST(StrUtilPath, Parts)
{
    // Each row gives the expected baseName, baseFullName, pathName and extName, with "(null)" for
    // an empty result. In "dir/a.tar.gz" the base stops at the first dot ("a") while the extension
    // starts after the last one ("gz"). In "dir/.profile" a leading dot starts an extension, so
    // the base is empty.
    struct Case {
        const char *path, *base, *full, *dir, *ext;
    } cases[] = {
        {"dir/a.tar.gz", "a", "a.tar.gz", "dir", "gz"},
        {"/usr", "usr", "usr", "(null)", "(null)"},
        {"/usr/lib/x", "x", "x", "/usr/lib", "(null)"},
        {"a.b/c", "c", "c", "a.b", "(null)"},
        {"dir/", "(null)", "(null)", "dir", "(null)"},
        {"dir/.profile", "(null)", ".profile", "dir", "profile"},
        {"plain", "plain", "plain", "(null)", "(null)"},
        {"x.", "x", "x.", "(null)", "(null)"},
        {"/", "(null)", "(null)", "(null)", "(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const String p(c.path);
        EXPECT_EQ(show(p.baseName()), c.base);
        EXPECT_EQ(show(p.baseFullName()), c.full);
        EXPECT_EQ(show(p.pathName()), c.dir);
        EXPECT_EQ(show(p.extName()), c.ext);
    }
    // A high value passes through baseName and pathName unchanged, and the extension of the null
    // text stays null.
    const String h = String::high();
    EXPECT_TRUE(h.baseName().isHigh());
    EXPECT_TRUE(h.pathName().isHigh());
    EXPECT_TRUE(NULL_STRING.extName().isNull());
}

TEST(StrUtilCase, UpperLowerKeepTheOriginal)
{
    const String s("MiXed 1 \xE9");
    // keep is a copy taken before the calls; the check on it shows that toUpper and toLower return
    // new text and leave s as it was.
    const String keep(s);
    EXPECT_EQ(show(s.toUpper()), "MIXED 1 \xC9");
    EXPECT_EQ(show(s.toLower()), "mixed 1 \xE9");
    EXPECT_EQ(show(keep), "MiXed 1 \xE9");
    EXPECT_TRUE(String::high().toUpper().isHigh());

    // The accent tables: accented letters to plain ones, ASCII unchanged.
    const String acc("caf\xE9 \xDE!");
    // As with the case functions, toAscii returns a converted copy, and the check on the next line
    // shows acc unchanged.
    EXPECT_EQ(show(acc.toAscii()), "cafe  !");
    EXPECT_EQ(show(acc), "caf\xE9 \xDE!");
    EXPECT_EQ(show(String("plain 1").fromAscii()), "plain 1");
    EXPECT_TRUE(String::high().toAscii().isHigh());
    EXPECT_TRUE(NULL_STRING.fromAscii().isNull());
    EXPECT_TRUE(NULL_STRING.toLower().isNull());
}

TEST(StrUtilChars, SetInsDel)
{
    // Setting past the end pads with spaces: "ab" with 'x' set at 3 gives "ab x", and on an empty
    // text at 2 gives "  x". Inserting past the end pads the same way. A negative position,
    // position 65535 or a '\0' character is refused. Deleting the only character leaves the null
    // text, and deleting at or past the length fails.
    struct Case {
        const char *start;
        char op;  // s set, i insert, d delete
        char c;
        int32 pos;
        bool ok;
        const char *want;
    } cases[] = {
        {"ab", 's', 'x', 3, true, "ab x"},    {"ab", 's', 'x', 0, true, "xb"},
        {"", 's', 'x', 2, true, "  x"},       {"ab", 's', 'x', -1, false, "ab"},
        {"ab", 's', 'x', 65535, false, "ab"}, {"ab", 's', '\0', 0, false, "ab"},
        {"ab", 'i', 'x', 0, true, "xab"},     {"ab", 'i', 'x', 1, true, "axb"},
        {"ab", 'i', 'x', 2, true, "abx"},     {"ab", 'i', 'x', 4, true, "ab  x"},
        {"ab", 'i', 'x', -1, false, "ab"},    {"a", 'd', 0, 0, true, "(null)"},
        {"abc", 'd', 0, 1, true, "ac"},       {"abc", 'd', 0, 3, false, "abc"},
        {"abc", 'd', 0, -1, false, "abc"},    {"", 'd', 0, 0, false, "(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.op + std::to_string(c.pos));
        String s(c.start);
        const String other(s);
        bool ok = c.op == 's'   ? s.setChar(c.c, c.pos)
                  : c.op == 'i' ? s.insChar(c.c, c.pos)
                                : s.delChar(c.pos);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(show(s), c.want);
        EXPECT_EQ(show(other), c.start[0] ? c.start : "(null)");
    }
    // The high value refuses all three edits and stays high.
    String h = String::high();
    EXPECT_FALSE(h.setChar('x', 0));
    EXPECT_FALSE(h.insChar('x', 0));
    EXPECT_FALSE(h.delChar(0));
    EXPECT_TRUE(h.isHigh());

    // A full text keeps its limit: inserting drops the last character.
    String full(65534, 'f');
    full += 'L';
    ASSERT_EQ(full.length(), 65535);
    EXPECT_TRUE(full.insChar('x', 0));
    EXPECT_EQ(full.length(), 65535);
    EXPECT_EQ(full[0], 'x');
    EXPECT_EQ(full[65534], 'f');
    // Deleting across a block boundary keeps the characters.
    String s17("abcdefghijklmnopq");
    EXPECT_TRUE(s17.delChar(0));
    EXPECT_EQ(show(s17), "bcdefghijklmnopq");
}

TEST(StrUtilCursor, Fields)
{
    // Every separator ends a field, so an empty field between two separators or after a trailing
    // one yields a null field: "a\tb\t" gives three fields. An empty separator yields no fields at
    // all.
    struct Case {
        const char *text;
        const char *sep;  // nullptr: the default tab
        std::vector<std::string> fields;
    } cases[] = {
        {"a\t\tb", nullptr, {"a", "(null)", "b"}},
        {"a\tb\t", nullptr, {"a", "b", "(null)"}},
        {"one", nullptr, {"one"}},
        {"x::y::", "::", {"x", "y", "(null)"}},
        {"::", "::", {"(null)", "(null)"}},
        {"a,b", ",", {"a", "b"}},
        {"a,b", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        StrCursor cur =
            c.sep ? StrCursor(String(c.text), String(c.sep)) : StrCursor(String(c.text));
        std::vector<std::string> got;
        // The cursor tests true while it stands on a field, and ++ moves to the next one. Once
        // past the end, ok() is false and value() is null, as the two checks below confirm.
        for (; cur; ++cur)
            got.push_back(show(cur.value()));
        EXPECT_EQ(got, c.fields);
        EXPECT_FALSE(cur.ok());
        EXPECT_EQ(show(cur.value()), "(null)");

        // Walking back from the last field gives the same fields reversed.
        if (!c.fields.empty()) {
            // reStart goes back to the first field, and size()-1 steps land on the last one. From
            // there, -- walks back until ok() turns false, and String(cur) gives the same field as
            // value().
            cur.reStart();
            for (std::size_t i = 1; i < c.fields.size(); ++i)
                ++cur;
            std::vector<std::string> back;
            for (; cur.ok(); --cur)
                back.push_back(show(String(cur)));
            std::vector<std::string> want(c.fields.rbegin(), c.fields.rend());
            EXPECT_EQ(back, want);
        }
    }
}

TEST(StrUtilCursor, NullAndHighTexts)
{
    // A null text with a separator still yields one field, which is null. A high text likewise
    // yields one high field, but a high separator leaves the cursor without any field from the
    // start.
    StrCursor n(NULL_STRING, String(","));
    ASSERT_TRUE(n.ok());
    EXPECT_TRUE(n.value().isNull());
    ++n;
    EXPECT_FALSE(n.ok());

    StrCursor h(String::high(), String(","));
    ASSERT_TRUE(h.ok());
    EXPECT_TRUE(h.value().isHigh());
    ++h;
    EXPECT_FALSE(h.ok());

    StrCursor hs(String("a,b"), String::high());
    EXPECT_FALSE(hs.ok());

    // A copy walks on its own.
    StrCursor a(String("p\tq"));
    StrCursor b(a);
    ++a;
    EXPECT_EQ(show(a.value()), "q");
    EXPECT_EQ(show(b.value()), "p");
}

TEST(StrUtilTrim, Table)
{
    struct Case {
        // rTrim drops trailing whitespace, lTrim leading, and fullTrim both. prune also turns each
        // inner run of spaces, tabs or line ends into one space. A text that is all blank becomes
        // null. Each function gets its own copy, so one result never feeds the next.
        const char *text, *r, *l, *full, *pruned;
    } cases[] = {
        {"  a\t  b ", "  a\t  b", "a\t  b ", "a\t  b", "a b"},
        {"   ", "(null)", "(null)", "(null)", "(null)"},
        {"x", "x", "x", "x", "x"},
        {"\n\tx y\r\n", "\n\tx y", "x y\r\n", "x y", "x y"},
        {"a \t\n b  c", "a \t\n b  c", "a \t\n b  c", "a \t\n b  c", "a b c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        String r(c.text), l(c.text), f(c.text), p(c.text);
        const String keep(r);
        EXPECT_EQ(show(r.rTrim()), c.r);
        EXPECT_EQ(show(l.lTrim()), c.l);
        EXPECT_EQ(show(f.fullTrim()), c.full);
        EXPECT_EQ(show(p.prune()), c.pruned);
        EXPECT_EQ(show(keep), c.text);
    }
    String h = String::high();
    EXPECT_TRUE(h.fullTrim().isHigh());
    EXPECT_TRUE(h.prune().isHigh());
}

TEST(StrUtilEscape, Decode)
{
    // \x takes up to two hex digits, \d up to three decimal digits, and a bare backslash up to
    // three octal digits; the letters are accepted in either case. Decoding stops at the first
    // digit that does not fit: "\x4g" gives 0x04 then 'g', and "\1012" gives 'A' then '2'. A zero
    // value gives 0x1F, the same as ^@. In "\777", 7*64+7*8+7 = 511 keeps its low 8 bits, 255, and
    // "\d300" likewise gives 300-256 = 44 = 0x2C. An unknown escape gives the letter itself. ^
    // followed by a letter of either case gives its control code. A lone trailing backslash or
    // caret is dropped.
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"\\x41", "A"},
        {"\\X41", "A"},
        {"\\d065", "A"},
        {"\\D065", "A"},
        {"\\101", "A"},
        {"\\x00", "\x1F"},
        {"\\0", "\x1F"},
        {"\\d", "\x1F"},
        {"\\x4g", "\x04g"},
        {"\\1012", "A2"},
        {"\\18", std::string(1, '\x10')},   // 8 is taken as an octal digit: 1*8+8
        {"\\777", std::string(1, '\xFF')},  // kept in 8 bits
        {"\\d300", std::string(1, '\x2C')},
        {"\\n\\t\\r\\b\\e\\f\\v\\a", "\n\t\r\b\x1B\f\v\a"},
        {"\\N\\T", "\n\t"},
        {"\\q\\Q\\\\\\\"\\'\\9", "qQ\\\"'9"},
        {"^A^a^[^@", "\x01\x01\x1B\x1F"},
        {"a\\", "a"},
        {"a^", "a"},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        String s(c.in);
        s.decode();
        // An empty expected result means the decoded text is null.
        EXPECT_EQ(show(s), c.out.empty() ? "(null)" : c.out);
    }
    EXPECT_TRUE(String("\\").decode().isNull());
    String h = String::high();
    EXPECT_TRUE(h.decode().isHigh());
}

TEST(StrUtilEscape, EncodeAndRoundTrip)
{
    // Control characters become backslash pairs, 0x1F becomes "\0", and quotes and backslashes get
    // a backslash. A caret is left as it is.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\b\t\n\v\f\r\x1B\x1F", "\\b\\t\\n\\v\\f\\r\\e\\0"},
        {"say \"hi\" it's \\", "say \\\"hi\\\" it\\'s \\\\"},
        {"plain ^A", "plain ^A"},
        {"\a", "\a"},  // not in the table: stays
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        String s(c.in.c_str());
        s.encode();
        EXPECT_EQ(show(s), c.out);
        // Rows with a caret skip the round trip, because decode would turn "^A" into a control
        // code.
        if (c.in.find('^') == std::string::npos) {
            s.decode();
            EXPECT_EQ(show(s), c.in);
        }
    }
    // Cut at the limit on a whole pair, never a lone backslash.
    String big(40000, '\n');
    big.encode();
    EXPECT_EQ(big.length(), 65534);
    EXPECT_EQ(big[65533], 'n');
}

TEST(StrUtilReplace, Table)
{
    // Every occurrence is replaced, and "aaa" with "a" to "b" gives "bbb". An empty pattern or an
    // empty text gives the null text.
    struct Case {
        const char *text, *pat, *with, *want;
    } cases[] = {
        {"aXbXc", "X", "--", "a--b--c"}, {"XaX", "X", "-", "-a-"}, {"abc", "X", "-", "abc"},
        {"a::b", "::", ",", "a,b"},      {"aaa", "a", "b", "bbb"}, {"abc", "b", "", "ac"},
        {"abc", "", "x", "(null)"},      {"", "a", "x", "(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + c.pat);
        EXPECT_EQ(show(String(c.text).replace(String(c.pat), String(c.with))), c.want);
    }
    // A high pattern gives the null text, while a high text stays high.
    EXPECT_TRUE(String("a").replace(String::high(), String("x")).isNull());
    EXPECT_TRUE(String::high().replace(String("a"), String("x")).isHigh());

    String s("a-b-c");
    // -= removes every occurrence of the pattern. Removing a pattern that covers the whole text
    // leaves the null text.
    s -= String("-");
    EXPECT_EQ(show(s), "abc");
    s -= NULL_STRING;  // an empty pattern occurs nowhere
    EXPECT_EQ(show(s), "abc");
    s -= String("abc");
    EXPECT_TRUE(s.isNull());

    // Growth is cut at the limit.
    String many(40000, 'x');
    // Doubling 40000 characters would give 80000; the result is cut to the 65535 limit.
    EXPECT_EQ(many.replace(String("x"), String("yy")).length(), 65535);
}

TEST(StrUtilReplace, Args)
{
    // #0 to #9 are replaced by args[n], and an unset entry is null, so "#5" simply vanishes. "##"
    // gives one '#'. A '#' followed by anything other than a digit is dropped together with
    // nothing else: "z#q" gives "zq", and a trailing '#' also goes.
    String args[10];
    args[0] = "zero";
    args[1] = "A";
    args[9] = "nine";
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"x#1y##z#q", "xAy#zq"},    {"#0 #9 #5.", "zero nine ."}, {"end#", "end"}, {"##", "#"},
        {"no places", "no places"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(show(String(c.text).replaceArgs(args)), c.want);
    }
    args[2] = String::high();
    // A high argument is written as the words "(high value)". A null or high text gives null.
    EXPECT_EQ(show(String("<#2>").replaceArgs(args)), "<(high value)>");
    EXPECT_TRUE(NULL_STRING.replaceArgs(args).isNull());
    EXPECT_TRUE(String::high().replaceArgs(args).isNull());
}

TEST(StrUtilLayout, Center)
{
    // 6-3 = 3 spaces of padding are split with the smaller half on the left, 1 before and 2 after.
    // A width not above the length leaves the text as it is, a null text gives only spaces, and
    // any width is capped at 65535.
    EXPECT_EQ(show(String("abc").center(6)), " abc  ");
    EXPECT_EQ(show(String("abc").center(3)), "abc");
    EXPECT_EQ(show(String("abc").center(2)), "abc");
    EXPECT_EQ(show(NULL_STRING.center(3)), "   ");
    EXPECT_TRUE(String::high().center(10).isHigh());
    EXPECT_EQ(String("abc").center(100000).length(), 65535);
}

TEST(StrUtilEnv, GetPutAndExpand)
{
    // putEnv takes a "NAME=value" text. getEnv gives null both for an unset variable and for one
    // set to an empty value.
    String("KV_STRUTIL_A=alpha").putEnv();
    EXPECT_EQ(show(String("KV_STRUTIL_A").getEnv()), "alpha");
    EXPECT_TRUE(String("KV_STRUTIL_UNSET_VAR").getEnv().isNull());
    ::setenv("KV_STRUTIL_EMPTY", "", 1);
    EXPECT_TRUE(String("KV_STRUTIL_EMPTY").getEnv().isNull());
    EXPECT_TRUE(NULL_STRING.getEnv().isNull());
    EXPECT_TRUE(String::high().getEnv().isHigh());

    ::setenv("HOME", "/h", 1);
    ::setenv("KV_STRUTIL_V", "$HOME", 1);
    ::unsetenv("KV_STRUTIL_UNSET_VAR");
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"~/x", "/h/x"},
        {"$KV_STRUTIL_UNSET_VAR/y", "/y"},
        {"\\$HOME", "$HOME"},
        {"a$HOME.b", "a/h.b"},
        {"$KV_STRUTIL_A$KV_STRUTIL_A", "alphaalpha"},
        {"$KV_STRUTIL_V", "$HOME"},  // values are not scanned again
        {"$/z", "/z"},
        {"x~", "x/h"},
        {"~kvnosuchuser9/x", "/x"},
        {"end\\", "end"},
        {"\\\\", "\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(show(String(c.in).expandEnvVars()), c.want);
    }
    // ~user gives that account's home directory.
    const std::string me = userName(::getuid());
    const uid_t uid = userId(me.c_str());
    if (uid != NO_UID && isAlnumName(me)) {
        const std::string home = userHomeDir(uid);
        EXPECT_EQ(show(String((std::string("~") + me + "/f").c_str()).expandEnvVars()),
                  home + "/f");
    }
    EXPECT_TRUE(String::high().expandEnvVars().isHigh());
}
