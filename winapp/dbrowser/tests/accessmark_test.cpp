// accessmark_test.cpp
//    The permission hints of the file and directory menus: which bits decide
//    for the owner, a group member (effective or supplementary group), the
//    others and user 0, and the marks they give files and directories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "winapp/dbrowser/accessmark.h"
#include "winapp/dbrowser/direlem.h"

namespace {

using kv::DirElem;
using kv::ProcessAccess;
using kv::String;

const std::string RO(1, static_cast<char>(ProcessAccess::READ_ONLY));

std::string text(const String &s) { return s ? toCharPtr(s) : ""; }

TEST(ProcessAccess, MarksFollowTheBitsOfTheRightClass)
{
    // The process: user 100, effective group 200, supplementary group 300.
    const ProcessAccess me(100, {200, 300});
    const ProcessAccess root(0, {0});
    struct Case {
        const char *what;
        const ProcessAccess &who;
        int mode;
        uid_t uid;
        gid_t gid;
        std::string fileMark, dirMark;
    } cases[] = {
        {"owner rw", me, 0600, 100, 1, "", "-"},
        {"owner rwx, others nothing", me, 0700, 100, 1, "", ""},
        {"owner r only, others rw", me, 0466, 100, 1, RO, "-"},
        {"owner nothing, group all", me, 0077, 100, 200, "-", "-"},
        {"effective group r-x", me, 0050, 1, 200, RO, RO},
        {"supplementary group rw", me, 0060, 1, 300, "", "-"},
        {"group w only", me, 0020, 1, 300, "-", "-"},
        {"others r, group of another", me, 0074, 1, 999, RO, "-"},
        {"others rwx", me, 0007, 1, 999, "", ""},
        {"searchable, not readable dir", me, 0711, 100 + 1, 999, "-", "-"},
        {"user 0 reads anything", root, 0000, 100, 200, "", ""},
    };
    for (const Case &c : cases) {
        const DirElem e(String("x"), 0, 0100000 | c.mode, c.uid, c.gid);
        EXPECT_EQ(text(c.who.mark(e, false)), c.fileMark) << c.what;
        EXPECT_EQ(text(c.who.mark(e, true)), c.dirMark) << c.what << " (directory)";
    }
}

TEST(ProcessAccess, CurrentProcessKnowsItsOwnGroups)
{
    const ProcessAccess &p = ProcessAccess::current();
    EXPECT_TRUE(p.canRead(0040, 65000, ::getegid()));
    EXPECT_EQ(p.canRead(0, 65000, 65000), ::geteuid() == 0);
}

}  // namespace
