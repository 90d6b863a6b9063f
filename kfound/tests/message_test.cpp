// message_test.cpp
//    Filling the argument places #0 to #9 of a Message.
#include <gtest/gtest.h>

#include <string>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"

namespace kv {
namespace {

TEST(MessageTest, Fills)
{
    const Message bounds("Index #0 is out of bounds (#1 - #2).");
    const Message all("#0#1#2#3#4#5#6#7#8#9");
    struct Case {
        Message got;
        const char *want;
    };
    const Case cases[] = {
        {bounds(12, 0, 10), "Index 12 is out of bounds (0 - 10)."},
        // More places than arguments: the rest stay empty.
        {bounds(12, 0), "Index 12 is out of bounds (0 - )."},
        {bounds(), "Index  is out of bounds ( - )."},
        {all(0, 1, 2, 3, 4, 5, 6, 7, 8, 9), "0123456789"},
        // "##" gives one "#"; a "#" before anything else is dropped.
        {Message("x#1y##z#q")("-", "A"), "xAy#zq"},
        {Message("end#")("a"), "end"},
        // An argument holding "#1" is not expanded again.
        {Message("#0 and #1")("#1", "B"), "#1 and B"},
        // Null texts, the null long and the high value.
        {Message("[#0][#1][#2][#3]")(String(), NULL_LONG, HIGH_LONG, String::high()),
         "[][][(high value)][(high value)]"},
        {Message("#0 #1 #2 #3")("c", std::string("s"), 'z', -7L), "c s z -7"},
        {Message("100% #0")("%d"), "100% %d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, String(c.want));
    // A null message stays null; the message itself is unchanged.
    EXPECT_TRUE(Message()(1, 2).isNull());
    EXPECT_EQ(bounds, String("Index #0 is out of bounds (#1 - #2)."));
    EXPECT_EQ(Message("ab") + Message("cd"), String("abcd"));
}

int lastFlags;
std::string lastTitle, lastText;
int recordHandler(int flags, const char *title, const char *text)
{
    lastFlags = flags;
    lastTitle = title;
    lastText = text;
    return 5;
}

TEST(MessageTest, Shows)
{
    displayHandler(recordHandler);
    displayErrorHandler(recordHandler);
    EXPECT_EQ(Message("shown 50%").display(), 5);
    EXPECT_EQ(lastTitle, "");
    EXPECT_EQ(lastText, "shown 50%");
    EXPECT_EQ(Message("body").display(Message("head")), 5);
    EXPECT_EQ(lastTitle, "head");
    Message("bad #0")("x").displayError();
    EXPECT_EQ(lastFlags, DSP_WAIT | DSP_ERROR);
    EXPECT_EQ(lastText, "bad x");
    fatalErrorHandler(handlerDefault);
    EXPECT_EXIT(Message("fatal %s #0")("1%").fatalError(), ::testing::ExitedWithCode(1),
                "fatal %s 1%\n");
    displayHandler(nullptr);
    displayErrorHandler(nullptr);
    fatalErrorHandler(nullptr);
}

}  // namespace
}  // namespace kv
