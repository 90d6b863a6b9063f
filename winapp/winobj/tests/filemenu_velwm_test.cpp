// filemenu_velwm_test.cpp
//    The file and directory menus against the real window manager (velwm,
//    headless), through filemenu_prog, on directory trees the tests make:
//    the access marks beside the names, names with control characters, the
//    directory menu moving down and up (and not above "/"), links and
//    unsearchable directories, and a file menu following its directory menu.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local/tests/file_testenv.h"
#include "testsupport/velwm.h"

namespace kv::testing {
namespace {

const std::string PROG = std::string(KV_TESTBIN_DIR) + "/filemenu_prog";
constexpr int ENTER = 0x84, END = 0x81, DOWN = 0x87;
constexpr uid_t OTHER_UID = 12345;

class FileMenuTest : public VelwmProgramTest {
protected:
    void SetUp() override { ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0); }
    void file(const std::string &name, mode_t mode)
    {
        const std::string p = tree / name;
        ASSERT_EQ(::close(::open(p.c_str(), O_WRONLY | O_CREAT, 0600)), 0) << p;
        owned(p);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    }
    void dir(const std::string &name, mode_t mode = 0755)
    {
        const std::string p = tree / name;
        ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
        owned(p);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    }
    // As root the program judges access as another user, who owns the
    // tree; otherwise the test's own user does.
    void owned(const std::string &p)
    {
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(p.c_str(), OTHER_UID, OTHER_UID), 0);
        }
    }
    static std::vector<std::string> asUser()
    {
        if (::geteuid() == 0)
            return {"asuser:" + std::to_string(OTHER_UID)};
        return {};
    }
    static std::vector<std::string> steps(std::vector<std::string> s)
    {
        std::vector<std::string> all = asUser();
        all.insert(all.end(), s.begin(), s.end());
        return all;
    }
    // The screen row (as velwm shows it) that holds the text; "" if none.
    static std::string rowWith(Velwm &wm, const std::string &text)
    {
        for (const std::string &r : wm.ask("screen"))
            if (r.find(text) != std::string::npos)
                return r;
        return "";
    }

    TempDir tree;
};

// Each file's mark: nothing for read and write, the bullet for read only,
// "-" for no read; control characters in a name shown, not sent.
TEST_F(FileMenuTest, FileMarksAndNames)
{
    file("both", 0644);
    file("readonly", 0444);
    file("none", 0200);
    file("esc\x1b[2Jname", 0644);
    dir("subdir");
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG, steps({"files:F,10,30,2,2," + tree.path(), "run:F"}), env(wm));
    idle(wm);
    struct Case {
        const char *name;
        const char *mark;  // as the screen shows it ("" none)
    } cases[] = {
        {"both", ""},
        {"readonly", "\u2022"},
        {"none", "-"},
        {"esc^[[2Jname", ""},
    };
    for (const Case &k : cases) {
        const std::string row = rowWith(wm, std::string("\u2502 ") + k.name);
        ASSERT_FALSE(row.empty()) << k.name << "\n" << ::testing::PrintToString(wm.ask("screen"));
        std::string tail = row.substr(row.find(k.name) + std::string(k.name).size());
        while (!tail.empty() && tail.back() == ' ')
            tail.pop_back();
        tail = tail.substr(0, tail.rfind("\u2502"));
        while (!tail.empty() && tail.back() == ' ')
            tail.pop_back();
        while (!tail.empty() && tail.front() == ' ')
            tail.erase(0, 1);
        EXPECT_EQ(tail, k.mark) << k.name << ": " << row;
    }
    EXPECT_TRUE(rowWith(wm, "subdir").empty()) << "directories are no files";
    wm.ask("key " + std::to_string(DOWN) + " " + std::to_string(ENTER));
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // Sorted by name: both, esc..., none, readonly; the second is chosen
    // and its real name given back.
    EXPECT_EQ(r.out, "F=0,1,132," + tree.path() + ",esc\x1b[2Jname\n");
}

// ENTER moves into a directory and the file menu follows; ".." goes back;
// in "/" ".." stays; links to directories are not listed, and a directory
// that may not be searched is not entered.
TEST_F(FileMenuTest, DirectoryMenuMovesAlongWhatItShows)
{
    dir("a");
    dir("b");
    dir("closed", 0700 & ~0100);  // owner may read but not search
    file("a/in-a", 0644);
    file("top", 0644);
    ASSERT_EQ(::symlink("/etc", (tree / "link").c_str()), 0);
    Velwm wm;
    ASSERT_TRUE(wm.ready());
    Child c(PROG,
            steps({"files:F,8,24,2,40," + tree.path(), "dirs:D,8,24,2,2," + tree.path() + ",F",
                   "run:D", "dirs:R,8,24,2,2,/", "run:R"}),
            env(wm));
    idle(wm);
    EXPECT_FALSE(rowWith(wm, "top").empty()) << "the file menu shows the start directory";
    EXPECT_TRUE(rowWith(wm, "link").empty()) << "a link is no directory";
    EXPECT_FALSE(rowWith(wm, "closed").empty());
    // Sorted: "..", a, b, closed.  Into a: the file menu shows a's file.
    wm.ask("key " + std::to_string(DOWN) + " " + std::to_string(ENTER));
    ASSERT_EQ(wm.ask1("wait 10000 in-a").substr(0, 2), "ok");
    // Back up (".." is the first entry again), then ENTER on "closed".
    wm.ask("key " + std::to_string(ENTER));
    ASSERT_EQ(wm.ask1("wait 10000 top").substr(0, 2), "ok");
    wm.ask("key " + std::to_string(DOWN) + " " + std::to_string(DOWN) + " " + std::to_string(DOWN) +
           " " + std::to_string(ENTER) + " " + std::to_string(END));
    idle(wm);
    // In "/": ENTER on ".." (the first entry) leaves the directory as it is.
    wm.ask("key " + std::to_string(ENTER) + " " + std::to_string(END));
    RunResult r = c.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // Neither "closed" nor ".." in "/" moved its menu.
    EXPECT_EQ(r.out, "D=-1,-1,129," + tree.path() + "\nR=-1,-1,129,/\n");
}

}  // namespace
}  // namespace kv::testing
