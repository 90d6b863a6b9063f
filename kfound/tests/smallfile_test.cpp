// smallfile_test.cpp
//    readSmallFile: the whole file or nothing, its kind and its bound
//    checked, also when the size the file system reports is not the number
//    of bytes the file gives (files under /proc report 0).
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "kfound/misc/smallfile.h"
#include "testsupport/tempdir.h"

namespace {

using kv::readSmallFile;
using kv::SmallFile;

std::string wholeFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SmallFileTest, ReadsTheWholeFileUpToTheBound)
{
    kv::testing::TempDir dir("smallfile");
    const std::string bytes8k(8192, 'x');
    const struct {
        const char *what;
        std::string bytes;
        std::size_t limit;
        SmallFile result;
    } cases[] = {
        {"empty", "", 16, SmallFile::ok},
        {"a few bytes", "A=1\nB=2\n", 16, SmallFile::ok},
        {"a NUL byte is data", std::string("a\0b", 3), 16, SmallFile::ok},
        {"exactly the bound", std::string(16, 'y'), 16, SmallFile::ok},
        {"one byte over the bound", std::string(17, 'y'), 16, SmallFile::tooLarge},
        {"more than one read of the old buffer", bytes8k + "tail", 1u << 20, SmallFile::ok},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("f", c.bytes);
        std::string text = "old contents";
        EXPECT_EQ(readSmallFile(path.c_str(), text, c.limit), c.result);
        EXPECT_EQ(text, c.result == SmallFile::ok ? c.bytes : "");
    }
}

TEST(SmallFileTest, ReportedSizeZeroStillGivesEveryByteAndTheBoundHolds)
{
    // /proc/self/environ is a regular file of size 0 whose bytes are this
    // process's environment: what the file gives is what counts.
    const char *path = "/proc/self/environ";
    struct stat st {};
    ASSERT_EQ(::stat(path, &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const std::string expected = wholeFile(path);
    ASSERT_GT(expected.size(), 2u);

    std::string text;
    EXPECT_EQ(readSmallFile(path, text), SmallFile::ok);
    EXPECT_EQ(text, expected);

    text = "old contents";
    EXPECT_EQ(readSmallFile(path, text, expected.size() - 1), SmallFile::tooLarge);
    EXPECT_EQ(text, "");
}

TEST(SmallFileTest, RefusesWhatIsNoReadableRegularFile)
{
    kv::testing::TempDir dir("smallfile");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        SmallFile result;
    } cases[] = {
        {dir / "missing", SmallFile::cannotOpen},
        {dir.path(), SmallFile::notRegular},
        {fifo, SmallFile::notRegular},
        {"/dev/zero", SmallFile::notRegular},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "old contents";
        EXPECT_EQ(readSmallFile(c.path.c_str(), text), c.result);
        EXPECT_EQ(text, "");
    }
}

}  // namespace
