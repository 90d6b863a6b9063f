// jrnarchive_test.cpp
//    End-to-end tests of jrnarchive: the real program against velserver and
//    its real journal files, with GNU tar as the backup command.  What was
//    archived is read back with tar -t, what was released from the journal
//    headers; the detached daemon's reports are read from a system-log
//    socket in a private mount namespace (daemon_harness.h).  What the three
//    journal programs share is tested in programs/backup/tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "programs/backup/tests/archive_harness.h"
#include "programs/backup/tests/daemon_harness.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const char *const CANTBACKUP_TEXT = "The backup command failed: no journal was marked or deleted.";
const char *const NOBACKUP_TEXT = "No backup was made: no journal was marked or deleted.";
const char *const NOT_FOUND = "Message not found";

std::vector<std::string> withBanner(std::vector<std::string> args)
{
    args.insert(args.begin(), "-b");
    return args;
}

TEST(JrnarchiveTest, OnePassArchivesEveryJournalAndReleasesTheClosedOnes)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    Child child("jrnarchive", withBanner({"-r", "-d", s / "arch"}), inst.env());
    const pid_t pid = child.pid();
    RunResult r = child.finish();
    ASSERT_EQ(r.status, 0) << r.err;

    // The closed journals and the current one, under their own names.
    EXPECT_EQ(members(s / "arch.1"),
              (std::set<std::string>{inst.member(1), inst.member(2), inst.member(3)}));
    EXPECT_FALSE(fs::exists(s / "arch.2"));
    // Required mask 1 (backup only): the archived closed journals go; the
    // current one stays untouched.
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
    EXPECT_EQ(inst.mask(3), 0);
    EXPECT_TRUE(has(r.err, "Executing: 'tar cvf '" + s / "arch.1" + "' --no-unquote -T '/tmp/"))
        << r.err;
    EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;

    // One checkpoint, one backup-information request for the journals.
    ASSERT_TRUE(waitForOp(inst.server(), pid, 9));
    std::vector<int> ops;
    for (auto &m : messagesOf(inst.server(), pid)) {
        ops.push_back(m.op);
        if (m.op == 27) {
            EXPECT_EQ(m.args, "[0]");
        }
        if (m.op == 36) {
            EXPECT_EQ(m.args, "[8]");
        }
    }
    EXPECT_EQ(ops, (std::vector<int>{8, 27, 36, 9}));
}

// The journals go only once the numbered file is on the disk.  The command
// appends: one that truncates the file has the file system start writing it
// back on its own as the file closes.
TEST(JrnarchiveTest, TheNumberedFileIsOnTheDiskBeforeTheJournalsGo)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    RunResult r =
        runProgram("jrnarchive",
                   withBanner({"-r", "-d", s / "arch", "-c", "tar cf - --no-unquote -T %F >> %D"}),
                   inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
    EXPECT_LE(dirtyPages(s / "arch.1"), 0);
    EXPECT_EQ(members(s / "arch.1").size(), 3u);
}

// A single pass asks nothing of the server once it has named its journals:
// one stopped or restarted while the command runs changes nothing of the
// outcome.
TEST(JrnarchiveTest, AServerStoppedDuringTheBackupOfOnePassLeavesItGood)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restarted" : "stopped");
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir s;
        const RunResult r =
            runWhileTheServerStops(inst, "jrnarchive", withBanner({"-r", "-d", s / "arch"}),
                                   "tar cf %D --no-unquote -T %F", s.path(), restart);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(s / "arch.1"),
                  (std::set<std::string>{inst.member(1), inst.member(2), inst.member(3)}));
        EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
    }
}

