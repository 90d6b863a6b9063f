// report_test.cpp
//    Report slots and flags, the default handlers, the abort/retry/ignore
//    answers at a terminal and through a pipe, and the assertion texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kfound/basic/report.h"

namespace kv {
namespace {

enum Slot { NONE, DISPLAY, DISPLAY_ERROR, FATAL, ARI };

struct Call {
    Slot slot;
    int flags;
    std::string title;
    std::string text;
};
std::vector<Call> calls;

template <Slot S>
int record(int flags, const char *title, const char *text)
{
    calls.push_back(
        {S, flags, title != nullptr ? title : "(null)", text != nullptr ? text : "(null)"});
    return 7;
}

int fatalToStderr(int flags, const char *title, const char *text)
{
    std::fprintf(stderr, "fatal flags=%d title=%s text=%s\n", flags, title, text);
    return 0;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        displayHandler(record<DISPLAY>);
        displayErrorHandler(record<DISPLAY_ERROR>);
        fatalErrorHandler(fatalToStderr);
        ariErrorHandler(record<ARI>);
        msgCtrl(DSP_WAIT);
    }
    void TearDown() override
    {
        displayHandler(nullptr);
        displayErrorHandler(nullptr);
        fatalErrorHandler(nullptr);
        ariErrorHandler(nullptr);
        msgCtrl(DSP_WAIT);
    }
};

TEST_F(ReportTest, SlotFlagsAndTitles)
{
    struct Row {
        const char *name;
        std::function<int()> report;
        Slot slot;
        int flags;
        const char *title;
        const char *text;
        int result;
    };
    const Row rows[] = {
        {"warning",
         [] {
             Warning("w %d", 1);
             return 0;
         },
         DISPLAY_ERROR, 0x42, "WARNING", "w 1", 0},
        {"notice",
         [] {
             Notice("n %s", "x");
             return 0;
         },
         DISPLAY, 0x42, "NOTICE", "n x", 0},
        {"displayError",
         [] {
             displayErrorText("e 5%");
             return 0;
         },
         DISPLAY_ERROR, 0x12, "ERROR", "e 5%", 0},
        {"display", [] { return displayText("T", "t %s"); }, DISPLAY, 0x42, "T", "t %s", 7},
        {"ariError", [] { return AriError("a %d%%", 9); }, ARI, 0x12, "ERROR", "a 9%", 7},
        {"String warning",
         [] {
             warning(String("sw %S"), String("y"));
             return 0;
         },
         DISPLAY_ERROR, 0x42, "WARNING", "sw y", 0},
        {"String displayError",
         [] {
             displayError(String("de %d"));
             return 0;
         },
         DISPLAY_ERROR, 0x12, "ERROR", "de %d", 0},
        {"String display", [] { return display(String(), String::high()); }, DISPLAY, 0x42, "",
         "(high value)", 7},
        {"notice while nowait",
         [] {
             msgCtrl(DSP_NOWAIT);
             Notice("q");
             return 0;
         },
         DISPLAY, 0x41, "NOTICE", "q", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        calls.clear();
        msgCtrl(DSP_WAIT);
        EXPECT_EQ(r.report(), r.result);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, r.slot);
        EXPECT_EQ(calls[0].flags, r.flags);
        EXPECT_EQ(calls[0].title, r.title);
        EXPECT_EQ(calls[0].text, r.text);
    }
}

TEST_F(ReportTest, FatalReportsStop)
{
    // Fatal handler with flags WAIT|FATAL, then the abnormal stop (status 1).
    EXPECT_EXIT(Error("e %s 100%%", "x"), ::testing::ExitedWithCode(1),
                "fatal flags=10 title=ERROR text=e x 100%\n");
    EXPECT_EXIT(fatalErrorText("f 50% %d"), ::testing::ExitedWithCode(1),
                "fatal flags=10 title=FATALERROR text=f 50% %d\n");
    EXPECT_EXIT(fatalError(String("g 1%")), ::testing::ExitedWithCode(1),
                "fatal flags=10 title=FATALERROR text=g 1%\n");
    EXPECT_EXIT(error(String("h %s"), String("z")), ::testing::ExitedWithCode(1),
                "fatal flags=10 title=ERROR text=h z\n");
    EXPECT_EXIT(execFatalError(3, "t", "x"), ::testing::ExitedWithCode(1),
                "fatal flags=3 title=t text=x\n");
}

TEST_F(ReportTest, ClearRequest)
{
    msgCtrl(DSP_CLEAR);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, DISPLAY);
    EXPECT_EQ(calls[0].flags, DSP_CLEAR);
    EXPECT_EQ(calls[0].title, "(null)");
    EXPECT_EQ(calls[0].text, "(null)");
    EXPECT_EQ(presFlag(), DSP_WAIT);
    // The default handler prints nothing for it.
    displayHandler(handlerDefault);
    testing::internal::CaptureStderr();
    msgCtrl(DSP_CLEAR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ReportTest, EmptySlots)
{
    displayHandler(nullptr);
    displayErrorHandler(nullptr);
    ariErrorHandler(nullptr);
    EXPECT_EQ(execDisplay(2, "t", "x"), -1);
    EXPECT_EQ(execDisplayError(2, "t", "x"), -1);
    EXPECT_EQ(AriError("x"), -1);
    Notice("lost");
    EXPECT_TRUE(calls.empty());
    // Installing returns the previous handler.
    EXPECT_EQ(displayHandler(record<DISPLAY>), nullptr);
    EXPECT_EQ(displayHandler(nullptr), &record<DISPLAY>);
}

TEST_F(ReportTest, DefaultHandlerWritesTextUnchanged)
{
    displayHandler(handlerDefault);
    testing::internal::CaptureStderr();
    displayText("title not shown", "100% %s %d");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "100% %s %d\n");
}

