// frame_prog.cpp
//    A small program on the frame, driven by frame_test: the process is the
//    unit under test for start-up, signals, stops and detaching.
//
// FRAME_APPNAME / FRAME_APPVERSION give the root class's name and version
// (so the start-up name can be chosen); FRAME_MODE chooses what execute()
// does (see below); FRAME_SHOW lists environment variables to print;
// FRAME_FSIZE sets the file-size limit (bytes) before anything is done.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/daemon.h"
#include "kfound/basic/report.h"
#include "kfound/mainobj.h"
#include "testsupport/wait.h"

namespace {

std::string env(const char *name, const char *fallback = "")
{
    const char *v = std::getenv(name);
    return v ? v : fallback;
}

bool extra = false;  // option -x / --extra

const char *show(const kv::String &s) { return s.isNull() ? "(null)" : kv::toCharPtr(s); }

void dump()
{
    std::printf("name=%s\n", show(kv::appName()));
    std::printf("version=%s\n", show(kv::appVersion()));
    std::printf("sys=%s\n", show(kv::sysName()));
    std::printf("perms=%d%d%d monitor=%d\n", kv::procAddPerm(), kv::procDelPerm(),
                kv::procUpdatePerm(), kv::_processConfig().monitor);
    std::printf("term=%s\n", show(kv::procTty()));
    std::printf("extra=%d\n", extra);
    std::printf("argc=%d\n", kv::argCnt());
    for (int i = 1; i < kv::argCnt(); ++i)
        std::printf("arg=[%s]\n", kv::argRefVal()[i]);
    std::printf("nullend=%d\n", kv::argRefVal()[kv::argCnt()] == nullptr);
    struct sigaction sa {};
    sigaction(SIGINT, nullptr, &sa);
    std::printf("sigint=%s\n", sa.sa_handler == SIG_IGN ? "ignored" : "handled");
    std::string names = env("FRAME_SHOW");
    size_t start = 0;
    while (start < names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos)
            comma = names.size();
        std::string name = names.substr(start, comma - start);
        const char *v = std::getenv(name.c_str());
        std::printf("env %s=%s\n", name.c_str(), v ? v : "(unset)");
        start = comma + 1;
    }
}

// Many copies wait for the same file and must go at nearly the same moment
// (their records then race): a tight poll of its own rather than the
// growing steps of the tests' helper.
void waitForFile(const std::string &path)
{
    while (access(path.c_str(), F_OK) != 0)
        usleep(2000);
}

// How many children the process has.
size_t childrenOf(pid_t pid)
{
    const std::string p = std::to_string(pid);
    std::ifstream in("/proc/" + p + "/task/" + p + "/children");
    size_t n = 0;
    for (long c; in >> c;)
        ++n;
    return n;
}

void say(const char *text) { (void)!write(1, text, std::strlen(text)); }

void stopF() { say("f\n"); }
void stopG()
{
    say("g\n");
    kv::stop(0);  // a stop inside a stop returns
    say("g: nested stop returned\n");
}
void stopH() { say("h\n"); }

// Detaches, then does what a daemon does: opens a file and reports.  None
// of the report may land in that file.  FRAME_INHERITED names a descriptor
// the caller handed down; a file the program opened itself before detaching
// must still be open after it.
int daemonMode()
{
    const std::string file = env("FRAME_FILE");
    const std::string done = env("FRAME_DONE");
    const int inherited = std::atoi(env("FRAME_INHERITED", "-1").c_str());
    const int own = open(file.c_str(), O_RDONLY);
    kv::turnIntoDaemon(nullptr, nullptr, nullptr);
    const bool inheritedOpen = fcntl(inherited, F_GETFD) != -1;
    const bool ownOpen = fcntl(own, F_GETFD) != -1;
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    kv::Notice("notice after detaching");
    std::fprintf(stderr, "stderr after detaching\n");
    std::fflush(stderr);
    close(fd);
    mode_t mask = umask(0);
    char cwd[256] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr)
        std::strcpy(cwd, "?");
    char fd0[256] = "";
    ssize_t n = readlink("/proc/self/fd/0", fd0, sizeof fd0 - 1);
    fd0[n > 0 ? n : 0] = '\0';
    FILE *out = std::fopen((done + ".tmp").c_str(), "w");
    std::fprintf(out, "fd>2=%d leader=%d umask=%03o cwd=%s fd0=%s pid=%d inherited=%d own=%d\n",
                 fd > 2, getsid(0) == getpid(), static_cast<unsigned>(mask), cwd, fd0,
                 kv::procPid() == getpid(), inheritedOpen, ownOpen);
    std::fclose(out);
    std::rename((done + ".tmp").c_str(), done.c_str());
    return 0;
}