TEST(JrnarchiveTest, ClosedJournalsAreKeptWhileAnotherConsumerNeedsThem)
{
    const struct {
        const char *what;
        const char *keys;
        std::vector<std::string> args;
    } cases[] = {
        {"mirroring required", "Mirroring\t1\n", {}},
        {"preserve", "", {"-p"}},
        {"both", "Mirroring\t1\n", {"--preserve"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst(c.keys);
        ASSERT_TRUE(inst.ready());
        TempDir s;
        std::vector<std::string> args = withBanner({"-r", "-d", s / "arch"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram("jrnarchive", args, inst.env());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(s / "arch.1").size(), 3u);
        EXPECT_EQ(inst.journals(),
                  (std::vector<std::string>{"jrn000001.jnl", "jrn000002.jnl", "jrn000003.jnl"}));
        EXPECT_EQ(inst.mask(1), 1);
        EXPECT_EQ(inst.mask(2), 1);
        EXPECT_EQ(inst.mask(3), 0) << "the current journal is never marked";
    }
}

TEST(JrnarchiveTest, AFailedBackupReleasesNothingAndEndsWithStatusOne)
{
    const struct {
        const char *what;
        std::string command;
    } cases[] = {
        {"command fails", "exit 3"},
        {"tar fails", "tar cvf %D -T %F /nonexistent/kvfile"},
        {"command killed", "kill -9 $$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        const std::string before1 = readAll(inst.journal(1)), before2 = readAll(inst.journal(2));
        TempDir s;
        RunResult r = runProgram("jrnarchive",
                                 withBanner({"-r", "-d", s / "arch", "-c", c.command}), inst.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, CANTBACKUP_TEXT)) << r.err;
        EXPECT_EQ(readAll(inst.journal(1)), before1);
        EXPECT_EQ(readAll(inst.journal(2)), before2);
    }
}

TEST(JrnarchiveTest, ABadTargetIsRefusedBeforeAnythingRuns)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    std::ofstream(s / "plain") << "x";
    ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string shown;  // empty: accepted
    } cases[] = {
        {{"-d", s / "plain"}, "The backup target " + s / "plain" + " is not a device"},
        {{"-d", s / "missing"}, "The backup target " + s / "missing" + " does not exist"},
        {{"-d", s.path()}, "The backup target " + s.path() + " is a directory"},
        {{"-r", "-d", s.path()}, "The backup target " + s.path() + " is a directory"},
        {{}, "The backup target /dev/ntape does not exist"},
        {{"-r", "-d", "/dev/kv-no-such-tape"}, "lies under /dev"},
        {{"-d", "/dev/kv-no-such-tape"}, "does not exist"},
        // Detached, standard output is /dev/null.
        {{"-t", "1", "-d", "-"}, "The backup target \"-\" (standard output) needs -f with -t"},
        {{"-t", "-1"}, "must not be negative (-t -1)"},
        {{"-t", "-2147483648"}, "must not be negative (-t -2147483648)"},
        {{"alpha", "beta"}, "usage: jrnarchive"},
        // An empty command would back up nothing; a daemon would fail at
        // every pass.
        {{"-d", s / "fifo", "-c", ""}, "The backup command (-c) is empty"},
        {{"-t", "1", "-d", s / "fifo", "-c", ""}, "The backup command (-c) is empty"},
    };
    const std::string marker = s / "ran";
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A case's own -c comes later and wins.
        std::vector<std::string> args = withBanner({"-c", "touch " + marker});
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram("jrnarchive", args, inst.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(inst.journals().size(), 3u);
    }
    EXPECT_EQ(countOp(inst.server(), 8), 0) << "no login for a refused command line";
}

// With -r the backups are regular files beside the name given, so a device
// there does not make them last: under /dev they are gone at the next
// reboot, with the journals released.  With -r "-" is a name like any
// other, taken from the start directory.  Run with a private /dev (holding
// the real /dev/null), so that not even a wrong run writes into the
// machine's.
TEST(JrnarchiveTest, NumberedTargetsBesideADeviceUnderDevAreRefused)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    ASSERT_EQ(::symlink("/dev", (s / "devlink").c_str()), 0);
    const std::string marker = s / "ran";
    const struct {
        std::string device;
        std::string cwd;  // empty: the test's
        std::string shown;
    } cases[] = {
        {"/dev/null", "", "/dev/null"},
        {s / "devlink/null", "", s / "devlink/null"},
        {"-", "/dev", "/dev/-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        DaemonRun run =
            runDetached("jrnarchive", {"-b", "-r", "-d", c.device, "-c", "touch " + marker},
                        inst.env(), s / "err", {}, 20, c.cwd);
        if (!run.skip.empty())
            GTEST_SKIP() << run.skip;
        const std::string err = readAll(s / "err");
        EXPECT_EQ(run.parentStatus, 1) << err;
        EXPECT_TRUE(has(err, "The backup target " + c.shown + " lies under /dev")) << err;
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(inst.journals().size(), 3u);
    }
    EXPECT_EQ(countOp(inst.server(), 8), 0) << "no login for a refused command line";
}

TEST(JrnarchiveTest, AFifoAndStandardOutputAreTargets)
{
    Installation inst("Mirroring\t1\n");
    ASSERT_TRUE(inst.ready());
    TempDir s;
    // "-": the archive arrives on standard output (tar's list of names, with
    // v, then goes to standard error).
    RunResult r =
        runProgram("jrnarchive", withBanner({"-d", "-", "-c", "tar cf %D -T %F"}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(s / "out.tar", std::ios::binary) << r.out;
    EXPECT_EQ(members(s / "out.tar").size(), 3u);

    // A FIFO: a reader takes the archive.
    ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
    Child reader("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", s / "fifo", s / "fifo.tar"}, {});
    r = runProgram("jrnarchive", withBanner({"-d", s / "fifo"}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.finish().status, 0);
    EXPECT_EQ(members(s / "fifo.tar").size(), 3u);
}

// No journal of the server, or no journal directory at all: no command.
TEST(JrnarchiveTest, NothingToArchiveRunsNoCommand)
{
    for (bool journals : {true, false}) {
        SCOPED_TRACE(journals ? "empty journal directory" : "JournalDir none");
        Installation inst(journals ? "" : "JournalDir\tnone\n", {}, journals);
        ASSERT_TRUE(inst.ready());
        if (journals) {
            for (int n = 1; n <= 3; ++n)
                ASSERT_EQ(::unlink(inst.journal(n).c_str()), 0);
        }
        TempDir s;
        const std::string marker = s / "ran";
        RunResult r =
            runProgram("jrnarchive", withBanner({"-r", "-d", s / "arch", "-c", "touch " + marker}),
                       inst.env());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(s / "arch.1"));
        EXPECT_FALSE(has(r.err, "Executing")) << r.err;
    }
}

// The current journal grows while it is archived: the command gets a copy as
// far as it was written, under the journal's own name, and the closed
// journals are still released.
TEST(JrnarchiveTest, ALiveCurrentJournalIsArchivedAsAStableCopy)
{
    Installation inst("StandinLiveJournal\t1\n");
    ASSERT_TRUE(inst.ready());
    TempDir s;
    // Let the journal grow a few records first.
    waitUntil([&] { return fs::file_size(inst.journal(3)) >= 80 + 3 * 64; }, 10.0);
    RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s / "arch"}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(s / "arch.1"),
              (std::set<std::string>{inst.member(1), inst.member(2), inst.member(3)}));
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));

    // Restored, the copy is a beginning of the live journal.
    fs::create_directory(s / "restore");
    RunResult x =
        runProgram("/usr/bin/tar", {"-xf", s / "arch.1", "-C", s / "restore", inst.member(3)}, {});
    ASSERT_EQ(x.status, 0) << x.err;
    const std::string copy = readAll(s / "restore" + "/" + inst.member(3));
    const std::string live = readAll(inst.journal(3));
    ASSERT_GE(copy.size(), 80u);
    EXPECT_LE(copy.size(), live.size());
    EXPECT_EQ(live.compare(0, copy.size(), copy), 0);
    // Nothing of the copy is left behind.
    EXPECT_FALSE(has(r.err, "Can't")) << r.err;
}

