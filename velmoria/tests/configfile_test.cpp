// configfile_test.cpp
//    SERVERS and the server description files: which server a name means,
//    what a description file yields, and what store() writes back.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "velmoria/dbconn/configfile.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

using testing::EnvSet;
using testing::Installation;

// inst is declared before velmoria, so the installation directory exists when VELMORIA is set to
// it. Both last for the whole test.
class ConfigFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }
    Installation inst;
    EnvSet velmoria{"VELMORIA", inst.dir().c_str()};
};

// Maps a null String to "(null)", so absent values compare as text in the expectations.
std::string str(const String &s) { return s.isNull() ? "(null)" : toCharPtr(s); }

TEST_F(ConfigFileTest, ServersSelectsTheListedServer)
{
    inst.write("alpha.sv", "ServerId\t1\n");
    inst.write("beta.sv", "ServerId\t2\n");
    struct Case {
        const char *servers;  // null: unset
        const char *name;     // null: no name
        int32 id;             // expected server id, 0 when fatal
        const char *fatal;    // expected report
    } cases[] = {
        {"alpha;beta", nullptr, 1, nullptr},
        {"alpha;beta", "beta", 2, nullptr},
        {"alpha;beta", "gamma", 0, "not listed in SERVERS"},
        {nullptr, nullptr, 0, "SERVERS lists no server"},
        {"", nullptr, 0, "SERVERS lists no server"},
        // An empty field ends the list: beta is not listed.
        {"alpha;;beta", "beta", 0, "not listed in SERVERS"},
        {";alpha", nullptr, 0, "SERVERS lists no server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.servers ? c.servers : "(unset)") + " / " +
                     (c.name ? c.name : "(none)"));
        // A null value leaves SERVERS unset for this case. The previous case's EnvSet has already
        // gone out of scope.
        EnvSet servers("SERVERS", c.servers);
        DbConfigFile d;
        String name = c.name ? String(c.name) : String();
        if (c.fatal != nullptr) {
            // EXPECT_EXIT runs the call in a death-test child and matches c.fatal as a regular
            // expression against its stderr, so a fatal case cannot end the test process.
            EXPECT_EXIT(d.findServer(name, true, 0), ::testing::ExitedWithCode(1), c.fatal);
        } else {
            ASSERT_TRUE(d.findServer(name, true, 0));
            EXPECT_EQ(d.getServerId(), c.id);
        }
    }
    EnvSet servers("SERVERS", "alpha;beta");
    // The listed names come back joined by tabs.
    EXPECT_EQ(str(DbConfigFile::accessiblesServers()), "alpha\tbeta");
    DbConfigFile d;
    EXPECT_FALSE(d.findServer(String(), false, 0)) << "no name without the list check";
    EXPECT_TRUE(d.findServer("beta", false, 'i')) << "unlisted names are fine without the check";
}

