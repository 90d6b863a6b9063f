// stringlist_test.cpp
//    The list of texts and its cursor as the backup programs use them:
//    building, walking, dropping nodes, copies, the null text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/backup/stringlist.h"

namespace {

using kv::String;
using kv::StringList;
using kv::StringListCursor;

// Walks the list with a cursor, one node per step, until the cursor tests false past the last
// node. Each text is copied into a std::string so the lists can be compared with EXPECT_EQ.
std::vector<std::string> texts(const StringList &l)
{
    std::vector<std::string> v;
    for (StringListCursor c(l); c; c.next(1))
        v.emplace_back(toCharPtr(*c));
    return v;
}

TEST(StringList, BuildsInOrderAndCopiesItsTexts)
{
    StringList l;
    String s("b");
    l.add(s) << String("c");
    l.ins(String("a"));
    // Changing s after the add leaves the list as it was, which shows add stored its own copy of
    // the text.
    s = "changed";
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(toCharPtr(l.first()), "a");
    EXPECT_STREQ(toCharPtr(l.last()), "c");

    StringList copy(l);
    copy.add(String("d"));
    EXPECT_EQ(texts(l).size(), 3u);
    // Appending the list to itself doubles it from 3 to 6 nodes.
    l += l;
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
    // Inserting copy puts its 4 texts in front, so the list has 6 + 4 = 10 nodes.
    l.ins(copy);
    EXPECT_EQ(texts(l).front(), "a");
    EXPECT_EQ(l.size(), 10);
    l = copy;
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(StringList, DroppingNodesWhileWalking)
{
    // The programs drop the current journal from the list they release.
    StringList l;
    for (const char *t : {"j1", "current", "j2", "current"})
        l.add(String(t));
    // The cursor advances only when no node is dropped, so the loop relies on delNode leaving the
    // cursor on the following node.
    for (StringListCursor c(l); c;) {
        if (std::string(toCharPtr(*c)) == "current")
            l.delNode(c.currNode(), c.order());
        else
            c.next(1);
    }
    EXPECT_EQ(texts(l), (std::vector<std::string>{"j1", "j2"}));
}

TEST(StringList, CursorEditsAndTheNullText)
{
    // With "none" as its null text, first() on the empty list gives that text.
    StringList l(String("none"));
    EXPECT_STREQ(toCharPtr(l.first()), "none");
    StringListCursor c(l);
    EXPECT_STREQ(toCharPtr(c.value()), "none");
    c.add(String("x"));
    c.goToFirst();
    c.ins(String("w"));
    c.add(String("y"));
    EXPECT_EQ(texts(l), (std::vector<std::string>{"w", "x", "y"}));
    EXPECT_STREQ(toCharPtr(*c), "x") << "the cursor stays on its node";
    c.add(String("x2"));
    c.set(String("X"));
    EXPECT_EQ(c->length(), 1);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"w", "X", "x2", "y"}));
    // The cursor on "X" is at index 1, so next(4) reaches index 5 of a 4-node list. set then fills
    // index 4 with the null text and puts "z" at index 5.
    c.next(4);
    c.set(String("z"));
    EXPECT_EQ(texts(l), (std::vector<std::string>{"w", "X", "x2", "y", "none", "z"}));

    // A cursor with no list ignores add and stays unattached.
    StringListCursor loose;
    loose.add(String("ignored"));
    EXPECT_FALSE(loose.attached());
}

TEST(StringListDeathTest, FirstOfAnEmptyListWithoutNullText)
{
    // With no null text, first() on an empty list ends the process with code 1.
    EXPECT_EXIT(
        {
            StringList l;
            l.first();
        },
        testing::ExitedWithCode(1), "BaseList: NULLNODE required and not established!");
}

}  // namespace
