// main.cpp
//    srvgate: the remote service of a Velmoria server host.
//
//    srvgate [--velmoria DIR] [--words N] [--swap] [--slow MS] [--log FILE]
//            [--service NAME] [--faults FILE] [--sockdir DIR] [--frame-wait MS]
//            [--wait-pause MS]
//
// Gets its one connection from inetd (a connected socket on standard input)
// or, started locally, by listening on the unix socket of its own process id
// after telling its parent it is ready; with --service it is the debug
// service, listening on the service's unix socket until SIGTERM.  See
// README.md.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/daemon.h"
#include "peers/srvgate/faults.h"
#include "peers/srvgate/gatelog.h"
#include "peers/srvgate/session.h"
#include "velmoria/conn/sockconn.h"

using namespace kv;
using namespace kv::srvgate;

namespace {

// A local start that nobody connects to within this time gives up; the
// peer's socket file would be too old for the check by then anyway.
constexpr int ACCEPT_WAIT_MS = 30000;

volatile std::sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

bool fdIsSocket(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Under inetd standard error is the client's socket: a complaint goes to
// the log only then.
void complain(const std::string &text)
{
    logLine("error " + text);
    if (!fdIsSocket(2))
        std::fprintf(stderr, "srvgate: %s\n", text.c_str());
}

void usage(FILE *out)
{
    std::fprintf(out,
                 "usage: srvgate [--velmoria DIR] [--words N] [--swap] [--slow MS] [--log FILE]\n"
                 "               [--service NAME] [--faults FILE] [--sockdir DIR]\n"
                 "  --velmoria DIR  installation with servers/NAME.sv (default $VELMORIA)\n"
                 "  --words N       buffer size announced, in data words (default 1024)\n"
                 "  --swap          play a peer of the other byte order\n"
                 "  --slow MS       send keep-waiting frames every MS ms while the server works\n"
                 "  --log FILE      one line per frame and event\n"
                 "  --service NAME  debug service on the unix socket of NAME until SIGTERM\n"
                 "  --faults FILE   fault rules for tests\n"
                 "  --sockdir DIR   directory of the unix socket files (default /tmp/)\n"
                 "  --frame-wait MS a begun frame must be complete within MS ms (default 30000)\n"
                 "  --wait-pause MS the service pauses MS ms before each wait (tests)\n");
}

bool parseNumber(const std::string &text, long long lo, long long hi, long long &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// 0 parsed, 1 help shown, -1 error (reported).
int parseOptions(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 1;
        }
        if (a == "--swap") {
            opt.swap = true;
            continue;
        }
        std::string name = a, value;
        std::size_t eq = a.find('=');
        bool inline_ = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
        if (inline_) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        static const char *const withValue[] = {"--velmoria", "--words",      "--slow",
                                                "--log",      "--service",    "--faults",
                                                "--sockdir",  "--frame-wait", "--wait-pause"};
        bool known = false;
        for (const char *w : withValue)
            known = known || name == w;
        if (!known) {
            complain("unknown argument " + a);
            if (!fdIsSocket(2))
                usage(stderr);
            return -1;
        }
        if (!inline_) {
            if (i + 1 >= argc) {
                complain(name + " needs a value");
                return -1;
            }
            value = argv[++i];
        }
        long long n = 0;
        // The value as milliseconds from 1 to hi; false, said, when it is not.
        const auto millis = [&](long long hi, int &out) {
            if (!parseNumber(value, 1, hi, n)) {
                complain(name + " " + value + ": not a number of milliseconds from 1 to " +
                         std::to_string(hi));
                return false;
            }
            out = static_cast<int>(n);
            return true;
        };
        if (name == "--velmoria") {
            opt.velmoria = value;
        } else if (name == "--words") {
            if (!parseNumber(value, 0, INT32_MAX, n)) {
                complain("--words " + value + ": not a number from 0 to 2147483647");
                return -1;
            }
            opt.words = static_cast<int32>(n);
        } else if (name == "--slow") {
            if (!millis(3600000, opt.slowMs))
                return -1;
        } else if (name == "--log") {
            opt.logPath = value;
        } else if (name == "--service") {
            opt.service = value;
        } else if (name == "--faults") {
            opt.faultsPath = value;
        } else if (name == "--sockdir") {
            opt.sockDir = value;
        } else if (name == "--frame-wait") {
            if (!millis(3600000, opt.frameWaitMs))
                return -1;
        } else if (name == "--wait-pause") {
            if (!millis(60000, opt.waitPauseMs))
                return -1;
        }
    }
    if (opt.velmoria.empty()) {
        const char *v = std::getenv("VELMORIA");
        if (v != nullptr)
            opt.velmoria = v;
    }
    return 0;
}

std::string startLine(const char *mode, const Options &opt)
{
    return std::string("start pid=") + std::to_string(::getpid()) + " mode=" + mode +
           " words=" + std::to_string(opt.words) + " swap=" + (opt.swap ? "1" : "0");
}

// Waits until the listening socket has a connection; false on time-out or
// a stop signal.  waitMask: the signal mask while waiting (the caller's
// when null), so that a stop signal held until the wait still ends it.
bool waitForConnection(int fd, int timeoutMs, const sigset_t *waitMask = nullptr)
{
    for (;;) {
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        const timespec limit{timeoutMs / 1000, timeoutMs % 1000 * 1000000L};
        int r = ::ppoll(&p, 1, timeoutMs < 0 ? nullptr : &limit, waitMask);
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR || stopRequested)
            return false;
    }
}

