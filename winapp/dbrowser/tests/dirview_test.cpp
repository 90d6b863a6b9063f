// dirview_test.cpp
//    The directory view on directories the test makes: the type filter (with
//    links, a fifo and the dot entries), patterns, every sort order with its
//    ties, resets, out-of-range reads, unreadable directories and the shown
//    form of names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kfound/basic/report.h"
#include "local/dbrowser/dirbrowser.h"
#include "local/tests/file_testenv.h"
#include "winapp/dbrowser/dirview.h"

namespace {

using kv::DirView;
using kv::String;
using kv::testing::TempDir;

class DirViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv::testing::startFrameOnce("filetest"); }

    void SetUp() override
    {
        saved_ = kv::displayErrorHandler(&DirViewTest::recordWarning);
        warnings().clear();
    }
    void TearDown() override { kv::displayErrorHandler(saved_); }

    static std::vector<std::string> &warnings()
    {
        static std::vector<std::string> w;
        return w;
    }
    static int recordWarning(int, const char *, const char *text)
    {
        warnings().emplace_back(text != nullptr ? text : "");
        return 0;
    }

    // A file of the given size whose modification time is base + age.
    void file(const std::string &name, off_t size, int age = 0)
    {
        const std::string path = dir / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::ftruncate(fd, size), 0);
        const struct timeval tv[2] = {{1700000000 + age, 0}, {1700000000 + age, 0}};
        ASSERT_EQ(::futimes(fd, tv), 0);
        ::close(fd);
    }
    void subdir(const std::string &name) { ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0); }

    static std::vector<std::string> names(const DirView &v)
    {
        std::vector<std::string> out;
        for (kv::int32 i = 0; i < v.nElems(); ++i)
            out.emplace_back(toCharPtr(v.elem(i).name()));
        return out;
    }

    TempDir dir;
    TempDir other;

private:
    kv::MsgHandler saved_ = nullptr;
};

using Names = std::vector<std::string>;

