// remote.h
//    Test support for the end-to-end tests through the remote service: a
//    velserver in the server side's installation, a client side installation
//    that describes the same server as a remote one (NAME.rsv), and a
//    private inetd on 127.0.0.1 whose one line starts srvgate for every
//    connection - the road a client on another host takes.
//
// The private inetd reads its own configuration file and listens on a
// loopback port made from the test's pid; the machine's /etc/inetd.conf is
// never read or written by it.  inetd also writes /run/inetd.pid, which
// belongs to the machine's own inetd; where this process could write that
// file (root), the private inetd runs in a mount namespace of its own with
// an empty /run, and where no such namespace can be made the tests skip.
//
// Teardown order matters and holds after a failed assertion too: inetd
// first (no new srvgate), then every srvgate still naming this test's
// installation, then velserver and its IPC objects, then the directories.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/velserver.h"
#include "velmoria/conn/sockconn.h"

namespace kv::testing {

inline const char *const INETD_PROGRAM = "/usr/sbin/inetd";

inline std::string gateProgram() { return std::string(KV_BIN_DIR) + "/srvgate"; }

// Whether this process may make a private mount namespace and mount in
// it.  Probed on a scratch directory, never on a system path.
inline bool privateMountsWork()
{
    static const bool works = [] {
        std::string unshare = systemTool("unshare");
        if (unshare.empty() || systemTool("mount").empty())
            return false;
        char tmpl[] = "/tmp/velmount-probe.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return false;
        int st = runQuietly({unshare, "-m", "--propagation", "private", "/bin/sh", "-c",
                             "mount -t tmpfs -o size=64k tmpfs \"$0\"", tmpl});
        ::rmdir(tmpl);
        return st == 0;
    }();
    return works;
}

// The reason a private inetd cannot run here, or "".
inline std::string privateInetdUnavailable()
{
    if (::access(INETD_PROGRAM, X_OK) != 0)
        return "openbsd-inetd is not installed (no /usr/sbin/inetd)";
    if (::access("/run", W_OK) == 0 && !privateMountsWork())
        return "a private inetd would overwrite the machine's /run/inetd.pid, and no private "
               "mount namespace (unshare -m) can be made here to hide it";
    return "";
}

// The reason 127.0.0.1 cannot stand for another host, or "".  The client
// decides by name: the official name of 127.0.0.1 is compared with this
// host's own name.
inline std::string loopbackNotAnotherHost()
{
    int loc = hostLoc(String("127.0.0.1"));
    if (loc == 1)
        return "";
    char self[256] = {};
    ::gethostname(self, sizeof self - 1);
    if (loc == 0)
        return std::string("this host is named \"") + self +
               "\", the name 127.0.0.1 resolves to, so a server at 127.0.0.1 counts as this "
               "host and the client would not take the TCP road through inetd";
    return "127.0.0.1 has no name here, so the client cannot place it";
}

// Everything the TCP road needs, or the first reason it cannot be taken.
inline std::string remoteRoadUnavailable()
{
    for (std::string why : {privateInetdUnavailable(), loopbackNotAnotherHost()})
        if (!why.empty())
            return why;
    return "";
}

// A loopback port nobody uses, made from the pid so that parallel tests
// differ, and below the range the kernel gives connecting sockets, so that
// no client takes it between this check and inetd's bind.
inline int freeLoopbackPort()
{
    static int counter = 0;
    for (int tries = 0; tries < 200; ++tries) {
        int port = 20000 + static_cast<int>((::getpid() * 13 + counter++ * 7919) % 12000);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return -1;
}

// Whether a socket listens on 127.0.0.1 (or any address) at the port, from
// the kernel's table rather than by connecting: a probe connection would
// start a service.  Without the table, whether the port is taken: a bind
// with SO_REUSEADDR fails only where some socket listens on it.
inline bool listeningOn(int port)
{
    std::ifstream f("/proc/net/tcp");
    if (!f) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool taken =
            ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE;
        ::close(fd);
        return taken;
    }
    char wanted1[32], wanted2[32];
    std::snprintf(wanted1, sizeof wanted1, "0100007F:%04X", static_cast<unsigned>(port));
    std::snprintf(wanted2, sizeof wanted2, "00000000:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if ((local == wanted1 || local == wanted2) && state == "0A")
            return true;
    }
    return false;
}

// The command line of a process, empty when it cannot be read.  Read with
// plain read(2): a process that ends meanwhile makes the read fail (ESRCH),
// and a stream buffer would throw that out of a destructor's clean-up.
inline std::string procCmdline(const char *pid)
{
    std::string text;
    int fd = ::open((std::string("/proc/") + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The process ids whose command runs `program` and names `marker` in one
// of its arguments: the services this test started (the marker is one of
// its temporary directories, which nobody else uses).
inline std::vector<pid_t> processesNaming(const std::string &program, const std::string &marker)
{
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 1 || pid == ::getpid())
            continue;
        const std::string text = procCmdline(e->d_name);
        std::vector<std::string> args;
        for (size_t at = 0; at < text.size();) {
            size_t nul = text.find('\0', at);
            if (nul == std::string::npos)
                nul = text.size();
            args.push_back(text.substr(at, nul - at));
            at = nul + 1;
        }
        if (args.empty() || args[0] != program)
            continue;
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i].find(marker) != std::string::npos) {
                found.push_back(static_cast<pid_t>(pid));
                break;
            }
    }
    ::closedir(proc);
    return found;
}

