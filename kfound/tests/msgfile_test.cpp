// msgfile_test.cpp
//    Message files: the binary layout (hand-written bytes), look-ups through
//    a fixture compiled with msgc, the search order of the data directories,
//    damaged and cut-off files, shared files, the library tables and the C
//    look-ups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A scratch directory of its own per test process.
class MsgDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() /
                ("msgfile_test." + std::to_string(::getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        MsgFile::setProgram(String("prog"), String("1.2"));
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string bytesOf(const fs::path &p)
    {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    static void writeBytes(const fs::path &p, const std::string &b)
    {
        fs::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    // Runs msgc; returns its exit status.
    static int msgc(const fs::path &src, const fs::path &out)
    {
        fs::create_directories(out.parent_path());
        const std::string cmd = std::string(KV_BIN_DIR) + "/msgc '" + src.string() + "' '" +
                                out.string() + "' 2>/dev/null";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    fs::path fixtureSource() const { return fs::path(KV_TEST_DATA) / "fixture.msgs"; }

    fs::path root_;
};

const std::string NOT_FOUND = ": Message not found.";

// The layout written by hand: sections "main"; A = "xy", B = alias of A.
const std::string GOLDEN = std::string("\x00\x00\x00\x14"  // index at 20
                                       "\x00\x04main"      // section 0
                                       "\x00\x00"          // end of sections
                                       "\x00\x02xy"        // text at 12
                                       "\x00\x02~A"        // text at 16
                                       "\x00\x00\x00\x00\x00\x01"
                                       "A"
                                       "\x00\x00\x00\x0c"
                                       "\x00\x00\x00\x00\x00\x01"
                                       "B"
                                       "\x00\x00\x00\x10"
                                       "\xff\xff\xff\xff",
                                       46);

TEST_F(MsgDirTest, GoldenBytes)
{
    // The compiler writes exactly the hand-made layout ...
    const fs::path src = root_ / "g.msgs";
    writeBytes(src, "[main]\nA = xy\nB = ~A\n");
    ASSERT_EQ(msgc(src, root_ / "out" / "g.msg"), 0);
    EXPECT_EQ(bytesOf(root_ / "out" / "g.msg"), GOLDEN);
    // ... and the reader reads the hand-made bytes.
    writeBytes(root_ / "d" / "english" / "golden.msg", GOLDEN);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    EnvGuard l("LANGUAGE", nullptr);
    MsgTable t(String("golden"));
    EXPECT_EQ(t.find(String("A")), String("xy"));
    EXPECT_EQ(t.find(String("B")), String("xy"));
}

TEST_F(MsgDirTest, EntriesOfAnUnlistedSectionStayUnseen)
{
    // The file lists only "main" but has an entry for section 1.  A table
    // adds a section (number 1) before anything is looked up: the index, read
    // at the first look-up, must still leave that entry out.
    const std::string bytes("\x00\x00\x00\x14"  // index at 20
                            "\x00\x04main"      // section 0
                            "\x00\x00"          // end of sections
                            "\x00\x02xy"        // text at 12
                            "\x00\x02zz"        // text at 16
                            "\x00\x00\x00\x00\x00\x01"
                            "A"
                            "\x00\x00\x00\x0c"
                            "\x00\x00\x00\x01\x00\x01"
                            "A"
                            "\x00\x00\x00\x10"
                            "\xff\xff\xff\xff",
                            46);
    writeBytes(root_ / "d" / "english" / "unlisted.msg", bytes);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    EnvGuard l("LANGUAGE", nullptr);
    const MsgTable extra(String("unlisted"), String("extra"), true);
    const MsgTable main(String("unlisted"));
    EXPECT_EQ(extra.section(), 1);
    EXPECT_TRUE(extra.find(String("A")).isHigh());
    EXPECT_EQ(main.find(String("A")), String("xy"));
}

TEST_F(MsgDirTest, FixtureLookups)
{
    ASSERT_EQ(msgc(fixtureSource(), root_ / "d" / "english" / "fix.msg"), 0);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    EnvGuard l("LANGUAGE", nullptr);
    MsgTable t(String("fix"));
    ASSERT_TRUE(t.file()->isOpen());
    const String high = String::high();
    const String recursion("(ERROR: infinite recursion detected)");
    struct Row {
        const char *section;
        const char *key;
        bool missingHigh;
        String want;
    };
    const Row rows[] = {
        {"main", "FOUND", false, String("Found text")},
        {"main", "NOSUCH", false, String(("fix.main.NOSUCH" + NOT_FOUND).c_str())},
        {"main", "NOSUCH", true, high},
        {"main", "ALIAS", false, String("Found text")},
        {"main", "SELF", false, recursion},
        {"main", "CYCLE_A", false, recursion},
        {"main", "CYCLE_B", true, recursion},
        {"main", "DANGLING", false, String(("fix.main.NOSUCHKEY" + NOT_FOUND).c_str())},
        {"main", "DANGLING", true, high},
        {"main", "EMPTY", false, String()},
        {"main", "HIGH", false, high},
        {"main", "SPACES", false, String("  kept  ")},
        {"main", "PERCENT", false, String("100% #0 done")},
        {"main", "ACCENT", false, String("caf\xe9 \xe9")},
        {"main", "LAST", false, String("the last key")},
        {"other", "FOUND", false, String("Other section text")},
        {"other", "ALIAS", false, String(("fix.other.ALIAS" + NOT_FOUND).c_str())},
        // A section the file does not list is added, and has no keys.
        {"nosuch", "FOUND", false, String(("fix.nosuch.FOUND" + NOT_FOUND).c_str())},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads through the cache
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.section) + "." + r.key);
            EXPECT_EQ(t.find(String(r.section), String(r.key), r.missingHigh), r.want);
        }
    }
    // Defaults replace a missing key, and a stored high value.
    EXPECT_EQ(t.dMsg(String("NOSUCH"), "dflt"), String("dflt"));
    EXPECT_EQ(t.dMsg(String("HIGH"), String("d2")), String("d2"));
    EXPECT_EQ(t.dMsg(String("other"), String("FOUND"), "x"), String("Other section text"));
    EXPECT_EQ(t(String("FOUND")), String("Found text"));
    // Two C texts are (section, key).
    EXPECT_EQ(t.find("other", "FOUND"), String("Other section text"));
}

TEST_F(MsgDirTest, CacheSlotsShared)
{
    ASSERT_EQ(msgc(fixtureSource(), root_ / "d" / "english" / "fixc.msg"), 0);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    MsgTable t(String("fixc"));
    // 32 keys in 29 slots: keys that share a slot replace each other and
    // still come out right, in any order.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 32; ++i) {
            const int k = round == 1 ? 31 - i : (i * 7) % 32;
            char key[8], text[16];
            std::snprintf(key, sizeof key, "C%02d", k);
            std::snprintf(text, sizeof text, "text %02d", k);
            EXPECT_EQ(t.find(String(key)), String(text)) << key;
        }
}

