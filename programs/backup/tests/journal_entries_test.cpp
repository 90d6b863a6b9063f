// journal_entries_test.cpp
//    What jrnarchive, jrnreplicate and fullarchive do with what else lies in
//    a journal directory, end to end: the real programs against velserver
//    (whose scripted backup-information reply names the journal directory
//    and a pattern that takes every name beginning with "jrn"), real files,
//    GNU tar and cp.  Entries that are no journal files, and names with a
//    line break, are reported and left alone while the real journals are
//    still handed on and released; names that would run something in a
//    shell, in the journal directory or in the target, run nothing however
//    the command template quotes them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "programs/backup/tests/archive_harness.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const char *const PATTERN = "\"^jrn.*\"";

// One of the three programs: how it is run, and where the journals it
// handed on can be seen afterwards.
struct Program {
    const char *name;
    // The backup-information reply it reads (BKINFO_JOURNAL or BKINFO_ALL).
    std::function<std::string(const std::string &owner, const std::string &dir)> rule;
    // The command line, with the command template `tmpl` (empty: a plain
    // one of the program's kind) and the target `target` (a name in s).
    std::function<std::vector<std::string>(const TempDir &s, const std::string &tmpl,
                                           const std::string &target)>
        args;
    // The base names of the journals the command got.
    std::function<std::set<std::string>(const TempDir &s, const Installation &inst,
                                        const std::string &target)>
        handled;
    // The command template with a quoting around its placeholders.
    std::function<std::string(const TempDir &s, const std::string &quote)> tmpl;
    bool archivesClosed;  // fullarchive hands on only the current journal
};

std::set<std::string> archivedJournals(const std::string &archive, const Installation &inst)
{
    std::set<std::string> out;
    const std::string dir = inst.journalDir().substr(1) + "/";
    for (const std::string &m : members(archive))
        if (m.rfind(dir, 0) == 0)
            out.insert(m.substr(dir.size()));
    return out;
}

std::string tarTemplate(const std::string &q)
{
    return "tar cf " + q + "%D" + q + " --no-unquote -T " + q + "%F" + q;
}

const std::vector<Program> &programs()
{
    static const std::vector<Program> all = {
        {"jrnarchive",
         [](const std::string &owner, const std::string &dir) {
             return "36 data " + owner + " 1 " + dir + " " + PATTERN + " @null\n";
         },
         [](const TempDir &s, const std::string &tmpl, const std::string &target) {
             std::vector<std::string> a = {"-b", "-r", "-d", s / target};
             if (!tmpl.empty())
                 a.insert(a.end(), {"-c", tmpl});
             return a;
         },
         [](const TempDir &s, const Installation &inst, const std::string &target) {
             return archivedJournals(s / target + ".1", inst);
         },
         [](const TempDir &, const std::string &q) { return tarTemplate(q); }, true},
        {"jrnreplicate",
         [](const std::string &owner, const std::string &dir) {
             return "36 data " + owner + " 2 " + dir + " " + PATTERN + " @null\n";
         },
         [](const TempDir &s, const std::string &tmpl, const std::string &) {
             fs::create_directory(s / "dest");
             return std::vector<std::string>{"-b", "-c",
                                             tmpl.empty() ? "cp %s " + s / "dest" + "/" : tmpl};
         },
         [](const TempDir &s, const Installation &, const std::string &) {
             std::set<std::string> out;
             for (const auto &e : fs::directory_iterator(s / "dest"))
                 out.insert(e.path().filename());
             return out;
         },
         [](const TempDir &s, const std::string &q) {
             return "cp " + q + "%s" + q + " " + s / "dest" + "/";
         },
         true},
        {"fullarchive",
         [](const std::string &owner, const std::string &dir) {
             // No database files, no further files, then the journal part.
             return "36 data " + owner + " 1 @null @high @null @null @high @null @null " + dir +
                    " " + PATTERN + " @null\n";
         },
         [](const TempDir &s, const std::string &tmpl, const std::string &target) {
             std::vector<std::string> a = {"-b", "-d", s / target};
             if (!tmpl.empty())
                 a.insert(a.end(), {"-c", tmpl});
             return a;
         },
         [](const TempDir &s, const Installation &inst, const std::string &target) {
             return archivedJournals(s / target, inst);
         },
         [](const TempDir &, const std::string &q) { return tarTemplate(q); }, false},
    };
    return all;
}

