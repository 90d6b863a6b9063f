// daemon.cpp
//    turnIntoDaemon, execProcess, processReady.
#include "kfound/basic/daemon.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/basic/stop.h"
#include "kfound/misc/osquery.h"
#include "kfound/misc/uniquefd.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

volatile std::sig_atomic_t processSig = -1;  // last signal seen by setProcSignal

long long monotonicMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void setProcSignal(int sig) { processSig = sig; }

void processReady() { kill(getppid(), SIGUSR1); }

namespace {

// The child's end of the socket its parent waits on; empty when there is
// none.
UniqueFd readyFd;

std::vector<int> &inheritedFds()
{
    static std::vector<int> fds;
    return fds;
}

void closeInheritedDescriptors()
{
    for (const int fd : std::exchange(inheritedFds(), {})) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            ::close(fd);
    }
}

// The parent of beginDaemon: waits for the child's word or its end, then
// stops.  Never returns.
[[noreturn]] void waitForDaemon(pid_t child, UniqueFd fd)
{
    char word = 0;
    ssize_t n;
    do
        n = ::read(fd.get(), &word, 1);
    while (n < 0 && errno == EINTR);
    fd.reset();
    int32 status = 0;
    if (n != 1) {
        // The child ended on the terminal: its reports are there already.
        int st = 0;
        pid_t r;
        do
            r = ::waitpid(child, &st, 0);
        while (r < 0 && errno == EINTR);
        status = r == child && WIFEXITED(st) ? WEXITSTATUS(st) : 1;
    }
    stop(status);
    std::exit(status);  // a stop is already running; it ends the process
}

}  // namespace

void beginDaemon()
{
    // Whatever is buffered belongs to the parent; unflushed, the child
    // would write it a second time.  (The standard C++ streams write
    // through to these while they are synchronised with stdio, as they are
    // here: nothing in the suite unties them.)
    std::fflush(nullptr);

    // A socket, not a pipe: the word is sent with MSG_NOSIGNAL, so a parent
    // that is gone already (killed) costs the daemon no SIGPIPE.
    // Without it the parent could not learn how the start went, and would
    // end with status 0 whatever the child then reports on the terminal.
    UniqueFd parentEnd, childEnd;
    if (int sv[2]; ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        parentEnd.reset(sv[0]);
        childEnd.reset(sv[1]);
    } else {
        // Taken before the message is looked up, which may itself set errno.
        const int err = errno;
        error(libMsg("CANTPAIR1ST"), std::strerror(err));
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error(libMsg("CANTFORK1ST"));
        return;
    }
    if (pid > 0) {
        childEnd.reset();
        waitForDaemon(pid, std::move(parentEnd));
    }
    parentEnd.reset();
    readyFd = std::move(childEnd);
    _processConfig().pid = getpid();
    // Before the child takes any lock of its own: a record lock goes with
    // any close of its file, also through a descriptor of the caller's.
    closeInheritedDescriptors();
}

void recordInheritedDescriptors()
{
    std::vector<int> &fds = inheritedFds();
    fds.clear();
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    const int own = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        errno = 0;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || errno != 0 || fd <= 2 || fd > INT_MAX || fd == own)
            continue;
        fds.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
}

void daemonReady(MsgHandler fatal, MsgHandler displayError, MsgHandler display)
{
    setsid();
    closeInheritedDescriptors();
    ProcessConfig &pc = _processConfig();
    pc.pid = getpid();
    pc.ttyName = String();
    // The handlers first: a report from here on must not go to a terminal
    // that is about to be given up.
    if (fatal != nullptr)
        fatalErrorHandler(fatal);
    if (displayError != nullptr)
        displayErrorHandler(displayError);
    if (display != nullptr)
        displayHandler(display);
    std::fflush(nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            if (fd != null)
                dup2(null, fd);
        if (null > 2)
            close(null);
    }
    if (chdir("/") != 0) {
        // "/" always exists; nothing sensible to do otherwise.
    }
    umask(027);
    if (readyFd) {
        const char word = 'R';
        while (::send(readyFd.get(), &word, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {}
        readyFd.reset();
    }
}

void turnIntoDaemon(MsgHandler fatal, MsgHandler displayError, MsgHandler display)
{
    beginDaemon();
    daemonReady(fatal, displayError, display);
}

pid_t execProcess(const char **argv, int waitSeconds)
{
    processSig = -1;
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    Signal(SIGUSR1, setProcSignal);

    // SIGUSR1 is blocked before the fork, so a child that is ready at once
    // cannot signal before the wait begins: the signal stays pending.
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old);

    pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return -1;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        // The service talks to its starter through its own socket only.  It
        // must not inherit the starter's input: when that is itself a socket
        // (a program run under inetd or over a remote shell), the service
        // would take it for the connection inetd hands it.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull > 0) {
            dup2(devNull, 0);
            close(devNull);
        }
        execvp(argv[0], const_cast<char *const *>(argv));
        _exit(255);  // no stop functions: they belong to the parent
    }

    pid_t result = -1;
    const long long deadline = monotonicMs() + static_cast<long long>(waitSeconds) * 1000;
    for (;;) {
        long long left = deadline - monotonicMs();
        if (left < 0)
            left = 0;
        // Short slices so that a child that ends without signalling is
        // noticed soon, without taking SIGCHLD from the program.
        const long long slice = left < 50 ? left : 50;
        struct timespec ts {
            static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000
        };
        siginfo_t info{};
        if (sigtimedwait(&usr1, &info, &ts) == SIGUSR1 && info.si_pid == child) {
            processSig = SIGUSR1;
            result = child;
            break;
        }
        int status = 0;
        pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child || (w < 0 && errno != EINTR))
            break;  // ended before ready
        if (left == 0)
            break;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}

}  // namespace kv
