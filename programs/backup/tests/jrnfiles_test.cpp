// jrnfiles_test.cpp
//    The journal scan and release on fixture journals whose headers the test
//    writes byte by byte: which journals the scan finds, every outcome of a
//    release, the warnings, two consumers releasing the same journals at
//    once, a journal held locked by a third process, one the release cannot
//    open or lock, and the scan of the stand-in server's own journal
//    directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "programs/backup/jrnfiles.h"
#include "programs/backup/tests/warnings.h"
#include "testsupport/tempdir.h"
#include "testsupport/velserver.h"

namespace {

namespace fs = std::filesystem;
using kv::int32;
using kv::String;
using kv::StringList;
using kv::testing::TempDir;

constexpr int32 kOwner = 0x00070007;
const char kPattern[] = "^jrn[0-9]*\\.jnl$";
// The library's waiting note (key TRYLOCK of the lib message file).
const char kTryLockText[] = "Waiting for a file that another process has locked...";

// ---- fixtures
// --------------------------------------------------------------------

void be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A journal as the server writes it: server word, owner, closed flag, mask,
// next name, then some journal data.  A size below 80 cuts the header.
std::vector<unsigned char> journalBytes(int32 owner, int32 closed, int32 mask,
                                        std::size_t size = 200)
{
    std::vector<unsigned char> b(std::max<std::size_t>(size, 80), 0);
    be32(b.data(), 0xA5A5F00Du);
    be32(b.data() + 4, static_cast<uint32_t>(owner));
    be32(b.data() + 8, static_cast<uint32_t>(closed));
    be32(b.data() + 12, static_cast<uint32_t>(mask));
    std::memcpy(b.data() + 16, "jrn999999.jnl", 13);
    b[40] = 0x77;  // a byte after the next name's NUL, never read
    for (std::size_t i = 80; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(i * 7);
    b.resize(size);
    return b;
}

std::vector<unsigned char> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

int32 maskOf(const std::string &path)
{
    const std::vector<unsigned char> b = readAll(path);
    return b.size() < 16 ? -1
                         : static_cast<int32>(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 |
                                              uint32_t{b[14]} << 8 | b[15]);
}

using kv::testing::Warnings;

std::set<std::string> names(const StringList &l)
{
    std::set<std::string> s;
    for (kv::StringListCursor c(l); c; c.next(1))
        s.insert(toCharPtr(*c));
    return s;
}

class JournalFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static char name[] = "jrnfiles_test";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        static int argc = 1;
        ::setenv("DATADIR", KV_DATA_DIR, 1);
        kv::startUp("jrnfiles_test", argc, argv);
    }
};

// ---- the scan
// --------------------------------------------------------------------

TEST_F(JournalFiles, ScanFindsTheClosedJournalsAndTheCurrentOneOfItsOwner)
{
    TempDir d("kv-jrn");
    d.write("jrn000001.jnl", journalBytes(kOwner, 1, 0));
    d.write("jrn000002.jnl", journalBytes(kOwner, -1, kv::JRN_ARCHIVED));
    d.write("jrn000003.jnl", journalBytes(kOwner, 0, 0));
    d.write("jrn000004.jnl", journalBytes(kOwner + 1, 1, 0));  // another owner
    d.write("jrn000005.jnl", journalBytes(kOwner, 1, 0, 79));  // short
    d.write("jrn000006.jnl.old", journalBytes(kOwner, 1, 0));  // no match
    d.write("other", journalBytes(kOwner, 1, 0));
    const auto before = readAll(d / "jrn000004.jnl");

    Warnings w;
    StringList closed;
    closed.add(String("left over from before"));
    const String current =
        kv::getLogFiles(kOwner, String(d.path().c_str()), String(kPattern), closed);
    EXPECT_STREQ(toCharPtr(current), (d / "jrn000003.jnl").c_str());
    EXPECT_EQ(names(closed), (std::set<std::string>{d / "jrn000001.jnl", d / "jrn000002.jnl"}));
    EXPECT_EQ(readAll(d / "jrn000004.jnl"), before) << "another owner's journal is not touched";
    EXPECT_TRUE(w.all().empty());
}