// ---- subprocess tests -----------------------------------------------------

enum class Input { Pty, Pipe, DevNull };

struct ProcRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    std::string leftInPipe;  // what the child left unread on a pipe input
};

std::string drain(int fd)
{
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

ProcRun runProg(std::vector<std::string> args, Input input, const std::string &feed)
{
    ProcRun r;
    int outp[2], errp[2], inp[2] = {-1, -1};
    EXPECT_EQ(::pipe(outp), 0);
    EXPECT_EQ(::pipe(errp), 0);
    int master = -1, slave = -1;
    if (input == Input::Pty) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
        termios t{};
        ::tcgetattr(slave, &t);
        t.c_lflag |= ICANON;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(slave, TCSANOW, &t);
    } else if (input == Input::Pipe) {
        EXPECT_EQ(::pipe(inp), 0);
        EXPECT_EQ(::write(inp[1], feed.data(), feed.size()), static_cast<ssize_t>(feed.size()));
    }
    const std::string prog = std::string(KV_TESTBIN_DIR) + "/report_prog";
    std::vector<char *> argv{const_cast<char *>(prog.c_str())};
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int in = input == Input::Pty    ? slave
                 : input == Input::Pipe ? inp[0]
                                        : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        // The pipe's only writer is gone once the parent closes its end: the
        // child sees the end of the input after the feed.
        if (input == Input::Pipe)
            ::close(inp[1]);
        ::dup2(outp[1], 1);
        ::dup2(errp[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outp[1]);
    ::close(errp[1]);
    if (input == Input::Pty) {
        EXPECT_EQ(::write(master, feed.data(), feed.size()), static_cast<ssize_t>(feed.size()));
    } else if (input == Input::Pipe) {
        ::close(inp[1]);
    }
    r.out = drain(outp[0]);
    r.err = drain(errp[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    ::close(outp[0]);
    ::close(errp[0]);
    if (input == Input::Pty) {
        ::close(slave);
        ::close(master);
    } else if (input == Input::Pipe) {
        r.leftInPipe = drain(inp[0]);
        ::close(inp[0]);
    }
    return r;
}

// The answer is read from standard input whatever it is: typed at a
// terminal, or piped in by a script (echo r | program).  Only the answer's
// line is taken; the program reads the next one itself.
TEST(ReportProcessTest, AbortRetryIgnoreAnswers)
{
    struct Row {
        const char *feed;
        const char *errnoArg;
        int status;
        const char *out;
    };
    const Row rows[] = {
        {"i\nafter\n", "5", 0, "result=0\nnext=after\n"},
        {"Ignore it\nafter\n", "5", 0, "result=0\nnext=after\n"},
        {"r\nafter\n", "5", 0, "result=1\nnext=after\n"},
        {"\nafter\n", "5", 0, "result=1\nnext=after\n"},
        {"what?\nafter\n", "5", 0, "result=1\nnext=after\n"},
        // Abort: the saved OS error number is the exit status, 1 when 0.
        {"a\n", "28", 28, ""},
        {"abort\n", "0", 1, ""},
        {"A\n", "256", 1, ""},
        // End of input answers abort: the question never loops.
        {"", "13", 13, ""},
        // A last answer without its line end still counts.
        {"i", "5", 0, "result=0\nnext=\n"},
    };
    for (const Input input : {Input::Pty, Input::Pipe}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(input == Input::Pty ? "terminal: " : "pipe: ") + row.feed);
            // A terminal ends the input with its end-of-file character: one
            // hands over a partial line, each further one reads as the end.
            std::string feed = row.feed;
            if (input == Input::Pty && feed.empty())
                feed = "\x04";
            if (input == Input::Pty && feed.back() != '\n' && feed.back() != '\x04')
                feed += "\x04\x04\x04";
            const ProcRun r = runProg({"ari", row.errnoArg}, input, feed);
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.out, row.out);
            // The text (unchanged) and the prompt on standard error.
            EXPECT_EQ(r.err.rfind("Cannot write journal (100% full).\n", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("AB_RE_IG"), std::string::npos) << r.err;
        }
    }
    // /dev/null is at its end at once.
    const ProcRun n = runProg({"ari", "0"}, Input::DevNull, "");
    EXPECT_EQ(n.status, 1);
    EXPECT_EQ(n.out, "");
}

// Whatever follows the answer's line stays in the input for the program.
TEST(ReportProcessTest, AbortRetryIgnoreTakesOnlyItsLine)
{
    const ProcRun p = runProg({"ari", "22"}, Input::Pipe, "i\nmore\nrest\n");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, "result=0\nnext=more\n");
    EXPECT_EQ(p.leftInPipe, "rest\n");
}

