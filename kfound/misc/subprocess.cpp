// subprocess.cpp
//    Starting, releasing and waiting for a child process.
#include "kfound/misc/subprocess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kfound/basic/sighand.h"

extern char **environ;

namespace kv {

namespace {

// Everything the child needs, made before the fork: after it the child
// calls nothing that may allocate or take a lock (another thread may have
// held one at the fork).
struct ChildPlan {
    std::vector<std::string> paths;
    std::vector<const char *> pathPtrs;
    std::vector<char *> argv;
    int source[3] = {-1, -1, -1};  // for descriptors 0, 1, 2; -1: inherited
    bool errorsToOutput = false;
    int gate = -1;
    int gateOther = -1;  // this process's end: the child must not hold it open
    int report = -1;
    int failedStatus = 127;
    bool keepIgnored = true;
    sigset_t ignored;
    sigset_t mask;
};

// The places name is run from, in order (see the header).
void addPaths(const std::string &name, std::vector<std::string> &paths)
{
    if (name.empty())
        return;
    if (name.find('/') != std::string::npos) {
        paths.push_back(name);
        return;
    }
    std::string search;
    if (const char *env = std::getenv("PATH"); env != nullptr) {
        search = env;
    } else {
        const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
        search.assign(n > 0 ? n - 1 : 0, '\0');
        if (n > 0)
            ::confstr(_CS_PATH, search.data(), n);
    }
    for (std::size_t at = 0;;) {
        const std::size_t colon = search.find(':', at);
        const std::string dir = search.substr(at, colon == std::string::npos ? colon : colon - at);
        // An empty entry is the working directory.
        paths.push_back(dir.empty() ? name : dir + "/" + name);
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
}

[[noreturn]] void childFails(const ChildPlan &plan, int err)
{
    ssize_t w;
    do
        w = ::write(plan.report, &err, sizeof err);
    while (w < 0 && errno == EINTR);
    ::_exit(plan.failedStatus);
}

// In the child, every signal still blocked.
[[noreturn]] void runChild(const ChildPlan &plan)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        const bool keep =
            sig != SIGCHLD && plan.keepIgnored && sigismember(&plan.ignored, sig) == 1;
        ::sigaction(sig, keep ? &ign : &dfl, nullptr);
    }
    // A source among 0 to 2 (this process had one of them closed) is
    // moved out of the way first, so that setting one target never
    // overwrites the source of another.
    int source[3];
    for (int fd = 0; fd < 3; ++fd) {
        source[fd] = plan.source[fd];
        if (source[fd] >= 0 && source[fd] < 3) {
            source[fd] = ::fcntl(source[fd], F_DUPFD_CLOEXEC, 3);
            if (source[fd] < 0)
                childFails(plan, errno);
        }
    }
    for (int fd = 0; fd < 3; ++fd)
        if (source[fd] >= 0 && ::dup2(source[fd], fd) < 0)
            childFails(plan, errno);
    if (plan.errorsToOutput && ::dup2(1, 2) < 0)
        childFails(plan, errno);
    if (plan.gate >= 0) {
        // The end of file the child waits for comes only when every write
        // end is closed, its own copy included.
        ::close(plan.gateOther);
        char c;
        while (::read(plan.gate, &c, 1) < 0 && errno == EINTR) {}
    }
    ::sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    int err = ENOENT;
    bool denied = false;
    for (const char *path : plan.pathPtrs) {
        if (path == nullptr)
            break;
        ::execve(path, plan.argv.data(), environ);
        err = errno;
        denied = denied || err == EACCES;
    }
    childFails(plan, denied ? EACCES : err);
}

}  // namespace

Subprocess::~Subprocess()
{
    if (pid_ <= 0 || waited_)
        return;
    input_.reset();
    output_.reset();
    errors_.reset();
    wait();
}