TEST_F(MsgDirTest, SearchOrder)
{
    const fs::path src = root_ / "s.msgs";
    auto make = [&](const fs::path &dir, const char *text) {
        writeBytes(src, std::string("WHERE = ") + text + "\n");
        ASSERT_EQ(msgc(src, dir / "order.msg"), 0);
    };
    auto where = [] {
        MsgTable t(String("order"));
        return std::string(toCharPtr(t.find(String("WHERE"))));
    };
    const fs::path a = root_ / "a", b = root_ / "b", toll = root_ / "toll", kal = root_ / "kal";
    EnvGuard lang("LANGUAGE", nullptr);
    EnvGuard t("TOLL_MARSH", toll.c_str());
    EnvGuard k("KALVIRE", kal.c_str());
    {
        // DATADIR a:b with the file only in b.
        EnvGuard d("DATADIR", (a.string() + ":" + b.string()).c_str());
        make(b / "english", "b");
        EXPECT_EQ(where(), "b");
        make(a / "english", "a");
        EXPECT_EQ(where(), "a");
        // Empty entries are skipped, not read as the root directory.
        EnvGuard d2("DATADIR", (":" + b.string() + "::").c_str());
        EXPECT_EQ(where(), "b");
    }
    EnvGuard d("DATADIR", nullptr);
    EXPECT_EQ(where(), "order.main.WHERE" + NOT_FOUND);
    make(kal / "data" / "english", "kalvire");
    EXPECT_EQ(where(), "kalvire");
    make(toll / "resources" / "english", "toll");
    EXPECT_EQ(where(), "toll");
    make(toll / "prog" / "resources" / "english", "prog");
    EXPECT_EQ(where(), "prog");
    make(toll / "prog-1.2" / "resources" / "english", "prog-version");
    EXPECT_EQ(where(), "prog-version");
    {
        EnvGuard d2("DATADIR", "");  // set but empty: not a directory
        EXPECT_EQ(where(), "prog-version");
    }
    {
        // LANGUAGE names the subdirectory; a language that has no such file
        // anywhere falls back to the english one, and so does an empty one.
        EnvGuard l("LANGUAGE", "french");
        EXPECT_EQ(where(), "prog-version");
        {
            EnvGuard l2("LANGUAGE", "");
            EXPECT_EQ(where(), "prog-version");
        }
        // Every directory is searched in LANGUAGE before any in english:
        // KALVIRE/data comes last in the order, yet its french file wins.
        make(kal / "data" / "french", "french");
        EXPECT_EQ(where(), "french");
    }
    // A directory or FIFO in the file's place is passed over.
    fs::remove(toll / "prog-1.2" / "resources" / "english" / "order.msg");
    fs::create_directories(toll / "prog-1.2" / "resources" / "english" / "order.msg");
    fs::remove(toll / "prog" / "resources" / "english" / "order.msg");
    ASSERT_EQ(::mkfifo((toll / "prog" / "resources" / "english" / "order.msg").c_str(), 0600), 0);
    EXPECT_EQ(where(), "toll");
}

