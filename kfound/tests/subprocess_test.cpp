// subprocess_test.cpp
//    Subprocess: exit statuses and signal deaths, pipes both ways, exec
//    failures told apart from a program's own status, waits that survive
//    signals, held children, and the signal state a child starts with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "kfound/basic/sighand.h"
#include "kfound/misc/subprocess.h"
#include "testsupport/tempdir.h"
#include "testsupport/wait.h"

namespace {

using kv::Subprocess;
using Stream = Subprocess::Stream;

// Wraps the shared helper with a fixed limit of 10.0, so that each polling wait in this file uses
// the same bound.
bool waitUntil(const std::function<bool()> &ready) { return kv::testing::waitUntil(ready, 10.0); }

// Reads until end of file or an error, retrying reads broken by EINTR. It returns only after every
// writer has closed its end of the pipe.
std::string readAll(int fd)
{
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Runs argv with its output piped back; the output and the wait status.
std::pair<std::string, int> run(const std::vector<std::string> &argv,
                                Subprocess::Options o = Subprocess::Options())
{
    // Output is always piped here. All output is read before the wait, so a child writing more
    // than a pipe holds cannot block forever on a full pipe while this side waits for it to exit.
    o.output = Stream::pipe;
    Subprocess child;
    if (!child.start(argv, o))
        return {"start failed", -1};
    std::string out = readAll(child.output().get());
    return {out, child.wait()};
}

TEST(Subprocess, ExitStatusesAndSignalDeaths)
{
    // code is the exit status for an exit and the signal number for a death. shell is the value
    // the shell would report: 128 + the signal for a death, so SIGTERM (15) gives 143. A status of
    // -1 gives -1.
    struct Case {
        const char *script;
        bool exited, zero;
        int code;  // exit status or terminating signal
        int shell;
    } cases[] = {
        {"exit 0", true, true, 0, 0},
        {"exit 3", true, false, 3, 3},
        {"exit 255", true, false, 255, 255},
        {"kill -TERM $$", false, false, SIGTERM, 128 + SIGTERM},
        {"kill -KILL $$", false, false, SIGKILL, 128 + SIGKILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Subprocess child;
        ASSERT_TRUE(child.start({"sh", "-c", c.script}));
        EXPECT_GT(child.pid(), 0);
        const int st = child.wait();
        ASSERT_NE(st, -1);
        EXPECT_EQ(WIFEXITED(st), c.exited);
        EXPECT_EQ(c.exited ? WEXITSTATUS(st) : WTERMSIG(st), c.code);
        EXPECT_EQ(kv::exitedZero(st), c.zero);
        EXPECT_EQ(kv::shellStatus(st), c.shell);
        EXPECT_EQ(child.execError(), 0);
        // A second wait returns the status saved from the first.
        EXPECT_EQ(child.wait(), st);  // asked again: the same status
    }
    EXPECT_FALSE(kv::exitedZero(-1));
    EXPECT_EQ(kv::shellStatus(-1), -1);
}

TEST(Subprocess, PipesBothWays)
{
    Subprocess::Options o;
    o.input = Stream::pipe;
    o.output = Stream::pipe;
    Subprocess cat;
    ASSERT_TRUE(cat.start({"cat"}, o));
    const std::string text(200000, 'k');  // more than a pipe holds at once
    // cat writes back while it reads. Writing all 200000 bytes before reading would fill both
    // pipes and stop both processes, so the writing runs in its own thread. reset() closes the
    // pipe so cat sees its end of input.
    std::thread writer([&] {
        const char *p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(cat.input().get(), p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        cat.input().reset();
    });
    const std::string back = readAll(cat.output().get());
    writer.join();
    EXPECT_EQ(back, text);
    EXPECT_TRUE(kv::exitedZero(cat.wait()));
}

TEST(Subprocess, OutputAndErrorsApartOrTogether)
{
    const std::vector<std::string> both = {"sh", "-c", "echo out; echo err >&2"};
    {
        // The three blocks check separate pipes, errors joined to the output, and errors thrown
        // away.
        Subprocess::Options o;
        o.output = Stream::pipe;
        o.errors = Stream::pipe;
        Subprocess child;
        ASSERT_TRUE(child.start(both, o));
        EXPECT_EQ(readAll(child.output().get()), "out\n");
        EXPECT_EQ(readAll(child.errors().get()), "err\n");
        EXPECT_TRUE(kv::exitedZero(child.wait()));
    }
    {
        Subprocess::Options o;
        o.errors = Stream::output;
        EXPECT_EQ(run(both, o).first, "out\nerr\n");
    }
    {
        Subprocess::Options o;
        o.errors = Stream::null;
        EXPECT_EQ(run(both, o).first, "out\n");
    }
}

TEST(Subprocess, NullInputIsAtItsEnd)
{
    Subprocess::Options o;
    o.input = Stream::null;
    // With null input, cat meets end of input at once, so only "done" is printed.
    const auto [out, st] = run({"sh", "-c", "cat; echo done"}, o);
    EXPECT_EQ(out, "done\n");
    EXPECT_TRUE(kv::exitedZero(st));
}

// A pipe end that lands on a closed standard descriptor of this process
// must still reach the child as its own (not be lost to close-on-exec).
TEST(Subprocess, PipeOnAClosedStandardDescriptor)
{
    // Keeps standard input on a close-on-exec descriptor of 10 or above, then closes 0. A new pipe
    // gets the lowest free descriptor, so one end of the child's pipe lands on 0. Standard input
    // is restored right after start, before any assertion can end the test.
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(0);
    Subprocess::Options o;
    o.input = Stream::pipe;
    o.output = Stream::pipe;
    Subprocess child;
    const bool started = child.start({"sh", "-c", "cat; echo done"}, o);
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(started);
    // One byte goes in and the input is then closed, so cat ends and the shell prints "done" after
    // it.
    ASSERT_EQ(::write(child.input().get(), "x", 1), 1);
    child.input().reset();
    EXPECT_EQ(readAll(child.output().get()), "xdone\n");
    EXPECT_TRUE(kv::exitedZero(child.wait()));
}

class SubprocessExec : public ::testing::Test {
protected:
    void SetUp() override
    {
        // plain has mode 0644, so it cannot be run; script has mode 0755 and exits with 5.
        char tmpl[] = "/tmp/subprocess_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        plain = dir + "/plain";
        std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
        ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
        script = dir + "/script";
        std::ofstream(script) << "#!/bin/sh\nexit 5\n";
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        ::unlink(plain.c_str());
        ::unlink(script.c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir, plain, script;
};

TEST_F(SubprocessExec, FailuresAreToldApartFromTheProgramsStatus)
{
    struct Case {
        // execFailedStatus is the exit status the child uses when no exec succeeds, and execError
        // is that failure's errno. A program that exits with 127 on its own leaves execError at 0.
        // programs are tried in order, and the first one that runs is taken: the missing file and
        // plain are passed over, so script exits with 5.
        std::vector<std::string> argv;
        std::vector<std::string> programs;
        int failedStatus;
        int status, execError;
    } cases[] = {
        {{"/nonexistent/program"}, {}, 127, 127, ENOENT},
        {{"kv-no-such-program"}, {}, 127, 127, ENOENT},
        {{"plain"}, {plain}, 127, 127, EACCES},
        {{"plain"}, {plain}, 10, 10, EACCES},
        // The first name that runs is taken.
        {{"script"}, {dir + "/missing", plain, script}, 127, 5, 0},
        {{"sh", "-c", "exit 127"}, {}, 127, 127, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[0] + " failing with " + std::to_string(c.failedStatus));
        Subprocess::Options o;
        o.programs = c.programs;
        o.execFailedStatus = c.failedStatus;
        Subprocess child;
        ASSERT_TRUE(child.start(c.argv, o));
        const int st = child.wait();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), c.status);
        EXPECT_EQ(child.execError(), c.execError);
    }
}

TEST_F(SubprocessExec, NamesAreSearchedAlongPath)
{
    // PATH is set to a missing directory followed by the temporary one, and is restored right
    // after start. If PATH was unset, it is restored as an empty value.
    const char *old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
    Subprocess child;
    const bool started = child.start({"script"});
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(started);
    const int st = child.wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 5);
}

TEST(Subprocess, StartRefusesWhatItCannotRun)
{
    Subprocess child;
    // An empty argv is refused with EINVAL. Waiting without a started child gives -1 with ECHILD.
    errno = 0;
    EXPECT_FALSE(child.start({}));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(child.wait(), -1);
    EXPECT_EQ(errno, ECHILD);

    Subprocess::Options o;
    o.input = Stream::pipe;
    // cat keeps running until its piped input is closed, so the second start meets a child that
    // has not been waited for yet.
    ASSERT_TRUE(child.start({"cat"}, o));
    errno = 0;
    EXPECT_FALSE(child.start({"true"}));  // the first one is not waited for yet
    EXPECT_EQ(errno, EBUSY);
    child.input().reset();
    EXPECT_TRUE(kv::exitedZero(child.wait()));
    ASSERT_TRUE(child.start({"true"}));  // after the wait the object is free again
    EXPECT_TRUE(kv::exitedZero(child.wait()));
}

// Counts deliveries of SIGUSR1; it is atomic because the handler and the signaller thread both
// touch it.
std::atomic<int> usr1Seen{0};
void countUsr1(int) { ++usr1Seen; }

// The wait is interrupted by a caught signal (no SA_RESTART, as every
// handler of the suite has it) while the child is still running; it must
// go on waiting and report the child's own status.
TEST(Subprocess, WaitGoesOnThroughSignals)
{
    // Zero-filled, so sa_flags has no SA_RESTART and a blocked wait4 fails with EINTR rather than
    // resuming.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = countUsr1;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    usr1Seen = 0;

    Subprocess::Options o;
    o.input = Stream::pipe;
    Subprocess child;
    ASSERT_TRUE(child.start({"sh", "-c", "read x; exit 7"}, o));
    // The input is moved out so that the signaller thread can close it and end "read x".
    kv::UniqueFd toChild = std::move(child.input());

    const pthread_t waiter = ::pthread_self();
    // The first field of a thread's syscall file is the number of the system call the thread is
    // blocked in, so inWait is true while this thread sits in wait4.
    const std::string syscallFile =
        "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/syscall";
    const auto inWait = [&] {
        return std::atoi(kv::testing::readFile(syscallFile).c_str()) == SYS_wait4;
    };
    bool interrupted = false, waitedAgain = false;
    // The signaller waits until the main thread blocks in wait4, signals it, waits for the handler
    // to run, and then waits until the main thread is back in wait4, which shows the wait resumed
    // instead of returning. Only then does it close the child's input, so the child exits with 7.
    std::thread signaller([&] {
        if (!waitUntil(inWait))
            return;
        ::pthread_kill(waiter, SIGUSR1);
        interrupted = waitUntil([] { return usr1Seen > 0; });
        waitedAgain = interrupted && waitUntil(inWait);
        toChild.reset();
    });
    const int st = child.wait();
    signaller.join();
    ::sigaction(SIGUSR1, &old, nullptr);

    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(waitedAgain);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

// A held child has forked but not reached exec, so its command line is still this program's.
std::string ownCommandLine(pid_t pid)
{
    return kv::testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
}

TEST(Subprocess, HeldChildRunsOnlyWhenReleased)
{
    Subprocess::Options o;
    // A held child waits before exec until release() is called or, as the next test shows, until
    // wait().
    o.held = true;
    o.output = Stream::pipe;
    Subprocess child;
    ASSERT_TRUE(child.start({"sh", "-c", "echo ran"}, o));
    // Still this program, not the shell: it has not reached exec.
    EXPECT_EQ(ownCommandLine(child.pid()), ownCommandLine(::getpid()));
    child.release();
    EXPECT_EQ(readAll(child.output().get()), "ran\n");
    EXPECT_TRUE(kv::exitedZero(child.wait()));
}

TEST(Subprocess, HeldChildIsReleasedByTheWait)
{
    Subprocess::Options o;
    o.held = true;
    Subprocess child;
    ASSERT_TRUE(child.start({"sh", "-c", "exit 4"}, o));
    const int st = child.wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 4);
}

TEST(Subprocess, NoChildIsLeftBehind)
{
    pid_t pid;
    {
        Subprocess::Options o;
        o.input = Stream::pipe;
        Subprocess child;
        ASSERT_TRUE(child.start({"cat"}, o));
        pid = child.pid();
    }  // closes cat's input, so it ends, and waits for it
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Subprocess, DetachedChildIsTheCallers)
{
    pid_t pid;
    {
        Subprocess::Options o;
        o.held = true;
        Subprocess child;
        ASSERT_TRUE(child.start({"sh", "-c", "exit 6"}, o));
        // detach hands back the pid and leaves the object with -1. The held child still runs to
        // its exit status 6, and this test reaps it itself.
        pid = child.detach();
        EXPECT_EQ(child.pid(), -1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 6);
}

// The signal sets of a process's status file ("SigIgn:", "SigBlk:").
struct SignalSets {
    // Bit sig-1 of each mask stands for signal sig, as in the status file's hex fields.
    unsigned long long ignored = 0, blocked = 0;
    bool has(unsigned long long set, int sig) const { return (set >> (sig - 1)) & 1; }
};

// Runs cat on its own status file under the given Signals option. The 7 characters of each
// "SigIgn:" or "SigBlk:" prefix are skipped, and the rest is read as hex.
SignalSets childSignals(Subprocess::Signals signals)
{
    Subprocess::Options o;
    o.signals = signals;
    const std::string status = run({"cat", "/proc/self/status"}, o).first;
    SignalSets s;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigIgn:", 0) == 0)
            s.ignored = std::stoull(line.substr(7), nullptr, 16);
        else if (line.rfind("SigBlk:", 0) == 0)
            s.blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    return s;
}

void ignore(int sig) { ::signal(sig, SIG_IGN); }
void setDefault(int sig) { ::signal(sig, SIG_DFL); }
void handler(int) {}

TEST(Subprocess, ChildStartsWithTheSignalStateThisProcessStartedWith)
{
    // As started: USR2 and CHLD ignored, WINCH blocked.
    ignore(SIGUSR2);
    ignore(SIGCHLD);
    sigset_t winch, quit;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    ::sigprocmask(SIG_BLOCK, &winch, nullptr);
    kv::recordStartSignals();
    // What the program made for itself afterwards.
    ::signal(SIGUSR2, handler);
    setDefault(SIGCHLD);
    ignore(SIGINT);
    ignore(SIGHUP);
    ::sigprocmask(SIG_UNBLOCK, &winch, nullptr);
    ::sigprocmask(SIG_BLOCK, &quit, nullptr);

    // asAtStart gives the child the recorded start state, while defaults gives it no ignored and
    // no blocked signals.
    const SignalSets start = childSignals(Subprocess::Signals::asAtStart);
    const SignalSets fresh = childSignals(Subprocess::Signals::defaults);

    ::sigprocmask(SIG_UNBLOCK, &quit, nullptr);
    for (const int sig : {SIGUSR2, SIGINT, SIGHUP})
        setDefault(sig);
    kv::recordStartSignals();

    EXPECT_TRUE(start.has(start.ignored, SIGUSR2));   // the user's choice is kept
    EXPECT_FALSE(start.has(start.ignored, SIGCHLD));  // a shell must wait for its children
    EXPECT_FALSE(start.has(start.ignored, SIGINT));   // this program's own choices are not
    EXPECT_FALSE(start.has(start.ignored, SIGHUP));
    EXPECT_TRUE(start.has(start.blocked, SIGWINCH));
    EXPECT_FALSE(start.has(start.blocked, SIGQUIT));

    EXPECT_EQ(fresh.ignored, 0u);
    EXPECT_EQ(fresh.blocked, 0u);
}

}  // namespace
