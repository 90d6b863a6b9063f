// process.cpp
//    Running programs and reaping children for the tests.
#include "testsupport/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/wait.h"

// The process's own environment list, ending in a null pointer, which childEnvironment walks to
// copy the test's variables.
extern char **environ;

namespace kv::testing {

std::vector<std::string> childEnvironment(const Env &extra)
{
    // The list ends in nullptr for the inner loop. A name is dropped only when the whole name
    // matches: with "DATADIR" listed, "DATADIR=/x" goes, but "DATADIRS=/x" stays because the
    // character after the seven letters is 'S', not '='.
    static const char *const cleared[] = {"VELMORIA",   "SERVERS",  "DATADIR", "KALVIRE",
                                          "TOLL_MARSH", "LANGUAGE", "GATEDBG", nullptr};
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        bool drop = false;
        for (const char *const *c = cleared; *c != nullptr; ++c) {
            const size_t n = std::strlen(*c);
            if (std::strncmp(*e, *c, n) == 0 && (*e)[n] == '=')
                drop = true;
        }
        if (!drop)
            env.emplace_back(*e);
    }
    // Extra variables follow the copied ones, in the map's key order.
    for (const auto &[k, v] : extra)
        env.push_back(k + "=" + v);
    return env;
}

void execChild(const std::vector<std::string> &argv, const std::vector<std::string> *env)
{
    // The pointers point into the caller's strings, so argv and env must stay alive until the
    // exec. The const_cast is needed only because the exec calls take non-const pointers.
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    if (env == nullptr) {
        ::execv(av[0], av.data());
    } else {
        for (const auto &e : *env)
            ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        ::execve(av[0], av.data(), ev.data());
    }
    ::_exit(127);
}

// Polls waitpid without blocking through waitUntil. A waitpid error other than EINTR (such as
// ECHILD for a pid that is not our child) also ends the wait and returns -1 through st. On timeout
// the child is killed and reaped with a blocking wait, and -1 is returned whatever the status was.
int reapWithin(pid_t pid, double timeout)
{
    int st = 0;
    bool gone = false;
    waitUntil(
        [&] {
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            gone = r == pid || (r < 0 && errno != EINTR);
            if (r < 0 && errno != EINTR)
                st = -1;
            return gone;
        },
        timeout);
    if (gone)
        return st;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return -1;
}

// Reads /proc/PID/status line by line, and the first matching line decides. A file that cannot be
// opened counts as settled. "SigPnd:\t0000000000000000" holds only zeros and tabs, so reading goes
// on; any other digit in a SigPnd or ShdPnd mask returns false.
bool signalsSettled(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return true;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos)
            return true;
        if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
            line.find_first_not_of("0 \t", 7) != std::string::npos)
            return false;
    }
    return true;
}

// kill with signal 0 only probes: ESRCH means gone, and other errors return false. In
// /proc/PID/stat the state letter sits two characters past the last ')', because the name in
// parentheses may itself hold ')' or spaces. In "12 (a) b) Z 1" that letter is 'Z'.
bool processEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t rp = line.rfind(')');
    return rp != std::string::npos && line.size() > rp + 2 && line[rp + 2] == 'Z';
}

// exit(3) gives 3, and death by signal 9 gives 137. The -1 from reapWithin passes through
// unchanged.
int exitStatus(int waitStatus)
{
    if (waitStatus == -1)
        return -1;
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Both pipes are O_CLOEXEC, so the child's copies of the original ends close at exec, while the
// dup2 copies on descriptors 1 and 2 survive it. With a caller's stderrFd, err stays {-1, -1} and
// no error pipe exists.
Child::Child(const std::string &program, const std::vector<std::string> &args, const Env &env,
             int stderrFd)
{
    int out[2], err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) < 0 || (stderrFd < 0 && ::pipe2(err, O_CLOEXEC) < 0))
        throw std::runtime_error("pipe failed");
    // A program of the suite by name; a tool that runs one by its path.
    std::vector<std::string> argv = {
        program.front() == '/' ? program : std::string(KV_BIN_DIR) + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> envv = childEnvironment(env);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(stderrFd >= 0 ? stderrFd : err[1], 2);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        execChild(argv, &envv);
    }
    ::close(out[1]);
    // The parent's write end is already closed, so this read end reports end of file once the
    // program and every process it left holding its stdout have closed it.
    out_ = out[0];
    if (err[1] >= 0) {
        ::close(err[1]);
        err_ = err[0];
    }
}

