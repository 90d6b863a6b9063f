// findpath_test.cpp
//    Finding a program along odd search paths: empty entries, trailing
//    slashes, missing directories, extensions, and the PATH-built default.
#include "kfound/misc/findpath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvprefix.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A private tree:  root/a/prog  root/b/prog  root/b/tool.sh  root/cwd/prog
// and the tests run with root/cwd as the current directory.
class FindInPath : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("kv_findpath_" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char *dir : {"a", "b", "cwd", "empty"})
            fs::create_directories(root / dir);
        for (const char *file : {"a/prog", "b/prog", "b/tool.sh", "cwd/prog", "cwd/local"})
            std::ofstream(root / file) << "#!/bin/sh\n";
        saved = fs::current_path();
        fs::current_path(root / "cwd");
    }
    void TearDown() override
    {
        fs::current_path(saved);
        fs::remove_all(root);
    }
    std::string dir(const char *name) const { return (root / name).string(); }

    fs::path root, saved;
};

TEST_F(FindInPath, OddPathLists)
{
    std::string a = dir("a"), b = dir("b"), cwd = dir("cwd"), none = dir("none");
    struct Case {
        std::string path;
        const char *file;
        const char *ext;
        bool found;
        std::string result;  // found: the absolute name; else the last name tried
    } cases[] = {
        {a + ":" + b, "prog", "", true, a + "/prog"},
        {b + ":" + a, "prog", "", true, b + "/prog"},
        {a + "/:" + b, "prog", "", true, a + "/prog"},    // trailing slash kept single
        {none + ":" + b, "prog", "", true, b + "/prog"},  // a missing directory is skipped
        {":" + a, "prog", "", true, cwd + "/prog"},       // leading empty entry: current directory
        {a + "::" + b, "local", "", true, cwd + "/local"},  // empty entry in the middle
        {a + ":", "local", "", true, cwd + "/local"},       // trailing empty entry
        {a + ":" + b, "local", "", false, b + "/local"},  // current directory not searched unasked
        {".:" + a, "local", "", true, cwd + "/local"},    // "." asked for explicitly
        {b, "tool", ".sh", true, b + "/tool.sh"},         // extension added
        {b, "tool.sh", ".bin", true, b + "/tool.sh"},     // an extension of its own wins
        {a + ":" + b, "tool", "", false, b + "/tool"},
        {"$KV_FINDPATH_UNSET:" + b, "prog", "", true, b + "/prog"},  // entry naming nothing
        {none, "prog", "", false, none + "/prog"},
    };
    unsetenv("KV_FINDPATH_UNSET");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + c.file);
        String result;
        EXPECT_EQ(findInPath(c.file, c.ext, c.path.c_str(), result), c.found);
        EXPECT_STREQ(toCharPtr(result), c.result.c_str());
    }
}

TEST_F(FindInPath, NamesWithADirectoryAreOnlyCheckedWhereTheyAre)
{
    std::string cwd = dir("cwd");
    String result;
    EXPECT_TRUE(findInPath("./prog", String(), dir("a").c_str(), result));
    EXPECT_STREQ(toCharPtr(result), (cwd + "/prog").c_str());  // made absolute
    EXPECT_TRUE(findInPath((dir("b") + "/prog").c_str(), String(), dir("a").c_str(), result));
    EXPECT_STREQ(toCharPtr(result), (dir("b") + "/prog").c_str());
    EXPECT_FALSE(findInPath("./none", String(), dir("a").c_str(), result));
    EXPECT_STREQ(toCharPtr(result), "./none");
    EXPECT_TRUE(isAbsolutePath("/x"));
    EXPECT_TRUE(isAbsolutePath("./x"));
    EXPECT_FALSE(isAbsolutePath("x/y"));
    EXPECT_FALSE(isAbsolutePath("../x"));
    EXPECT_FALSE(isAbsolutePath(String()));
}

TEST_F(FindInPath, ShortFormGivesTheFileWhenNothingIsFound)
{
    EXPECT_STREQ(toCharPtr(findInPath("prog", dir("b").c_str())), (dir("b") + "/prog").c_str());
    EXPECT_STREQ(toCharPtr(findInPath("missing", dir("b").c_str())), "missing");
}

TEST_F(FindInPath, TildeAndVariablesInEntries)
{
    setenv("KV_FINDPATH_DIR", dir("b").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    String result;
    EXPECT_TRUE(findInPath("prog", String(), "$KV_FINDPATH_DIR", result));
    EXPECT_STREQ(toCharPtr(result), (dir("b") + "/prog").c_str());
    EXPECT_TRUE(findInPath("prog", String(), "~/a", result));
    EXPECT_STREQ(toCharPtr(result), (dir("a") + "/prog").c_str());
}

// The process's search path is built once, from PATH: each case runs in a
// process of its own.
TEST_F(FindInPath, SearchPathComesFromPath)
{
    std::string a = dir("a"), cwd = dir("cwd");
    EXPECT_EXIT(
        {
            setenv("PATH", (":" + a).c_str(), 1);
            String result;
            bool ok = findInPath("prog", String(), String(), result) &&
                      std::string(toCharPtr(result)) == cwd + "/prog";
            std::exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("PATH", a.c_str(), 1);
            String result;
            bool ok = !findInPath("local", String(), String(), result) &&
                      std::string(toCharPtr(result)) == a + "/local";
            std::exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    // Unset, the built-in default applies: no current directory in it.
    EXPECT_EXIT(
        {
            unsetenv("PATH");
            String result;
            bool ok = !findInPath("local", String(), String(), result) &&
                      std::string(toCharPtr(result)) == KV_INSTALL_PREFIX "/bin/local";
            std::exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("PATH", "", 1);
            String result;
            findInPath("prog", String(), String(), result);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Assertion failed");
}

}  // namespace
}  // namespace kv