TEST_F(MsgDirTest, OwnDataDirIsBesideTheProgramsDirectory)
{
    // This test runs from build/testbin: its own data directory is build/data.
    const std::string own = MsgFile::ownDataDir();
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(fs::equivalent(own, KV_DATA_DIR)) << own;
    // Nothing in the installation's places: the file beside the program is
    // taken, lib.msg of this build.
    EnvGuard d("DATADIR", nullptr);
    EnvGuard t("TOLL_MARSH", (root_ / "none").c_str());
    EnvGuard k("KALVIRE", (root_ / "none").c_str());
    EnvGuard l("LANGUAGE", "nosuch");
    MsgTable lib(String("lib"));
    EXPECT_EQ(std::string(toCharPtr(lib.find(String("YES")))), "Yes");
}

TEST_F(MsgDirTest, CutOffAndDamagedFiles)
{
    ASSERT_EQ(msgc(fixtureSource(), root_ / "full.msg"), 0);
    const std::string full = bytesOf(root_ / "full.msg");
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    EnvGuard l("LANGUAGE", nullptr);
    const fs::path file = root_ / "d" / "english" / "cut.msg";
    // Every length: no overrun, no hang; each key gives its text or the
    // not-found text, and the keys before the cut keep working.
    int foundAtEnd = 0;
    writeBytes(file, full);
    for (std::size_t len = full.size() - 1; len + 1 > 0; --len) {
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(len)), 0);
        MsgTable t(String("cut"));
        const String f = t.find(String("FOUND"));
        EXPECT_TRUE(f == String("Found text") ||
                    f == String(("cut.main.FOUND" + NOT_FOUND).c_str()))
            << "length " << len;
        const String o = t.find(String("other"), String("FOUND"));
        EXPECT_TRUE(o == String("Other section text") ||
                    o == String(("cut.other.FOUND" + NOT_FOUND).c_str()))
            << "length " << len;
        if (len + 4 == full.size())
            foundAtEnd = (f == String("Found text")) + (o == String("Other section text"));
    }
    // Only the end mark missing: everything still there.
    EXPECT_EQ(foundAtEnd, 2);

    struct Damage {
        const char *what;
        std::size_t at;
        std::string bytes;
    };
    const Damage damages[] = {
        {"index offset beyond the end", 0, std::string("\x7f\xff\xff\xf0", 4)},
        {"negative index offset", 0, std::string("\xff\xff\xff\x00", 4)},
        {"section name longer than the file", 4, std::string("\xff\xf0", 2)},
    };
    for (const Damage &dm : damages) {
        SCOPED_TRACE(dm.what);
        std::string bad = full;
        bad.replace(dm.at, dm.bytes.size(), dm.bytes);
        writeBytes(file, bad);
        MsgTable t(String("cut"));
        const String f = t.find(String("FOUND"), true);
        EXPECT_TRUE(f.isHigh() || f == String("Found text"));
    }
    // A text whose length runs past the end: what the file holds, no more.
    writeBytes(file, GOLDEN.substr(0, 12) + std::string("\x00\x40xy", 4) +
                         std::string(GOLDEN.data() + 16, GOLDEN.size() - 16));
    {
        MsgTable t(String("cut"));
        const String a = t.find(String("A"));
        EXPECT_LE(a.length(), static_cast<int32>(GOLDEN.size()));
        EXPECT_EQ(std::string(toCharPtr(a)).substr(0, 2), "xy");
    }
}

