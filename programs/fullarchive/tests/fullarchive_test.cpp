// fullarchive_test.cpp
//    End-to-end tests of fullarchive: the real program against velserver,
//    its real database files and journals, with GNU tar as the backup
//    command.  What the command was given is read from a copy of its list
//    file, what was archived with tar -t, what was released from the
//    journal headers.  Scripted backup-information replies come from the
//    server's "data" fault rule.
#include <gtest/gtest.h>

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

#include "programs/backup/tests/archive_harness.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const char *const NOT_FOUND = "Message not found";
const char *const KEPT = "The journals were kept: ";

// A command that keeps what it was given: the list file and the target.
std::string keepList(const TempDir &s)
{
    return "cp %F " + s / "list" + " && echo %D > " + s / "target";
}

RunResult fullarchive(const Installation &inst, std::vector<std::string> args)
{
    args.insert(args.begin(), "-b");
    return runProgram("fullarchive", args, inst.env());
}

// The reply of the documented example: one group /db with a and b, the
// further files (high value, /etc/x) and (/var, y), then the server's real
// journal directory, whose current journal is J.
TEST(FullarchiveTest, TheListFileAndTheFileLinesOfAScriptedReply)
{
    Installation inst("", [](const std::string &owner, const std::string &journals) {
        return "36 data " + owner + " 3 /db a b @null @null @high /etc/x @null /var y @null " +
               journals + " \"^jrn[0-9]*\\\\.jnl$\" @null\n";
    });
    ASSERT_TRUE(inst.ready());
    TempDir s;
    RunResult r = fullarchive(inst, {"-d", s / "out", "-c", keepList(s)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The copy of the current journal comes last, after the line that
    // makes tar take it from its private directory.
    std::vector<std::string> l = lines(readAll(s / "list"));
    ASSERT_EQ(l.size(), 6u);
    EXPECT_EQ(l[4].rfind("-C/tmp/", 0), 0u) << l[4];
    l.erase(l.begin() + 4);
    EXPECT_EQ(l, (std::vector<std::string>{"/db/a", "/db/b", "/etc/x", "/var/y",
                                           inst.journal(3).substr(1)}));
    EXPECT_EQ(readAll(s / "target"), s / "out" + "\n");
    EXPECT_TRUE(has(r.err, "dir = '/db'\nfile = 'a'\nfile = 'b'\nfile = ''\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;  // and the Executing line
    // Required 3 without the archived bit: the mirror still needs them.
    EXPECT_EQ(inst.mask(1), 1);
    EXPECT_EQ(inst.mask(2), 1);
}

TEST(FullarchiveTest, ARealBackupOfTheServerThenTheClosedJournalsAreReleased)
{
    const struct {
        const char *what;
        const char *keys;
        std::vector<std::string> args;
        bool deleted;
    } cases[] = {
        {"backup only", "", {}, true},
        {"mirroring required", "Mirroring\t1\n", {}, false},
        {"preserve", "", {"-p"}, false},
        // tar stores a name holding ".." without the part up to it
        {"files named through ..",
         "DBase\talpha/../alpha/db\nStateFile\talpha/../alpha/alpha.state\n",
         {},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst(c.keys);
        ASSERT_TRUE(inst.ready());
        TempDir s;
        std::vector<std::string> args = {"-d", s / "full.tar"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = fullarchive(inst, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Released only after the backup was on the disk.
        EXPECT_LE(dirtyPages(s / "full.tar"), 0);
        const std::string b = inst.base().substr(1);
        EXPECT_EQ(members(s / "full.tar"),
                  (std::set<std::string>{b + "/db/accounts.db", b + "/db/orders.db",
                                         b + "/db/orders.idx", b + "/alpha.state",
                                         inst.server().dir().substr(1) + "/servers/alpha.sv",
                                         inst.journal(3).substr(1)}));
        if (c.deleted) {
            EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
        } else {
            EXPECT_EQ(inst.journals().size(), 3u);
            EXPECT_EQ(inst.mask(1), 1);
            EXPECT_EQ(inst.mask(2), 1);
        }
        EXPECT_EQ(inst.mask(3), 0);
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
    }
}

TEST(FullarchiveTest, RequestsInOrder)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    TempDir s;
    Child child("fullarchive", {"-b", "-d", s / "full.tar"}, inst.env());
    const pid_t pid = child.pid();
    ASSERT_EQ(child.finish().status, 0);
    ASSERT_TRUE(waitForOp(inst.server(), pid, 9));
    std::vector<std::string> seen;
    for (auto &m : messagesOf(inst.server(), pid))
        seen.push_back(std::to_string(m.op) + (m.op == 8 ? "" : m.args));
    EXPECT_EQ(seen, (std::vector<std::string>{"8", "27[0]", "2[]", "36[15]", "9[]"}));
}

// The server is asked nothing once it has named its files: one stopped or
// restarted while the command runs changes nothing of the outcome.
TEST(FullarchiveTest, AServerStoppedDuringTheBackupLeavesItGood)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restarted" : "stopped");
        Installation inst;
        ASSERT_TRUE(inst.ready());
        TempDir s;
        const RunResult r =
            runWhileTheServerStops(inst, "fullarchive", {"-b", "-d", s / "full.tar"},
                                   "tar cf %D --no-unquote -T %F", s.path(), restart);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(s / "full.tar").size(), 6u);
        EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
    }
}

TEST(FullarchiveTest, WithoutACurrentJournalTheListEndsWithAnEmptyLine)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    ASSERT_EQ(::unlink(inst.journal(3).c_str()), 0);
    TempDir s;
    RunResult r = fullarchive(inst, {"-d", s / "out", "-c", keepList(s)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = lines(readAll(s / "list"));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.back(), "");
    EXPECT_EQ(l.size(), 6u);  // three database files, two further files
    EXPECT_EQ(inst.journals(), (std::vector<std::string>{}));
}

// "JournalDir none": the server sends the high value.  Nothing is scanned,
// so a journal-like file in the working directory is left alone.
TEST(FullarchiveTest, AServerWithoutJournalsHasNoJournalPart)
{
    Installation inst("JournalDir\tnone\n", {}, false);
    ASSERT_TRUE(inst.ready());
    TempDir s;
    std::string header(80, '\0');
    const int32_t id = inst.server().id();
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<char>(static_cast<uint32_t>(id) >> (24 - 8 * i));
        header[8 + i] = static_cast<char>(i == 3);  // closed
    }
    std::ofstream(s / "jrn000009.jnl", std::ios::binary) << header;
    RunResult r = runProgram("/bin/sh",
                             {"-c", "cd \"$0\" && exec \"$1\" -b -d out -c \"$2\"", s.path(),
                              std::string(KV_BIN_DIR) + "/fullarchive", keepList(s)},
                             inst.env());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = lines(readAll(s / "list"));
    EXPECT_EQ(l.size(), 5u);
    EXPECT_NE(l.back(), "");
    EXPECT_EQ(readAll(s / "target"), s / "out" + "\n") << "a relative target becomes absolute";
    EXPECT_EQ(readAll(s / "jrn000009.jnl"), header);
}

TEST(FullarchiveTest, WithoutAFinishedCheckpointTheJournalsAreKept)
{
    const struct {
        const char *what;
        const char *keys;
        const char *faults;
        const char *why;  // null: released
    } cases[] = {
        {"corrupt", "StandinCheckpointBits\t2\n", "", "corrupt database"},
        {"index corrupt", "StandinCheckpointBits\t4\n", "", "corrupt index"},
        {"queued", "StandinCheckpointBits\t16\n", "", "queued"},
        {"refused", "", "27 error 22\n", "refused"},
        {"complete", "StandinCheckpointBits\t8\n", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rules = c.faults;
        Installation inst(c.keys, [&](const std::string &, const std::string &) { return rules; });
        ASSERT_TRUE(inst.ready());
        TempDir s;
        RunResult r = fullarchive(inst, {"-d", s / "full.tar"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(members(s / "full.tar").size(), 6u) << "the backup is made";
        if (c.why == nullptr) {
            EXPECT_EQ(inst.journals().size(), 1u);
            EXPECT_FALSE(has(r.err, KEPT)) << r.err;
            continue;
        }
        EXPECT_TRUE(has(r.err, KEPT)) << r.err;
        EXPECT_TRUE(has(r.err, c.why)) << r.err;
        EXPECT_EQ(inst.journals().size(), 3u);
        EXPECT_EQ(inst.mask(1), 0);
        EXPECT_EQ(inst.mask(2), 0);
    }
}

TEST(FullarchiveTest, AFailedBackupEndsWithStatusOneAndLeavesTheJournals)
{
    const struct {
        const char *command;
        const char *shown;
    } cases[] = {
        {"exit 3", "The backup command failed (exit status 3)"},
        {"tar cf %D -T %F /nonexistent/kvfile", "The backup command failed (exit status 2)"},
        {"kill -9 $$", "The backup command failed (ended by signal 9)"},
        {"", "The backup command is empty; nothing was run."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Installation inst;
        ASSERT_TRUE(inst.ready());
        const std::string before1 = readAll(inst.journal(1)), before2 = readAll(inst.journal(2));
        TempDir s;
        RunResult r = fullarchive(inst, {"-d", s / "full.tar", "-c", c.command});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_EQ(readAll(inst.journal(1)), before1);
        EXPECT_EQ(readAll(inst.journal(2)), before2);
    }
}

TEST(FullarchiveTest, BadTargetsAndRepliesAreRefusedBeforeAnythingRuns)
{
    TempDir s;
    // The link to a tape drive that is gone: tar would create the file it
    // names, under /dev.
    ASSERT_EQ(::symlink("/dev/kv-no-such-tape", (s / "tape").c_str()), 0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        ScriptFn script;
        std::string shown;
    } cases[] = {
        {"default target", {}, {}, "The backup target /dev/tape lies under /dev"},
        {"missing under /dev", {"-d", "/dev/kv-no-such-tape"}, {}, "lies under /dev"},
        {"link to a device that is gone", {"-d", s / "tape"}, {}, "lies under /dev"},
        {"directory", {"-d", s.path()}, {}, "The backup target " + s.path() + " is a directory"},
        {"two servers", {"-d", s / "x", "alpha", "alpha"}, {}, "usage: fullarchive"},
        {"further file not ended",
         {"-d", s / "x"},
         [](const std::string &owner, const std::string &) {
             return "36 data " + owner + " 1 @null @high /etc/x /etc/y\n";
         },
         "The server alpha sent a malformed reply: the further file entry"},
        {"journal part not ended",
         {"-d", s / "x"},
         [](const std::string &owner, const std::string &journals) {
             return "36 data " + owner + " 1 @null @high /a @null @high /b @null " + journals +
                    " x y\n";
         },
         "The server alpha sent a malformed reply: the journal part"},
    };
    const std::string marker = s / "ran";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst("", c.script);
        ASSERT_TRUE(inst.ready());
        std::vector<std::string> args = c.args;
        args.push_back("-c");
        args.push_back("touch " + marker);
        RunResult r = fullarchive(inst, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(inst.journals().size(), 3u);
    }
}

// A name with a line break would split a line of the list file.
TEST(FullarchiveTest, ANameWithALineBreakIsRefused)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    // The rest of the name would clear the screen.
    std::ofstream(inst.base() + "/db/a\nb\x1b[2J") << "x";
    TempDir s;
    const std::string marker = s / "ran";
    RunResult r = fullarchive(inst, {"-d", s / "x", "-c", "touch " + marker});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "The server alpha names a file whose name holds a line break")) << r.err;
    EXPECT_TRUE(has(r.err, "backup command: a\\nb\\x1b[2J")) << r.err;
    EXPECT_FALSE(has(r.err, "\x1b")) << r.err;
    EXPECT_TRUE(has(r.err, "\nfile = 'a\\nb\\x1b[2J'\n")) << r.err;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(inst.journals().size(), 3u);
}

// The file lines show the server's names with their control characters
// (and backslashes) escaped: a name cannot drive the terminal.  The archive
// holds every file under its own name all the same.
TEST(FullarchiveTest, TheFileLinesShowNamesWithoutControlCharacters)
{
    Installation inst;
    ASSERT_TRUE(inst.ready());
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"t\x1b]0;title\a\x1b[2J", "t\\x1b]0;title\\x07\\x1b[2J"},
        {"c1\xc2\x9b"
         "31m",
         "c1\\xc2\\x9b31m"},
        {"back\\061slash", "back\\\\061slash"},
        {"tab\tdel\x7f", "tab\\tdel\\x7f"},
    };
    for (const auto &c : cases)
        std::ofstream(inst.base() + "/db/" + c.name) << "x";
    TempDir s;
    RunResult r = fullarchive(inst, {"-p", "-d", s / "full"});
    ASSERT_EQ(r.status, 0) << r.err;
    // As they stand: tar -t would quote them.
    const RunResult t =
        runProgram("/usr/bin/tar", {"--quoting-style=literal", "-tf", s / "full"}, {});
    ASSERT_EQ(t.status, 0) << t.err;
    const std::vector<std::string> listed = lines(t.out);
    const std::set<std::string> archived(listed.begin(), listed.end());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_TRUE(has(r.err, "\nfile = '" + c.shown + "'\n")) << r.err;
        EXPECT_EQ(archived.count(inst.base().substr(1) + "/db/" + c.name), 1u);
    }
    for (const char bad : {'\x1b', '\a', '\x7f', '\t'})
        EXPECT_EQ(r.err.find(bad), std::string::npos) << static_cast<int>(bad);
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
}  // namespace kv::testing