// A journal directory named through ".." (a relative JournalDir beginning
// with "..", an installation reached through one): tar would store every
// name without the part up to the "..", and a restore would put the
// journals elsewhere than the server keeps them.
TEST(JrnarchiveTest, AJournalDirectoryNamedThroughDotDotIsArchivedUnderItsWholeName)
{
    Installation inst("JournalDir\talpha/../alpha/journal\n", {}, false);
    ASSERT_TRUE(inst.ready());
    TempDir s;
    RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s / "arch"}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected;
    for (int n = 1; n <= 3; ++n)
        expected.insert(inst.base().substr(1) + "/journal/jrn00000" + std::to_string(n) + ".jnl");
    EXPECT_EQ(members(s / "arch.1"), expected);
}

// -r takes the first free number, counting on across passes; SIGTERM cuts
// the wait short and is answered with one more pass (a second SIGTERM
// changes nothing), then a normal end.
TEST(JrnarchiveTest, OnATimerSigtermGivesOneLastPass)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    std::ofstream(s / "arch.1") << "an older backup";
    Child child("jrnarchive", withBanner({"-r", "-d", s / "arch", "-t", "1000", "-f"}), inst.env());
    // The first pass is over once its closed journals are released.
    waitUntil([&] { return inst.journals().size() <= 1; }, 30.0);
    ASSERT_EQ(inst.journals().size(), 1u);
    ASSERT_TRUE(child.running());
    ::kill(child.pid(), SIGTERM);
    ::kill(child.pid(), SIGTERM);
    const double start = nowSeconds();
    RunResult r = child.finish(20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(nowSeconds() - start, 15.0);
    EXPECT_EQ(readAll(s / "arch.1"), "an older backup");
    EXPECT_EQ(members(s / "arch.2").size(), 3u);
    EXPECT_EQ(members(s / "arch.3"), (std::set<std::string>{inst.member(3)}));
    EXPECT_FALSE(fs::exists(s / "arch.4"));
}

