// target_test.cpp
//    Backup targets (which names a backup may be written to) and the stable
//    copy of a current journal: its bytes, mode and times, the name the
//    command is given, and that nothing of it is left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "programs/backup/target.h"
#include "testsupport/process.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using kv::String;
using kv::TargetCheck;
using kv::testing::TempDir;

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BackupTarget, WhichNamesAreTargets)
{
    TempDir d("target-test");
    std::ofstream(d / "plain") << "x";
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev", (d / "devlink").c_str()), 0);
    // A link to a tape device, left dangling once the drive is gone: a
    // command writing to the link creates a regular file under /dev.
    ASSERT_EQ(::symlink("/dev/kv-no-such-tape", (d / "tape").c_str()), 0);
    ASSERT_EQ(::symlink("devlink/kv-no-such-tape", (d / "relative-tape").c_str()), 0);
    ASSERT_EQ(::symlink("tape", (d / "tape-of-tape").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (d / "null").c_str()), 0);
    const struct {
        std::string name;
        TargetCheck device;    // without -r (a device is required)
        TargetCheck regular;   // regular files allowed
        TargetCheck numbered;  // with -r: NAME.1, NAME.2, ... beside the name
    } cases[] = {
        {"-", TargetCheck::OK, TargetCheck::OK, TargetCheck::OK},
        {"/dev/null", TargetCheck::OK, TargetCheck::OK, TargetCheck::UNDER_DEV},
        {d / "devlink/null", TargetCheck::OK, TargetCheck::OK, TargetCheck::UNDER_DEV},
        {d / "fifo", TargetCheck::OK, TargetCheck::OK, TargetCheck::OK},
        {d / "plain", TargetCheck::NOT_DEVICE, TargetCheck::OK, TargetCheck::OK},
        {d / "missing", TargetCheck::MISSING, TargetCheck::OK, TargetCheck::OK},
        {d.path(), TargetCheck::DIRECTORY, TargetCheck::DIRECTORY, TargetCheck::DIRECTORY},
        {"/dev/kv-no-such-tape", TargetCheck::MISSING, TargetCheck::UNDER_DEV,
         TargetCheck::UNDER_DEV},
        {d / "devlink/kv-no-such-tape", TargetCheck::MISSING, TargetCheck::UNDER_DEV,
         TargetCheck::UNDER_DEV},
        {d / "tape", TargetCheck::MISSING, TargetCheck::UNDER_DEV, TargetCheck::OK},
        {d / "relative-tape", TargetCheck::MISSING, TargetCheck::UNDER_DEV, TargetCheck::OK},
        {d / "tape-of-tape", TargetCheck::MISSING, TargetCheck::UNDER_DEV, TargetCheck::OK},
        {d / "null", TargetCheck::OK, TargetCheck::OK, TargetCheck::OK},
        {"", TargetCheck::MISSING, TargetCheck::MISSING, TargetCheck::MISSING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kv::checkTarget(String(c.name.c_str()), false), c.device);
        EXPECT_EQ(kv::checkTarget(String(c.name.c_str()), true), c.regular);
        EXPECT_EQ(kv::checkNumberedTarget(String(c.name.c_str())), c.numbered);
    }
}

TEST(BackupTarget, RelativeNamesBecomeAbsolute)
{
    TempDir d("target-test");
    const fs::path before = fs::current_path();
    fs::current_path(d.path());
    EXPECT_STREQ(toCharPtr(kv::absoluteName(String("tape.tar"))), (d / "tape.tar").c_str());
    fs::current_path("/");
    EXPECT_STREQ(toCharPtr(kv::absoluteName(String("x"))), "/x");
    fs::current_path(before);
    EXPECT_STREQ(toCharPtr(kv::absoluteName(String("/abs/x"))), "/abs/x");
    EXPECT_STREQ(toCharPtr(kv::absoluteName(String("-"))), "-");
}

