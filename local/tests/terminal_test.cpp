// terminal_test.cpp
//    Single-key input on a pseudo-terminal the test makes, a stop while a
//    key is awaited, and the end of input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kfound/basic/procconf.h"
#include "local/osfile/terminal.h"
#include "testsupport/wait.h"

namespace {

// Runs fn in a child whose standard input is the slave of a new pty; the
// child's exit status is fn's result.  The parent may type on the master.
struct PtyChild {
    int master = -1;
    pid_t pid = -1;
    termios before{};
};

PtyChild startOnPty(int (*fn)())
{
    PtyChild c;
    int slave = -1;
    if (::openpty(&c.master, &slave, nullptr, nullptr, nullptr) != 0)
        return c;
    ::tcgetattr(slave, &c.before);
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(slave, 0);
        ::close(slave);
        ::close(c.master);
        ::_exit(fn());
    }
    ::close(slave);
    return c;
}

bool sameAttributes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Terminal, GetCharReadsOneKeyAndPutsTheTerminalBack)
{
    PtyChild c = startOnPty([] {
        termios before{}, during{}, after{};
        ::tcgetattr(0, &before);
        const int k = kv::getChar();
        ::tcgetattr(0, &after);
        kv::setTerminal();
        ::tcgetattr(0, &during);
        kv::resetTerminal();
        const bool single = (during.c_lflag & (ICANON | ECHO)) == 0 &&
                            (during.c_lflag & ISIG) != 0 && during.c_cc[VMIN] == 1 &&
                            (during.c_oflag & OPOST) == 0;
        return k == 'k' && !kv::terminalIsSet() && single && sameAttributes(before, after) ? 0 : 1;
    });
    ASSERT_GT(c.pid, 0) << "no pseudo-terminal";
    // No line end follows: single-key mode must hand over the key alone.
    ASSERT_EQ(::write(c.master, "k", 1), 1);
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    termios now{};
    ::tcgetattr(c.master, &now);
    EXPECT_TRUE(sameAttributes(c.before, now));
    ::close(c.master);
}

TEST(Terminal, AStopWhileWaitingPutsTheTerminalBack)
{
    PtyChild c = startOnPty([] {
        static char name[] = "tempname_test";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        static int argc = 1;
        kv::startUp("tempname_test", argc, argv);
        return kv::getChar();
    });
    ASSERT_GT(c.pid, 0) << "no pseudo-terminal";
    // Wait until the child has switched the terminal, then stop it.
    termios now{};
    kv::testing::waitUntil(
        [&] { return ::tcgetattr(c.master, &now) == 0 && (now.c_lflag & ICANON) == 0; }, 20.0);
    ASSERT_EQ(now.c_lflag & ICANON, 0u) << "the child never set single-key mode";
    ::kill(c.pid, SIGTERM);
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    ::tcgetattr(c.master, &now);
    EXPECT_TRUE(sameAttributes(c.before, now));
    ::close(c.master);
}

TEST(Terminal, EndOfInputGivesMinusOne)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[1]);
        ::dup2(p[0], 0);
        ::_exit(kv::getChar() == -1 && !kv::terminalIsSet() ? 0 : 1);
    }
    ::close(p[0]);
    ::close(p[1]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

}  // namespace