TEST_F(MsgDirTest, SharedFiles)
{
    ASSERT_EQ(msgc(fixtureSource(), root_ / "d" / "english" / "shared.msg"), 0);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    auto *one = new MsgTable(String("shared"));
    MsgTable two(String("shared"), String("other"));
    EXPECT_EQ(one->file(), two.file());
    EXPECT_EQ(two.file()->count(), 2);
    {
        const MsgTable copy(two);  // a copy holds a reference of its own
        EXPECT_EQ(two.file()->count(), 3);
    }
    delete one;
    EXPECT_EQ(two.file()->count(), 1);
    EXPECT_EQ(two.find(String("FOUND")), String("Other section text"));
    EXPECT_EQ(two.find(String("main"), String("ALIAS")), String("Found text"));
}

TEST_F(MsgDirTest, CloseOnExecAndPositionalReads)
{
    ASSERT_EQ(msgc(fixtureSource(), root_ / "d" / "english" / "cloexec.msg"), 0);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    MsgTable t(String("cloexec"));
    ASSERT_TRUE(t.file()->isOpen());
    // Find our descriptor of the file and check its flags and offset.
    int fd = -1;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == fs::path(t.file()->path()))
            fd = std::stoi(e.path().filename());
    }
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(t.find(String("LAST")), String("the last key"));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // never moved: reads are by position
}

