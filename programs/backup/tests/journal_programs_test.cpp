// journal_programs_test.cpp
//    What jrnarchive, jrnreplicate and fullarchive share, end to end: the
//    real programs against velserver and its real journals, with real
//    commands.  A journal location that cannot be scanned, a current
//    journal that cannot be copied, a stop in the middle of the backup
//    command, a second run on the same journals, the signals the command
//    starts with, and a timer-mode start that fails or a daemon that dies
//    later - each with the journals left as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "programs/backup/tests/archive_harness.h"
#include "programs/backup/tests/daemon_harness.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const char *const NOT_FOUND = "Message not found";

// One pass of a program with the given shell command.  jrnreplicate's
// template must hold its one "%s": a shell comment takes it.
struct Program {
    const char *name;
    std::function<std::vector<std::string>(const TempDir &, const std::string &command)> args;
    // A backup-information reply naming the journal directory and pattern,
    // laid out as the program reads it.
    std::function<std::string(const std::string &owner, const std::string &dir,
                              const std::string &pattern)>
        reply;
};

std::string journalReply(const std::string &owner, const std::string &dir,
                         const std::string &pattern)
{
    return "36 data " + owner + " 1 " + dir + " \"" + pattern + "\" @null\n";
}

const Program JRNARCHIVE{"jrnarchive",
                         [](const TempDir &s, const std::string &c) {
                             return std::vector<std::string>{"-b", "-r", "-d", s / "arch", "-c", c};
                         },
                         journalReply};
const Program JRNREPLICATE{"jrnreplicate",
                           [](const TempDir &, const std::string &c) {
                               return std::vector<std::string>{"-b", "-c", c + " # %s"};
                           },
                           journalReply};
const Program FULLARCHIVE{
    "fullarchive",
    [](const TempDir &s, const std::string &c) {
        return std::vector<std::string>{"-b", "-d", s / "full", "-c", c};
    },
    [](const std::string &owner, const std::string &dir, const std::string &pattern) {
        return "36 data " + owner +
               " 1 @null @high /etc/hostname @null @high /etc/hostname @null " + dir + " \"" +
               pattern + "\" @null\n";
    }};

const Program *const ALL[] = {&JRNARCHIVE, &JRNREPLICATE, &FULLARCHIVE};

