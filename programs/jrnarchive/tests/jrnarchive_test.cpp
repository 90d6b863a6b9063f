// jrnarchive_test.cpp
//    End-to-end tests of jrnarchive: the real program against velserver and
//    its real journal files, with GNU tar as the backup command.  What was
//    archived is read back with tar -t, what was released from the journal
//    headers; the detached daemon's reports are read from a system-log
//    socket in a private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

#include "kfound/tests/devlog_testenv.h"
#include "programs/backup/tests/archive_harness.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const char *const CANTBACKUP_TEXT = "The backup command failed: no journal was marked or deleted.";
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
    Scratch s;
    Child child("jrnarchive", withBanner({"-r", "-d", s.at("arch")}), inst.env());
    const pid_t pid = child.pid();
    RunResult r = child.finish();
    ASSERT_EQ(r.status, 0) << r.err;

    // The closed journals and the current one, under their own names.
    EXPECT_EQ(members(s.at("arch.1")),
              (std::set<std::string>{inst.member(1), inst.member(2), inst.member(3)}));
    EXPECT_FALSE(fs::exists(s.at("arch.2")));
    // Required mask 1 (backup only): the archived closed journals go; the
    // current one stays untouched.
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
    EXPECT_EQ(inst.mask(3), 0);
    EXPECT_TRUE(has(r.err, "Executing: 'tar cvf '" + s.at("arch.1") +
                               "' --no-unquote --verbatim-files-from -T '/tmp/"))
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
        Scratch s;
        std::vector<std::string> args = withBanner({"-r", "-d", s.at("arch")});
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram("jrnarchive", args, inst.env());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(s.at("arch.1")).size(), 3u);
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
        Scratch s;
        RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s.at("arch"), "-c", c.command}),
                                 inst.env());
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
    Scratch s;
    std::ofstream(s.at("plain")) << "x";
    ASSERT_EQ(::mkfifo(s.at("fifo").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::string shown;  // empty: accepted
    } cases[] = {
        {{"-d", s.at("plain")}, "The backup target " + s.at("plain") + " is not a device"},
        {{"-d", s.at("missing")}, "The backup target " + s.at("missing") + " does not exist"},
        {{"-d", s.dir()}, "is not a device"},
        {{}, "The backup target /dev/ntape does not exist"},
        {{"-r", "-d", "/dev/kv-no-such-tape"}, "lies under /dev"},
        {{"-d", "/dev/kv-no-such-tape"}, "does not exist"},
        {{"-t", "-1"}, "must not be negative"},
        {{"alpha", "beta"}, "usage: jrnarchive"},
    };
    const std::string marker = s.at("ran");
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = withBanner(c.args);
        args.push_back("-c");
        args.push_back("touch " + marker);
        RunResult r = runProgram("jrnarchive", args, inst.env());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(inst.journals().size(), 3u);
    }
    EXPECT_EQ(countOp(inst.server(), 8), 0) << "no login for a refused command line";
}

TEST(JrnarchiveTest, AFifoAndStandardOutputAreTargets)
{
    Installation inst("Mirroring\t1\n");
    ASSERT_TRUE(inst.ready());
    Scratch s;
    // "-": the archive arrives on standard output (tar's list of names, with
    // v, then goes to standard error).
    RunResult r = runProgram("jrnarchive", withBanner({"-d", "-", "-c", "tar cf %D -T %F"}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(s.at("out.tar"), std::ios::binary) << r.out;
    EXPECT_EQ(members(s.at("out.tar")).size(), 3u);

    // A FIFO: a reader takes the archive.
    ASSERT_EQ(::mkfifo(s.at("fifo").c_str(), 0600), 0);
    Child reader("/bin/sh", {"-c", "cat \"$0\" > \"$1\"", s.at("fifo"), s.at("fifo.tar")}, {});
    r = runProgram("jrnarchive", withBanner({"-d", s.at("fifo")}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(reader.finish().status, 0);
    EXPECT_EQ(members(s.at("fifo.tar")).size(), 3u);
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
        Scratch s;
        const std::string marker = s.at("ran");
        RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s.at("arch"), "-c", "touch " + marker}),
                                 inst.env());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(s.at("arch.1")));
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
    Scratch s;
    // Let the journal grow a few records first.
    for (int i = 0; i < 200 && fs::file_size(inst.journal(3)) < 80 + 3 * 64; ++i)
        ::usleep(20000);
    RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s.at("arch")}), inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(members(s.at("arch.1")),
              (std::set<std::string>{inst.member(1), inst.member(2), inst.member(3)}));
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));

    // Restored, the copy is a beginning of the live journal.
    fs::create_directory(s.at("restore"));
    RunResult x = runProgram("/usr/bin/tar", {"-xf", s.at("arch.1"), "-C", s.at("restore"), inst.member(3)}, {});
    ASSERT_EQ(x.status, 0) << x.err;
    const std::string copy = readAll(s.at("restore") + "/" + inst.member(3));
    const std::string live = readAll(inst.journal(3));
    ASSERT_GE(copy.size(), 80u);
    EXPECT_LE(copy.size(), live.size());
    EXPECT_EQ(live.compare(0, copy.size(), copy), 0);
    // Nothing of the copy is left behind.
    EXPECT_FALSE(has(r.err, "Can't")) << r.err;
}