std::string closedJournal(const Installation &inst) { return readAll(inst.journal(1)); }

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A FIFO, a device, a directory, a symbolic link, or a journal whose name
// holds a line break, among the server's journals: it is reported, kept as
// it is, and the journals beside it are still handed on and released.  (A
// FIFO used to stop every pass at an abort/retry/ignore question; the link
// was archived as a bare link while the header of the file it points to
// was rewritten; the line break split the name into two lines of the list
// file and the journal was released though tar never archived it.)
TEST(JournalEntries, WhatIsNoJournalFileIsReportedAndLeftAlone)
{
    const std::string entry = "jrn000004.jnl";
    const struct {
        const char *what;
        std::string name;  // in the journal directory
        std::function<bool(const std::string &path, const std::string &outside,
                           const std::string &journal)>
            make;
        std::string shown;  // the warning, after "<journal directory>/"
    } cases[] = {
        {"a line break in the name", entry + "\ntmp",
         [](const std::string &p, const std::string &, const std::string &j) {
             writeFile(p, j);
             return fs::exists(p);
         },
         entry + "\\ntmp has a control character in its name; it is left alone."},
        {"a FIFO", entry,
         [](const std::string &p, const std::string &, const std::string &) {
             return ::mkfifo(p.c_str(), 0600) == 0;
         },
         entry + " is a FIFO, not a journal file; it is left alone."},
        {"a symbolic link to a journal elsewhere", entry,
         [](const std::string &p, const std::string &outside, const std::string &) {
             return ::symlink(outside.c_str(), p.c_str()) == 0;
         },
         entry + " is a symbolic link, not a journal file; it is left alone."},
        {"a directory", entry,
         [](const std::string &p, const std::string &, const std::string &) {
             return ::mkdir(p.c_str(), 0700) == 0;
         },
         entry + " is a directory, not a journal file; it is left alone."},
    };
    for (const Program &prog : programs()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(prog.name) + ", " + c.what);
            Installation inst("", prog.rule);
            ASSERT_TRUE(inst.ready());
            TempDir s;
            // A closed journal of this server outside the journal
            // directory, which the link points to.
            const std::string journal = closedJournal(inst);
            const std::string outside = s / "elsewhere.jnl";
            writeFile(outside, journal);
            const std::string path = inst.journalDir() + "/" + c.name;
            ASSERT_TRUE(c.make(path, outside, journal));
            struct stat before {};
            ASSERT_EQ(::lstat(path.c_str(), &before), 0);

            RunResult r = runProgram(prog.name, prog.args(s, "", "target"), inst.env());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(has(r.err, inst.journalDir() + "/" + c.shown)) << r.err;

            // The entry is as it was; what the link points to too.
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(readAll(path), journal);
            }
            EXPECT_EQ(readAll(outside), journal);

            // The real journals went on and the closed ones were released.
            const std::set<std::string> expect =
                prog.archivesClosed
                    ? std::set<std::string>{"jrn000001.jnl", "jrn000002.jnl", "jrn000003.jnl"}
                    : std::set<std::string>{"jrn000003.jnl"};
            EXPECT_EQ(prog.handled(s, inst, "target"), expect);
            EXPECT_FALSE(fs::exists(inst.journal(1)));
            EXPECT_FALSE(fs::exists(inst.journal(2)));
            EXPECT_TRUE(fs::exists(inst.journal(3)));
        }
    }
}

// Journal names and a target that say "run this" in every shell syntax,
// with the placeholders bare, in double quotes and in single quotes: the
// command gets each as it is, and the marker file the names would create
// (in the home directory) never appears.
TEST(JournalEntries, NamesRunNothingHoweverTheTemplateQuotesThem)
{
    const std::vector<std::string> hostile = {
        "jrn000011.jnl$(cd;touch PWNED)",    "jrn000012.jnl`cd;touch PWNED`",
        "jrn000013.jnl\";cd;touch PWNED;\"", "jrn000014.jnl';cd;touch PWNED;'",
        "jrn000015.jnl with  blanks*",
    };
    const std::string target = "arch$(cd;touch PWNED)'\"`cd;touch PWNED`";
    for (const Program &prog : programs()) {
        for (const std::string quote : {"", "\"", "'"}) {
            SCOPED_TRACE(std::string(prog.name) + ", placeholders in [" + quote + "]");
            Installation inst("", prog.rule);
            ASSERT_TRUE(inst.ready());
            TempDir s;
            const std::string journal = closedJournal(inst);
            for (const std::string &n : hostile)
                writeFile(inst.journalDir() + "/" + n, journal);
            Env env = inst.env();
            env["HOME"] = s.path();

            RunResult r = runProgram(prog.name, prog.args(s, prog.tmpl(s, quote), target), env);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(fs::exists(s / "PWNED")) << r.err;

            std::set<std::string> expect = {"jrn000003.jnl"};
            if (prog.archivesClosed) {
                expect.insert({"jrn000001.jnl", "jrn000002.jnl"});
                expect.insert(hostile.begin(), hostile.end());
            }
            EXPECT_EQ(prog.handled(s, inst, target), expect);
            // Every closed journal, the hostile ones too, was released.
            EXPECT_EQ(inst.journals(), (std::vector<std::string>{"jrn000003.jnl"}));
        }
    }
}

}  // namespace
}  // namespace kv::testing