std::vector<std::string> withArgs(std::vector<std::string> args,
                                  const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The journals as they were made: 1 and 2 closed and unmarked, 3 current.
void expectUntouched(const Installation &inst)
{
    EXPECT_EQ(inst.journals(),
              (std::vector<std::string>{"jrn000001.jnl", "jrn000002.jnl", "jrn000003.jnl"}));
    EXPECT_EQ(inst.mask(1), 0);
    EXPECT_EQ(inst.mask(2), 0);
}

bool waitForFile(const std::string &path, double seconds = 20)
{
    return waitUntil([&] { return fs::exists(path); }, seconds);
}

// A command that tells the test what it was given and then waits until the
// test kills it, holding none of the program's descriptors.
std::string blockingCommand(const TempDir &s, bool archive)
{
    std::string c;
    if (archive)
        c = "echo %F > " + s / "listname" + "; cp %F " + s / "list" + "; ";
    return c + "echo $$ > " + s / "cmdpid" + "; touch " + s / "started" +
           "; exec sleep 60 </dev/null >/dev/null 2>&1";
}

// The same, but the waiting is done by a process the command's shell
// started and waits for, as a shell runs tar: its pid is in "waitpid".
std::string blockingPipeline(const TempDir &s)
{
    return "echo %F > " + s / "listname" + "; cp %F " + s / "list" +
           "; sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + s / "waitpid" + "; echo $$ > " +
           s / "cmdpid" + "; touch " + s / "started" + "; wait";
}

// Root opens, searches and deletes any file: a test of what a lack of
// rights does runs the program as this user without root's capabilities
// (through setpriv), which it can only when setpriv is there.
bool canRunWithoutRootsRights() { return ::geteuid() != 0 || !systemTool("setpriv").empty(); }

RunResult runWithoutRootsRights(const Program &p, const TempDir &run, const Installation &inst)
{
    std::vector<std::string> args = p.args(run, "touch " + run / "ran");
    if (::geteuid() != 0)
        return runProgram(p.name, args, inst.env());
    args.insert(args.begin(),
                {"--inh-caps=-all", "--bounding-set=-all", std::string(KV_BIN_DIR) + "/" + p.name});
    return runProgram(systemTool("setpriv"), args, inst.env());
}

void killCommand(const TempDir &s)
{
    for (const char *file : {"cmdpid", "waitpid"}) {
        const std::string text = readAll(s / file);
        if (text.empty())
            continue;
        // One that has ended is not signalled: its number may be another's.
        const auto pid = static_cast<pid_t>(std::stol(text));
        if (!processEnded(pid))
            ::kill(pid, SIGKILL);
    }
}

TEST(JournalPrograms, AJournalLocationThatCannotBeScannedIsAnError)
{
    TempDir s;
    std::ofstream(s / "plain") << "no directory";
    const struct {
        const char *what;
        std::string dir;  // empty: the server's real journal directory
        std::string pattern;
        std::string says;  // after the name of what is wrong
    } cases[] = {
        {"missing directory", "/nonexistent/kv-journals", "^jrn[0-9]*\\\\.jnl$",
         "The journal directory /nonexistent/kv-journals of server alpha cannot be read: No such "
         "file or "
         "directory."},
        {"not a directory", s / "plain", "^jrn[0-9]*\\\\.jnl$",
         "The journal directory " + s / "plain" +
             " of server alpha cannot be read: Not a directory."},
        {"pattern that does not compile", "", "^jrn[0-9*\\\\.jnl$",
         "The journal name pattern '^jrn[0-9*\\.jnl$' of server alpha is not a valid regular "
         "expression."},
    };
    for (const Program *p : ALL) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p->name) + ": " + c.what);
            Installation inst("", [&](const std::string &owner, const std::string &journals) {
                return p->reply(owner, c.dir.empty() ? journals : c.dir, c.pattern);
            });
            ASSERT_TRUE(inst.ready());
            TempDir run;
            RunResult r = runProgram(p->name, p->args(run, "touch " + run / "ran"), inst.env());
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(has(r.err, c.says)) << r.err;
            EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
            EXPECT_FALSE(fs::exists(run / "ran"));
            expectUntouched(inst);
        }
    }
}

// A directory its owner may list but not search (mode 0644) shows the
// journals' names and opens none: refused like one that cannot be read,
// not a pass that backs up nothing and ends with 0.  Root searches any
// directory, so a test run by root runs the program without its
// capabilities, as the directory's owner.
TEST(JournalPrograms, AJournalDirectoryThatCannotBeSearchedIsAnError)
{
    if (!canRunWithoutRootsRights())
        GTEST_SKIP() << "setpriv is needed to run the programs without root's rights";
    for (const Program *p : ALL) {
        SCOPED_TRACE(p->name);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir run;
        struct stat st {};
        ASSERT_EQ(::stat(inst.journalDir().c_str(), &st), 0);
        ASSERT_EQ(::chmod(inst.journalDir().c_str(), 0644), 0);
        RunResult r = runWithoutRootsRights(*p, run, inst);
        ASSERT_EQ(::chmod(inst.journalDir().c_str(), st.st_mode & 07777), 0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "The journal directory " + inst.journalDir() +
                                   " of server alpha cannot be read: Permission denied."))
            << r.err;
        EXPECT_FALSE(fs::exists(run / "ran"));
        expectUntouched(inst);
    }
}

// A copy of the current journal cut short (here by a file-size limit, as a
// full /tmp would cut it) is no backup of that journal: the command does not
// run and nothing is released.
TEST(JournalPrograms, ACurrentJournalThatCannotBeCopiedReleasesNothing)
{
    for (const Program *p : {&JRNARCHIVE, &FULLARCHIVE}) {
        SCOPED_TRACE(p->name);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        std::ofstream(inst.journal(3), std::ios::binary | std::ios::app)
            << std::string(64 * 1024, 'r');
        TempDir s;
        const std::string ran = s / "ran";
        std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"",
                                         std::string(KV_BIN_DIR) + "/" + p->name};
        args = withArgs(args, p->args(s, "touch " + ran + "; cat %F > /dev/null"));
        const RunResult r = runProgram("/bin/sh", args, inst.env());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(
            has(r.err, "Can't copy the current journal " + inst.journal(3) + ": File too large."))
            << r.err;
        EXPECT_FALSE(fs::exists(ran)) << "the command ran";
        expectUntouched(inst);
    }
}