// Regular files, directories, a link to each, a link that leads out of the
// tree, and a fifo: which of them each filter takes.
TEST_F(DirViewTest, FilterTakesEntriesByTheirOwnType)
{
    file("a.jnl", 10);
    file("b.dat", 20);
    subdir("d1");
    subdir("d2");
    ASSERT_EQ(::symlink("a.jnl", (dir / "lfile").c_str()), 0);
    ASSERT_EQ(::symlink("d1", (dir / "ldir").c_str()), 0);
    ASSERT_EQ(::symlink(other.path().c_str(), (dir / "lout").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

    struct Case {
        kv::int32 flags;
        const char *pattern;
        Names expect;
    } cases[] = {
        {1, "*", {"a.jnl", "b.dat"}},
        {4, "*", {"d1", "d2"}},
        {4 | 0x10, "*", {"..", "d1", "d2"}},
        {4 | 8, "*", {".", "d1", "d2"}},
        {4 | 8 | 0x10, "*", {".", "..", "d1", "d2"}},
        {1 | 4, "*", {"a.jnl", "b.dat", "d1", "d2"}},
        // Without 4 the special entries include the directories; links
        // stay links, whatever they point to.
        {2, "*", {".", "..", "d1", "d2", "ldir", "lfile", "lout", "pipe"}},
        {2 | 4, "*", {"d1", "d2", "ldir", "lfile", "lout", "pipe"}},
        {1 | 2 | 4 | 8 | 0x10, "?1*", {"d1"}},
        {1, "*.jnl", {"a.jnl"}},
        {0, "*", {}},
    };
    for (const Case &c : cases) {
        DirView v(String(dir.path().c_str()), String(c.pattern), c.flags, DirView::BY_NAME);
        EXPECT_EQ(names(v), c.expect) << "flags " << c.flags << " pattern " << c.pattern;
    }
    EXPECT_TRUE(warnings().empty());
}

TEST_F(DirViewTest, LinkIsDescribedByItselfNotByItsTarget)
{
    file("big", 4096);
    ASSERT_EQ(::symlink("big", (dir / "link").c_str()), 0);
    DirView v(String(dir.path().c_str()), String("link"), 2, DirView::BY_NAME);
    ASSERT_EQ(v.nElems(), 1);
    EXPECT_TRUE(S_ISLNK(static_cast<mode_t>(v.elem(0).mode())));
    EXPECT_EQ(v.elem(0).size(), 3);  // the link's own text "big"
}

TEST_F(DirViewTest, NoMatchGivesEmptyViewAndHighValueReads)
{
    file("a.jnl", 1);
    DirView v(String(dir.path().c_str()), String("*.none"), 1 | 2 | 4, DirView::BY_NAME);
    EXPECT_EQ(v.nElems(), 0);

    String name("unchanged");
    kv::int32 size = 5, mode = 5;
    uid_t uid = 5;
    gid_t gid = 5;
    kv::Time t = kv::Time::fromSeconds(77);
    for (kv::int32 n : {0, -1, 1}) {
        v.elem(n, name, size, mode, uid, gid, t);
        EXPECT_TRUE(name.isHigh()) << n;
        EXPECT_EQ(size, -1);
        EXPECT_EQ(mode, -1);
        EXPECT_EQ(uid, static_cast<uid_t>(-1));
        EXPECT_EQ(gid, static_cast<gid_t>(-1));
        EXPECT_EQ(t.seconds(), 77) << "the time is left as it was";
    }
    EXPECT_TRUE(warnings().empty());
}

// Each order, with ties that only the name can break: the listing is the
// same however the directory happens to return its entries.
TEST_F(DirViewTest, SortOrdersAreTotal)
{
    file("m", 100, 3);
    file("c", 50, 1);
    file("z", 50, 3);
    file("a", 100, 2);
    file("huge", 3LL * 1024 * 1024 * 1024, 0);  // beyond 32 bits: the high value
    ASSERT_EQ(::chmod((dir / "c").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((dir / "z").c_str(), 0600), 0);

    struct Case {
        kv::int32 order;
        Names expect;
    } cases[] = {
        {DirView::BY_NAME, {"a", "c", "huge", "m", "z"}},
        {DirView::BY_SIZE, {"c", "z", "a", "m", "huge"}},
        {DirView::BY_MODE, {"c", "z", "a", "huge", "m"}},
        {DirView::BY_TIME, {"m", "z", "a", "c", "huge"}},
    };
    for (const Case &c : cases) {
        DirView v(String(dir.path().c_str()), String("*"), 1, c.order);
        EXPECT_EQ(names(v), c.expect) << "order " << c.order;
    }

    DirView unsorted(String(dir.path().c_str()), String("*"), 1, DirView::BY_DIRECTORY);
    EXPECT_EQ(unsorted.nElems(), 5);
    DirView bySize(String(dir.path().c_str()), String("huge"), 1, DirView::BY_SIZE);
    ASSERT_EQ(bySize.nElems(), 1);
    EXPECT_EQ(bySize.elem(0).size(), kv::HIGH_LONG);
}

TEST_F(DirViewTest, ResetReplacesTheEntriesOfThePreviousDirectory)
{
    file("first", 1);
    other.write("second", "x");
    DirView v;
    EXPECT_TRUE(v.dir().isHigh());
    EXPECT_TRUE(v.rexp().isNull());
    EXPECT_EQ(v.nElems(), 0);

    v.reset(String(dir.path().c_str()), String("*"), 1, DirView::BY_NAME);
    EXPECT_EQ(names(v), Names{"first"});
    v.reset(String(other.path().c_str()), String("s*"), 1, DirView::BY_NAME);
    EXPECT_EQ(names(v), Names{"second"});
    EXPECT_EQ(v.dir(), String(other.path().c_str()));
    EXPECT_EQ(v.rexp(), String("s*"));

    // A browser the caller set up: read from where it stands.
    kv::LRegExp all("*");
    kv::DirBrowser b(String(dir.path().c_str()), &all);
    v.reset(b, 1, DirView::BY_NAME);
    EXPECT_EQ(names(v), Names{"first"});
    EXPECT_EQ(v.dir(), String(other.path().c_str())) << "a browser reset keeps the name";
}

TEST_F(DirViewTest, UnreadableDirectoryGivesEmptyViewAndOneWarning)
{
    const std::string missing = dir / "missing";
    file("plain", 1);
    for (const std::string &d : {missing, dir / "plain"}) {
        warnings().clear();
        DirView v(String(d.c_str()), String("*"), 1 | 2 | 4, DirView::BY_NAME);
        EXPECT_EQ(v.nElems(), 0) << d;
        ASSERT_EQ(warnings().size(), 1u) << d;
        EXPECT_NE(warnings()[0].find(d), std::string::npos) << warnings()[0];
    }
}

// A directory that may be listed but not searched: its names are known, but
// no entry can be examined.  The view lists none and says so once.
TEST_F(DirViewTest, EntriesThatCannotBeExaminedAreLeftOutWithOneWarning)
{
    subdir("listonly");
    const std::string sub = dir / "listonly";
    for (const char *n : {"x", "y", "z"})
        ASSERT_EQ(::close(::open((sub + "/" + n).c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0444), 0);

    const int rc = kv::testing::inChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 10;
        DirView v(String(sub.c_str()), String("*"), 1 | 4, DirView::BY_NAME);
        if (v.nElems() != 0)
            return 1;
        if (warnings().size() != 1)
            return 2;
        // x, y, z and the two dot entries.
        if (warnings()[0].find(": 5 entries") != std::string::npos)
            return 0;
        std::fprintf(stderr, "warning: %s\n", warnings()[0].c_str());
        return 3;
    });
    EXPECT_EQ(rc, 0);
    ::chmod(sub.c_str(), 0755);
}

TEST(VisibleName, ControlCharactersAreShownNotSent)
{
    const struct {
        const char *name;
        const char *shown;
    } cases[] = {
        {"plain.jnl", "plain.jnl"},
        {"tab\there", "tab^Ihere"},
        {"two\nlines", "two^Jlines"},
        {"\x1b[2Jclear", "^[[2Jclear"},
        {"del\x7f", "del^?"},
        {"key\x9b", "key\\x9b"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 bytes stay as they are
    };
    for (const auto &c : cases)
        EXPECT_STREQ(toCharPtr(kv::visibleName(String(c.name))), c.shown) << c.shown;
    EXPECT_TRUE(kv::visibleName(String()).isNull());
}

}  // namespace
