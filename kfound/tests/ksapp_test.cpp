// ksapp_test.cpp
//    FramedObject's guards and the start-up name taken from the command line.
#include <gtest/gtest.h>

#include "kfound/mainobj.h"

namespace {

using kv::FramedObject;

TEST(FramedObjectTest, IdAndFrameMaySetAndClearButNotChange)
{
    FramedObject o;
    EXPECT_EQ(o.remoteId(), -1);
    o.setRemoteId(7);
    o.setRemoteId(-1);
    o.setRemoteId(8);
    EXPECT_EQ(o.remoteId(), 8);
    EXPECT_EXIT(o.setRemoteId(9), ::testing::ExitedWithCode(1), "Assertion failed");
    o.setRemoteId(-1);

    auto *frame = reinterpret_cast<kv::wxFrame *>(&o);  // never dereferenced
    o.setMainFrame(frame);
    EXPECT_EXIT(o.setMainFrame(frame), ::testing::ExitedWithCode(1), "Assertion failed");
    o.setMainFrame(nullptr);
    EXPECT_EQ(o.wxWindowsMainLoop(), kv::NULL_LONG);
    EXPECT_FALSE(o.canUseWxWindows());
    EXPECT_FALSE(o.canUseBrantle());
}

TEST(FramedObjectTest, AttachedObjectMustNotDie)
{
    EXPECT_EXIT(
        {
            FramedObject o;
            o.setRemoteId(3);
        },
        ::testing::ExitedWithCode(1), "Assertion failed");
    EXPECT_EXIT(FramedObject().wxWindowsCreate(), ::testing::ExitedWithCode(1), "invalid address");
}

TEST(CommandBaseNameTest, DirectoryAndExtensionGo)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/syncmark", "syncmark"},
        {"./tool.sh", "tool"},
        {"a.b.c", "a.b"},
        {".hidden", ".hidden"},
        {"plain", "plain"},
        {nullptr, ""},
    };
    for (const auto &[word, name] : cases)
        EXPECT_EQ(kv::frame_detail::commandBaseName(word), name) << (word ? word : "(null)");
}

}  // namespace