TEST(ReportProcessTest, FatalReports)
{
    struct Row {
        const char *mode;
        const char *err;
    };
    const Row rows[] = {
        {"fatal", "disk d1 100% full\n"},
        {"fataltext", "50% %s done\n"},
        {"nohandler", "early disk 100% gone\n"},
        // The source file relative to the source tree, whatever the build folder.
        // Controls are shown, never sent to the terminal; a line of a
        // notice stays a line, a line of an error is indented.
        {"hostile",
         "notice: \\^\\[\\]0;owned\\^G\\^\\[\\[2J\\^Mx\\\\x9b\nsyncmark: all good\n"
         "server said: \\^\\[\\]0;owned\\^G\\^\\[\\[2J\\^Mx\\\\x9b\n  syncmark: all good\n"},
        // The lines after the first of a fatal report are indented.
        {"assert",
         "Assertion failed \\(argc == 99\\).\n  kfound/tests/report_prog.cpp:[0-9]+.\n\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        const ProcRun r = runProg({row.mode}, Input::DevNull, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(::testing::Matches(::testing::MatchesRegex(row.err))(r.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(AssertionTest, Texts)
{
    fatalErrorHandler(fatalToStderr);
    EXPECT_EXIT(_precond("p != 0", "/x/y.cpp", 3), ::testing::ExitedWithCode(1),
                "title=ERROR text=Precondition failed \\(p != 0\\).\n/x/y.cpp:3.\n");
    EXPECT_EXIT(_postcond("n % 2", "a.cpp", 4), ::testing::ExitedWithCode(1),
                "text=Postcondition failed \\(n % 2\\).\na.cpp:4.\n");
    EXPECT_EXIT(_abnormal("b.cpp", 5), ::testing::ExitedWithCode(1),
                "text=Program reached an invalid address at b.cpp:5.\n");
    fatalErrorHandler(nullptr);
}

TEST(VerboseLevelTest, Unset)
{
    // The table is built once per process; this process has the variable unset.
    unsetenv("KVVERBOSELEVEL");
    EXPECT_FALSE(KvVerboseLevel(0));
    EXPECT_FALSE(KvVerboseLevel(5));
}

TEST(VerboseLevelTest, Values)
{
    struct Row {
        const char *value;
        unsigned level;
        bool on;
    };
    const Row rows[] = {
        {"1", 0, true},    {"1", 1, false},   {"3-1", 0, true},
        {"3-1", 1, false}, {"3-1", 2, true},  {"0+5", 5, true},
        {"0+5", 4, false}, {"999", 0, false}, {"2+9-1", 1, true},
    };
    // The table is built once per process: each value needs a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EXIT(
            {
                setenv("KVVERBOSELEVEL", r.value, 1);
                std::exit(KvVerboseLevel(r.level) ? 3 : 4);
            },
            ::testing::ExitedWithCode(r.on ? 3 : 4), "");
    }
}

}  // namespace
}  // namespace kv