// A journal file the program may not open for writing (a read-only file
// system or snapshot, a file without write permission) is one whose header
// was never read: it may be the current journal or a closed one still
// waiting.  The others are handled as usual, but the run must not end with
// 0 as if nothing were left; fullarchive, whose backup may then lack the
// current journal, releases nothing.  Root opens any file, so the programs
// run without root's capabilities, as the files' owner.
TEST(JournalPrograms, AJournalThatCannotBeOpenedFailsTheRun)
{
    if (!canRunWithoutRootsRights())
        GTEST_SKIP() << "setpriv is needed to run the programs without root's rights";
    constexpr int32_t MIRRORED = 2;  // jrnreplicate's bit of the processed-by mask
    const struct {
        const Program *program;
        int journal;  // the one that cannot be opened
        // What is left of journals 1 and 2: their masks, -1 for deleted.
        int32_t mask1, mask2;
    } cases[] = {
        {&JRNARCHIVE, 1, 0, -1},         {&JRNARCHIVE, 3, -1, -1},
        {&JRNREPLICATE, 1, 0, MIRRORED}, {&JRNREPLICATE, 3, MIRRORED, MIRRORED},
        {&FULLARCHIVE, 1, 0, 0},         {&FULLARCHIVE, 3, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program->name) + ", journal " + std::to_string(c.journal));
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir run;
        ASSERT_EQ(::chmod(inst.journal(c.journal).c_str(), 0440), 0);
        RunResult r = runWithoutRootsRights(*c.program, run, inst);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "Can't open journal file " + inst.journal(c.journal) +
                                   ": Permission denied."))
            << r.err;
        EXPECT_TRUE(has(r.err, "1 file(s) in the journal directory " + inst.journalDir() +
                                   " of server alpha could not be examined"))
            << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_TRUE(fs::exists(run / "ran")) << "the other journals are still backed up";
        EXPECT_EQ(inst.mask(1), c.mask1);
        EXPECT_EQ(inst.mask(2), c.mask2);
        EXPECT_EQ(inst.mask(3), 0);
    }
}

// A file of the journal directory that the program may read but not open
// for writing, and that reads as no journal of this server - another
// server's journal in a shared directory, kept by another account, or a
// file shorter than a header - leaves nothing of this server waiting: the
// run handles its journals and ends with 0.  Root opens any file, so the
// programs run without root's capabilities, as the files' owner.
TEST(JournalPrograms, AReadOnlyFileThatIsNoJournalOfTheServerLeavesNothingWaiting)
{
    const std::string setpriv = systemTool("setpriv");
    if (::geteuid() == 0 && setpriv.empty())
        GTEST_SKIP() << "setpriv is needed to run the programs without root's rights";
    const struct {
        const char *what;
        std::function<std::string(const Installation &)> bytes;
    } files[] = {
        {"another server's closed journal",
         [](const Installation &inst) {
             std::string b = readAll(inst.journal(1));
             b[4] ^= 0x7f;  // the owner id's high byte
             return b;
         }},
        {"a file shorter than a header", [](const Installation &) { return std::string("short"); }},
    };
    for (const Program *p : ALL) {
        for (const auto &f : files) {
            SCOPED_TRACE(std::string(p->name) + ": " + f.what);
            Installation inst;
            ASSERT_TRUE(inst.ready());
            const std::string other = inst.journalDir() + "/jrn000900.jnl";
            const std::string bytes = f.bytes(inst);
            std::ofstream(other, std::ios::binary) << bytes;
            ASSERT_EQ(::chmod(other.c_str(), 0440), 0);
            TempDir run;
            std::vector<std::string> args = withArgs(p->args(run, "touch " + run / "ran"), {"-p"});
            std::string program = p->name;
            if (::geteuid() == 0) {
                args.insert(args.begin(), {"--inh-caps=-all", "--bounding-set=-all",
                                           std::string(KV_BIN_DIR) + "/" + p->name});
                program = setpriv;
            }
            RunResult r = runProgram(program, args, inst.env());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(has(r.err, "could not be examined")) << r.err;
            EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
            EXPECT_TRUE(fs::exists(run / "ran"));
            EXPECT_EQ(readAll(other), bytes);
        }
    }
}