TEST_F(JournalFiles, ScanOfNothingIsEmpty)
{
    TempDir d("kv-jrn");
    d.write("state", journalBytes(kOwner, 1, 0));
    for (const String &dir : {String(d.path().c_str()), String((d.path() + "/missing").c_str()),
                              String(), String::high()}) {
        StringList closed;
        EXPECT_TRUE(kv::getLogFiles(kOwner, dir, String(kPattern), closed).isNull());
        EXPECT_EQ(closed.size(), 0);
    }
}

// A journal directory that was there when it was checked may be gone when
// it is scanned: the caller must hear why the scan is empty, or it reports
// a pass that archived nothing as a success.
TEST_F(JournalFiles, ScanSaysWhyItsDirectoryCouldNotBeRead)
{
    TempDir d("kv-jrn");
    d.write("jrn000001.jnl", journalBytes(kOwner, 1, 0));
    d.write("plain", journalBytes(kOwner, 1, 0));
    const struct {
        std::string dir;
        int error;
    } cases[] = {
        {d.path(), 0},
        {d / "missing", ENOENT},
        {d / "plain", ENOTDIR},
    };
    for (const auto &c : cases) {
        StringList closed;
        int error = -1;
        kv::getLogFiles(kOwner, String(c.dir.c_str()), String(kPattern), closed, nullptr, &error);
        EXPECT_EQ(error, c.error) << c.dir;
        EXPECT_EQ(closed.size(), c.error == 0 ? 1 : 0) << c.dir;
    }
}

TEST_F(JournalFiles, TwoCurrentJournalsAreReportedAndNeitherReleased)
{
    TempDir d("kv-jrn");
    d.write("jrn000012.jnl", journalBytes(kOwner, 0, 0));
    d.write("jrn000011.jnl", journalBytes(kOwner, 0, 0));
    d.write("jrn000010.jnl", journalBytes(kOwner, 1, 0));
    Warnings w;
    StringList closed;
    const String current =
        kv::getLogFiles(kOwner, String(d.path().c_str()), String(kPattern), closed);
    EXPECT_STREQ(toCharPtr(current), (d / "jrn000011.jnl").c_str()) << "the first in name order";
    EXPECT_EQ(names(closed), (std::set<std::string>{d / "jrn000010.jnl"}));
    ASSERT_EQ(w.all().size(), 1u);
    EXPECT_NE(w.all()[0].find(d / "jrn000011.jnl"), std::string::npos) << w.all()[0];
    EXPECT_NE(w.all()[0].find(d / "jrn000012.jnl"), std::string::npos) << w.all()[0];
}

