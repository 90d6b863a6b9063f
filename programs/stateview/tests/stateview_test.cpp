// stateview_test.cpp
//    End-to-end tests of stateview: state files written byte by byte by the
//    test (so the program and the server cannot share a mistake about the
//    layout), and the state files of a real velserver, running and stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "testsupport/tempdir.h"
#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

const char *const EMPTY_LINE = "State file is either empty or does not exist.\n";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

using Bytes = std::vector<unsigned char>;

void putLong(Bytes &b, std::size_t at, uint32_t v)
{
    b[at] = static_cast<unsigned char>(v >> 24);
    b[at + 1] = static_cast<unsigned char>(v >> 16);
    b[at + 2] = static_cast<unsigned char>(v >> 8);
    b[at + 3] = static_cast<unsigned char>(v);
}

// A time stamp's 8 stored bytes: the time with its sign bit inverted, then
// the sequence number and the user id, big-endian.
Bytes stamp(int32_t time, uint16_t seq, uint16_t uid)
{
    Bytes b(8);
    putLong(b, 0, static_cast<uint32_t>(time) ^ 0x80000000u);
    b[4] = static_cast<unsigned char>(seq >> 8);
    b[5] = static_cast<unsigned char>(seq);
    b[6] = static_cast<unsigned char>(uid >> 8);
    b[7] = static_cast<unsigned char>(uid);
    return b;
}

// Seconds since 1 January 1984 00:00: 1984 has 366 days, so this is
// 1 January 1985, 13:14:15.
constexpr int32_t STAMP_TIME = 366 * 86400 + 13 * 3600 + 14 * 60 + 15;
const char *const STAMP_TEXT = "(Time: 01/01/85 13:14:15, seqn: 40000, uid: 65535)";

// The 84 bytes of a state file: checkpoint 5, the stamp above, the stop
// reason, journal offset 4096, journals jrn000003.jnl and jrn000002.jnl.
Bytes stateFile(int32_t reason)
{
    Bytes b(84, 0);
    putLong(b, 0, 5);
    Bytes ts = stamp(STAMP_TIME, 40000, 65535);
    std::copy(ts.begin(), ts.end(), b.begin() + 4);
    putLong(b, 12, static_cast<uint32_t>(reason));
    putLong(b, 16, 4096);
    const std::string cur = "jrn000003.jnl", prev = "jrn000002.jnl";
    std::copy(cur.begin(), cur.end(), b.begin() + 20);
    std::copy(prev.begin(), prev.end(), b.begin() + 52);
    return b;
}

Bytes cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

// The 84 bytes followed by a count and the given versions.
Bytes withVersions(int32_t count, int versions)
{
    Bytes b = stateFile(-1);
    Bytes word(4);
    putLong(word, 0, static_cast<uint32_t>(count));
    b.insert(b.end(), word.begin(), word.end());
    for (int i = 0; i < versions; ++i) {
        Bytes ts = stamp(STAMP_TIME + 60 * i, static_cast<uint16_t>(i), 7);
        b.insert(b.end(), ts.begin(), ts.end());
    }
    return b;
}

Bytes namesWithoutNul()
{
    Bytes b = stateFile(-1);
    std::fill(b.begin() + 20, b.begin() + 52, 'A');
    std::fill(b.begin() + 52, b.begin() + 84, 'B');
    return b;
}

// Journal names with control characters (and a backslash) in them.
Bytes hostileNames()
{
    Bytes b = stateFile(-1);
    std::fill(b.begin() + 20, b.end(), 0);
    const std::string cur = "jrn\n1\x1b[2J\r\x9b", prev = "a\\b\tc\x7f";
    std::copy(cur.begin(), cur.end(), b.begin() + 20);
    std::copy(prev.begin(), prev.end(), b.begin() + 52);
    return b;
}

// Text where a state file should be, as a wrong path would give.
Bytes textFile(std::size_t n)
{
    const std::string line =
        "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    std::string text;
    while (text.size() < n)
        text += line;
    text.resize(n);
    return Bytes(text.begin(), text.end());
}

