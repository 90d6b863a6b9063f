// keeper.cpp
//    The process between velwm and its program.
#include "peers/wm/keeper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "peers/wm/server.h"

namespace kv::velwm {

namespace {

// Seconds the program has to end by itself once its window manager died
// (its next request fails at once), and after SIGTERM.
constexpr double GRACE_SECONDS = 5;
constexpr double TERM_SECONDS = 3;

int selfPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(selfPipe[1], &b, 1);
    errno = saved;
}

void setDisposition(int sig, void (*fn)(int))
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, nullptr);
}

double seconds()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

bool sameModes(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Waits at most `limit` seconds for the program; true (with its status)
// once it has ended.
bool awaitProgram(pid_t pid, int &status, double limit)
{
    const double until = seconds() + limit;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = exitStatusOf(st);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            status = 1;
            return true;
        }
        const double left = until - seconds();
        if (left <= 0)
            return false;
        // SIGCHLD writes on the self-pipe: the wait ends with the program.
        struct pollfd p = {selfPipe[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min(left, 0.2) * 1000) + 1);
        unsigned char drain[64];
        while (::read(selfPipe[0], drain, sizeof drain) > 0) {}
    }
}

// Sends the signal to the program and to every process it started (a
// shell's command, say), which would otherwise be left running without a
// window manager once the program has gone.  Each process's parent is read
// once; the descendants are those whose chain of parents reaches the
// program.
void signalProgram(pid_t pid, int sig)
{
    std::map<pid_t, pid_t> parents;
    if (DIR *d = ::opendir("/proc")) {
        while (const struct dirent *e = ::readdir(d)) {
            char *end = nullptr;
            const long p = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && p > 1)
                parents[static_cast<pid_t>(p)] = parentOf(static_cast<pid_t>(p));
        }
        ::closedir(d);
    }
    ::kill(pid, sig);
    for (const auto &[p, parent] : parents) {
        pid_t up = parent;
        for (int depth = 0; up > 1 && up != pid && depth < 64; ++depth) {
            const auto it = parents.find(up);
            up = it == parents.end() ? -1 : it->second;
        }
        if (up == pid && p != ::getpid())
            ::kill(p, sig);
    }
}

// The program's status once it has ended: `grace` seconds by itself, then
// after SIGTERM, then after SIGKILL.
int endProgram(pid_t pid, double grace)
{
    int status = 1;
    if (grace > 0 && awaitProgram(pid, status, grace))
        return status;
    signalProgram(pid, SIGTERM);
    if (awaitProgram(pid, status, TERM_SECONDS))
        return status;
    signalProgram(pid, SIGKILL);
    awaitProgram(pid, status, 1e9);
    return status;
}

[[noreturn]] void runProgram(const KeeperSetup &s)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGTTOU, SIGTTIN, SIGPIPE, SIGWINCH})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (s.captureFd >= 0)
        ::dup2(s.captureFd, 2);
    std::vector<std::string> words = s.program;
    std::vector<char *> av;
    for (std::string &a : words)
        av.push_back(a.data());
    av.push_back(nullptr);
    ::execvp(av[0], av.data());
    std::fprintf(stderr, "velwm: cannot run %s: %s\n", av[0], std::strerror(errno));
    ::_exit(127);
}

// velwm is gone without giving anything back: the terminal, its IPC
// objects, the program, and what the program said.
[[noreturn]] void windowManagerDied(const KeeperSetup &s, pid_t program)
{
    if (s.ttyFd >= 0) {
        struct termios now {};
        if (s.haveShellModes && s.haveWmModes && ::tcgetattr(s.ttyFd, &now) == 0 &&
            sameModes(now, s.wmModes))
            ::tcsetattr(s.ttyFd, TCSADRAIN, &s.shellModes);
        writeAll(s.ttyFd, s.leaveScreen.data(), s.leaveScreen.size());
    }
    // The semaphore set first: whoever looks now finds no window manager.
    if (s.sem >= 0)
        ::semctl(s.sem, 0, IPC_RMID);
    if (s.sq >= 0)
        ::msgctl(s.sq, IPC_RMID, nullptr);
    if (s.rq >= 0)
        ::msgctl(s.rq, IPC_RMID, nullptr);
    const int status = endProgram(program, GRACE_SECONDS);
    if (s.captureFd >= 0 && s.shownFd >= 0)
        showCapture(s.captureFd, s.shownFd);
    ::_exit(status);
}

[[noreturn]] void keep(const KeeperSetup &s)
{
    for (int fd : s.closeFds)
        ::close(fd);
    if (::pipe2(selfPipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        std::fprintf(stderr, "velwm: cannot make a pipe: %s\n", std::strerror(errno));
        ::_exit(1);
    }
    // Terminal signals reach the program and velwm, which decide; a
    // hang-up must not take the keeper away before the program.
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTTOU, SIGTTIN, SIGPIPE})
        setDisposition(sig, SIG_IGN);
    // velwm's own handlers would write on its pipes, closed here.
    setDisposition(SIGWINCH, SIG_DFL);
    setDisposition(SIGCONT, SIG_DFL);
    setDisposition(SIGCHLD, onSignal);
    setDisposition(SIGTERM, onSignal);

    const pid_t program = ::fork();
    if (program < 0) {
        std::fprintf(stderr, "velwm: cannot fork: %s\n", std::strerror(errno));
        ::_exit(1);
    }
    if (program == 0)
        runProgram(s);

    for (;;) {
        struct pollfd fds[2] = {{s.watchFd, POLLIN, 0}, {selfPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            ::_exit(endProgram(program, 0));
        unsigned char sig = 0;
        while (::read(selfPipe[0], &sig, 1) == 1) {
            if (sig == SIGTERM)
                ::_exit(endProgram(program, 0));
        }
        int st = 0;
        if (::waitpid(program, &st, WNOHANG) == program)
            ::_exit(exitStatusOf(st));
        if (fds[0].revents != 0) {
            char b = 0;
            const ssize_t n = ::read(s.watchFd, &b, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 1 && b == 'q')
                ::_exit(endProgram(program, 0));
            if (n <= 0)
                windowManagerDied(s, program);
        }
    }
}

}  // namespace

int exitStatusOf(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

pid_t startKeeper(const KeeperSetup &setup)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        keep(setup);
    return pid;
}

void showCapture(int captureFd, int fd)
{
    char buf[8192];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(captureFd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        writeAll(fd, buf, static_cast<size_t>(n));
        at += n;
    }
}

int makeCapture()
{
    const char *env = std::getenv("TMPDIR");
    for (const char *dir : {env, "/tmp"}) {
        if (dir == nullptr || *dir == '\0')
            continue;
        int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A file system without unnamed files: a named one, unlinked at once.
            std::string name = std::string(dir) + "/velwm-stderr-XXXXXX";
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0)
                ::unlink(name.c_str());
        }
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, O_APPEND);
            return fd;
        }
    }
    return -1;
}

}  // namespace kv::velwm