// Entries that match the pattern but are no journal files: each is
// reported with what it is, none is opened (a FIFO would stop the scan, a
// device could rewind a tape), none is listed or released, and the
// journal a link points to - outside the journal directory - keeps its
// header.  The real journals beside them are still found.
TEST_F(JournalFiles, EntriesThatAreNoRegularFilesAreReportedAndLeftAlone)
{
    TempDir d("kv-jrn"), outside("kv-jrn");
    const std::string target = outside.write("jrn000009.jnl", journalBytes(kOwner, 1, 0));
    const auto targetBytes = readAll(target);
    const struct {
        const char *entry;
        std::function<bool(const std::string &)> make;
        const char *shown;
    } cases[] = {
        {"jrn000002.jnl", [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "is a FIFO"},
        {"jrn000003.jnl", [](const std::string &p) { return ::mkdir(p.c_str(), 0700) == 0; },
         "is a directory"},
        {"jrn000004.jnl",
         [&](const std::string &p) { return ::symlink(target.c_str(), p.c_str()) == 0; },
         "is a symbolic link"},
        {"jrn000005.jnl",
         [](const std::string &p) { return ::symlink("jrn000005.jnl", p.c_str()) == 0; },
         "is a symbolic link"},
        {"jrn000006.jnl",
         [](const std::string &p) {
             return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
         },
         "is a character device"},
    };
    d.write("jrn000001.jnl", journalBytes(kOwner, 1, 0));
    d.write("jrn000007.jnl", journalBytes(kOwner, 0, 0));
    std::vector<std::string> made;
    for (const auto &c : cases) {
        if (c.make(d / c.entry))
            made.push_back(c.entry);
        else
            EXPECT_EQ(std::string(c.shown), "is a character device") << "cannot make " << c.entry;
    }

    Warnings w;
    StringList closed;
    const String current =
        kv::getLogFiles(kOwner, String(d.path().c_str()), String(kPattern), closed);
    EXPECT_STREQ(toCharPtr(current), (d / "jrn000007.jnl").c_str());
    EXPECT_EQ(names(closed), (std::set<std::string>{d / "jrn000001.jnl"}));
    EXPECT_EQ(w.all().size(), made.size());
    for (const auto &c : cases) {
        if (std::find(made.begin(), made.end(), c.entry) == made.end())
            continue;
        const std::string text = "Journal entry " + d / c.entry + " " + c.shown +
                                 ", not a journal file; it is left alone.";
        EXPECT_NE(std::find(w.all().begin(), w.all().end(), text), w.all().end()) << text;
    }

    // Handed to the release all the same, they are reported and left as
    // they are; the regular journal beside them is released.
    StringList all;
    all.add(String((d / "jrn000001.jnl").c_str()));
    for (const std::string &e : made)
        all.add(String((d / e).c_str()));
    all.add(String((d / "gone.jnl").c_str()));
    Warnings w2;
    kv::erase(all, kv::JRN_ARCHIVED, 1, false);
    EXPECT_EQ(w2.all().size(), made.size()) << "a journal that vanished is not reported";
    EXPECT_FALSE(fs::exists(d / "jrn000001.jnl"));
    for (const std::string &e : made)
        EXPECT_TRUE(fs::exists(fs::symlink_status(d / e))) << e;
    EXPECT_EQ(readAll(target), targetBytes) << "the header behind a link is never rewritten";
}

// A name with a control character in it would split a line of the list
// file or drive the terminal that shows it: it is reported with the
// character escaped and never listed.
TEST_F(JournalFiles, NamesWithControlCharactersAreReportedEscapedAndNotListed)
{
    const struct {
        std::string entry, shown;
    } cases[] = {
        {"jrn000002.jnl\ntmp", "jrn000002.jnl\\ntmp"},
        {"jrn000003.jnl\r", "jrn000003.jnl\\r"},
        {"jrn000004.jnl\t", "jrn000004.jnl\\t"},
        {"jrn000005.jnl\x1b[2J", "jrn000005.jnl\\x1b[2J"},
        {"jrn000006.jnl\x7f", "jrn000006.jnl\\x7f"},
        {"jrn000007.jnl\xc2\x9b", "jrn000007.jnl\\xc2\\x9b"},
        {"jrn000008.jnl\\\x01", "jrn000008.jnl\\\\\\x01"},
    };
    TempDir d("kv-jrn");
    d.write("jrn000001.jnl", journalBytes(kOwner, 1, 0));
    d.write("jrn000010.jnl\xc3\xa9", journalBytes(kOwner, 1, 0));  // UTF-8 is a name like any
    for (const auto &c : cases)
        d.write(c.entry, journalBytes(kOwner, 1, 0));
    Warnings w;
    StringList closed;
    kv::getLogFiles(kOwner, String(d.path().c_str()), String("^jrn.*"), closed);
    EXPECT_EQ(names(closed),
              (std::set<std::string>{d / "jrn000001.jnl", d / "jrn000010.jnl\xc3\xa9"}));
    ASSERT_EQ(w.all().size(), std::size(cases));
    for (const auto &c : cases) {
        const std::string text = "Journal file " + d / c.shown +
                                 " has a control character in its name; it is left alone.";
        EXPECT_NE(std::find(w.all().begin(), w.all().end(), text), w.all().end()) << text;
        EXPECT_EQ(maskOf(d / c.entry), 0) << c.shown;
    }
}

TEST_F(JournalFiles, BadPatternIsReported)
{
    TempDir d("kv-jrn");
    d.write("jrn000001.jnl", journalBytes(kOwner, 1, 0));
    Warnings w;
    StringList closed;
    EXPECT_TRUE(
        kv::getLogFiles(kOwner, String(d.path().c_str()), String("jrn\\("), closed).isNull());
    EXPECT_EQ(w.all().size(), 1u);
}

// ---- the release
// -----------------------------------------------------------------

TEST_F(JournalFiles, ReleaseOutcomes)
{
    struct Case {
        const char *what;
        int32 closed, mask, mark, required;
        bool preserve;
        bool kept;
        int32 maskAfter;
    };
    const Case cases[] = {
        {"mark 2 completes 1 of required 3", 1, 1, 2, 3, false, false, 0},
        {"mark 2 on mask 0 is recorded", 1, 0, 2, 3, false, true, 2},
        {"preserve records the completing mark", 1, 1, 2, 3, true, true, 3},
        {"required 0 deletes any closed journal", 1, 0, 1, 0, false, false, 0},
        {"required 0 with preserve keeps it", 1, 0, 1, 0, true, true, 1},
        {"a mark already set is written again", 1, 1, 1, 3, false, true, 1},
        {"bits of other consumers stay", 1, 0x30, 1, 3, false, true, 0x31},
        {"a negative closed flag is closed", -5, 2, 1, 3, false, false, 0},
        {"the current journal is never changed", 0, 1, 2, 3, false, true, 1},
        {"the current journal, required 0", 0, 0, 1, 0, false, true, 0},
    };
    for (const Case &c : cases) {
        TempDir d("kv-jrn");
        const std::string j = d.write("jrn000001.jnl", journalBytes(kOwner, c.closed, c.mask));
        const auto before = readAll(j);
        StringList list;
        list.add(String(j.c_str()));
        Warnings w;
        EXPECT_TRUE(kv::erase(list, c.mark, c.required, c.preserve)) << c.what;
        EXPECT_TRUE(w.all().empty()) << c.what;
        ASSERT_EQ(fs::exists(j), c.kept) << c.what;
        if (!c.kept)
            continue;
        auto expect = before;
        be32(expect.data() + 12, static_cast<uint32_t>(c.maskAfter));
        EXPECT_EQ(readAll(j), expect) << c.what << ": only the mask may change";
    }
}

// What happens to the journals between the scan and the release of one
// pass (while the backup command runs), with the scan's journals kept open
// for the release, none kept, and more than the descriptor limit leaves
// room for (the rest are opened again).
TEST_F(JournalFiles, ReleaseAfterTheScanTakesOnlyTheFilesTheScanListed)
{
    struct Mode {
        const char *what;
        bool keepOpen;
        rlim_t fileLimit;  // 0: as the test runs
    };
    const Mode modes[] = {
        {"kept open", true, 0},
        {"none kept open", false, 0},
        {"more than the limit keeps open", true, 1100},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.what);
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (m.fileLimit != 0) {
            struct rlimit low = saved;
            low.rlim_cur = std::min(m.fileLimit, saved.rlim_max);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        }
        const auto fdsBefore = std::distance(fs::directory_iterator("/proc/self/fd"), {});
        TempDir d("kv-jrn");
        // Enough journals that, under the low limit, the last ones are not
        // kept open (the limit keeps half of itself for the rest).
        const int count = m.fileLimit != 0 ? 600 : 7;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "jrn%06d.jnl", i);
            d.write(name, journalBytes(kOwner, 1, 0));
        }
        Warnings w;
        std::string first, marked, replaced, gone, markedReplaced, lastReplaced, plain;
        {
            kv::OpenJournals open(m.keepOpen);
            StringList closed;
            EXPECT_TRUE(
                kv::getLogFiles(kOwner, String(d.path().c_str()), String(kPattern), closed, &open)
                    .isNull());
            ASSERT_EQ(closed.size(), count);
            EXPECT_EQ(open.size(), static_cast<std::size_t>(count));
            // In the scan's order: the first ones are kept open, the last
            // ones not under the low limit.
            std::vector<std::string> order;
            for (kv::StringListCursor c(closed); c; c.next(1))
                order.emplace_back(toCharPtr(*c));
            first = order[0];
            marked = order[1];
            replaced = order[2];
            gone = order[3];
            markedReplaced = order[4];
            plain = order[order.size() - 2];
            lastReplaced = order.back();
            // Meanwhile: the mirror marks one, another file takes the name
            // of two (never handed to the command), one is deleted.  One
            // more is marked and then replaced: through a descriptor kept
            // from the scan, the old file's marks complete the required
            // ones, and only the name leading elsewhere keeps the new file.
            for (const std::string &j : {marked, markedReplaced}) {
                std::fstream f(j, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(15);
                f.put(static_cast<char>(kv::JRN_MIRRORED));
            }
            for (const std::string &j : {replaced, markedReplaced, lastReplaced}) {
                d.write("new", journalBytes(kOwner, 1, 0));
                fs::rename(d / "new", j);
            }
            fs::remove(gone);
            kv::erase(closed, kv::JRN_ARCHIVED, 3, false, &open);
        }
        EXPECT_EQ(w.all(), std::vector<std::string>{});
        EXPECT_EQ(maskOf(first), kv::JRN_ARCHIVED);
        EXPECT_EQ(maskOf(plain), kv::JRN_ARCHIVED);
        // The mirror's mark was read again: both consumers are done.
        EXPECT_FALSE(fs::exists(marked));
        EXPECT_EQ(maskOf(replaced), 0) << "a file the command never saw was released";
        EXPECT_EQ(maskOf(markedReplaced), 0) << "a file the command never saw was released";
        EXPECT_EQ(maskOf(lastReplaced), 0) << "a file the command never saw was released";
        EXPECT_FALSE(fs::exists(gone));
        EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), {}), fdsBefore)
            << "a journal was left open";
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
}