// A journal directory in which the program may not delete (mode 0555, a
// file system that refuses it): the journals to be deleted stay as they
// were, each named with the reason, and the run does not end with 0 as if
// they had been released.  The programs run without root's capabilities,
// as the directory's owner.
TEST(JournalPrograms, AJournalThatCannotBeDeletedFailsTheRun)
{
    if (!canRunWithoutRootsRights())
        GTEST_SKIP() << "setpriv is needed to run the programs without root's rights";
    for (const Program *p : ALL) {
        SCOPED_TRACE(p->name);
        // Only the program's own consumer is required, so the journals it
        // releases are to be deleted.
        Installation inst(p == &JRNREPLICATE ? "Backup\t0\nMirroring\t1\n" : "");
        ASSERT_TRUE(inst.ready());
        TempDir run;
        struct stat st {};
        ASSERT_EQ(::stat(inst.journalDir().c_str(), &st), 0);
        ASSERT_EQ(::chmod(inst.journalDir().c_str(), 0555), 0);
        RunResult r = runWithoutRootsRights(*p, run, inst);
        ASSERT_EQ(::chmod(inst.journalDir().c_str(), st.st_mode & 07777), 0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(fs::exists(run / "ran"));
        for (int n : {1, 2})
            EXPECT_TRUE(
                has(r.err, "Can't delete journal file " + inst.journal(n) + ": Permission denied."))
                << r.err;
        EXPECT_TRUE(has(r.err, "Not every journal of server alpha could be released")) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        expectUntouched(inst);
    }
}

// A journal directory whose reading fails part of the way (a stale handle
// on a network file system, an I/O error) lists only some of its journals,
// or none: an error like a directory that cannot be read, not a pass that
// found nothing to do.  The failure is made by strace.
TEST(JournalPrograms, AJournalDirectoryWhoseReadingFailsIsAnError)
{
    const std::string strace = systemTool("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is needed to make the reading of the directory fail";
    if (runProgram(strace, {"-o", "/dev/null", "true"}, {}).status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    for (const Program *p : ALL) {
        SCOPED_TRACE(p->name);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir run;
        std::vector<std::string> args = p->args(run, "touch " + run / "ran");
        args.insert(args.begin(), {"-f", "-o", "/dev/null", "-e", "inject=getdents64:error=ESTALE",
                                   std::string(KV_BIN_DIR) + "/" + p->name});
        RunResult r = runProgram(strace, args, inst.env());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "The journal directory " + inst.journalDir() +
                                   " of server alpha cannot be read: Stale file handle."))
            << r.err;
        EXPECT_FALSE(fs::exists(run / "ran"));
        expectUntouched(inst);
    }
}

// A stop in the middle of the backup command leaves neither the list file
// nor the private copy of the current journal behind, and releases nothing.
// Sent to the program alone (kill PID), it ends the command and what the
// command started too, which would otherwise go on writing into the target
// after the run has failed and its lock has gone.  SIGHUP is ignored: the
// program waits for its command as usual.
TEST(JournalPrograms, AStopDuringTheCommandLeavesNothingBehind)
{
    const struct {
        int sig;
        int status;  // the program's exit status
    } cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, 1}};
    for (const Program *p : {&JRNARCHIVE, &FULLARCHIVE}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p->name) + ": " + ::strsignal(c.sig));
            Installation inst;
            ASSERT_TRUE(inst.ready());
            TempDir s;
            Child child(p->name, p->args(s, blockingPipeline(s)), inst.env());
            ASSERT_TRUE(waitForFile(s / "started"));
            const std::string listFile = lines(readAll(s / "listname")).at(0);
            std::string copyDir;
            for (const std::string &l : lines(readAll(s / "list")))
                if (l.rfind("-C", 0) == 0)
                    copyDir = l.substr(2);
            ASSERT_EQ(copyDir.rfind("/tmp/", 0), 0u) << readAll(s / "list");
            EXPECT_TRUE(fs::exists(listFile));
            EXPECT_TRUE(fs::exists(copyDir + inst.journal(3)));

            ::kill(child.pid(), c.sig);
            if (c.sig == SIGHUP) {
                // Still waiting for its command, which now fails.
                EXPECT_TRUE(child.running());
                killCommand(s);
            }
            RunResult r = child.finish();
            if (c.sig != SIGHUP) {
                for (const char *file : {"cmdpid", "waitpid"}) {
                    const pid_t pid = static_cast<pid_t>(std::stol(readAll(s / file)));
                    EXPECT_TRUE(waitUntil([&] { return processEnded(pid); }, 20.0))
                        << file << " " << pid << " still runs";
                }
            }
            killCommand(s);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_FALSE(fs::exists(listFile));
            EXPECT_FALSE(fs::exists(copyDir));
            expectUntouched(inst);
        }
    }
}