int serveOne(const Options &opt, const Faults &faults)
{
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(0, reinterpret_cast<sockaddr *>(&peer), &len) == 0) {
        logLine(startLine("inetd", opt));
        SocketConnection sock(0, NO_CONVERT);
        if (sock.status() != SocketConnection::OKEY) {
            complain("standard input is not a connected socket");
            return 1;
        }
        return Session(sock, opt, faults).run();
    }
    logLine(startLine("local", opt));
    SocketConnection sock;
    int fd = sock.unixCreate(static_cast<int32>(::getpid()));
    if (fd < 0) {
        complain(std::string("cannot listen on ") + toCharPtr(svSockName(::getpid())) + ": " +
                 std::strerror(errno));
        return 1;
    }
    processReady();
    bool ok = waitForConnection(fd, ACCEPT_WAIT_MS) && sock.unixAccept(fd);
    ::close(fd);
    if (!ok) {
        complain("no client connected, or the client failed the socket checks (status " +
                 std::to_string(sock.status()) + ")");
        return 1;
    }
    return Session(sock, opt, faults).run();
}

int serveService(const Options &opt, const Faults &faults)
{
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Children are reaped by the system: nobody waits for them.
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &sa, nullptr);

    // The stop signals are held but while waiting for a connection: one that
    // came after the look at stopRequested and before the wait would
    // otherwise leave the service waiting for ever.
    sigset_t stops;
    sigset_t waiting;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &waiting);

    int32 sid = getSId(String(opt.service.c_str()));
    SocketConnection listener;
    int fd = listener.unixCreate(sid);
    if (fd < 0) {
        complain("cannot listen on " + std::string(toCharPtr(sockName("sv", sid))) + ": " +
                 std::strerror(errno));
        return 1;
    }
    logLine(startLine("service", opt) + " service=" + opt.service + " sid=" + std::to_string(sid));
    while (!stopRequested) {
        if (opt.waitPauseMs > 0) {
            const timespec pause{opt.waitPauseMs / 1000, opt.waitPauseMs % 1000 * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        if (!waitForConnection(fd, -1, &waiting))
            continue;
        auto conn = std::make_unique<SocketConnection>();
        if (!conn->unixAccept(fd)) {
            logLine("error a client failed the socket checks (status " +
                    std::to_string(conn->status()) + ")");
            continue;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            logLine(std::string("error fork failed: ") + std::strerror(errno));
            continue;
        }
        if (pid == 0) {
            ::close(fd);
            struct sigaction dfl {};
            sigemptyset(&dfl.sa_mask);
            dfl.sa_handler = SIG_DFL;
            sigaction(SIGTERM, &dfl, nullptr);
            sigaction(SIGINT, &dfl, nullptr);
            sigaction(SIGCHLD, &dfl, nullptr);
            sigprocmask(SIG_SETMASK, &waiting, nullptr);
            logLine(startLine("service-child", opt));
            int status = Session(*conn, opt, faults).run();
            conn.reset();
            // The listener's socket file is the parent's: no destructors here.
            ::_exit(status);
        }
    }
    ::close(fd);
    logLine("end status=0 reason=\"service stopped\"");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt;
    // The log is opened before anything can go wrong, so that a bad command
    // line under inetd leaves a trace somewhere.
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            logPath = argv[i + 1];
        else if (std::strncmp(argv[i], "--log=", 6) == 0)
            logPath = argv[i] + 6;
    }
    if (!gateLog().open(logPath)) {
        complain("cannot open the log " + logPath + ": " + std::strerror(errno));
        return 1;
    }
    int r = parseOptions(argc, argv, opt);
    if (r != 0)
        return r > 0 ? 0 : 1;
    struct sigaction ign {};
    sigemptyset(&ign.sa_mask);
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);
    Faults faults;
    if (!opt.faultsPath.empty() && !faults.load(opt.faultsPath)) {
        complain("cannot read the fault rules " + opt.faultsPath);
        return 1;
    }
    if (!opt.sockDir.empty())
        SocketConnection::setSocketDir(opt.sockDir.c_str());
    return opt.service.empty() ? serveOne(opt, faults) : serveService(opt, faults);
}
