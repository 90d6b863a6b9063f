// filemenu_tmux_test.cpp
//    A file menu over a directory of 10,000 files on a real terminal:
//    filemenu_prog under velwm in a tmux pane.  The first screen comes from
//    reading only the rows it shows, and PAGE_DOWN pages through to the
//    last file.  How long the paging took is printed, not judged.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "local/tests/file_testenv.h"
#include "testsupport/tmux.h"

using namespace kv::wmtest;

namespace {

constexpr int FILES = 10000;
constexpr int HEIGHT = 20;

TEST(FileMenuTmux, TenThousandFilesReadOnDemand)
{
    if (!haveTmux())
        GTEST_SKIP() << "tmux is not installed";
    kv::testing::TempDir tree;
    for (int i = 0; i < FILES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%05d.jnl", i);
        const int fd = ::open((tree.path() + name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    kv::testing::TempDir results;
    const std::string outFile = results / "out";
    Pane pane(30, 80);
    pane.line(std::string("DATADIR=") + KV_DATA_DIR + " LANGUAGE=english velwm -- filemenu_prog " +
              "files:F," + std::to_string(HEIGHT) + ",30,1,2," + tree.path() +
              " show:F reads:F run:F reads:F > " + outFile + "; echo status=$?");
    ASSERT_TRUE(pane.waitFor("f00019.jnl", 20)) << pane.screen();
    EXPECT_EQ(pane.screen().find("f00020.jnl"), std::string::npos) << pane.screen();

    const auto start = std::chrono::steady_clock::now();
    pane.keys("-N " + std::to_string(FILES / HEIGHT + 5) + " PageDown");
    ASSERT_TRUE(pane.waitFor("f09999.jnl", 120)) << pane.screen();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(pane.screen().find("f09979.jnl"), std::string::npos)
        << "the last page shows the last 20 files\n"
        << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.waitFor("status=0", 20)) << pane.screen();
    std::printf("paging through %d files to the last page: %.2f s\n", FILES, secs);

    std::string out;
    if (FILE *f = std::fopen(outFile.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr)
            out += buf;
        std::fclose(f);
    }
    // The first screen read the rows it shows (and looked whether more
    // follow), not the whole directory.
    const size_t at = out.find("F.reads=");
    ASSERT_NE(at, std::string::npos) << out;
    const long firstReads = std::stol(out.substr(at + 8));
    std::printf("first screen: %ld of %d entries read\n", firstReads, FILES);
    EXPECT_LE(firstReads, 2 * HEIGHT + 2) << out;
    EXPECT_NE(out.find("F=0,9999,132," + tree.path() + ",f09999.jnl\n"), std::string::npos) << out;
}

}  // namespace