// -r numbers on from the highest file that exists, across passes; SIGTERM
// cuts the wait short and is answered with one more pass (a second SIGTERM
// changes nothing), then a normal end.
TEST(JrnarchiveTest, OnATimerSigtermGivesOneLastPass)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    Scratch s;
    std::ofstream(s.at("arch.1")) << "an older backup";
    Child child("jrnarchive", withBanner({"-r", "-d", s.at("arch"), "-t", "1000", "-f"}), inst.env());
    // The first pass is over once its closed journals are released.
    for (int i = 0; i < 3000 && inst.journals().size() > 1; ++i)
        ::usleep(10000);
    ASSERT_EQ(inst.journals().size(), 1u);
    ASSERT_TRUE(child.running());
    ::kill(child.pid(), SIGTERM);
    ::kill(child.pid(), SIGTERM);
    const double start = nowSeconds();
    RunResult r = child.finish(20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(nowSeconds() - start, 15.0);
    EXPECT_EQ(readAll(s.at("arch.1")), "an older backup");
    EXPECT_EQ(members(s.at("arch.2")).size(), 3u);
    EXPECT_EQ(members(s.at("arch.3")), (std::set<std::string>{inst.member(3)}));
    EXPECT_FALSE(fs::exists(s.at("arch.4")));
}

TEST(JrnarchiveTest, OnATimerThePassRepeats)
{
    Installation inst("Mirroring\t1\n");
    ASSERT_TRUE(inst.ready());
    Scratch s;
    Child child("jrnarchive", withBanner({"-r", "-d", s.at("arch"), "-t", "1", "-f", "-c", "exit 1"}),
                inst.env());
    // A failed backup is reported and tried again at the next pass.
    for (int i = 0; i < 3000 && !fs::exists(s.at("arch.3")); ++i)
        ::usleep(10000);
    EXPECT_TRUE(fs::exists(s.at("arch.3")));
    ::kill(child.pid(), SIGTERM);
    RunResult r = child.finish(20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, CANTBACKUP_TEXT)) << r.err;
    EXPECT_EQ(inst.mask(1), 0);
}

// A reply whose journal part does not end where it should is not read as a
// list of journals to release.
TEST(JrnarchiveTest, AJournalPartThatDoesNotEndIsFatal)
{
    Installation inst("", [](const std::string &owner, const std::string &journals) {
        return "36 data " + owner + " 1 " + journals + " \"^jrn[0-9]*\\\\.jnl$\" more\n";
    });
    ASSERT_TRUE(inst.ready());
    Scratch s;
    RunResult r = runProgram("jrnarchive", withBanner({"-r", "-d", s.at("arch"), "-c", "touch " + s.at("ran")}),
                             inst.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "The server alpha sent a malformed reply: the journal part")) << r.err;
    EXPECT_FALSE(fs::exists(s.at("ran")));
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

struct DaemonRun {
    std::string skip;
    int parentStatus = -1;
    int daemonStatus = -1;
    std::vector<std::string> entries;
};

