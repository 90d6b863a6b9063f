// backup_test.cpp
//    The backup command with real files, a real shell and GNU tar: the list
//    file, the command line built from the template, names that a shell
//    would otherwise split, glob or run, and failures.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kfound/basic/sighand.h"
#include "programs/backup/backup.h"
#include "programs/backup/tests/warnings.h"
#include "testsupport/process.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;
using kv::String;
using kv::StringList;
using kv::testing::TempDir;
using kv::testing::Warnings;

std::string readFile(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

StringList listOf(const std::vector<std::string> &names)
{
    StringList l;
    for (const std::string &n : names)
        l.add(String(n.c_str()));
    return l;
}

// The list file's name, from the "Executing" line of a command that shows
// "%F" as its last word.
std::string listFileOf(const std::string &executing)
{
    const std::size_t q = executing.rfind(" '/tmp/");
    return q == std::string::npos ? "" : executing.substr(q + 2, executing.size() - q - 4);
}

TEST(Backup, EmptyListRunsNothing)
{
    TempDir d("kv-backup");
    Warnings w;
    StringList empty;
    EXPECT_TRUE(kv::backup(empty, String(("touch " + d / "ran").c_str()), String("dev")));
    EXPECT_FALSE(fs::exists(d / "ran"));
    EXPECT_TRUE(w.all().empty());
}

TEST(Backup, TemplatesAndTheExecutingLine)
{
    TempDir d("kv-backup");
    StringList l = listOf({"/j/one", "/j/two"});
    struct Case {
        std::string tmpl, device, out, executing;
    };
    const std::string out = d / "out";
    const Case cases[] = {
        {"echo plain > " + out, "dev", "plain\n", "Executing: 'echo plain > " + out + "'"},
        {"echo %D %D > " + out, "/dev/st0", "/dev/st0 /dev/st0\n",
         "Executing: 'echo '/dev/st0' '/dev/st0' > " + out + "'"},
        {"echo 100%% %d > " + out, "x", "100%% %d\n", "Executing: 'echo 100%% %d > " + out + "'"},
    };
    for (const Case &c : cases) {
        Warnings w;
        EXPECT_TRUE(kv::backup(l, String(c.tmpl.c_str()), String(c.device.c_str()))) << c.tmpl;
        EXPECT_EQ(readFile(out), c.out) << c.tmpl;
        ASSERT_EQ(w.all().size(), 1u) << c.tmpl;
        EXPECT_EQ(w.all()[0], c.executing);
    }

    // The list file holds the names a line each, owner-only, and is gone
    // afterwards.
    Warnings w;
    const std::string copy = d / "copy";
    EXPECT_TRUE(kv::backup(
        l, String(("cp %F " + copy + "; stat -c %a %F >> " + copy + "; echo %F").c_str()),
        String("dev")));
    EXPECT_EQ(readFile(copy), "/j/one\n/j/two\n600\n");
    ASSERT_EQ(w.all().size(), 1u);
    const std::string listFile = listFileOf(w.all()[0]);
    ASSERT_FALSE(listFile.empty()) << w.all()[0];
    EXPECT_FALSE(fs::exists(listFile));
}

TEST(Backup, AwkwardNamesAreArchivedExactlyAndRunNothing)
{
    TempDir d("kv-backup");
    const std::vector<std::string> names = {
        d.write("with blank", "1"),
        d.write("it's", "2"),
        d.write("$(touch kv-backup-PWNED)", "3"),
        d.write("star*", "4"),
        d.write("`touch x`;", "5"),
        d.write("-dash", "6"),
    };
    StringList l = listOf(names);
    const std::string device = d / "arch 'q' $(touch kv-backup-PWNED2) `id` *.tar";
    Warnings w;
    ASSERT_TRUE(kv::backup(l, String(kv::DEFAULT_BACKUP_COMMAND), String(device.c_str())))
        << w.all()[0];
    // The shell runs in this process's directory: nothing may appear there.
    EXPECT_FALSE(fs::exists("kv-backup-PWNED"));
    EXPECT_FALSE(fs::exists("kv-backup-PWNED2"));
    ASSERT_TRUE(fs::exists(device));
    // tar -t of the archive: the names without their leading slash.
    const std::string listing = d / "listing";
    const std::string cmd = std::string("tar -tf ") +
                            toCharPtr(kv::shellQuote(String(device.c_str()))) + " > " +
                            toCharPtr(kv::shellQuote(String(listing.c_str())));
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::set<std::string> archived, expect;
    std::istringstream lines(readFile(listing));
    for (std::string line; std::getline(lines, line);)
        archived.insert(line);
    for (const std::string &n : names)
        expect.insert(n.substr(1));
    EXPECT_EQ(archived, expect);
}

TEST(Backup, FailuresReturnFalseAndLeaveNoListFile)
{
    StringList l = listOf({"/nonexistent/kv-backup-journal"});
    for (const char *tmpl : {"exit 3; echo %F", "tar cf /dev/null -T %F", "kill -TERM $$; echo %F",
                             "/nonexistent/command %F"}) {
        Warnings w;
        EXPECT_FALSE(kv::backup(l, String(tmpl), String("/dev/null"))) << tmpl;
        ASSERT_EQ(w.all().size(), 1u);
        const std::string listFile = listFileOf(w.all()[0]);
        ASSERT_FALSE(listFile.empty()) << w.all()[0];
        EXPECT_FALSE(fs::exists(listFile)) << tmpl;
    }
}

// A target that the shell would not take as one plain word where the
// template puts it (a line break in a comment, text in an arithmetic
// expansion) cannot be filled in: nothing runs, and the backup has failed
// (the empty command would succeed).
TEST(Backup, ATargetTheTemplateCannotNamePlainlyRunsNothing)
{
    TempDir d("kv-backup");
    StringList l = listOf({"/j/one"});
    const std::string ran = d / "ran";
    const struct {
        std::string tmpl, device;
    } cases[] = {
        {"touch " + ran + "; cat %F > /dev/null # %D", "x\ntouch " + ran + "2"},
        {"touch " + ran + "; cat %F > /dev/null; echo $((1 + %D))",
         ")) | touch " + ran + "2 | : $((1"},
    };
    for (const auto &c : cases) {
        Warnings w;
        EXPECT_FALSE(kv::backup(l, String(c.tmpl.c_str()), String(c.device.c_str()))) << c.tmpl;
        EXPECT_FALSE(fs::exists(ran)) << c.tmpl;
        EXPECT_FALSE(fs::exists(ran + "2")) << c.tmpl;
        ASSERT_EQ(w.all().size(), 1u) << c.tmpl;
        EXPECT_NE(w.all()[0].find("nothing was run"), std::string::npos) << w.all()[0];
    }
}

// Without its list file the command never runs; the warning says why, so
// that the caller's "failed" is not all there is to see.  Each cause is set
// up in a child of its own: a read-only /tmp (a private mount namespace,
// which needs root) and a file-size limit.
TEST(Backup, AListFileThatCannotBeMadeOrWrittenIsReportedWithItsReason)
{
    const struct {
        const char *what;
        std::function<bool()> cause;  // false: it cannot be set up here
        std::string says;             // but for the list file's name
    } cases[] = {
        {"read-only /tmp",
         [] {
             return ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("kv-backup", "/tmp", "tmpfs", MS_RDONLY, nullptr) == 0;
         },
         "Can't make the list file for the backup command in /tmp: Read-only file system."},
        {"file-size limit",
         [] {
             struct rlimit low {};
             if (::getrlimit(RLIMIT_FSIZE, &low) != 0)
                 return false;
             low.rlim_cur = 8;
             return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &low) == 0;
         },
         "Can't write the list file /tmp/ for the backup command: File too large."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto [code, said] = kv::testing::inChildSaying([&](int fd) {
            if (!c.cause())
                return 77;
            StringList l = listOf({"/j/" + std::string(200, 'n')});
            Warnings w;
            if (kv::backup(l, String("true %F"), String("dev")))
                return 2;
            for (const std::string &text : w.all())
                if (::write(fd, (text + "\n").data(), text.size() + 1) < 0)
                    return 3;
            return 0;
        });
        if (code == 77) {
            std::printf("[ SKIPPED  ] %s: cannot be set up here\n", c.what);
            continue;
        }
        ASSERT_EQ(code, 0) << said;
        // One warning (no "Executing" line: nothing ran).
        ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        said.pop_back();
        // The name made under /tmp, gone again.
        if (const std::size_t at = said.find("/tmp/"), end = said.find(' ', at + 5);
            at != std::string::npos && end != std::string::npos && end > at + 5) {
            EXPECT_FALSE(fs::exists(said.substr(at, end - at))) << said;
            said.erase(at + 5, end - at - 5);
        }
        EXPECT_EQ(said, c.says);
    }
}

namespace {

void noop(int) {}

// The shell's ignored signals (1-31; the C library keeps 32 and up for
// itself), from the SigIgn line of /proc/PID/status it wrote to file.
// (Its blocked signals tell nothing: dash clears its mask as it starts.)
unsigned long long shellIgnores(const std::string &file)
{
    std::istringstream lines(readFile(file));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SigIgn:\t", 0) == 0)
            return std::stoull(line.substr(8), nullptr, 16) & 0x7fffffffULL;
    return ~0ULL;
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

}  // namespace

// The shell gets the signal dispositions this process was started with:
// what was ignored then stays ignored (even when the program catches it
// since); what the program ignored or caught for itself is reset.
TEST(Backup, TheShellStartsWithTheSignalsOfTheStart)
{
    TempDir d("kv-backup");
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    struct sigaction handler {};
    handler.sa_handler = noop;
    struct sigaction old[NSIG] {};
    const int touched[] = {SIGPIPE, SIGTERM, SIGHUP, SIGUSR1, SIGQUIT};
    for (int sig : touched)
        ::sigaction(sig, nullptr, &old[sig]);
    sigset_t old_mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &old_mask);

    // At the start: SIGPIPE and SIGTERM ignored.
    ::sigaction(SIGPIPE, &ign, nullptr);
    ::sigaction(SIGTERM, &ign, nullptr);
    ::sigaction(SIGHUP, &old[SIGHUP], nullptr);
    kv::recordStartSignals();
    // The program's own: SIGTERM and SIGQUIT caught, SIGHUP and SIGUSR1
    // ignored, SIGTERM and SIGCHLD blocked.
    ::sigaction(SIGTERM, &handler, nullptr);
    ::sigaction(SIGQUIT, &handler, nullptr);
    ::sigaction(SIGHUP, &ign, nullptr);
    ::sigaction(SIGUSR1, &ign, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGTERM);
    sigaddset(&own, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &own, nullptr);

    StringList l = listOf({"/j"});
    const std::string out = d / "sig";
    Warnings w;
    const bool ok =
        kv::backup(l, String(("grep -E '^SigIgn' /proc/$$/status > " + out).c_str()), String("x"));

    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    for (int sig : touched)
        ::sigaction(sig, &old[sig], nullptr);
    kv::recordStartSignals();

    EXPECT_TRUE(ok);
    EXPECT_EQ(shellIgnores(out), bit(SIGPIPE) | bit(SIGTERM));
}

TEST(Backup, ShellQuoting)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"a b $x `y` \\z", "'a b $x `y` \\z'"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(toCharPtr(kv::shellQuote(String(c.in))), c.out) << c.in;
    EXPECT_STREQ(
        toCharPtr(kv::backupCommand(String("x %D %F %%F %Q"), String("%F"), String("/tmp/l"))),
        "x '%F' '/tmp/l' %'/tmp/l' %Q")
        << "a replacement is not searched again";
    // Quoted for where the template puts them.
    EXPECT_STREQ(toCharPtr(kv::backupCommand(String("tar cf \"%D\" -T '%F'"), String("/a $(b)'"),
                                             String("/tmp/l"))),
                 "tar cf \"\"'/a $(b)'\\'''\"\" -T '''/tmp/l'''");
}

}  // namespace
