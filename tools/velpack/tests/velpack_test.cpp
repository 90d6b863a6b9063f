// velpack_test.cpp
//    The velpack tool run as a program: compressing and expanding through
//    standard input and output, and the exit status and message on a
//    damaged stream, a refused size and a wrong command line.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testsupport/tempdir.h"
#include "testsupport/wait.h"

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

class VelpackTest : public ::testing::Test {
protected:
    static std::string slurp(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    // Where standard output goes, and what standard input holds before the
    // bytes velpack is to read (it starts reading after them).
    struct Setup {
        enum Output { NEW_FILE, APPEND_TO_FILE, NULL_DEVICE } output = NEW_FILE;
        std::string before;  // in the output file (APPEND_TO_FILE) and ahead of the input
        rlim_t fileLimit = RLIM_INFINITY;  // the largest file velpack may write
        bool errorToOutput = false;        // standard error shares standard output's file
    };

    Result run(const std::string &input, std::vector<std::string> args)
    {
        return run(input, std::move(args), Setup());
    }

    Result run(const std::string &input, std::vector<std::string> args, const Setup &setup)
    {
        const pid_t pid = start(input, std::move(args), setup);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1,
                setup.output == Setup::NULL_DEVICE ? std::string() : slurp(outPath()),
                slurp(errPath())};
    }

    std::string inPath() const { return dir_ / "in"; }
    std::string outPath() const { return dir_ / "out"; }
    std::string errPath() const { return dir_ / "err"; }

    // velpack started on input (a file), not waited for.
    pid_t start(const std::string &input, std::vector<std::string> args, const Setup &setup)
    {
        const std::string in = inPath(), out = outPath(), err = errPath();
        std::ofstream(in, std::ios::binary) << setup.before << input;
        if (setup.output == Setup::APPEND_TO_FILE)
            std::ofstream(out, std::ios::binary) << setup.before;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(in.c_str(), O_RDONLY);
            ::lseek(fd, static_cast<off_t>(setup.before.size()), SEEK_SET);
            ::dup2(fd, 0);
            if (setup.output == Setup::NULL_DEVICE)
                ::dup2(::open("/dev/null", O_WRONLY), 1);
            else if (setup.output == Setup::APPEND_TO_FILE)
                ::dup2(::open(out.c_str(), O_WRONLY | O_APPEND), 1);
            else
                ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (setup.errorToOutput)
                ::dup2(1, 2);
            if (setup.fileLimit != RLIM_INFINITY) {
                // SIGXFSZ at its default, as a shell's "ulimit -f" leaves it:
                // velpack itself must turn it into a failed write.
                struct sigaction dfl {};
                dfl.sa_handler = SIG_DFL;
                ::sigaction(SIGXFSZ, &dfl, nullptr);
                const struct rlimit limit {
                    setup.fileLimit, setup.fileLimit
                };
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const std::string prog = std::string(KV_BIN_DIR) + "/velpack";
            std::vector<char *> argv{const_cast<char *>(prog.c_str())};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(prog.c_str(), argv.data());
            ::_exit(127);
        }
        return pid;
    }

    kv::testing::TempDir dir_{"velpack_test"};
};

TEST_F(VelpackTest, CompressesAndExpandsThroughItsStandardStreams)
{
    const Result empty = run("", {});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, std::string("\xCF\xEE\x98\x00", 4));

    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "row " + std::to_string(i) + ": journal 0004 archived\n";
    const Result z = run(text, {});
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_LT(z.out.size(), text.size() / 4);
    const Result back = run(z.out, {"-d"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == text);
    EXPECT_EQ(back.err, "");
}

TEST_F(VelpackTest, RefusesWhatItCannotRestore)
{
    const std::string aaa("\xC5\xFE\xCC\x8C\x8F\xDC\xD5\x8B\x48\x00", 10);
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"stream ends inside a block",
         aaa.substr(0, 7),
         {"-d"},
         "velpack: standard input: damaged stream: End of file too early (code -1)\n"},
        {"three codes of length 1",
         std::string("\xFE\xEE\xA0\x00", 4),
         {"-d"},
         "velpack: standard input: damaged stream: False decode tables (code -2)\n"},
        {"more than the size allowed",
         aaa,
         {"-d", "-m", "2"},
         "velpack: standard input: damaged stream: Data wrong, too long (code -5), or it restores "
         "more "
         "than 2 bytes (see -m)\n"},
        {"size that is no number",
         aaa,
         {"-d", "-m", "12k"},
         "velpack: invalid size \"12k\" (0 to 2147483647 bytes)\n"},
        {"unknown option", "", {"-x"}, "usage: velpack [-d] [-m BYTES]  < input > output\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.input, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    const Result ok = run(aaa, {"-d", "-m", "3"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "aaa");
}

}  // namespace