TEST_F(MsgDirTest, CompilerRejectsBadSources)
{
    struct Row {
        const char *what;
        const char *source;
    };
    const Row rows[] = {
        {"duplicate key", "A = 1\nA = 2\n"},
        {"no equals sign", "A 1\n"},
        {"open quote", "A = \"abc\n"},
        {"text after the quote", "A = \"abc\" d\n"},
        {"unknown escape", "A = a\\qb\n"},
        {"NUL byte", "A = a\\x00b\n"},
        {"character beyond one byte", "A = \xe2\x82\xac\n"},
        {"unterminated section", "[main\n"},
        {"trailing backslash", "A = abc\\\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        writeBytes(root_ / "bad.msgs", r.source);
        EXPECT_EQ(msgc(root_ / "bad.msgs", root_ / "bad.msg"), 1);
        EXPECT_FALSE(fs::exists(root_ / "bad.msg"));
        EXPECT_FALSE(fs::exists(root_ / "bad.msg.tmp"));
    }
    // A file-size limit fails the write: no half-written output is left.
    const std::string cmd = "ulimit -f 0; " + std::string(KV_BIN_DIR) + "/msgc '" +
                            fixtureSource().string() + "' '" + (root_ / "big.msg").string() +
                            "' 2>/dev/null";
    const int st = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_FALSE(fs::exists(root_ / "big.msg"));
    EXPECT_FALSE(fs::exists(root_ / "big.msg.tmp"));
    // Continuation lines, quotes and escapes.
    writeBytes(root_ / "ok.msgs", "A = one \\\n    two\nB = \"q\\\"x\\\\\"\nC = a\\tb\\n\n");
    ASSERT_EQ(msgc(root_ / "ok.msgs", root_ / "d" / "english" / "ok.msg"), 0);
    EnvGuard d("DATADIR", (root_ / "d").c_str());
    MsgTable t(String("ok"));
    EXPECT_EQ(t.find(String("A")), String("one two"));
    EXPECT_EQ(t.find(String("B")), String("q\"x\\"));
    EXPECT_EQ(t.find(String("C")), String("a\tb\n"));
}

// The library tables, the built lib.msg and the C look-ups; this test owns
// the process-wide tables of this test program.
TEST(LibraryMessagesTest, TablesAndRing)
{
    EnvGuard d("DATADIR", KV_DATA_DIR);
    EnvGuard l("LANGUAGE", nullptr);
    EXPECT_FALSE(msgTablesReady());
    _initMsgTables(String("msgtest"), String("1.0"));
    ASSERT_TRUE(msgTablesReady());
    EXPECT_EQ(libMsg("ERROR"), String("Error"));
    EXPECT_EQ(libMsg(String("WARNING")), String("Warning"));
    EXPECT_EQ(libMsg("CANTCONNECT_X"), String(("lib.main.CANTCONNECT_X" + NOT_FOUND).c_str()));
    EXPECT_EQ(libMsg("CANTCONNECT_X", "default"), String("default"));
    EXPECT_EQ(libMsg("OK", "default"), String("OK"));
    EXPECT_EQ(appMsg("USAGE"), String(("msgtest.main.USAGE" + NOT_FOUND).c_str()));
    EXPECT_EQ(appMsg("USAGE", "usage: msgtest"), String("usage: msgtest"));
    EXPECT_EQ(libMsg("OUTOFBOUNDS")(12, 0, 10), String("Index 12 is out of bounds (0 - 10)."));

    // Report titles now come from the library texts.
    static std::string title;
    displayHandler([](int, const char *t, const char *) {
        title = t;
        return 0;
    });
    Notice("n");
    EXPECT_EQ(title, "Notice");
    displayHandler(nullptr);

    EXPECT_STREQ(GnErrmsg("NOENV"), "%s(%d): the environment variable %s is not set.");
    EXPECT_STREQ(DbErrmsg("X"), "lib.db.X: Message not found.");
    // A pointer stays valid for ten further look-ups of any of the six.
    const char *first = WiErrmsg("DLG_MSG1");
    const std::string firstText = first;
    EXPECT_EQ(firstText, "OK");
    const char *keys[] = {"DLG_MSG2", "DLG_MSG3", "DLG_MSG4", "DLG_MSG5",  "DLG_MSG6",
                          "DLG_MSG7", "DLG_MSG8", "CANT_CON", "WM_NOT_RUN"};
    std::vector<const char *> got;
    for (const char *k : keys)
        got.push_back(WiErrmsg(k));
    EXPECT_EQ(std::string(first), firstText);
    EXPECT_STREQ(got[2], "Abort");
    EXPECT_STREQ(got[4], "Ignore");
    // The eleventh look-up takes the first one's slot.
    const char *eleventh = GnErrmsg("NOMEM");
    EXPECT_STREQ(eleventh, "%s(%d): out of memory (%d bytes needed).");
    EXPECT_STREQ(got[0], "Yes");  // the second is still valid
}

}  // namespace
}  // namespace kv
