// dirbrowser_test.cpp
//    The directory browser on a directory the test makes: which entries it
//    stops at for basic and wildcard patterns, the end and failure states,
//    full names, resets and entry status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "kfound/expr/regexp.h"
#include "local/dbrowser/dirbrowser.h"
#include "testsupport/tempdir.h"

namespace {

using kv::DirBrowser;
using kv::String;
using kv::testing::TempDir;

// An empty file of the given size in the directory.
void makeFile(const TempDir &dir, const std::string &name, std::size_t bytes = 0)
{
    // O_TRUNC empties an existing file; ftruncate then extends it to the size.
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    if (bytes > 0) {
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    }
    ::close(fd);
}

std::set<std::string> walk(DirBrowser &b)
{
    std::set<std::string> seen;
    // Converts to true while the browser stands on an entry; the set catches an entry being
    // reported twice.
    for (; b; ++b)
        EXPECT_TRUE(seen.insert(toCharPtr(b.name())).second)
            << "entry seen twice: " << toCharPtr(b.name());
    return seen;
}

TEST(DirBrowser, StopsOnlyAtMatchingEntries)
{
    TempDir d("kv-dirbrowser");
    // Only the entries that fit the anchored pattern are expected: jrnX.jnl fits only the
    // wildcard, the .old suffix and the leading dot fit neither, and a directory is reported like
    // a file.
    for (const char *n :
         {"jrn000001.jnl", "jrn000002.jnl", "jrnX.jnl", "jrn000003.jnl.old", "state", ".jrn1.jnl"})
        makeFile(d, n);
    ASSERT_EQ(::mkdir((d.path() + "/jrn000009.jnl").c_str(), 0755), 0);

    struct Case {
        const char *what;
        std::unique_ptr<kv::RegExp> re;
        std::set<std::string> expect;
    };
    Case cases[] = {
        {"server pattern",
         std::make_unique<kv::RegExp>("^jrn[0-9]*\\.jnl$"),
         {"jrn000001.jnl", "jrn000002.jnl", "jrn000009.jnl"}},
        {"wildcard",
         std::make_unique<kv::LRegExp>("jrn*.jnl"),
         {"jrn000001.jnl", "jrn000002.jnl", "jrnX.jnl", "jrn000009.jnl"}},
        {"dot entries are ordinary entries",
         std::make_unique<kv::RegExp>("^\\.\\.*$"),
         {".", ".."}},
        {"nothing matches", std::make_unique<kv::RegExp>("^nomatch$"), {}},
    };
    for (Case &c : cases) {
        DirBrowser b(String(d.path().c_str()), c.re.get());
        EXPECT_EQ(walk(b), c.expect) << c.what;
        EXPECT_EQ(b.state(), DirBrowser::AT_END) << c.what;
    }
}

TEST(DirBrowser, EveryEntryOfALargeDirectoryOnce)
{
    TempDir d("kv-dirbrowser");
    std::set<std::string> expect;
    // 1500 matching names among 3000 entries, checking that none is lost or repeated.
    for (int i = 0; i < 1500; ++i) {
        const std::string n = "jrn" + std::to_string(100000 + i) + ".jnl";
        makeFile(d, n);
        expect.insert(n);
        makeFile(d, "x" + std::to_string(i));
    }
    kv::RegExp re("^jrn[0-9]*\\.jnl$");
    DirBrowser b(String(d.path().c_str()), &re);
    EXPECT_EQ(walk(b), expect);
}

TEST(DirBrowser, EmptyAndMissingDirectories)
{
    TempDir d("kv-dirbrowser");
    kv::LRegExp re("jrn*");
    DirBrowser empty(String(d.path().c_str()), &re);
    EXPECT_EQ(empty.state(), DirBrowser::AT_END);
    // With no entry the conversion yields null and both names are null.
    EXPECT_EQ(static_cast<void *>(empty), nullptr);
    EXPECT_TRUE(empty.name().isNull());
    EXPECT_TRUE(empty.fullName().isNull());

    DirBrowser missing(String((d.path() + "/none").c_str()), &re);
    EXPECT_EQ(missing.state(), DirBrowser::CANNOT_OPEN);
    EXPECT_EQ(static_cast<void *>(missing), nullptr);
    EXPECT_TRUE(missing.name().isNull());

    // A plain file is no directory either.
    makeFile(d, "plain");
    DirBrowser file(String((d.path() + "/plain").c_str()), &re);
    EXPECT_EQ(file.state(), DirBrowser::CANNOT_OPEN);
}

TEST(DirBrowser, FullNameHasOneSlash)
{
    TempDir d("kv-dirbrowser");
    makeFile(d, "a1");
    kv::LRegExp re("a?");
    // With or without a trailing slash the full name has exactly one slash.
    for (const std::string &dir : {d.path(), d.path() + "/"}) {
        DirBrowser b(String(dir.c_str()), &re);
        ASSERT_TRUE(b);
        EXPECT_STREQ(toCharPtr(b.fullName()), (d.path() + "/a1").c_str()) << dir;
        // The pattern matches only a1, so one step reaches the end and both names become null.
        b.next();
        EXPECT_TRUE(b.fullName().isNull());
        EXPECT_TRUE(b.name().isNull());
    }
}

TEST(DirBrowser, NullDirectoryIsTheCurrentOne)
{
    kv::RegExp re("^\\.$");
    // Both the null string and String::high() become "."; the pattern matches the "." entry only.
    for (const String &dir : {String(), String::high()}) {
        DirBrowser b(dir, &re);
        EXPECT_STREQ(toCharPtr(b.dir()), ".");
        ASSERT_TRUE(b);
        EXPECT_STREQ(toCharPtr(b.fullName()), "./.");
    }
}

TEST(DirBrowser, ResetsReadAgainWithNewDirectoryOrPattern)
{
    TempDir a("kv-dirbrowser"), b("kv-dirbrowser");
    makeFile(a, "one");
    makeFile(b, "two");
    makeFile(b, "three");
    kv::LRegExp any("*o*"), t("t*");
    DirBrowser br(String(a.path().c_str()), &any);
    EXPECT_EQ(walk(br), (std::set<std::string>{"one"}));
    makeFile(a, "zoo");
    // reset reads the directory again, so the file made after the first walk is now found.
    br.reset();
    EXPECT_EQ(walk(br), (std::set<std::string>{"one", "zoo"}));
    br.setDir(String(b.path().c_str()));
    EXPECT_EQ(walk(br), (std::set<std::string>{"two"}));
    br.setFiles(&t);
    EXPECT_EQ(walk(br), (std::set<std::string>{"two", "three"}));
    br.reset(String((a.path() + "/gone").c_str()), &t);
    EXPECT_EQ(br.state(), DirBrowser::CANNOT_OPEN);
    // After the failed reset this one opens again.
    br.reset(String(a.path().c_str()), &any);
    EXPECT_TRUE(br) << "a reset leaves the failure state";
}

TEST(DirBrowser, InfoDescribesTheEntryOrSaysItIsGone)
{
    TempDir d("kv-dirbrowser");
    makeFile(d, "big", 3000);
    kv::LRegExp re("big");
    DirBrowser b(String(d.path().c_str()), &re);
    ASSERT_TRUE(b);
    kv::int32 mode = 0, size = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    kv::Time mtime;
    // The test made the file, so its owner is the effective user and group.
    ASSERT_TRUE(b.info(mode, size, uid, gid, mtime));
    EXPECT_TRUE(S_ISREG(static_cast<mode_t>(mode)));
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(uid, ::geteuid());
    EXPECT_EQ(gid, ::getegid());
    EXPECT_FALSE(mtime.isNull());

    std::filesystem::remove(d.path() + "/big");
    // With the entry removed, info fails and sets mode 0, size -1 and a null time.
    EXPECT_FALSE(b.info(mode, size, uid, gid, mtime));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(size, -1);
    EXPECT_TRUE(mtime.isNull());
}

TEST(DirBrowserDeathTest, NextAfterTheEndIsAnAssertion)
{
    TempDir d("kv-dirbrowser");
    kv::LRegExp re("x");
    // The directory is empty, so the browser starts at the end and next() exits with code 1.
    EXPECT_EXIT(
        {
            DirBrowser b(String(d.path().c_str()), &re);
            b.next();
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