// The journals are released after a backup into a regular file: first the
// file and the directory of its name (and of the file a link leads to) are
// synced, and a sync that fails is a backup that failed.
TEST(BackupTarget, ABackupFileIsSyncedWithItsDirectoriesOrNamesWhyNot)
{
    TempDir d("target-test");
    fs::create_directory(d / "other");
    const std::string file = d.write("full.tar", "archive");
    const std::string linked = d.write("other/real.tar", "archive");
    ASSERT_EQ(::symlink(linked.c_str(), (d / "link.tar").c_str()), 0);
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    const auto inode = [](const std::string &path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const struct {
        std::string name;
        const char *failing;  // which sync fails: "file", "directory" or none
        int error;
        std::vector<std::string> synced;  // in this order
        std::string why;                  // part of the reason, "" for none
    } cases[] = {
        {file, nullptr, 0, {file, d.path()}, ""},
        {d / "link.tar", nullptr, 0, {linked, d.path(), d / "other"}, ""},
        {file,
         "file",
         EIO,
         {},
         "Can't sync the backup file " + file + " to disk: " + std::strerror(EIO)},
        {file,
         "directory",
         EIO,
         {file},
         "Can't sync the directory " + d.path() + " to disk: " + std::strerror(EIO)},
        {file, "file", ENOSPC, {}, std::strerror(ENOSPC)},
        // A file system that cannot sync a directory has no names to save.
        {file, "directory", EINVAL, {file}, ""},
        // Nothing there this process could sync: the command's own affair.
        {d / "fifo", nullptr, 0, {}, ""},
        {d / "moved.tar", nullptr, 0, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " " + (c.failing ? c.failing : "-"));
        std::vector<ino_t> calls;
        const String why = kv::syncBackupFile(String(c.name.c_str()), [&](int fd) {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                return -1;
            const char *kind = S_ISDIR(st.st_mode) ? "directory" : "file";
            if (c.failing != nullptr && std::strcmp(kind, c.failing) == 0) {
                errno = c.error;
                return -1;
            }
            calls.push_back(st.st_ino);
            return 0;
        });
        std::vector<ino_t> expected;
        for (const std::string &p : c.synced)
            expected.push_back(inode(p));
        EXPECT_EQ(calls, expected);
        const std::string reason = why ? toCharPtr(why) : "";
        if (c.why.empty())
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
}

// A target its owner may write but not read (mode 0200) took the backup
// well: it is synced as well, for a sync needs no read access.  Root reads
// every file, so the file then belongs to another user, who checks it.
TEST(BackupTarget, AFileItsOwnerMayOnlyWriteIsSyncedToo)
{
    TempDir d("target-test");
    const std::string file = d.write("full.tar", "archive");
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    struct stat st {};
    if (::chown(file.c_str(), user, group) != 0 && errno == EINVAL)
        GTEST_SKIP() << "no user " << user << " in this user namespace";
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, user);
    ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
                     ::setresuid(user, user, user) != 0))
            ::_exit(2);
        const String why = kv::syncBackupFile(String(file.c_str()));
        const std::string reason = why ? toCharPtr(why) : "";
        if (!reason.empty() && ::write(out[1], reason.data(), reason.size()) < 0)
            ::_exit(3);
        ::_exit(reason.empty() ? 0 : 1);
    }
    ::close(out[1]);
    std::string reason;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        reason.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << reason;
}