// Ends the services of this test still running (each by its id); returns
// how many there were.  A killed service that its parent has not reaped yet
// is a zombie with an empty command line, so it no longer matches.
inline int endServicesNaming(const std::string &program, const std::string &marker)
{
    std::vector<pid_t> left = processesNaming(program, marker);
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
    if (!left.empty())
        waitUntil([&] { return processesNaming(program, marker).empty(); }, 5.0);
    return static_cast<int>(left.size());
}

// Ends, on destruction, whatever services of this test are still running.
class ServiceReaper {
public:
    ServiceReaper(std::string program, std::string marker)
        : program_(std::move(program)), marker_(std::move(marker))
    {}
    ~ServiceReaper() { endServicesNaming(program_, marker_); }
    ServiceReaper(const ServiceReaper &) = delete;
    ServiceReaper &operator=(const ServiceReaper &) = delete;

private:
    std::string program_, marker_;
};

// The user name inetd must find in a line: a private inetd of another user
// than root runs only services of that user.
inline std::string ownUserName()
{
    const passwd *pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "root";
}

// A private inetd with its own configuration file, started on construction
// and ended on destruction.  `lines` are configuration lines without the
// address and port, which are "127.0.0.1:PORT " in front of each.
class PrivateInetd {
public:
    PrivateInetd(const std::string &dir, int port, const std::vector<std::string> &lines)
        : port_(port), conf_(dir + "/inetd.conf"), err_(dir + "/inetd.err")
    {
        {
            std::ofstream f(conf_);
            for (const auto &l : lines)
                f << "127.0.0.1:" << port << " " << l << "\n";
        }
        std::vector<std::string> argv;
        if (::access("/run", W_OK) == 0) {
            // The pid file goes to an empty /run seen only by this inetd
            // and the services it starts.
            argv = {systemTool("unshare"),
                    "-m",
                    "--propagation",
                    "private",
                    "/bin/sh",
                    "-c",
                    "mount -t tmpfs -o size=64k,mode=755 tmpfs /run && exec \"$@\"",
                    "sh"};
        }
        argv.insert(argv.end(), {INETD_PROGRAM, "-i", conf_});
        // The services see the test's environment without the variables
        // that would point them at an installation: they must take it from
        // their own command line.  The message files stay reachable, as in
        // an installed system.
        std::vector<std::string> env =
            childEnvironment({{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}});
        int errFd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            if (errFd >= 0)
                ::dup2(errFd, 2);
            execChild(argv, &env);
        }
        if (errFd >= 0)
            ::close(errFd);
        // Until it listens, or ends without (its log says why).
        if (pid_ > 0)
            waitUntil(
                [&] {
                    if (listeningOn(port_))
                        return listening_ = true;
                    int st = 0;
                    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                        pid_ = -1;
                        return true;
                    }
                    return false;
                },
                10.0);
    }
    ~PrivateInetd() { stop(); }
    PrivateInetd(const PrivateInetd &) = delete;
    PrivateInetd &operator=(const PrivateInetd &) = delete;

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        reapWithin(pid_, 5);
        pid_ = -1;
    }

    // Listening on its port (else see errors()).
    bool ready() const { return listening_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string errors() const { return readFile(err_); }
    std::string configuration() const { return readFile(conf_); }

private:
    int port_;
    std::string conf_, err_;
    pid_t pid_ = -1;
    bool listening_ = false;
};