Bytes prevNameWithoutNul()
{
    Bytes b = stateFile(-1);
    std::fill(b.begin() + 52, b.begin() + 84, 'B');
    return b;
}

Bytes signedWords()
{
    Bytes b = stateFile(15);
    putLong(b, 0, static_cast<uint32_t>(-2));
    putLong(b, 16, static_cast<uint32_t>(-5));
    return b;
}

// The fixed part with the stamp at another time.
Bytes stampedAt(int32_t time)
{
    Bytes b = stateFile(-1);
    const Bytes ts = stamp(time, 40000, 65535);
    std::copy(ts.begin(), ts.end(), b.begin() + 4);
    return b;
}

const std::string FAILURE = "Failure\n";
const std::string CHECKPOINT = std::string("Last check point: 5 - ") + STAMP_TEXT + "\n";
const std::string IN_FILE = "In file: 'jrn000003.jnl', offset: 4096\n";
const std::string PREV_FILE = "Prev file: 'jrn000002.jnl'\n\n";
const std::string REPORT = FAILURE + CHECKPOINT + IN_FILE + PREV_FILE;

Bytes readBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

RunResult stateview(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-b"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("stateview", all, {{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}});
}

TEST(StateviewTest, FilesFromTheLayout)
{
    TempDir dir;
    const std::string DAMAGED = "is damaged";
    const struct {
        const char *what;
        std::optional<Bytes> bytes;  // none: the file does not exist
        int status;
        std::string out;
        std::string err;               // exact, unless errHas is set
        const char *errHas = nullptr;  // stderr ends with a report holding this
    } cases[] = {
        {"missing", std::nullopt, 0, EMPTY_LINE, ""},
        {"0 bytes", Bytes{}, 0, EMPTY_LINE, ""},
        {"19 bytes", cut(stateFile(-1), 19), 0, EMPTY_LINE, ""},
        {"20 bytes", cut(stateFile(-1), 20), 0, "", FAILURE + CHECKPOINT},
        {"51 bytes", cut(stateFile(-1), 51), 0, "", FAILURE + CHECKPOINT},
        {"52 bytes", cut(stateFile(-1), 52), 0, "", FAILURE + CHECKPOINT + IN_FILE},
        {"83 bytes", cut(stateFile(-1), 83), 0, "", FAILURE + CHECKPOINT + IN_FILE},
        {"84 bytes", stateFile(-1), 0, "", REPORT},
        {"stop reason 15", stateFile(15), 0, "",
         "Stopped by 15\n" + CHECKPOINT + IN_FILE + PREV_FILE},
        {"stop reason 0", cut(stateFile(0), 20), 0, "", "Stopped by 0\n" + CHECKPOINT},
        {"signed words", signedWords(), 0, "",
         std::string("Stopped by 15\nLast check point: -2 - ") + STAMP_TEXT +
             "\nIn file: 'jrn000003.jnl', offset: -5\n" + PREV_FILE},
        {"control characters in names", hostileNames(), 0, "",
         FAILURE + CHECKPOINT + "In file: 'jrn\\n1\\x1b[2J\\r\\x9b', offset: 4096\n" +
             "Prev file: 'a\\\\b\\tc\\x7f'\n\n"},
        {"stamp a second before 1984", cut(stampedAt(-1), 20), 0, "",
         FAILURE + "Last check point: 5 - (Time: 31/12/83 23:59:59, seqn: 40000, uid: 65535)\n"},
        {"two versions", withVersions(2, 2), 0, "",
         REPORT + "Number of versions saved: 2...\n" +
             "0: (Time: 01/01/85 13:14:15, seqn: 0, uid: 7)\n" +
             "1: (Time: 01/01/85 13:15:15, seqn: 1, uid: 7)\n"},
        {"no versions", withVersions(0, 0), 0, "", REPORT + "Number of versions saved: 0...\n"},
        // A file that cannot be a state file: one report of what is wrong,
        // and not a line of it printed before.
        {"current name without NUL", namesWithoutNul(), 1, "", "",
         "is damaged: its current journal name does not end within its 32 bytes."},
        {"current name without NUL, 52 bytes", cut(namesWithoutNul(), 52), 1, "", "",
         "is damaged: its current journal name does not end"},
        {"previous name without NUL", prevNameWithoutNul(), 1, "", "",
         "is damaged: its previous journal name does not end within its 32 bytes."},
        {"count past the end", withVersions(3, 1), 1, "", "",
         "is damaged: with 3 saved versions it must hold 112 bytes, but it holds 96."},
        {"bytes after the versions", withVersions(1, 2), 1, "", "",
         "is damaged: with 1 saved versions it must hold 96 bytes, but it holds 104."},
        {"huge count", withVersions(0x7fffffff, 0), 1, "", "",
         "is damaged: with 2147483647 saved versions it must hold 17179869264 bytes, but it holds "
         "88."},
        {"negative count", withVersions(-1, 0), 1, "", "",
         "is damaged: its count of saved versions is -1."},
        {"most negative count", withVersions(INT32_MIN, 0), 1, "", "",
         "is damaged: its count of saved versions is -2147483648."},
        {"half a count", cut(withVersions(1, 0), 86), 1, "", "",
         "is damaged: it ends inside its count of saved versions."},
        {"text, 84 bytes", textFile(84), 1, "", "",
         "is damaged: its current journal name does not end"},
        {"text, 500 bytes", textFile(500), 1, "", "",
         "is damaged: its current journal name does not end"},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path() + "/state" + std::to_string(i++);
        struct stat before {};
        if (c.bytes) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(c.bytes->data()),
                       static_cast<std::streamsize>(c.bytes->size()));
            // An old modification time, so that any write would show.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
        }
        const RunResult r = stateview({path});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.errHas == nullptr) {
            EXPECT_EQ(r.err, c.err);
        } else {
            // The lines that could be printed, then the report, once.
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
            const std::string report = r.err.substr(std::min(c.err.size(), r.err.size()));
            EXPECT_TRUE(has(report, c.errHas)) << report;
            EXPECT_TRUE(has(report, path)) << report;
            EXPECT_EQ(report.find(c.errHas), report.rfind(c.errHas)) << report;
            EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
        }
        // A viewer: a missing file stays missing, a file keeps its bytes
        // and its modification time.
        if (!c.bytes) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            EXPECT_EQ(readBytes(path), *c.bytes);
            struct stat after {};
            ASSERT_EQ(::stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
}

