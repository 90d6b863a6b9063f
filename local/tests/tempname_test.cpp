// tempname_test.cpp
//    Temporary names and files, and the file library's compile-information stamp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kfound/basic/procconf.h"
#include "local/misc/libkext.h"
#include "local/misc/tempname.h"

namespace {

// Checks that the name starts with `dir` and returns the decimal number that follows it. strtol
// stops at the first non-digit, so a trailing prefix character or text after the digits is
// ignored.
long numberOf(const std::string &name, const std::string &dir = "/tmp/")
{
    EXPECT_EQ(name.compare(0, dir.size(), dir), 0) << name;
    return std::strtol(name.c_str() + dir.size(), nullptr, 10);
}

// Takes ownership of a malloc'd name and frees it. A null pointer becomes an empty string, which
// then fails the prefix check in numberOf.
std::string take(char *p)
{
    std::string s = p != nullptr ? p : "";
    std::free(p);
    return s;
}

TEST(TempName, FirstNumberIsTimePlusProcessIdPlusOne)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The time is read before the fork and again after the child has finished, so the child's
    // number must lie between the two bounds. For example, with before 1000, after 1001 and pid
    // 200, n must be 1201 or 1202.
    const long before = static_cast<long>(std::time(nullptr));
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child sends its name through the pipe and leaves with _exit, so the test framework
        // does not go on running inside the child.
        const std::string n = take(kv::tmpnam(nullptr));
        (void)!::write(p[1], n.c_str(), n.size());
        ::_exit(0);
    }
    ::close(p[1]);
    // The buffer starts zeroed and the read takes at most 127 bytes, so the name received is
    // always null-terminated.
    char buf[128] = {};
    ASSERT_GT(::read(p[0], buf, sizeof buf - 1), 0);
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    const long after = static_cast<long>(std::time(nullptr));
    // The child's counter is its own only while this process has not used
    // the counter before the fork (this test comes first in the file).
    const long n = numberOf(buf);
    EXPECT_GE(n, before + pid + 1);
    EXPECT_LE(n, after + pid + 1);
}

TEST(TempName, NamesCountUpAndSkipExistingFiles)
{
    const std::string a = take(kv::tmpnam(nullptr));
    const std::string b = take(kv::tmpnam(nullptr));
    EXPECT_EQ(numberOf(b), numberOf(a) + 1);
    // Index 5 is just past "/tmp/", so everything after the directory must be digits.
    EXPECT_EQ(a.find_first_not_of("0123456789", 5), std::string::npos) << a;

    // The next number names a file that exists: it is passed over.
    const std::string taken = "/tmp/" + std::to_string(numberOf(b) + 1);
    // O_EXCL makes the test stop, rather than reuse a file that is already there, if that number's
    // file already exists.
    const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << taken;
    ::close(fd);
    char buf[64];
    EXPECT_EQ(kv::tmpnam(buf), buf);
    ::unlink(taken.c_str());
    // The existing file's number is skipped, so this name is two past b rather than one.
    EXPECT_EQ(numberOf(buf), numberOf(b) + 2);

    // tempnam draws from the same counter as tmpnam; only the directory and prefix differ.
    EXPECT_EQ(numberOf(take(kv::tempnam("/var/tmp", "kv")), "/var/tmp/kv"), numberOf(b) + 3);
    // A null directory and an empty prefix give a plain "/tmp/" name.
    EXPECT_EQ(numberOf(take(kv::tempnam(nullptr, "")), "/tmp/"), numberOf(b) + 4);
    EXPECT_EQ(kv::tempnam(std::string(2000, 'd').c_str(), ""), nullptr)
        << "a name that does not fit";
}

TEST(TempName, TemporaryFileIsGoneFromItsDirectory)
{
    std::FILE *f = kv::tmpfile();
    ASSERT_NE(f, nullptr);
    struct stat st;
    ASSERT_EQ(::fstat(fileno(f), &st), 0);
    // A link count of 0 shows the file was already unlinked when it was handed back.
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::fputs("kept while open", f);
    std::rewind(f);
    char buf[32] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "kept while open");
    std::fclose(f);
}

}  // namespace

namespace {

TEST(LibraryStamp, TheFileLibraryIsListedWithItsBuild)
{
    kv::libkext::foo();
    const std::string all = toCharPtr(kv::LibraryInfo::libraries());
    const std::size_t at = all.find("\n> libkext <\n");
    ASSERT_NE(at, std::string::npos) << all;
    // 13 is the length of the "\n> libkext <\n" marker, so `own` starts right after this library's
    // header.
    const std::string own = all.substr(at + 13);
    std::size_t pos = 0;
    // Each search starts where the previous field was found, so the fields must appear in this
    // order.
    for (const char *field : {"User: ", "O.S.: ", "Comp: ", "Date: ", "P.L.: 000\n"}) {
        const std::size_t f = own.find(field, pos);
        ASSERT_NE(f, std::string::npos) << field << " in " << own;
        pos = f;
    }
}

}  // namespace
