// dirpath_test.cpp
//    Directory names for the directory menu: made absolute and clean, going
//    up never above "/", going down from "/" without a doubled slash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "winapp/dbrowser/dirpath.h"

namespace {

using kv::String;

// Null is shown as "(null)" so that the null parent of "/" can be compared as text.
std::string text(const String &s) { return s.isNull() ? "(null)" : toCharPtr(s); }

TEST(DirPath, AbsoluteParentAndSub)
{
    // The working directory is read here to build the expected results of the relative cases.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // Expected parents are computed for parentDir of the cleaned result, not of the raw input. For
    // ".", rfind with a floor of 1 turns "/home" into "/". When here is "/", the "sub/dir" prefix
    // is left empty to avoid a doubled slash.
    const struct {
        const char *dir;
        std::string absolute, parent;
    } cases[] = {
        {"/", "/", "(null)"},
        {"/var/lib/", "/var/lib", "/var"},
        {"//var//lib", "/var/lib", "/var"},
        {"/var/./lib/.", "/var/lib", "/var"},
        {"/var/lib/../log", "/var/log", "/var"},
        {"/..", "/", "(null)"},
        {"/../../etc", "/etc", "/"},
        {".", here, here == "/" ? "(null)" : here.substr(0, std::max<size_t>(1, here.rfind('/')))},
        {"sub/dir", (here == "/" ? "" : here) + "/sub/dir", (here == "/" ? "" : here) + "/sub"},
    };
    for (const auto &c : cases) {
        const String abs = kv::absoluteDir(String(c.dir));
        EXPECT_EQ(text(abs), c.absolute) << c.dir;
        EXPECT_EQ(text(kv::parentDir(abs)), c.parent) << c.dir;
    }
    // Both the null String and the high value stand for the current directory.
    EXPECT_EQ(text(kv::absoluteDir(String())), here);
    EXPECT_EQ(text(kv::absoluteDir(String::high())), here);
    // Going down from "/" must not double the slash.
    EXPECT_EQ(text(kv::subDir(String("/"), String("etc"))), "/etc");
    EXPECT_EQ(text(kv::subDir(String("/var"), String("log"))), "/var/log");
}

}  // namespace