// A daemon releases by the consumers the server requires at the release,
// not at the daemon's start: the server's backup and mirroring flags can be
// set while it runs.  Here the other consumer becomes required after the
// first pass; a journal closed since then is marked, and kept for it.
TEST(JournalPrograms, ADaemonReleasesByTheConsumersRequiredNow)
{
    const struct {
        const Program *program;
        int32_t own;  // the program's processed-by bit
    } cases[] = {{&JRNARCHIVE, 1}, {&JRNREPLICATE, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program->name);
        const auto requiring = [](int32_t mask) {
            return [mask](const std::string &owner, const std::string &dir) {
                return "36 data " + owner + " " + std::to_string(mask) + " " + dir +
                       " \"^jrn[0-9]*\\\\.jnl$\" @null\n";
            };
        };
        Installation inst("", requiring(c.own));
        ASSERT_TRUE(inst.ready());
        TempDir s;
        Child child(c.program->name, withArgs(c.program->args(s, "true"), {"-t", "1000", "-f"}),
                    inst.env());
        // The first pass released the closed journals: only this program
        // was required.
        waitUntil([&] { return inst.journals().size() <= 1; }, 30.0);
        ASSERT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));

        // Both are required from now on; the server takes the rules when
        // the signal has reached it, before it reads another request.
        inst.server().writeFaults(requiring(3)(std::to_string(inst.id()), inst.journalDir()));
        const pid_t server = inst.server().pid();
        ::kill(server, SIGHUP);
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string st = readAll("/proc/" + std::to_string(server) + "/status");
                for (const char *set : {"\nShdPnd:\t", "\nSigPnd:\t"}) {
                    const std::size_t at = st.find(set);
                    if (at == std::string::npos ||
                        (std::stoull(st.substr(at + std::strlen(set)), nullptr, 16) &
                         (1ull << (SIGHUP - 1))) != 0)
                        return false;
                }
                return true;
            },
            10.0));
        inst.addClosedJournal(4);

        // SIGTERM gives one last pass, which processes journal 4.
        ::kill(child.pid(), SIGTERM);
        RunResult r = child.finish(20);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(inst.mask(4), c.own) << "released before the other consumer processed it";
    }
}

// A second run of the same program on the same server ends at once, naming
// the running one; once that has ended, the next run goes ahead and no lock
// file is left in the journal directory.
TEST(JournalPrograms, ASecondRunOnTheSameJournalsEndsAtOnce)
{
    for (const Program *p : ALL) {
        SCOPED_TRACE(p->name);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir first, second, third;
        Child running(p->name, p->args(first, blockingCommand(first, p != &JRNREPLICATE)),
                      inst.env());
        ASSERT_TRUE(waitForFile(first / "started"));

        RunResult r = runProgram(p->name, p->args(second, "touch " + second / "ran"), inst.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, std::string(p->name) +
                                   " is already at work on the journals of server alpha (process " +
                                   std::to_string(running.pid()) + ")"))
            << r.err;
        EXPECT_FALSE(fs::exists(second / "ran"));

        killCommand(first);
        EXPECT_EQ(running.finish().status, 1);
        expectUntouched(inst);

        r = runProgram(p->name, p->args(third, "touch " + third / "ran"), inst.env());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(third / "ran"));
        for (const auto &e : fs::directory_iterator(inst.journalDir()))
            EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
}