bool Subprocess::start(const std::vector<std::string> &argv, const Options &options)
{
    if (pid_ > 0 && !waited_) {
        errno = EBUSY;
        return false;
    }
    if (argv.empty()) {
        errno = EINVAL;
        return false;
    }
    pid_ = -1;
    waited_ = false;
    status_ = -1;
    execError_ = 0;
    input_.reset();
    output_.reset();
    errors_.reset();
    gate_.reset();
    report_.reset();

    ChildPlan plan;
    for (const std::string &name :
         options.programs.empty() ? std::vector<std::string>{argv[0]} : options.programs)
        addPaths(name, plan.paths);
    for (const std::string &p : plan.paths)
        plan.pathPtrs.push_back(p.c_str());
    plan.pathPtrs.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (std::string &a : args)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    plan.failedStatus = options.execFailedStatus;
    if (options.signals == Signals::asAtStart) {
        plan.ignored = signalsIgnoredAtStart();
        plan.mask = signalMaskAtStart();
    } else {
        plan.keepIgnored = false;
        sigemptyset(&plan.ignored);
        sigemptyset(&plan.mask);
    }

    UniqueFd null;
    const Stream streams[3] = {options.input, options.output, options.errors};
    for (const Stream s : streams) {
        if (s == Stream::null && !null) {
            null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!null)
                return false;
        }
    }
    // The child's ends close in this process as the pipes end here.
    Pipe pipes[3], gate, report;
    for (int fd = 0; fd < 3; ++fd) {
        switch (streams[fd]) {
        case Stream::inherit: break;
        case Stream::null: plan.source[fd] = null.get(); break;
        case Stream::pipe:
            if (!makePipe(pipes[fd]))
                return false;
            plan.source[fd] = fd == 0 ? pipes[fd].read.get() : pipes[fd].write.get();
            break;
        case Stream::output:
            if (fd == 2)
                plan.errorsToOutput = true;
            break;
        }
    }
    if (!makePipe(report, O_CLOEXEC | O_NONBLOCK))
        return false;
    plan.report = report.write.get();
    if (options.held) {
        if (!makePipe(gate))
            return false;
        plan.gate = gate.read.get();
        plan.gateOther = gate.write.get();
    }

    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    // A held child waits for its release before exec, which the parent can
    // only give while it runs: it gets a copy of this process.  Any other
    // child borrows this process's memory until its exec (the parent waits
    // meanwhile): no page tables copied, and no page of a large process
    // copied afterwards because the parent wrote to it while the child
    // still shared it.  The child only makes system calls on its own stack
    // and the plan, which this process leaves unchanged until it resumes.
    const pid_t pid = options.held ? ::fork() : ::vfork();
    if (pid == 0)
        runChild(plan);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        errno = forkError;
        return false;
    }
    pid_ = pid;
    input_ = std::move(pipes[0].write);
    output_ = std::move(pipes[1].read);
    errors_ = std::move(pipes[2].read);
    gate_ = std::move(gate.write);
    report_ = std::move(report.read);
    return true;
}

int Subprocess::wait()
{
    if (waited_) {
        if (status_ == -1)
            errno = ECHILD;
        return status_;
    }
    if (pid_ <= 0) {
        errno = ECHILD;
        return -1;
    }
    release();
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    const int waitError = errno;
    waited_ = true;
    status_ = r == pid_ ? status : -1;
    // The child has ended: its end of the report pipe is closed, and a
    // failed exec has written its errno before.
    int err = 0;
    if (::read(report_.get(), &err, sizeof err) == static_cast<ssize_t>(sizeof err))
        execError_ = err;
    report_.reset();
    errno = waitError;
    return status_;
}

pid_t Subprocess::detach()
{
    const pid_t pid = pid_;
    release();
    report_.reset();
    pid_ = -1;
    waited_ = false;
    return pid;
}

bool exitedZero(int waitStatus)
{
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

int shellStatus(int waitStatus)
{
    if (waitStatus == -1)
        return -1;
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace kv