// -r takes the first free number, not the one after the highest: with
// arch.2 there and arch.1 missing the next backup is arch.1 and the one
// after it arch.3, so the highest number is not always the newest backup.
TEST(JrnarchiveTest, NumberedTargetsTakeTheFirstFreeNumber)
{
    Installation inst("Mirroring\t1\n");  // the journals stay for the next run
    ASSERT_TRUE(inst.ready());
    TempDir s;
    std::ofstream(s / "arch.2") << "an older backup";
    for (const char *expect : {"arch.1", "arch.3"}) {
        SCOPED_TRACE(expect);
        RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s / "arch"}), inst.env());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(s / expect).size(), 3u);
    }
    EXPECT_EQ(readAll(s / "arch.2"), "an older backup");
    EXPECT_FALSE(fs::exists(s / "arch.4"));
}

TEST(JrnarchiveTest, OnATimerThePassRepeats)
{
    Installation inst("Mirroring\t1\n");
    ASSERT_TRUE(inst.ready());
    TempDir s;
    Child child("jrnarchive",
                withBanner({"-r", "-d", s / "arch", "-t", "1", "-f", "-c",
                            "echo %D >> " + s / "ran" + "; exit 1"}),
                inst.env());
    // A failed backup is reported and tried again at the next pass.
    const auto passes = [&] {
        const std::string ran = readAll(s / "ran");
        return std::count(ran.begin(), ran.end(), '\n');
    };
    EXPECT_TRUE(waitUntil([&] { return passes() >= 3; }, 30.0));
    ::kill(child.pid(), SIGTERM);
    RunResult r = child.finish(20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, CANTBACKUP_TEXT)) << r.err;
    EXPECT_EQ(inst.mask(1), 0);
    // Each pass took its own number, and none left its empty file behind.
    EXPECT_TRUE(has(readAll(s / "ran"), s / "arch.3")) << readAll(s / "ran");
    for (const auto &e : fs::directory_iterator(s.path()))
        EXPECT_EQ(e.path().filename().string().rfind("arch.", 0), std::string::npos) << e.path();
}

// A repeating run checks its target again at every pass: a FIFO (or a tape
// drive) gone since the start would leave a name the command creates as a
// regular file, and the journals would be released after that backup.
TEST(JrnarchiveTest, OnATimerATargetGoneSinceTheStartReleasesNothing)
{
    const struct {
        const char *what;
        bool regularFile;  // the FIFO's name is taken by a regular file
        const char *says;
    } cases[] = {
        {"removed", false, "does not exist"},
        {"replaced by a regular file", true, "is not a device, a FIFO or \"-\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir s;
        ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
        Child child(
            "jrnarchive",
            withBanner({"-d", s / "fifo", "-t", "1000", "-f", "-c", "echo >> " + s / "ran"}),
            inst.env());
        // The first pass is over once its closed journals are released.
        waitUntil([&] { return inst.journals().size() <= 1; }, 30.0);
        ASSERT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));

        fs::remove(s / "fifo");
        if (c.regularFile)
            std::ofstream(s / "fifo") << "not a tape";
        inst.addClosedJournal(4);

        // SIGTERM gives the last pass, which finds journal 4.
        ::kill(child.pid(), SIGTERM);
        RunResult r = child.finish(20);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, "The backup target " + s / "fifo" + " " + c.says)) << r.err;
        // No command ran in that pass, so none is said to have failed.
        EXPECT_TRUE(has(r.err, NOBACKUP_TEXT)) << r.err;
        EXPECT_FALSE(has(r.err, CANTBACKUP_TEXT)) << r.err;
        EXPECT_EQ(lines(readAll(s / "ran")).size(), 1u) << "the command ran without its target";
        EXPECT_EQ(inst.mask(4), 0) << "released after a backup without its target";
    }
}