TEST_F(JournalFiles, ReleaseOfAShortJournalWarnsAndKeepsIt)
{
    TempDir d("kv-jrn");
    const std::string j = d.write("jrn000001.jnl", journalBytes(kOwner, 1, 1, 50));
    StringList list;
    list.add(String(j.c_str()));
    Warnings w;
    EXPECT_FALSE(kv::erase(list, kv::JRN_MIRRORED, 3, false)) << "the caller must hear of it";
    ASSERT_EQ(w.all().size(), 1u);
    EXPECT_EQ(w.all()[0], "Can't read header of file " + j + ".");
    EXPECT_EQ(readAll(j), journalBytes(kOwner, 1, 1, 50));
}

// ---- other processes
// ---------------------------------------------------------------

// A process that holds the whole-file lock of a journal, as the server does
// while it closes one, until it is told to let go (or for `seconds`).  With
// waitsFor, it then waits for the lock of that file too.
class LockHolder {
public:
    LockHolder(const std::string &path, double seconds, const std::string &waitsFor = "")
    {
        int ready[2];
        // Close-on-exec: a program started later must not hold the
        // release pipe open.
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release_, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "l", 1);
            if (!waitsFor.empty()) {
                const int other = ::open(waitsFor.c_str(), O_RDWR);
                if (other < 0 || ::fcntl(other, F_SETLKW, &fl) != 0)
                    ::_exit(1);
            }
            struct pollfd p {
                release_[0], POLLIN, 0
            };
            ::poll(&p, 1, static_cast<int>(seconds * 1000));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char c;
        locked_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        letGo();
        kv::testing::reapWithin(pid_, 10);
    }
    bool locked() const { return locked_; }
    void letGo()
    {
        if (release_[1] >= 0)
            ::close(release_[1]);
        release_[1] = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool locked_ = false;
};