// A long stream is restored block by block straight into a file; when a
// later block turns out damaged, the file is cut back to where it was, so a
// damaged stream still writes nothing, wherever standard output goes.
TEST_F(VelpackTest, DamagedStreamWritesNothingWhereverOutputGoes)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + " of the journal list\n";
    const Result z = run(text, {});
    ASSERT_EQ(z.status, 0) << z.err;
    const std::string damaged = z.out.substr(0, z.out.size() - 20);  // ends inside its last block
    const std::string message =
        "velpack: standard input: damaged stream: End of file too early (code -1)\n";

    struct Case {
        const char *what;
        Setup setup;
        const char *kept;
    } cases[] = {
        {"new file", {Setup::NEW_FILE, ""}, ""},
        {"appended to a file", {Setup::APPEND_TO_FILE, "earlier lines\n"}, "earlier lines\n"},
        {"null device", {Setup::NULL_DEVICE, ""}, ""},
        // The message follows what was kept, with no gap where the blocks
        // restored before the damage were.
        {"standard error into the same file", {Setup::NEW_FILE, "", RLIM_INFINITY, true}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result whole = run(z.out, {"-d"}, c.setup);
        EXPECT_EQ(whole.status, 0) << whole.err;
        if (c.setup.output != Setup::NULL_DEVICE) {
            EXPECT_TRUE(whole.out == c.kept + text);
        }
        const Result r = run(damaged, {"-d"}, c.setup);
        EXPECT_EQ(r.status, 1);
        const std::string shown = c.setup.errorToOutput ? message : "";
        EXPECT_EQ(r.err, c.setup.errorToOutput ? "" : message);
        EXPECT_EQ(r.out, c.kept + shown);
    }
}

// A write that fails half way (the file may grow no further) leaves no
// part of the output behind either, wherever in the file it began.
TEST_F(VelpackTest, FailedWriteWritesNothing)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + " of the journal list\n";
    const Result z = run(text, {});
    ASSERT_EQ(z.status, 0) << z.err;

    constexpr rlim_t LIMIT = 100000;  // several blocks fit, the whole text does not
    struct Case {
        const char *what;
        Setup setup;
        const char *kept;
    } cases[] = {
        {"new file", {Setup::NEW_FILE, "", LIMIT}, ""},
        // Opened for appending (">>"), the file's offset is not its end.
        {"appended to a file",
         {Setup::APPEND_TO_FILE, "earlier lines\n", LIMIT},
         "earlier lines\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(z.out, {"-d"}, c.setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velpack: cannot write standard output: File too large\n");
        EXPECT_TRUE(r.out == c.kept) << r.out.size() << " bytes";
    }
}

// An input file that shrinks while it is read ends the expansion as a
// damaged stream would: with a message, and with none of the blocks
// restored before left in the output file.
TEST_F(VelpackTest, InputThatShrinksWritesNothing)
{
    std::string text;
    for (int i = 0; i < 600000; ++i)
        text += "line " + std::to_string(i * 7919LL % 100003) + " of the journal list\n";
    const Result z = run(text, {});
    ASSERT_EQ(z.status, 0) << z.err;
    ASSERT_GT(z.out.size(), 65536u);

    auto outSize = [this] {
        struct stat st {};
        return ::stat(outPath().c_str(), &st) == 0 ? st.st_size : off_t(0);
    };
    // Stopped once its first blocks are in the file; the rest of its input,
    // past the first page, then goes.  On a busy machine the whole stream
    // may be restored before the stop lands: that run shows nothing, and
    // the next one is tried.
    int st = 0;
    bool stoppedEarly = false;
    for (int attempt = 0; attempt < 5 && !stoppedEarly; ++attempt) {
        ::unlink(outPath().c_str());  // the compressed text must not count as output
        const pid_t pid = start(z.out, {"-d"}, Setup());
        const double until = kv::testing::nowSeconds() + 120;
        while (outSize() == 0 && kv::testing::nowSeconds() < until)
            ::usleep(200);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        stoppedEarly = outSize() < static_cast<off_t>(text.size() / 2);
        if (stoppedEarly) {
            ASSERT_EQ(::truncate(inPath().c_str(), 4096), 0);
        }
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    }
    if (!stoppedEarly)
        GTEST_SKIP() << "velpack restored the stream before it could be stopped";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_EQ(slurp(errPath()), "velpack: standard input: the file shrank while it was read\n");
    EXPECT_EQ(outSize(), 0);
}

// Standard input is read from where its offset stands, as a read would.
TEST_F(VelpackTest, ReadsAFileFromItsOffset)
{
    const Result z = run("the rest of the file", {}, {Setup::NEW_FILE, "skipped head "});
    ASSERT_EQ(z.status, 0) << z.err;
    const Result back = run(z.out, {"-d"});
    EXPECT_EQ(back.out, "the rest of the file");
}