// A reply whose journal part does not end where it should is not read as a
// list of journals to release.
TEST(JrnarchiveTest, AJournalPartThatDoesNotEndIsFatal)
{
    Installation inst("", [](const std::string &owner, const std::string &journals) {
        return "36 data " + owner + " 1 " + journals + " \"^jrn[0-9]*\\\\.jnl$\" more\n";
    });
    ASSERT_TRUE(inst.ready());
    TempDir s;
    RunResult r = runProgram(
        "jrnarchive", withBanner({"-r", "-d", s / "arch", "-c", "touch " + s / "ran"}), inst.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "The server alpha sent a malformed reply: the journal part")) << r.err;
    EXPECT_FALSE(fs::exists(s / "ran"));
    EXPECT_EQ(inst.journals().size(), 3u);
}

TEST(JrnarchiveTest, CompileInformationNamesTheFileLibrary)
{
    RunResult r = runProgram("jrnarchive", {"--compile-info"}, {{"DATADIR", KV_DATA_DIR}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "> libkalv <")) << r.err;
    EXPECT_TRUE(has(r.err, "> libkext <")) << r.err;
    EXPECT_TRUE(has(r.err, "P.L.: 000")) << r.err;
}

// ---- the detached daemon and the system log -------------------------------

// jrnarchive detached with a pass every second into s/arch.N, its standard
// error in s/err, stopped with SIGTERM once it has logged "Executing".
DaemonRun stoppedWhileExecuting(const Installation &inst, const TempDir &s)
{
    DaemonScript script;
    script.entry = "Executing";
    script.act = [](pid_t daemon) { ::kill(daemon, SIGTERM); };
    return runDetached("jrnarchive", {"-b", "-r", "-d", s / "arch", "-t", "1"}, inst.env(),
                       s / "err", script);
}

TEST(JrnarchiveTest, DetachedItReportsToTheSystemLog)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    DaemonRun run = stoppedWhileExecuting(inst, s);
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.parentStatus, 0) << readAll(s / "err");
    EXPECT_EQ(run.daemonStatus, 0);
    std::vector<std::string> plain;
    for (const std::string &e : run.entries)
        plain.push_back(plainEntry("jrnarchive", e));
    ASSERT_FALSE(plain.empty());
    // The "Executing" line is a warning (user facility: 8 + 4).
    EXPECT_EQ(plain[0].rfind("<12>: Executing: 'tar cvf '" + s / "arch.1", 0), 0u) << plain[0];
    // The last pass after SIGTERM ran too.
    EXPECT_TRUE(fs::exists(s / "arch.2"));
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
    EXPECT_EQ(readAll(s / "err"), "") << "nothing on the terminal once the start was checked";
}

// The daemon's pid names its log entries; the pid the server logged for the
// connection is the same: the daemon made it, not the command the user
// typed.
TEST(JrnarchiveTest, TheDaemonItselfIsTheServersClient)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    DaemonRun run = stoppedWhileExecuting(inst, s);
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.daemonStatus, 0);
    std::string daemonPid;
    for (const std::string &e : run.entries) {
        const std::size_t at = e.find("jrnarchive[");
        if (at != std::string::npos)
            daemonPid = e.substr(at + 11, e.find(']', at) - at - 11);
    }
    ASSERT_FALSE(daemonPid.empty());
    std::vector<int> ops;
    for (auto &m : messagesOf(inst.server(), static_cast<pid_t>(std::stol(daemonPid))))
        ops.push_back(m.op);
    EXPECT_EQ((std::vector<int>{ops.begin(), ops.begin() + std::min<std::size_t>(ops.size(), 3)}),
              (std::vector<int>{8, 27, 36}));
}

}  // namespace
}  // namespace kv::testing