TEST(StateviewTest, WrongArgumentsAndPathsThatAreNoFile)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = dir.path() + "/state";
    std::ofstream(file) << "x";
    const struct {
        std::vector<std::string> args;
        const char *shown;
    } cases[] = {
        {{}, "Usage : stateview file"},
        {{file, file}, "Usage : stateview file"},
        {{dir.path()}, "is not a regular file"},
        {{fifo}, "is not a regular file"},
        {{file + "/below"}, "Cannot open the state file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        const RunResult r = stateview(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(has(r.err, c.shown)) << r.err;
        EXPECT_FALSE(has(r.err, "Message not found")) << r.err;
    }
    // Nothing was created on the way.
    EXPECT_FALSE(std::filesystem::exists(file + "/below"));
    EXPECT_EQ(std::filesystem::file_size(file), 1u);
}

// A wrong path given by hand: the system's account file.  Nothing of it is
// printed, only what is wrong with it, and the file is left as it was.
TEST(StateviewTest, AccountFileIsReportedDamaged)
{
    const std::string path = "/etc/passwd";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 52)
        GTEST_SKIP() << path << " is missing or too short to look like a state file";
    const RunResult r = stateview({path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "The state file '" + path +
                  "' is damaged: its current journal name does not end within its 32 bytes.\n");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
}