// A server restored from a backup into its journal directory gets a lock
// file of the backup's (tar removes the old one and makes its own), which a
// run still at work there no longer holds: a run started then goes ahead.
// The first, as it ends, must leave that run's lock file alone, or a third
// run would work beside the second.
TEST(JournalPrograms, ARunEndingLeavesTheLockFileOfALaterRunAlone)
{
    const struct {
        const char *what;
        int sig;     // sent to the first run; 0: its command fails
        int status;  // the first run's exit status
    } cases[] = {{"its command fails", 0, 1}, {"SIGTERM", SIGTERM, SIGTERM}};
    for (const Program *p : ALL)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p->name) + ": " + c.what);
            Installation inst;
            ASSERT_TRUE(inst.ready());
            const std::string lock =
                inst.journalDir() + "/." + p->name + "." + std::to_string(inst.id()) + ".lock";
            TempDir first, second, third;
            Child before(p->name, p->args(first, blockingCommand(first, p != &JRNREPLICATE)),
                         inst.env());
            ASSERT_TRUE(waitForFile(first / "started"));
            ASSERT_TRUE(fs::remove(lock));
            std::ofstream{lock};
            Child after(p->name, p->args(second, blockingCommand(second, p != &JRNREPLICATE)),
                        inst.env());
            ASSERT_TRUE(waitForFile(second / "started"));

            if (c.sig != 0)
                ::kill(before.pid(), c.sig);
            else
                killCommand(first);
            EXPECT_EQ(before.finish().status, c.status);
            killCommand(first);
            EXPECT_TRUE(fs::exists(lock));
            RunResult r = runProgram(p->name, p->args(third, "touch " + third / "ran"), inst.env());
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(
                has(r.err, std::string(p->name) +
                               " is already at work on the journals of server alpha (process " +
                               std::to_string(after.pid()) + ")"))
                << r.err;
            EXPECT_FALSE(fs::exists(third / "ran"));
            killCommand(second);
            EXPECT_EQ(after.finish().status, 1);
        }
}

// What the user ignored when starting the program (nohup, trap '' SIG, a
// shell's background job) stays ignored in the command; what the program
// ignores for itself (SIGHUP) does not.
TEST(JournalPrograms, TheCommandKeepsTheSignalsIgnoredAtTheStart)
{
    const struct {
        const char *what;
        std::vector<std::string> starter;  // runs the program's path and arguments
        const char *sig;
        bool survives;
    } cases[] = {
        {"plain start", {}, "HUP", false},
        {"nohup", {"/usr/bin/nohup"}, "HUP", true},
        {"trap '' HUP", {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}, "HUP", true},
        {"plain start", {}, "INT", false},
        {"trap '' INT", {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""}, "INT", true},
    };
    for (const Program *p : ALL) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p->name) + ", " + c.what + ", SIG" + c.sig);
            Installation inst;
            ASSERT_TRUE(inst.ready());
            TempDir s;
            std::vector<std::string> args =
                p->args(s, std::string("kill -") + c.sig + " $$ && touch " + s / "ran");
            std::string program = p->name;
            if (!c.starter.empty()) {
                args.insert(args.begin(), std::string(KV_BIN_DIR) + "/" + p->name);
                args.insert(args.begin(), c.starter.begin() + 1, c.starter.end());
                program = c.starter.front();
            }
            RunResult r = runProgram(program, args, inst.env());
            EXPECT_EQ(fs::exists(s / "ran"), c.survives) << r.err;
            EXPECT_EQ(r.status, c.survives ? 0 : 1) << r.err;
        }
    }
}

// ---- timer mode -------------------------------------------------------------

const Program *const REPEATING[] = {&JRNARCHIVE, &JRNREPLICATE};