// In a child with a private mount namespace: /dev is a fresh tmpfs holding
// /dev/null (the real one, bound) and a datagram socket /dev/log read
// here.  The child is a subreaper, so the detached daemon stays its own to
// wait for.  jrnarchive runs with `args`; once an entry containing `until`
// arrives, the daemon gets SIGTERM (when `terminate`), and the entries up to
// its end are collected.
DaemonRun runDetached(const std::vector<std::string> &args, const Env &env, const std::string &until,
                      bool terminate)
{
    DaemonRun run;
    int p[2];
    if (::pipe(p) != 0)
        return run;
    const std::vector<std::string> envv = childEnvironment(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        FILE *out = ::fdopen(p[1], "w");
        auto fail = [&](const char *why) {
            std::fprintf(out, "SKIP %s: %s\n", why, std::strerror(errno));
            std::fclose(out);
            ::_exit(0);
        };
        const char *why = nullptr;
        const int s = privateDevLog("kvdaemontest", true, &why);
        if (s < 0)
            fail(why);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);

        std::vector<std::string> argv = {std::string(KV_BIN_DIR) + "/jrnarchive"};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t prog = ::fork();
        if (prog == 0)
            execChild(argv, &envv);
        int st = 0;
        ::waitpid(prog, &st, 0);
        std::fprintf(out, "PARENT %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        std::fflush(out);

        pid_t daemon = -1;
        bool signalled = false;
        const double end = nowSeconds() + 20;
        for (;;) {
            int dst = 0;
            const pid_t gone = ::waitpid(-1, &dst, WNOHANG);
            if (gone > 0) {
                // Entries sent before the end are already queued.
                for (char buf[2048];;) {
                    const ssize_t n = ::recv(s, buf, sizeof buf - 1, MSG_DONTWAIT);
                    if (n <= 0)
                        break;
                    std::fprintf(out, "ENTRY %.*s\n", static_cast<int>(n), buf);
                }
                std::fprintf(out, "DAEMON %d\n", WIFEXITED(dst) ? WEXITSTATUS(dst) : 128 + WTERMSIG(dst));
                break;
            }
            if (nowSeconds() > end) {
                if (daemon > 0)
                    ::kill(daemon, SIGKILL);
                std::fprintf(out, "TIMEOUT\n");
                break;
            }
            pollfd pf{s, POLLIN, 0};
            if (::poll(&pf, 1, 50) != 1)
                continue;
            char buf[2048];
            const ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
            if (n <= 0)
                continue;
            const std::string entry(buf, static_cast<std::size_t>(n));
            std::fprintf(out, "ENTRY %s\n", entry.c_str());
            const std::size_t open = entry.find("jrnarchive[");
            if (daemon < 0 && open != std::string::npos)
                daemon = static_cast<pid_t>(std::atol(entry.c_str() + open + 11));
            if (terminate && !signalled && daemon > 0 && entry.find(until) != std::string::npos) {
                ::kill(daemon, SIGTERM);
                signalled = true;
            }
        }
        std::fclose(out);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("SKIP ", 0) == 0)
            run.skip = line.substr(5);
        else if (line.rfind("ENTRY ", 0) == 0)
            run.entries.push_back(line.substr(6));
        else if (line.rfind("PARENT ", 0) == 0)
            run.parentStatus = std::atoi(line.c_str() + 7);
        else if (line.rfind("DAEMON ", 0) == 0)
            run.daemonStatus = std::atoi(line.c_str() + 7);
    }
    return run;
}

// "<PRI>Mmm dd hh:mm:ss jrnarchive[PID]: text" -> "<PRI>: text", or "" for
// an entry of another identity.
std::string plainEntry(const std::string &e)
{
    const std::size_t id = e.find(" jrnarchive[");
    const std::size_t colon = e.find("]: ", id);
    if (id == std::string::npos || colon == std::string::npos)
        return "";
    return e.substr(0, e.find('>') + 1) + e.substr(colon + 1);
}

TEST(JrnarchiveTest, DetachedItReportsToTheSystemLog)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    Scratch s;
    DaemonRun run = runDetached({"-b", "-r", "-d", s.at("arch"), "-t", "1"}, inst.env(), "Executing", true);
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.parentStatus, 0);
    EXPECT_EQ(run.daemonStatus, 0);
    std::vector<std::string> plain;
    for (const std::string &e : run.entries)
        plain.push_back(plainEntry(e));
    ASSERT_FALSE(plain.empty());
    // The "Executing" line is a warning (user facility: 8 + 4).
    EXPECT_EQ(plain[0].rfind("<12>: Executing: 'tar cvf '" + s.at("arch.1"), 0), 0u) << plain[0];
    // The last pass after SIGTERM ran too.
    EXPECT_TRUE(fs::exists(s.at("arch.2")));
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
}

TEST(JrnarchiveTest, DetachedFatalErrorsGoToTheSystemLog)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    Scratch s;
    Env env = inst.env();
    env["SERVERS"] = "alpha;beta";
    addDeadDescription(inst.server(), "beta");
    DaemonRun run = runDetached({"-b", "-r", "-d", s.at("arch"), "-t", "1", "beta"}, env, "", false);
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.parentStatus, 0);
    EXPECT_EQ(run.daemonStatus, 1);
    ASSERT_FALSE(run.entries.empty());
    EXPECT_EQ(plainEntry(run.entries[0]).rfind("<11>: ", 0), 0u) << run.entries[0];
    EXPECT_TRUE(has(run.entries[0], "beta")) << run.entries[0];
}

}  // namespace
}  // namespace kv::testing
