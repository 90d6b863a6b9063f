// ksapp_test.cpp
//    FramedObject's guards, the start-up name taken from the command line and
//    the parts every root class has alike.
#include <gtest/gtest.h>

#include <string>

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

// A root class's cmdLine() runs more than once (the frame asks for the
// parser, a program may ask again): its options must go in only once, and
// each cmdLine() remembers its own first call.
TEST(RootClassTest, OptionsAreAddedOnFirstCallOnly)
{
    kv::OptionParser a(kv::suiteVersion());
    kv::OptionParser b(kv::suiteVersion());
    int addedA = 0, addedB = 0;
    auto cmdLineA = [&] { return kv::addOptionsOnce(a, [&] { ++addedA; }); };
    auto cmdLineB = [&] { return kv::addOptionsOnce(b, [&] { ++addedB; }); };
    EXPECT_EQ(cmdLineA(), &a);
    EXPECT_EQ(cmdLineA(), &a);
    EXPECT_EQ(addedA, 1);
    EXPECT_EQ(addedB, 0);
    EXPECT_EQ(cmdLineB(), &b);
    EXPECT_EQ(cmdLineB(), &b);
    EXPECT_EQ(addedB, 1);
    EXPECT_EQ(std::string(kv::toCharPtr(kv::suiteVersion())), "3.3.2");
}

}  // namespace