// The process ids of the srvgate runs that logged their start in `mode`
// ("inetd", "local"), from the lines "start pid=P mode=M ..." of --log.
inline std::vector<long> gateStarts(const std::string &log, const std::string &mode)
{
    std::vector<long> pids;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("start pid=", 0) != 0 ||
            line.find(" mode=" + mode + " ") == std::string::npos)
            continue;
        pids.push_back(std::strtol(line.c_str() + 10, nullptr, 10));
    }
    return pids;
}

// The process ids velserver logged its messages under, each once.
inline std::vector<long> serverClientPids(const ServerProcess &server)
{
    std::vector<long> pids;
    for (auto &m : serverLog(server))
        if (std::find(pids.begin(), pids.end(), m.pid) == pids.end())
            pids.push_back(m.pid);
    return pids;
}

// ---------------------------------------------------------------------------
// A server reached through the remote service.

struct RemoteSetup {
    ServerSetup server;                    // the server side: velserver and NAME.sv
    std::string gateFaults;                // contents of srvgate's --faults file ("" = none)
    std::vector<std::string> gateOptions;  // more srvgate options
    bool inetd = true;                     // false: nobody listens on the port
};

// The client side's installation: SERVERS names the server, whose only
// description is NAME.rsv with the given host.
inline void writeRemoteDescription(const std::string &velmoria, const std::string &name,
                                   const std::string &host)
{
    std::filesystem::create_directories(velmoria + "/servers");
    std::ofstream(velmoria + "/servers/" + name + ".rsv")
        << "# reached through the remote service\nHost\t\t" << host << "\n";
}

class RemoteInstallation {
public:
    explicit RemoteInstallation(RemoteSetup setup = RemoteSetup())
        : server_(setup.server), client_("velremote-client"), port_(freeLoopbackPort())
    {
        writeRemoteDescription(client_.path(), server_.name(), "127.0.0.1");
        if (!setup.inetd)
            return;
        std::string line = "stream tcp nowait " + ownUserName() + " " + gateProgram() +
                           " srvgate --velmoria " + server_.dir() + " --log " + gateLogPath();
        if (!setup.gateFaults.empty()) {
            std::ofstream(client_ / "srvgate.faults") << setup.gateFaults;
            line += " --faults " + (client_ / "srvgate.faults");
        }
        for (const auto &o : setup.gateOptions)
            line += " " + o;
        inetd_.emplace(client_.path(), port_, std::vector<std::string>{line});
    }
    ~RemoteInstallation()
    {
        if (inetd_)
            inetd_->stop();
        endServicesNaming(gateProgram(), server_.dir());
    }
    RemoteInstallation(const RemoteInstallation &) = delete;
    RemoteInstallation &operator=(const RemoteInstallation &) = delete;

    // The velserver ran and inetd listens (when there is one).
    bool ready() const { return server_.ready() && (!inetd_ || inetd_->ready()); }
    std::string whyNotReady() const
    {
        if (!server_.ready())
            return "velserver did not start: " + server_.lastLine();
        if (inetd_ && !inetd_->ready())
            return "inetd does not listen on 127.0.0.1:" + std::to_string(port_) + "\n" +
                   inetd_->configuration() + inetd_->errors();
        return "";
    }

    // The client's environment: its own installation, the server listed,
    // and the remote service at the private inetd's port.  The service
    // name takes the port because no services database lists it.
    Env clientEnv() const
    {
        return {{"VELMORIA", client_.path()},
                {"SERVERS", server_.name()},
                {"DATADIR", KV_DATA_DIR},
                {"LANGUAGE", "english"},
                {"GATEDBG", "srvgate/" + std::to_string(port_)}};
    }

    // What the services wrote with --log, for failure messages.
    std::string gateLog() const { return readFile(gateLogPath()); }
    std::string gateLogPath() const { return client_ / "srvgate.log"; }

    // The operations velserver handled, in order.
    std::vector<int> serverOps() const
    {
        std::vector<int> ops;
        for (auto &m : serverLog(server_))
            ops.push_back(m.op);
        return ops;
    }

    ServerProcess &server() { return server_; }
    const std::string &clientDir() const { return client_.path(); }
    int port() const { return port_; }

private:
    ServerProcess server_;
    TempDir client_;
    int port_;
    std::optional<PrivateInetd> inetd_;
};

}  // namespace kv::testing