int execMode(const std::string &childMode, int waitSeconds, bool pest)
{
    if (pest) {
        // Another process sends SIGUSR1 first: it must not count as readiness.
        // It sends once the waiting child runs beside it (SIGUSR1 is then
        // caught and blocked for the wait).
        pid_t parent = getpid();
        if (fork() == 0) {
            kv::testing::waitUntil([&] { return childrenOf(parent) >= 2; }, 20.0);
            kill(parent, SIGUSR1);
            _exit(0);
        }
    }
    setenv("FRAME_MODE", childMode.c_str(), 1);
    const char *argv[] = {"frame_prog", nullptr};
    std::string self = env("FRAME_SELF");
    argv[0] = self.c_str();
    pid_t pid = kv::execProcess(argv, waitSeconds);
    std::printf("exec=%s\n", pid > 0 ? "ready" : "failed");
    if (pid > 0)
        kill(pid, SIGKILL);
    return 0;
}

// Begins to detach and fails the start check, as a daemon that cannot reach
// its server does.  With FRAME_FULL every descriptor is taken first.
int daemonCheckMode()
{
    if (!env("FRAME_FULL").empty()) {
        const struct rlimit few {
            32, 32
        };
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            return 2;
        while (open("/dev/null", O_RDONLY) >= 0) {}
    }
    kv::beginDaemon();
    kv::Error("start check failed");
    return 0;
}

class FrameProg : public kv::KSApp {
public:
    // With FRAME_OPTIONS set the program has one option, -x / --extra.
    static kv::OptionParser *cmdLine()
    {
        static kv::OptionParser parser(false);
        static bool filled = false;
        if (env("FRAME_OPTIONS").empty())
            return nullptr;
        if (!filled) {
            parser << new kv::BoolOption(&extra, "extra", 'x', "an extra flag", false);
            filled = true;
        }
        return &parser;
    }
    static kv::String appName() { return kv::String(env("FRAME_APPNAME", "frameprog").c_str()); }
    static kv::String appVersion() { return kv::String(env("FRAME_APPVERSION", "3.3.2").c_str()); }

    kv::int32 execute() override
    {
        const std::string mode = env("FRAME_MODE", "dump");
        if (const std::string limit = env("FRAME_FSIZE"); !limit.empty()) {
            const rlim_t bytes = std::strtoul(limit.c_str(), nullptr, 10);
            const struct rlimit small {
                bytes, bytes
            };
            if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                return 2;
        }
        if (mode == "dump") {
            dump();
            return 0;
        }
        if (mode == "wait") {
            say("ready\n");
            for (;;)
                pause();
        }
        if (mode == "fatal")
            kv::Error("fatal error requested");
        if (mode == "segv")
            raise(SIGSEGV);
        if (mode == "pipe") {
            int fds[2];
            if (pipe(fds) != 0)
                return 2;
            close(fds[0]);
            (void)!write(fds[1], "x", 1);  // no reader: SIGPIPE
            say("write returned\n");
            return 0;
        }
        if (mode == "base")
            return KSApp::execute();
        if (mode == "nomem") {
            kv::onStop(stopF);
            // More than any system gives, through operator new as every
            // String and container asks.
            volatile std::size_t huge = std::size_t{1} << 62;
            void *p = ::operator new(huge);
            say("new returned\n");
            ::operator delete(p);
            return 0;
        }
        if (mode == "fsize") {
            // A write beyond the file-size limit must fail, not kill.
            const struct rlimit small {
                8, 8
            };
            if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                return 2;
            const int fd = open(env("FRAME_FILE").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const ssize_t n = write(fd, "0123456789abcdef", 16);
            const ssize_t m = write(fd, "0123456789abcdef", 16);
            std::printf("wrote %zd, then %s\n", n, m < 0 ? std::strerror(errno) : "more");
            close(fd);
            return 0;
        }
        if (mode.rfind("abstop:", 0) == 0) {
            waitForFile(env("FRAME_GO"));
            kv::stop(kv::ABNORMAL_STOP | std::atoi(mode.c_str() + 7));
        }
        if (mode.rfind("stops:", 0) == 0) {
            kv::onStop(stopF);
            kv::onStop(stopG);
            kv::onStop(stopF);
            kv::onAbnormalStop(stopH);
            kv::onAbnormalStop(stopH);
            kv::stop(static_cast<kv::int32>(std::strtoul(mode.c_str() + 6, nullptr, 0)));
        }
        if (mode == "daemon")
            return daemonMode();
        if (mode == "daemon-check")
            return daemonCheckMode();
        if (mode == "ready") {
            kv::processReady();
            sleep(5);
            return 0;
        }
        if (mode == "exit")
            return 0;
        if (mode == "sleep") {
            sleep(1);
            return 0;
        }
        if (mode == "linger") {
            sleep(2);
            return 0;
        }
        if (mode.rfind("exec:", 0) == 0) {
            std::string rest = mode.substr(5);  // childmode[:seconds[:pest]]
            std::string child = rest.substr(0, rest.find(':'));
            int seconds = 30;
            bool pest = false;
            if (rest.find(':') != std::string::npos) {
                seconds = std::atoi(rest.c_str() + rest.find(':') + 1);
                pest = rest.find(":pest") != std::string::npos;
            }
            return execMode(child, seconds, pest);
        }
        std::fprintf(stderr, "frame_prog: unknown mode %s\n", mode.c_str());
        return 2;
    }
};

}  // namespace

KV_MAIN(FrameProg)
