// option_test.cpp
//    Option objects on their own: defaults written at construction, letters
//    taken from names, and the allowed-value search of text options.
#include "kfound/oparser/option.h"

#include <gtest/gtest.h>

#include "kfound/oparser/oreport.h"

#include <string>

namespace kv {
namespace {

TEST(StrOption, FindValPrefersWholeValuesOverPrefixes)
{
    String var;
    int32 index = 99;
    StrOption option(&var, &index, "kind", 'k', "d", "tar", "tarball\ttar\tcpio\ttape");
    EXPECT_STREQ(toCharPtr(var), "tar");
    EXPECT_EQ(index, 1);  // the default's own position, not that of "tarball"
    struct Case {
        const char *value;
        int32 pos;
    } cases[] = {
        {"tarball", 0}, {"tar", 1}, {"cpio", 2}, {"tape", 3},   {"ta", 0},   {"tap", 3},
        {"c", 2},       {"x", -1},  {"", -1},    {"cpioo", -1}, {"TAR", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(option.findVal(c.value), c.pos);
    }
    EXPECT_EQ(option.findVal(String()), -1);
}

TEST(StrOption, DefaultsAndTheSharedIndex)
{
    String any;
    StrOption free(&any, "file", "d", "x.log", String());
    EXPECT_STREQ(toCharPtr(any), "x.log");
    EXPECT_EQ(StrOption::dummyVal, -1);  // no allowed list: not in it
    EXPECT_EQ(free.letter(), 'f');
    EXPECT_TRUE(free.hasArguments());
    EXPECT_STREQ(toCharPtr(free.argRep()), "str");

    String kind;
    StrOption restricted(&kind, "kind", "d", "cpio", "tar\tcpio");
    EXPECT_EQ(StrOption::dummyVal, 1);
    restricted.setValue(false, "t");
    EXPECT_STREQ(toCharPtr(kind), "tar");  // written out in full
    EXPECT_EQ(StrOption::dummyVal, 0);

    free.setValue(false, "other");
    EXPECT_STREQ(toCharPtr(any), "other");
    EXPECT_EQ(StrOption::dummyVal, -1);
}

TEST(Options, LettersAndDefaults)
{
    int32 n = 0;
    bool b = false;
    NumOption num(&n, "time", "d", 60, 0, 3600);
    EXPECT_EQ(n, 60);
    EXPECT_EQ(num.letter(), 't');
    EXPECT_STREQ(toCharPtr(num.argRep()), "num");
    num.setValue(false, "3600");
    EXPECT_EQ(n, 3600);
    num.setValue(false, "-0");
    EXPECT_EQ(n, 0);

    BoolOption flag(&b, "force", 'x', "d", true);
    EXPECT_TRUE(b);
    EXPECT_EQ(flag.letter(), 'x');
    EXPECT_FALSE(flag.hasArguments());
    EXPECT_TRUE(flag.argRep().isNull());
    flag.setValue(true, nullptr);
    EXPECT_FALSE(b);
    flag.setValue(false, nullptr);
    EXPECT_TRUE(b);

    BoolOption unnamed(&b, String(), "d", false);
    EXPECT_EQ(unnamed.letter(), 0);
    EXPECT_STREQ(toCharPtr(unnamed.sequence()), "");
    EXPECT_STREQ(toCharPtr(flag.sequence()), "force");
}

TEST(Options, PlainDescriptionsAsTheyStand)
{
    bool b = false;
    for (const char *desc : {"plain text", "text [with] brackets", ""}) {
        BoolOption o(&b, "x", desc, false);
        EXPECT_STREQ(toCharPtr(o.description()), desc);
    }
}

// A damaged message file can give the high value for a parser's text: the
// report shows it as it prints and ends with the report's own status.
TEST(OptionReportDeathTest, HighTextsAreReportedNotRead)
{
    EXPECT_EXIT(oparser::fatal(String::high()), ::testing::ExitedWithCode(1), "\\(high value\\)");
    EXPECT_EXIT(oparser::finish(String::high()), ::testing::ExitedWithCode(0), "\\(high value\\)");
}

}  // namespace
}  // namespace kv
