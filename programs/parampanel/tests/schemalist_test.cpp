// schemalist_test.cpp
//    The schema menu's lines from the server's schema list.
#include <gtest/gtest.h>

#include "programs/parampanel/schemalist.h"

using namespace kv;

namespace {

struct Line {
    const char *list;
    int32 n;
    const char *line;  // null: the high value, the end of the menu
};

TEST(SchemaLine, Table)
{
    const Line cases[] = {
        {"a:/x,bb:/y", 0, "a          /x"},
        {"a:/x,bb:/y", 1, "bb         /y"},
        {"a:/x,bb:/y", 2, nullptr},
        {"a:/x,bb:/y", -1, nullptr},
        {"a:/x", 0, "a          /x"},
        {"schemaname1:/d", 0, "schemaname1/d"},          // exactly 11: no blank
        {"averylongschema:/d", 0, "averylongschema/d"},  // neither padded nor cut
        {"c", 0, "c          "},                         // no directory
        {"c:/p:q", 0, "c          /p:q"},                // the first ":" splits
        {":/x,a:/y", 0, nullptr},                        // no name: the list ends
        {"a:/x,", 1, nullptr},
        {"a:/x,,b:/y", 1, nullptr},
        {"a:/x,b\x1b[2J:/y\tz", 1, "b?[2J      /y?z"},  // control characters drawn as ?
    };
    for (const Line &k : cases) {
        SCOPED_TRACE(std::string(k.list) + " #" + std::to_string(k.n));
        const String got = schemaLine(String(k.list), k.n);
        if (k.line == nullptr)
            EXPECT_TRUE(got.isHigh()) << toCharPtr(got);
        else
            EXPECT_EQ(got, k.line);
    }
}

TEST(SchemaLine, EmptyListHasNoLine)
{
    EXPECT_TRUE(schemaLine(String(), 0).isHigh());
    EXPECT_TRUE(schemaLine(String::high(), 0).isHigh());
}

TEST(SchemaLine, ProviderReadsTheProcessList)
{
    EXPECT_TRUE(getSchemas(0).isHigh()) << "null until a parameter read";
    setSchemaList("a:/x,bb:/y");
    EXPECT_EQ(getSchemas(1), "bb         /y");
    setSchemaList(String());
    EXPECT_TRUE(getSchemas(0).isHigh());
}

}  // namespace