TEST_F(ConfigFileTest, DescriptionLines)
{
    struct Case {
        const char *what;
        const char *text;
        int32 id;
        const char *schemas;
        int32 nschs;
        const char *fatal;
    } cases[] = {
        {"hex id", "ServerId\t0x10\n", 16, "(null)", 0, nullptr},
        {"octal id, key in any case", "SERVERID\t\t010\n", 8, "(null)", 0, nullptr},
        {"comments and empty lines", "# a comment\n\n#ServerId\t5\nserverid\t7\n", 7, "(null)", 0,
         nullptr},
        {"whitespace-only line", "  \t \nServerId\t3\n", 3, "(null)", 0, nullptr},
        {"last line without newline", "ServerId\t12", 12, "(null)", 0, nullptr},
        {"value after several tabs, blanks trimmed", "ServerId\t\t\t 42 \n", 42, "(null)", 0,
         nullptr},
        {"schemas", "ServerId\t1\nSchemas\ts1:/d1,s2:/d2\n", 1, "s1:/d1,s2:/d2", 2, nullptr},
        {"carriage return trimmed as white space", "ServerId\t1\nSchemas\tsa:/x\r\n", 1, "sa:/x", 1,
         nullptr},
        {"host ignored in .sv", "ServerId\t1\nHost\tfar\n", 1, "(null)", 0, nullptr},
        {"value-less serverid", "# x\nServerId\n", 0, nullptr, 0,
         "key ServerId on line 2 has no value"},
        // The server's own reading of the id: its bits kept, nothing more.
        {"id with the top bit set", "ServerId\t0xffffff21\n", -223, "(null)", 0, nullptr},
        {"negative id", "ServerId\t-5\n", -5, "(null)", 0, nullptr},
        // Read leniently, these would take the keys of server 0x21.
        {"id beyond 32 bits", "ServerId\t0x100000021\n", 0, nullptr, 0,
         "key ServerId on line 1 is not a server id: 0x100000021"},
        {"id with text after it", "ServerId\t0x21x\n", 0, nullptr, 0,
         "key ServerId on line 1 is not a server id: 0x21x"},
        {"two ids", "ServerId\t33 34\n", 0, nullptr, 0,
         "key ServerId on line 1 is not a server id: 33 34"},
        {"no number at all", "ServerId\tabc\n", 0, nullptr, 0,
         "key ServerId on line 1 is not a server id: abc"},
        {"empty key", "ServerId\t1\n\tvalue\n", 0, nullptr, 0, "line 2"},
        {"second schema list", "Schemas\ta:/a\nNameSpaces\tb:/b\n", 0, nullptr, 0,
         "the schema list NameSpaces on line 2 repeats the one on line 1"},
        {"schemas twice", "ServerId\t1\nSchemas\ta:/a\n#\nSchemas\tb:/b\n", 0, nullptr, 0,
         "the schema list Schemas on line 4 repeats the one on line 2"},
        {"malformed line has its own text", "ServerId\t1\n\tvalue\n", 0, nullptr, 0,
         "Server description .*alpha.sv: line 2 is malformed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites alpha.sv, so only that case's text is read.
        inst.write("alpha.sv", c.text);
        DbConfigFile d;
        if (c.fatal != nullptr) {
            EXPECT_EXIT(d.getServer("alpha"), ::testing::ExitedWithCode(1), c.fatal);
            // A fatal case has no values to check.
            continue;
        }
        ASSERT_TRUE(d.getServer("alpha"));
        // The id is read as 32 bits. So 0xffffff21 comes back as -223, that is 256 minus 0x21
        // below zero.
        EXPECT_EQ(d.getServerId(), c.id);
        // A .sv description gives type 'i'. The .rsv tests below give 'r'.
        EXPECT_EQ(d.getType(), 'i');
        // The host stays null even when the .sv file has a Host line.
        EXPECT_TRUE(d.getHost().isNull());
        EXPECT_EQ(str(d.getSchemas()), c.schemas);
        EXPECT_EQ(d.getNSchs(), c.nschs);
        EXPECT_EQ(str(d.getServerName()), "alpha");
    }
}

// A description that is no regular file, or far too large, ends at once
// with its own message: it is never waited on or read without bound.
TEST_F(ConfigFileTest, DescriptionThatIsNoSmallRegularFile)
{
    const std::string path = inst.dir() + "/servers/alpha.sv";
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *fatal;
    } cases[] = {
        {"endless device", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         "alpha.sv is not a regular file"},
        {"FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "alpha.sv is not a regular file"},
        {"directory", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         "alpha.sv is not a regular file"},
        {"larger than 1 MiB",
         [&] { inst.write("alpha.sv", "ServerId\t1\n" + std::string(1u << 20, '#')); },
         "alpha.sv is larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        // unlink and rmdir above clear whatever the previous case left at the path: a link, a FIFO
        // or a directory. A failure when nothing is there does not matter.
        c.make();
        DbConfigFile d;
        // The large case holds 11 bytes of text plus 1 MiB of '#', just over the 1048576-byte
        // limit.
        EXPECT_EXIT(d.getServer("alpha"), ::testing::ExitedWithCode(1), c.fatal);
    }
    ::rmdir(path.c_str());
    // A NUL byte ends its line, as it always did.
    inst.write("alpha.sv", std::string("ServerId\t7\0garbage\n", 19));
    // The length 19 keeps the embedded NUL in the written file. The id line reads as 7 and
    // "garbage" is ignored.
    DbConfigFile d;
    ASSERT_TRUE(d.getServer("alpha"));
    EXPECT_EQ(d.getServerId(), 7);
}

TEST_F(ConfigFileTest, SchemaNamesAndObjectRepository)
{
    inst.write("alpha.sv", "ServerId\t1\nNameSpaces\tone:/d/1,two:/d/2\nObjectRepository\trepo\n");
    DbConfigFile d;
    ASSERT_TRUE(d.getServer("alpha"));
    // A NameSpaces line fills the schema list just as Schemas does.
    EXPECT_TRUE(d.isNameSpace());
    EXPECT_EQ(str(d.getSchName(0)), "one");
    EXPECT_EQ(str(d.getSchName(1)), "two");
    // An index past the last schema yields a null name, not a failure.
    EXPECT_EQ(str(d.getSchName(2)), "(null)");
    EXPECT_TRUE(d.findSchema("two"));
    // Schemas are found by name, not by directory.
    EXPECT_FALSE(d.findSchema("/d/2"));
    EXPECT_EQ(str(d.objectRepository()), "repo");
}

TEST_F(ConfigFileTest, LocalDescriptionWinsOverRemote)
{
    DbConfigFile d;
    inst.write("alpha.rsv", "Host\tfarhost\nServerId\t9\n");
    // With 0 as the type, a .rsv file alone is accepted and read as type 'r' with its host.
    ASSERT_TRUE(d.read("alpha", 0));
    EXPECT_EQ(d.getType(), 'r') << "only the .rsv file";
    EXPECT_EQ(str(d.getHost()), "farhost");
    inst.write("alpha.sv", "ServerId\t5\n");
    // Once alpha.sv exists it is read instead. On the same object, the host from the earlier read
    // is gone.
    ASSERT_TRUE(d.read("alpha", 0));
    EXPECT_EQ(d.getType(), 'i');
    EXPECT_EQ(d.getServerId(), 5);
    EXPECT_TRUE(d.getHost().isNull());
    EXPECT_FALSE(d.read("nosuch", 0));
    EXPECT_FALSE(d) << "a failed read leaves no file name";
}

TEST_F(ConfigFileTest, StoreKeepsForeignLinesAndReplacesAtomically)
{
    inst.write("alpha.rsv",
               "# remote "
               "alpha\nHost\t\tfarhost\nServerId\t\t0x21\nSchemas\t\ts1:/a,s2:/b\nCacheSize\t4096\n"
               "Unknownkey\tkept value\n");
    // The expected text shows how a rewrite orders the file: Host and Schemas first, written with
    // two tabs, then every other line in its old order. The ServerId value stays as written
    // (0x21).
    DbConfigFile d;
    ASSERT_TRUE(d.read("alpha", 'r'));
    // Each change is written to the file at once. A change that cannot be written reports false,
    // as the next test shows.
    EXPECT_TRUE(d.addSchema("s3:/c"));
    EXPECT_TRUE(d.delSchema("s1"));
    EXPECT_FALSE(d.delSchema("nosuch"));
    EXPECT_EQ(inst.read("alpha.rsv"), "Host\t\tfarhost\nSchemas\t\ts2:/b,s3:/c\n# remote "
                                      "alpha\nServerId\t\t0x21\nCacheSize\t4096\n"
                                      "Unknownkey\tkept value\n");
    // No temporary file is left beside it.
    int files = 0;
    // The only entry must be alpha.rsv itself.
    for (auto &e : std::filesystem::directory_iterator(inst.dir() + "/servers")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
    DbConfigFile again;
    // A fresh reader sees what was stored: id 33 and the two schemas s2 and s3. Nothing is
    // pending.
    ASSERT_TRUE(again.read("alpha", 'r'));
    EXPECT_EQ(again.getServerId(), 0x21);
    EXPECT_EQ(again.getNSchs(), 2);
    EXPECT_FALSE(again.isModified());
}

// The files in the servers folder, temporary ones included.
std::vector<std::string> serverFiles(const Installation &inst)
{
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(inst.dir() + "/servers"))
        out.push_back(e.path().filename().string());
    // Sorted, so comparisons do not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
}

// A rewrite that cannot be made leaves the old file as it was, no temporary
// file, and says so: the caller never takes a failed write for done.
TEST_F(ConfigFileTest, StoreThatCannotBeMadeKeepsTheOldFile)
{
    const std::string path = inst.dir() + "/servers/alpha.rsv";
    // A directory at this name blocks the temporary file, which the case below assumes is named
    // with the path, ".tmp" and this process's id.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    std::string list;
    // Entries are 14 characters plus a comma. The loop stops after 135 entries, at 2024
    // characters, and the new 30-character entry with its comma pushes the value to 2054, more
    // than the 2047 a reader takes.
    for (int i = 100; list.size() < 2020; ++i)
        list += (list.empty() ? "" : ",") + std::string("schema") + std::to_string(i) + ":/d/x";
    struct Case {
        const char *what;
        std::string schemas;
        bool add;  // else delete
        std::string name;
        std::function<void()> obstruct, clear;
    } cases[] = {
        {"the file system takes no more", "s1:/a,s2:/b", true, "s3:/c",
         [] {
             // SIGXFSZ is ignored, so a write past the 8-byte limit fails with an error instead of
             // killing the test.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit r{};
             ::getrlimit(RLIMIT_FSIZE, &r);
             r.rlim_cur = 8;
             ::setrlimit(RLIMIT_FSIZE, &r);
         },
         [] {
             rlimit r{};
             ::getrlimit(RLIMIT_FSIZE, &r);
             // Raising the soft limit back to the hard limit undoes the obstruction for later
             // cases and tests.
             r.rlim_cur = r.rlim_max;
             ::setrlimit(RLIMIT_FSIZE, &r);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
        {"no temporary file can be made", "s1:/a,s2:/b", false, "s1",
         [&] { ::mkdir(tmp.c_str(), 0700); }, [&] { ::rmdir(tmp.c_str()); }},
        // The readers take 2047 characters of a line: a list one entry
        // longer would come back cut inside an entry.
        {"the schema list outgrows a line", list, true, "a_new_schema:/a/new/directory", [] {},
         [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "# remote\nHost\tfar\nSchemas\t" + c.schemas + "\n";
        inst.write("alpha.rsv", text);
        const std::vector<std::string> before = serverFiles(inst);
        DbConfigFile d;
        ASSERT_TRUE(d.read("alpha", 'r'));
        // The obstruction is set only around the change, so reading the file is not affected.
        c.obstruct();
        const bool done = c.add ? d.addSchema(c.name.c_str()) : d.delSchema(c.name.c_str());
        c.clear();
        EXPECT_FALSE(done);
        // The change stays in the object as unsaved, while the file and the folder are left
        // exactly as they were.
        EXPECT_TRUE(d.isModified());
        EXPECT_EQ(inst.read("alpha.rsv"), text);
        EXPECT_EQ(serverFiles(inst), before);
    }
}

// A rewrite changes the lines, never who may read the file, nor where it
// lives, nor a line the client does not use.
TEST_F(ConfigFileTest, StoreKeepsModeOwnerLinkAndLongLines)
{
    const std::string path = inst.dir() + "/servers/alpha.rsv";
    // With the umask set, a newly created file would get 0644 or less, so each of these modes
    // shows whether the rewrite kept it.
    const mode_t oldMask = ::umask(022);
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0400}}) {
        SCOPED_TRACE(mode);
        inst.write("alpha.rsv", "Host\tfar\nSchemas\ts1:/a\n");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        // Only root may hand the file to another owner, so the owner is checked only then.
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
        }
        DbConfigFile d;
        ASSERT_TRUE(d.read("alpha", 'r'));
        ASSERT_TRUE(d.addSchema("s2:/b"));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
        // Removed so the next mode starts from a new file.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    ::umask(oldMask);

    // Through a symbolic link the file it points to is rewritten.
    std::filesystem::create_directories(inst.dir() + "/shared");
    const std::string target = inst.dir() + "/shared/alpha.rsv";
    {
        std::ofstream f(target);
        f << "Host\tfar\nSchemas\ts1:/a\n";
    }
    // The link is relative to the servers folder.
    ASSERT_EQ(::symlink("../shared/alpha.rsv", path.c_str()), 0);
    DbConfigFile linked;
    ASSERT_TRUE(linked.read("alpha", 'r'));
    ASSERT_TRUE(linked.addSchema("s2:/b"));
    struct stat st {};
    // lstat checks the path itself: it must still be a link, not a regular file put in its place.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(inst.read("alpha.rsv"), "Host\t\tfar\nSchemas\t\ts1:/a,s2:/b\n");
    EXPECT_EQ(serverFiles(inst), std::vector<std::string>{"alpha.rsv"});
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // Lines longer than a reader's piece go back as they stood, not cut in
    // two at the piece boundary.
    const std::string comment = "# " + std::string(3000, 'c');
    const std::string dbase = "DBase\t" + std::string(2100, 'd') + "," + std::string(2100, 'e');
    inst.write("alpha.rsv", "Host\tfar\n" + comment + "\nSchemas\ts1:/a\n" + dbase + "\n");
    DbConfigFile longLines;
    ASSERT_TRUE(longLines.read("alpha", 'r'));
    ASSERT_TRUE(longLines.addSchema("s2:/b"));
    EXPECT_EQ(inst.read("alpha.rsv"),
              "Host\t\tfar\nSchemas\t\ts1:/a,s2:/b\n" + comment + "\n" + dbase + "\n");
}

// Every entry of the name goes, and the count follows the entries left: a
// description may list a name twice (two paths of one schema).
TEST_F(ConfigFileTest, DeletingASchemaKeepsTheCount)
{
    struct Case {
        const char *schemas;
        const char *name;
        bool removed;
        const char *left;
        int32 nschs;
    } cases[] = {
        {"s1:/a,s2:/b", "s1", true, "s2:/b", 1},
        {"s1:/a,s2:/b", "nosuch", false, "s1:/a,s2:/b", 2},
        {"s1:/a,s1:/b", "s1", true, "(null)", 0},
        {"s1:/a,s2:/b,s1:/c", "s1", true, "s2:/b", 1},
        {"s1,s1,s1", "s1", true, "(null)", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.schemas + std::string(" less ") + c.name);
        inst.write("alpha.rsv", std::string("Host\tfar\nSchemas\t") + c.schemas + "\n");
        DbConfigFile d;
        ASSERT_TRUE(d.read("alpha", 'r'));
        // Every entry with the name is removed, including repeats and entries without a path.
        EXPECT_EQ(d.delSchema(c.name), c.removed);
        EXPECT_EQ(str(d.getSchemas()), c.left);
        EXPECT_EQ(d.getNSchs(), c.nschs);
        DbConfigFile again;
        // A fresh read must agree with the count, so the stored file matches the object.
        ASSERT_TRUE(again.read("alpha", 'r'));
        EXPECT_EQ(again.getNSchs(), c.nschs);
    }
}

TEST_F(ConfigFileTest, FindWalksServersForASchema)
{
    inst.write("alpha.sv", "ServerId\t1\nSchemas\tsa:/a\n");
    inst.write("beta.sv", "ServerId\t2\nSchemas\tsb:/b,sc:/c\n");
    // The entries are searched in list order. missing has no description file, and the search goes
    // on past it.
    EnvSet servers("SERVERS", "alpha;missing;beta");
    DbConfigFile d;
    ASSERT_TRUE(d.find("sc", 'i'));
    EXPECT_EQ(d.getServerId(), 2);
    EXPECT_FALSE(d.find("zz", 'i'));
    // A failed search leaves the object false.
    EXPECT_FALSE(d);
    // A null schema name takes the first listed server, alpha.
    EXPECT_TRUE(d.find(String(), 'i'));
    EXPECT_EQ(d.getServerId(), 1);
}

}  // namespace
}  // namespace kv