// Everything that can be checked before detaching is checked with the user
// watching: the error is on the terminal, the command ends with status 1,
// no daemon is left and nothing reaches the system log.
TEST(JournalPrograms, ATimerStartThatFailsIsToldOnTheTerminal)
{
    const struct {
        const char *what;
        std::vector<std::string> args;
        bool missingDirectory;
        bool lockHeld;
        std::string says;
    } cases[] = {
        {"unlisted server", {"nosuch"}, false, false, "nosuch"},
        {"server not running", {"beta"}, false, false, "beta"},
        {"journal directory gone", {}, true, false, "cannot be read: No such file or directory"},
        {"another run",
         {},
         false,
         true,
         "is already at work on the journals of server alpha (process " +
             std::to_string(::getpid()) + ")"},
    };
    for (const Program *p : REPEATING) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(p->name) + ": " + c.what);
            Installation inst;
            ASSERT_TRUE(inst.ready());
            Env env = inst.env();
            env["SERVERS"] = "alpha;beta";
            addDeadDescription(inst.server(), "beta");
            TempDir s;
            if (c.missingDirectory)
                fs::rename(inst.journalDir(), inst.journalDir() + ".gone");
            int lockFd = -1;
            if (c.lockHeld) {
                const std::string lock =
                    inst.journalDir() + "/." + p->name + "." + std::to_string(inst.id()) + ".lock";
                lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                struct flock fl {};
                fl.l_type = F_WRLCK;
                fl.l_whence = SEEK_SET;
                ASSERT_EQ(::fcntl(lockFd, F_SETLK, &fl), 0);
            }
            DaemonRun run = runDetached(
                p->name, withArgs(p->args(s, "touch " + s / "ran"), withArgs({"-t", "1"}, c.args)),
                env, s / "err");
            if (lockFd >= 0)
                ::close(lockFd);
            if (!run.skip.empty())
                GTEST_SKIP() << run.skip;
            const std::string err = readAll(s / "err");
            EXPECT_EQ(run.parentStatus, 1) << err;
            EXPECT_EQ(run.daemonStatus, -1) << "no daemon is left";
            EXPECT_FALSE(run.timedOut);
            EXPECT_TRUE(has(err, c.says)) << err;
            EXPECT_FALSE(has(err, NOT_FOUND)) << err;
            EXPECT_TRUE(run.entries.empty()) << run.entries.front();
            EXPECT_FALSE(fs::exists(s / "ran"));
        }
    }
}

// A fatal error of a running daemon reaches the system log, with error
// priority, before the daemon ends: here the journal directory is gone at
// the next pass.
TEST(JournalPrograms, ADaemonsFatalErrorReachesTheSystemLog)
{
    for (const Program *p : REPEATING) {
        SCOPED_TRACE(p->name);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir s;
        DaemonScript script;
        script.file = s / "passed";
        script.act = [&](pid_t) { fs::rename(inst.journalDir(), inst.journalDir() + ".gone"); };
        DaemonRun run =
            runDetached(p->name, withArgs(p->args(s, "touch " + s / "passed"), {"-t", "1"}),
                        inst.env(), s / "err", script);
        if (!run.skip.empty())
            GTEST_SKIP() << run.skip;
        EXPECT_EQ(run.parentStatus, 0) << readAll(s / "err");
        EXPECT_EQ(run.daemonStatus, 1);
        ASSERT_FALSE(run.entries.empty());
        // User facility, error priority: 8 + 3.
        EXPECT_EQ(plainEntry(p->name, run.entries.back()),
                  "<11>: The journal directory " + inst.journalDir() +
                      " of server alpha cannot be read: No such file or directory.");
    }
}

// A journal directory the server names relatively is taken from the
// working directory the program was started in, by the daemon too (which
// changes to "/" once its start was checked): its passes find the journals
// the start found, and the run lock it made goes again at its end.
TEST(JournalPrograms, ADaemonKeepsARelativeJournalDirectory)
{
    for (const Program *p : REPEATING) {
        SCOPED_TRACE(p->name);
        Installation inst("", [](const std::string &owner, const std::string &) {
            return journalReply(owner, "journal", "^jrn[0-9]*\\\\.jnl$");
        });
        ASSERT_TRUE(inst.ready());
        TempDir s;
        // The command's parent is the daemon.
        const std::string command =
            "echo $PPID > " + s / "pid.new" + " && mv " + s / "pid.new" + " " + s / "pid";
        DaemonScript script;
        script.file = s / "pid";
        script.act = [&](pid_t) {
            ::kill(static_cast<pid_t>(std::stol(readAll(s / "pid"))), SIGTERM);
        };
        DaemonRun run =
            runDetached(p->name, withArgs(p->args(s, command), {"-t", "1"}), inst.env(), s / "err",
                        script, 20, fs::path(inst.journalDir()).parent_path());
        if (!run.skip.empty())
            GTEST_SKIP() << run.skip;
        EXPECT_EQ(run.parentStatus, 0) << readAll(s / "err");
        EXPECT_EQ(run.daemonStatus, 0) << (run.entries.empty() ? "" : run.entries.back());
        EXPECT_TRUE(fs::exists(s / "pid")) << "no pass found the journals";
        for (const auto &e : fs::directory_iterator(inst.journalDir()))
            EXPECT_NE(e.path().filename().string().front(), '.') << "left behind: " << e.path();
    }
}

}  // namespace
}  // namespace kv::testing