TEST(JournalSnapshot, ACopyUnderTheJournalsOwnNameThatLeavesNothingBehind)
{
    TempDir d("target-test");
    const std::string journal = d / "jrn000003.jnl";
    std::string bytes(5000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::ofstream(journal, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(journal.c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), times, 0), 0);

    std::string root;
    {
        kv::JournalSnapshot copy{String(journal.c_str())};
        ASSERT_TRUE(copy.ok()) << toCharPtr(copy.reason());
        root = toCharPtr(copy.root());
        EXPECT_EQ(root.rfind("/tmp/", 0), 0u);
        EXPECT_STREQ(toCharPtr(copy.listName()), journal.c_str() + 1);
        struct stat st {};
        ASSERT_EQ(::stat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the copy's directory is the owner's alone";

        const std::string copied = root + journal;
        EXPECT_EQ(readAll(copied), bytes);
        ASSERT_EQ(::stat(copied.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

        // The journal grows: the copy does not.
        std::ofstream(journal, std::ios::binary | std::ios::app) << "more";
        EXPECT_EQ(readAll(copied).size(), bytes.size());
    }
    EXPECT_FALSE(fs::exists(root)) << "the copy and its directories are removed";
}

TEST(JournalSnapshot, DotDotInTheNameStaysBelowTheCopysDirectory)
{
    TempDir d("target-test");
    fs::create_directory(d / "sub");
    std::ofstream(d / "j.jnl") << "journal";
    // As many ".." as it takes to climb out of /tmp/NAME/ and more.
    const std::string name = d / "sub/../../../../../.." + d.path() + "/j.jnl";
    kv::JournalSnapshot copy{String(name.c_str())};
    ASSERT_TRUE(copy.ok()) << toCharPtr(copy.reason());
    EXPECT_STREQ(toCharPtr(copy.listName()), (d / "j.jnl").c_str() + 1);
    EXPECT_EQ(readAll(std::string(toCharPtr(copy.root())) + d / "j.jnl"), "journal");
}

// The server closes a journal by appending its last records and then
// writing the header: a close that falls between the copy's look at the
// journal and its reading must not give a copy that says closed but lacks
// those records.
TEST(JournalSnapshot, AJournalClosedWhileCopiedComesOutWhole)
{
    TempDir d("target-test");
    const std::string journal = d / "jrn000004.jnl";
    std::ofstream(journal, std::ios::binary) << std::string(80, '\0') + std::string(256, 'r');
    // The server closes the journal once the copy has looked at it.
    const kv::JournalSnapshot copy{
        String(journal.c_str()), [&] {
            std::ofstream(journal, std::ios::binary | std::ios::app) << std::string(128, 's');
            std::fstream f(journal, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(11);
            f.put('\1');  // the closed flag's low byte
        }};
    ASSERT_TRUE(copy.ok()) << toCharPtr(copy.reason());
    const std::string copied = readAll(toCharPtr(copy.root()) + journal);
    ASSERT_EQ(copied.size(), 80u + 256 + 128);
    EXPECT_EQ(copied, readAll(journal));
}

// Only a regular file is copied: a link is not followed and a FIFO not
// waited for.
TEST(JournalSnapshot, AJournalThatCannotBeReadGivesAReason)
{
    TempDir d("target-test");
    {
        std::ofstream(d / "real.jnl") << "journal";
    }
    ASSERT_EQ(::symlink((d / "real.jnl").c_str(), (d / "link.jnl").c_str()), 0);
    ASSERT_EQ(::mkfifo((d / "fifo.jnl").c_str(), 0600), 0);
    const struct {
        const char *name, *why;
    } cases[] = {
        {"gone.jnl", "No such file"},
        {"link.jnl", "Too many levels of symbolic links"},
        {"fifo.jnl", "it is no regular file"},
    };
    for (const auto &c : cases) {
        std::string root;
        {
            kv::JournalSnapshot copy{String((d / c.name).c_str())};
            EXPECT_FALSE(copy.ok());
            const std::string why = toCharPtr(copy.reason());
            EXPECT_NE(why.find(d / c.name), std::string::npos) << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            root = copy.root() ? toCharPtr(copy.root()) : "";
        }
        if (!root.empty()) {
            EXPECT_FALSE(fs::exists(root)) << c.name;
        }
    }
}

// A copy cut short (a full disk, a file-size limit) is no copy of the
// journal: the backup command must not archive it as one.  The limit is set
// in a child of its own.
TEST(JournalSnapshot, ACopyThatCannotBeWrittenWholeGivesAReason)
{
    TempDir d("target-test");
    const std::string journal = d / "jrn000005.jnl";
    std::ofstream(journal, std::ios::binary) << std::string(80, '\0') + std::string(4096, 'r');
    const int code = kv::testing::inChild([&] {
        struct rlimit low {};
        if (::getrlimit(RLIMIT_FSIZE, &low) != 0)
            return 77;
        low.rlim_cur = 1000;
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &low) != 0)
            return 77;
        const kv::JournalSnapshot copy{String(journal.c_str())};
        if (copy.ok())
            return 2;
        const std::string why = toCharPtr(copy.reason());
        return why.find(journal) != std::string::npos &&
                       why.find("File too large") != std::string::npos
                   ? 0
                   : 3;
    });
    if (code == 77)
        GTEST_SKIP() << "no file-size limit can be set here";
    EXPECT_EQ(code, 0);
}

}  // namespace