// A read that fails asks abort, retry or ignore, and the answer comes from
// standard input even when a script pipes it in.  The process's own memory
// image is a regular file whose first bytes cannot be read (EIO), whatever
// the answer.
TEST(StateviewTest, FailedReadTakesItsAnswerFromAPipe)
{
    const std::string prompt = "Abort, retry or ignore (a/r/i)? ";
    const std::string cantRead = "Cannot read the state file '/proc/self/mem'.";
    const struct {
        const char *feed;
        int questions;
        int status;
        bool reportsRead;  // given up: the read failure is reported
    } cases[] = {
        {"i\n", 1, 1, true},
        {"r\ni\n", 2, 1, true},
        {"retry\nr\nignore\n", 3, 1, true},
        // Retry, then the end of the input: abort with the OS error (EIO).
        {"r\n", 2, 5, false},
        {"", 1, 5, false},
        {"a\n", 1, 5, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.feed);
        const RunResult r = runProgram("/bin/sh",
                                       {"-c", "printf '%s' \"$1\" | \"$0\" -b /proc/self/mem",
                                        KV_BIN_DIR "/stateview", c.feed},
                                       {{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        std::size_t asked = 0;
        for (std::size_t at = r.err.find(prompt); at != std::string::npos;
             at = r.err.find(prompt, at + 1))
            ++asked;
        EXPECT_EQ(asked, static_cast<std::size_t>(c.questions)) << r.err;
        EXPECT_TRUE(has(r.err, "OsFile: /proc/self/mem")) << r.err;
        EXPECT_EQ(has(r.err, cantRead), c.reportsRead) << r.err;
    }
}

// What stateview prints is its result: when it cannot be written the run is
// no success.  The report itself goes to standard error, so when that is the
// stream lost only the exit status can tell.
TEST(StateviewTest, LostOutputEndsWithStatusOne)
{
    TempDir dir;
    const std::string state = dir.path() + "/state";
    const Bytes bytes = stateFile(-1);
    std::ofstream(state, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string missing = dir.path() + "/missing";
    const struct {
        std::string path;
        const char *redirect;
        const char *shown;  // nullptr: standard error is the stream lost
    } cases[] = {
        {missing, ">/dev/full", "cannot write to standard output: No space left on device"},
        {missing, ">&-", "cannot write to standard output: Bad file descriptor"},
        {state, "2>/dev/full", nullptr},
        {state, "2>&-", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.redirect) + " " + c.path);
        const RunResult r = runRedirected(KV_BIN_DIR "/stateview", {"-b", c.path}, c.redirect,
                                          {{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}});
        EXPECT_EQ(r.status, 1) << r.err;
        if (c.shown != nullptr) {
            EXPECT_TRUE(has(r.err, std::string("stateview: ") + c.shown)) << r.err;
        }
    }
}

TEST(StateviewTest, StateFileOfVelserver)
{
    ServerSetup setup;
    setup.extraKeys = "StandinSavedVersions\t2\n";
    ServerProcess server(setup);
    ASSERT_TRUE(server.ready());
    const std::string path = server.dir() + "/alpha/alpha.state";

    // While the server runs, its state file says it failed: that is what a
    // killed server leaves behind.
    RunResult r = stateview({path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, 8), "Failure\n") << r.err;
    EXPECT_TRUE(has(r.err, "In file: 'jrn000003.jnl', offset: ")) << r.err;
    EXPECT_TRUE(has(r.err, "Prev file: 'jrn000002.jnl'\n\n")) << r.err;
    EXPECT_TRUE(has(r.err, "Number of versions saved: 2...\n0: (Time: ")) << r.err;
    EXPECT_TRUE(has(r.err, "\n1: (Time: ")) << r.err;

    ASSERT_TRUE(WIFEXITED(server.signalAndWait(SIGTERM)));
    r = stateview({path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, 14), "Stopped by 15\n") << r.err;
    EXPECT_TRUE(has(r.err, "Last check point: 0 - (Time: ")) << r.err;
}

}  // namespace
}  // namespace kv::testing