// Whether some process waits for a lock on the file (a blocked request in
// /proc/locks on its inode) within the time.
bool waitForLockWaiter(const std::string &path, double seconds)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    return kv::testing::waitUntil(
        [&] {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);)
                if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
                    return true;
            return false;
        },
        seconds);
}

std::string prog() { return std::string(KV_TESTBIN_DIR) + "/journal_prog"; }

// journal_prog with its input, output and error on pipes the test drives.
class Prog {
public:
    explicit Prog(const std::vector<std::string> &args, const kv::testing::Env &extraEnv = {})
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv{prog()};
        argv.insert(argv.end(), args.begin(), args.end());
        kv::testing::Env env{{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}};
        env.insert(extraEnv.begin(), extraEnv.end());
        const std::vector<std::string> envv = kv::testing::childEnvironment(env);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            kv::testing::execChild(argv, &envv);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~Prog()
    {
        closeInput();
        if (pid_ > 0)
            kv::testing::reapWithin(pid_, 5);
        for (int fd : {out_, err_})
            if (fd >= 0)
                ::close(fd);
    }
    void write(const std::string &text)
    {
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput()
    {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    // Reads until the output (with `inErr`, the error output) holds `times`
    // copies of `line` (or the time is up).
    bool waitFor(const std::string &line, std::size_t times, double seconds, bool inErr = false)
    {
        const double until = kv::testing::nowSeconds() + seconds;
        while (count(inErr ? err : out, line) < times) {
            if (!pump(until))
                return false;
        }
        return true;
    }
    // Reads both streams to their end; the exit status (-1: killed).
    int finish(double seconds)
    {
        closeInput();
        const double until = kv::testing::nowSeconds() + seconds;
        while ((out_ >= 0 || err_ >= 0) && pump(until)) {}
        const int st =
            kv::testing::reapWithin(pid_, std::max(0.1, until - kv::testing::nowSeconds()));
        pid_ = -1;
        return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    static std::size_t count(const std::string &text, const std::string &what)
    {
        std::size_t n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }

    std::string out, err;

private:
    bool pump(double until)
    {
        struct pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const double left = until - kv::testing::nowSeconds();
        if (left <= 0 || (out_ < 0 && err_ < 0))
            return false;
        if (::poll(p, 2, static_cast<int>(left * 1000) + 1) <= 0)
            return errno == EINTR;
        for (int i = 0; i < 2; ++i) {
            int &fd = i == 0 ? out_ : err_;
            if (fd < 0 || p[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

TEST_F(JournalFiles, ALockedJournalIsWaitedForWithOneNoteThenHandled)
{
    TempDir d("kv-jrn");
    const std::string held = d.write("jrn000001.jnl", journalBytes(kOwner, 1, kv::JRN_ARCHIVED));
    d.write("jrn000002.jnl", journalBytes(kOwner, 0, 0));
    LockHolder holder(held, 30.0);
    ASSERT_TRUE(holder.locked());
    Prog p({"scan", std::to_string(kOwner), d.path(), kPattern, "2", "3"});
    // The note comes after a while of waiting; the lock goes once it is shown.
    ASSERT_TRUE(p.waitFor(kTryLockText, 1, 20, true)) << "the scan did not wait for the lock";
    holder.letGo();
    EXPECT_EQ(p.finish(30), 0) << p.err;
    EXPECT_EQ(p.out, "current " + d / "jrn000002.jnl" + "\nclosed " + held + "\n");
    EXPECT_FALSE(fs::exists(held)) << "the journal waited for was released";
    EXPECT_EQ(Prog::count(p.err, kTryLockText), 1u) << p.err;
}

TEST_F(JournalFiles, AJournalReplacedOrDeletedWhileWaitingIsLeftAlone)
{
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        TempDir d("kv-jrn");
        const std::string j = d.write("jrn000001.jnl", journalBytes(kOwner, 1, kv::JRN_ARCHIVED));
        LockHolder holder(j, 20.0);
        ASSERT_TRUE(holder.locked());
        Prog p({"race", "2", "3"});
        p.write(j + "\n");
        // Once the release waits for the lock, the old journal goes (another
        // consumer deleted it), and a new file may take its name.
        ASSERT_TRUE(waitForLockWaiter(j, 20)) << "the release never waited for the lock";
        fs::remove(j);
        if (replaced)
            d.write("jrn000001.jnl", journalBytes(kOwner, 1, kv::JRN_ARCHIVED));
        holder.letGo();
        EXPECT_EQ(p.finish(30), 0);
        EXPECT_EQ(p.out, "done\n");
        EXPECT_EQ(Prog::count(p.err, "\n"), Prog::count(p.err, kTryLockText))
            << "no warning: " << p.err;
        if (replaced) {
            EXPECT_TRUE(fs::exists(j))
                << "the new file under the name was deleted on the old one's header";
            EXPECT_EQ(maskOf(j), kv::JRN_ARCHIVED);
        } else {
            EXPECT_FALSE(fs::exists(j)) << "the released journal came back";
        }
    }
}

// A journal the release can neither open nor lock keeps its header as it
// was: the caller must hear of it, or a run ends with 0 while a journal it
// should have released waits.  The pass goes on with the next journal.
// Each cause is set up in a child of its own: root opens any file, so the
// open is refused to a child without root's rights; the lock is refused as
// a deadlock, by a process that holds the journal's lock while it waits
// for one the child holds, and the question that asks what to do about it
// is answered "ignore".
TEST_F(JournalFiles, AJournalTheReleaseCannotOpenOrLockFailsTheRelease)
{
    using Release = std::function<void()>;
    const struct {
        const char *what;
        // Sets the cause up for the journal, releases, and undoes it; 77 when
        // it cannot be set up here.
        std::function<int(const std::string &, const TempDir &, const Release &)> cause;
        const char *says;  // around the journal's name
        const char *then;
    } cases[] = {
        {"no write permission",
         [](const std::string &j, const TempDir &, const Release &release) {
             if (::chmod(j.c_str(), 0440) != 0)
                 return 2;
             if (::geteuid() == 0) {
                 __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
                 __user_cap_data_struct caps[2]{};
                 if (::syscall(SYS_capget, &h, caps) != 0)
                     return 77;
                 for (auto &c : caps)
                     c.effective = 0;
                 if (::syscall(SYS_capset, &h, caps) != 0)
                     return 77;
             }
             release();
             return 0;
         },
         "Can't open journal file ", ": Permission denied."},
        {"its lock refused",
         [](const std::string &j, const TempDir &d, const Release &release) {
             const std::string other = d.write("other", "");
             const int fd = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
             struct flock fl {};
             fl.l_type = F_WRLCK;
             fl.l_whence = SEEK_SET;
             if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0)
                 return 3;
             LockHolder holder(j, 20.0, other);
             if (!holder.locked() || !waitForLockWaiter(other, 20))
                 return 4;
             const kv::MsgHandler asked = kv::ariErrorHandler(
                 [](int, const char *, const char *) { return int{kv::ARI_IGNORE}; });
             release();
             kv::ariErrorHandler(asked);
             ::close(fd);  // the holder takes it and ends
             return 0;
         },
         "Can't lock file ", "."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d("kv-jrn");
        const std::string held = d.write("jrn000001.jnl", journalBytes(kOwner, 1, 0));
        const std::string next = d.write("jrn000002.jnl", journalBytes(kOwner, 1, 0));
        const auto [code, said] = kv::testing::inChildSaying([&](int fd) {
            return c.cause(held, d, [&] {
                StringList list;
                list.add(String(held.c_str()));
                list.add(String(next.c_str()));
                Warnings w;
                std::string result =
                    kv::erase(list, kv::JRN_ARCHIVED, 1, false) ? "true\n" : "false\n";
                for (const std::string &text : w.all())
                    result += text + "\n";
                (void)!::write(fd, result.data(), result.size());
            });
        });
        if (code == 77) {
            std::printf("[ SKIPPED  ] %s: cannot be set up here\n", c.what);
            continue;
        }
        ASSERT_EQ(code, 0) << said;
        EXPECT_EQ(said, "false\n" + (c.says + held + c.then) + "\n")
            << "the caller must hear of it";
        EXPECT_EQ(readAll(held), journalBytes(kOwner, 1, 0));
        EXPECT_FALSE(fs::exists(next)) << "the pass stopped at the journal left";
    }
}

TEST_F(JournalFiles, TwoConsumersReleasingTheSameJournals)
{
    TempDir d("kv-jrn");
    Prog archiver({"race", "1", "3"});
    Prog mirror({"race", "2", "3"});
    for (int round = 0; round < 200; ++round) {
        const std::string a = d.write("jrn" + std::to_string(100000 + 2 * round) + ".jnl",
                                      journalBytes(kOwner, 1, 0));
        const std::string b = d.write("jrn" + std::to_string(100001 + 2 * round) + ".jnl",
                                      journalBytes(kOwner, 1, 0));
        archiver.write(a + " " + b + "\n");
        mirror.write(b + " " + a + "\n");
        ASSERT_TRUE(archiver.waitFor("done\n", static_cast<std::size_t>(round + 1), 20))
            << "round " << round;
        ASSERT_TRUE(mirror.waitFor("done\n", static_cast<std::size_t>(round + 1), 20))
            << "round " << round;
        // Both marks were made, so neither can have been lost: the journal
        // is gone, and it was deleted once (a second delete would warn).
        ASSERT_FALSE(fs::exists(a)) << "round " << round << ": mask " << maskOf(a);
        ASSERT_FALSE(fs::exists(b)) << "round " << round << ": mask " << maskOf(b);
    }
    EXPECT_EQ(archiver.finish(20), 0);
    EXPECT_EQ(mirror.finish(20), 0);
    EXPECT_EQ(archiver.err, "");
    EXPECT_EQ(mirror.err, "");
}

// ---- the stand-in server's journal directory
// ---------------------------------------

TEST_F(JournalFiles, ScanOfTheServersJournalDirectory)
{
    for (const char *live : {"0", "1"}) {
        kv::testing::ServerProcess::Setup s;
        s.extraKeys = std::string("StandinLiveJournal\t") + live + "\nMirroring\t1\n";
        kv::testing::ServerProcess sv(s);
        ASSERT_TRUE(sv.ready());
        Prog r({"server", sv.name(), "20"}, kv::testing::suiteEnv(sv, sv.name()));
        ASSERT_EQ(r.finish(60), 0) << r.err;
        const std::string jdir = sv.dir() + "/" + sv.name() + "/journal/";
        std::istringstream lines(r.out);
        std::string first;
        std::getline(lines, first);
        EXPECT_EQ(first + "\n", "owner " + std::to_string(sv.id()) + " required 3\n");
        int rounds = 0;
        std::set<std::string> closed;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("current ", 0) == 0) {
                ++rounds;
                EXPECT_EQ(line, "current " + jdir + "jrn000003.jnl") << "live " << live;
            } else {
                closed.insert(line);
            }
        }
        EXPECT_EQ(rounds, 20);
        EXPECT_EQ(closed, (std::set<std::string>{"closed " + jdir + "jrn000001.jnl",
                                                 "closed " + jdir + "jrn000002.jnl"}))
            << "live " << live;
        EXPECT_EQ(r.err, "") << "live " << live;
    }
}

}  // namespace