// finish sets pid_ to -1, so only a program that was never finished is killed here. The kill comes
// first so that the blocking waitpid cannot hang.
Child::~Child()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

// WNOWAIT leaves the child to be reaped by finish or the destructor. si_pid stays 0 from the
// zeroed info when nothing has exited, and a failing waitid returns false.
bool Child::running() const
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

RunResult Child::finish(double timeout)
{
    RunResult r;
    const double until = nowSeconds() + timeout;
    while (out_ >= 0 || err_ >= 0) {
        struct pollfd fds[2];
        int n = 0;
        if (out_ >= 0)
            fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0)
            fds[n++] = {err_, POLLIN, 0};
        const int left = static_cast<int>((until - nowSeconds()) * 1000);
        if (left <= 0) {
            ADD_FAILURE() << "program still running after " << timeout << " s";
            ::kill(pid_, SIGKILL);
            break;
        }
        if (::poll(fds, static_cast<nfds_t>(n), left) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            // Selects the member by descriptor number, so that setting it to -1 drops it from the
            // next poll set and the loop ends once both are -1.
            int &fd = fds[i].fd == out_ ? out_ : err_;
            std::string &text = fds[i].fd == out_ ? r.out : r.err;
            if (got > 0) {
                text.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    // This blocking wait also reaps a program killed on timeout. If the wait fails, status keeps
    // the -1 it started with.
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_)
        r.status = exitStatus(st);
    pid_ = -1;
    return r;
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const Env &env)
{
    Child c(program, args, env);
    return c.finish();
}

RunResult runRedirected(const std::string &program, const std::vector<std::string> &args,
                        const std::string &redirect, const Env &env)
{
    // sh -c sets $0 to the program and $@ to args, and exec makes the program replace the shell.
    // With ">&-" the script is exec "$0" "$@" >&-, so the program starts with stdout closed and
    // its status is its own.
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" " + redirect, program};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProgram("/bin/sh", shellArgs, env);
}

// Unlike exitStatus, death by a signal gives -1 here. A failed fork gives -1, and an exec failure
// gives 127.
int runQuietly(const std::vector<std::string> &argv)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        execChild(argv);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string systemTool(const char *name)
{
    // The directories are tried in this order, and the first executable found wins.
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// Each name runs from after "kv_program(" to the first space, tab, newline or ')', so
// "kv_program(velserver SOURCES" yields "velserver". The order follows directory iteration, which
// the library leaves unspecified. A missing programs directory makes the iterator throw.
std::vector<std::string> suitePrograms()
{
    std::vector<std::string> names;
    const std::string call = "kv_program(";
    for (const auto &e :
         std::filesystem::recursive_directory_iterator(std::string(KV_SOURCE_DIR) + "/programs")) {
        if (e.path().filename() != "CMakeLists.txt")
            continue;
        std::ifstream in(e.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (std::size_t at = text.find(call); at != std::string::npos;
             at = text.find(call, at + 1)) {
            const std::size_t from = at + call.size();
            names.push_back(text.substr(from, text.find_first_of(" \t\n)", from) - from));
        }
    }
    return names;
}

namespace {

// A signal gives 1000 plus its number (SIGABRT, 6, gives 1006), which keeps it apart from any exit
// code 0–255. A negative pid means the fork failed.
int codeOf(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace

// The flush empties the stdio buffers before fork, so neither process writes them a second time.
// The child leaves through _exit, which runs no atexit handlers, and the system keeps only the low
// 8 bits of body's value.
int inChild(const std::function<int()> &body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return codeOf(pid);
}

// A failed pipe returns -1 with the system's reason. When fork fails, pid is -1: the loop below is
// skipped and codeOf gives -1.
ChildSaid inChildSaying(const std::function<int(int fd)> &body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {-1, std::strerror(errno)};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    // Read while the child runs: it may say more than a pipe holds.
    ChildSaid r{0, ""};
    char buf[512];
    // Reads until end of file, once every holder of the write end has closed it, or until an error
    // other than EINTR.
    for (ssize_t n;
         pid > 0 && ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR));)
        if (n > 0)
            r.said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    r.code = codeOf(pid);
    return r;
}

// done is checked before any read, so text already in got can end the call at once. End of file
// and poll or read errors other than EINTR return false.
bool readUntil(int fd, std::string &got, const std::function<bool(const std::string &)> &done,
               double timeout)
{
    const double until = nowSeconds() + timeout;
    while (!done(got)) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        const int left = static_cast<int>((until - nowSeconds()) * 1000);
        if (left <= 0)
            return false;
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace kv::testing
