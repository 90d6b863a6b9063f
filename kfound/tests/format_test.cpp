// format_test.cpp
//    The first version of the format engine: integer, text and character
//    conversions, padding, the suite's null values, bounded output.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "kfound/expr/format.h"

namespace kv {
namespace {

struct Case {
    std::string got;
    const char *want;
};

TEST(FormatTest, ConversionTable) {
    const char *const nullText = nullptr;
    const Case cases[] = {
        {stdFormat("%5d", 42), "   42"},
        {stdFormat("%-5d|", 42), "42   |"},
        {stdFormat("%05d", -42), "-0042"},
        {stdFormat("%.3d", 7), "007"},
        {stdFormat("%d %u %x %X %o %b", 10, 10u, 255, 255, 8, 5), "10 10 ff FF 10 101"},
        // The null values of 16- and 32-bit numbers print empty.
        {stdFormat("[%ld]", INT32_MIN), "[]"},
        {stdFormat("[%d]", -32768), "[]"},
        {stdFormat("[%d]", 98304), "[]"},
        {stdFormat("[%ld]", 98304), "[98304]"},
        {stdFormat("%u", 0x8000), "2147483648"},
        // 64-bit values know no null.
        {stdFormat("%ld", static_cast<long long>(INT32_MIN)), "-2147483648"},
        {stdFormat("%d", static_cast<long long>(5000000000LL)), "5000000000"},
        {stdFormat("%lu", static_cast<unsigned long long>(ULLONG_MAX)), "18446744073709551615"},
        {stdFormat("%s and %s", "this", nullText), "this and (null)"},
        {stdFormat("%10.3s|", "abcdef"), "       abc|"},
        {stdFormat("%-6s|", "ab"), "ab    |"},
        {stdFormat("%>s", "shout"), "SHOUT"},
        {stdFormat("%<s", "QUIET"), "quiet"},
        {stdFormat("%c%c", 'o', 'k'), "ok"},
        {stdFormat("%.4c", 'x'), "xxxx"},
        {stdFormat("%.3%-"), "---"},
        {stdFormat("100%%"), "100%"},
        {stdFormat("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {stdFormat("%s", std::string("std")), "std"},
        // Missing arguments print empty; the format is never read past its end.
        {stdFormat("[%s][%d]"), "[][]"},
        {stdFormat("abc%"), "abc"},
        {stdFormat("abc%-08"), "abc"},
        {stdFormat("%'##-##'s", "1234"), "1234"},
        {stdFormat("%s", reinterpret_cast<const char *>(1)), "(high value)"},
        {stdFormat("%s", 12), "12"},
        {stdFormat("[%S|%S|%S]", String("abc"), String(), String::high()), "[abc||(high value)]"},
        {stdFormat("%10.3S|", String("abcdefgh")), "       abc|"},
        {stdFormat("%s", String("as C text")), "as C text"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, StringResults) {
    EXPECT_EQ(doFormat("%s-%d", "a", 1), String("a-1"));
    EXPECT_EQ(doFormat(String("%S!"), String("b")), String("b!"));
    EXPECT_TRUE(doFormat("").isNull());
    String s("x");
    const FmtArg args[] = {FmtArg(2)};
    EXPECT_EQ(vformat(s, "=%d", args), 2);
    EXPECT_EQ(s, String("x=2"));
}

TEST(FormatTest, EnvironmentConversion) {
    setenv("KV_FMT_TEST", "v1", 1);
    unsetenv("KV_FMT_UNSET");
    // Built-in defaults apply to unset variables.
    unsetenv("LANGUAGE");
    EXPECT_EQ(stdFormat("%$LANGUAGE"), "english");
    EXPECT_EQ(stdFormat("<%${KV_FMT_TEST}>"), "<v1>");
    EXPECT_EQ(stdFormat("<%$KV_FMT_TEST/x>"), "<v1/x>");
    EXPECT_EQ(stdFormat("<%$*>", "KV_FMT_TEST"), "<v1>");
    EXPECT_EQ(stdFormat("<%$KV_FMT_UNSET>"), "<>");
    EXPECT_EQ(stdFormat("<%${KV_FMT_TEST"), "<v1");
}

TEST(FormatTest, BoundedSprintf) {
    char buf[8];
    EXPECT_EQ(kv::sprintf(buf, "%d", 1234), 4);
    EXPECT_STREQ(buf, "1234");
    // Too long: the beginning, terminated, and -1.
    EXPECT_EQ(kv::sprintf(buf, "%s", "abcdefghij"), -1);
    EXPECT_STREQ(buf, "abcdefg");
    char small[4];
    EXPECT_EQ(kv::sprintf(small, sizeof small, "%s", "xyz"), 3);
    EXPECT_STREQ(small, "xyz");
    const std::size_t none = 0;
    EXPECT_EQ(kv::sprintf(small, none, "%s", "xyz"), -1);
}

TEST(FormatTest, SinkFailureStops) {
    int calls = 0;
    const FmtArg args[] = {FmtArg("abcdef")};
    const int r = doFormat(
        [](int, void *p) {
            int &n = *static_cast<int *>(p);
            return ++n >= 3 ? -1 : 0;
        },
        &calls, "%s", args);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(calls, 3);
}

TEST(FormatTest, AddedConversion) {
    // A conversion added at run time sees its letter and consumes its argument.
    addConvertFunction('K', [](int32 letter, const char **, int32, int32 *, FmtArgs &args,
                               char *work, const char *, int32 *) -> const char * {
        kv::sprintf(work, FMT_WORK_SIZE, "<%c%d>", static_cast<char>(letter), args.next());
        return work;
    });
    EXPECT_NE(functionPointer('K'), nullptr);
    EXPECT_EQ(stdFormat("%K %d", 3, 4), "<K3> 4");
    addConvertFunction('K', nullptr);
    EXPECT_EQ(functionPointer('K'), nullptr);
    EXPECT_EQ(functionPointer(200), nullptr);
}

}  // namespace
}  // namespace kv
