// mirror_host.h
//    Test support for the remote road of journal mirroring: a "mirror host"
//    made of a private network namespace (only its own loopback, so the
//    remote-shell port 514 is the test's own) and a private mount namespace
//    in which /etc, /usr/bin and the user's home are the machine's seen
//    through the test's own layers: /etc/vel.env (the mirror's
//    installation), the trust file ~/.rhosts and the receiver in /usr/bin
//    exist only there.  A private inetd in the namespaces starts Debian's
//    rsh server for every connection.  The machine's files, ports and
//    services are never changed: the layers and the namespaces go away with
//    the last process in them.
//
// Programs that must reach the mirror host (the sender) run in the same
// namespaces through nsenter.  The namespaces need root (which the
// remote-shell client needs anyway, for its reserved port); without it, or
// without the packages, the tests skip and say why.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/remote.h"

namespace kv::testing {

inline const char *const RSHD_PROGRAM = "/usr/sbin/in.rshd";

// The reason no mirror host can be made here, or "".
inline std::string mirrorHostUnavailable()
{
    if (::geteuid() != 0)
        return "the remote-shell client connects from a reserved port, which needs root";
    if (::access(INETD_PROGRAM, X_OK) != 0)
        return "openbsd-inetd is not installed (no /usr/sbin/inetd)";
    if (::access(RSHD_PROGRAM, X_OK) != 0)
        return "rsh-redone-server is not installed (no /usr/sbin/in.rshd)";
    if (systemTool("nsenter").empty())
        return "nsenter (util-linux) is not installed";
    return "";
}

class MirrorHost {
public:
    // velEnv: the text of /etc/vel.env on the mirror host; receiver: the
    // program /usr/bin/jrnreceive stands for there.
    MirrorHost(const std::string &velEnv, const std::string &receiver) : dir_("mirror-host")
    {
        namespace fs = std::filesystem;
        for (const char *d : {"etc.up", "etc.work", "bin.up", "bin.work", "home"})
            fs::create_directory(dir_ / d);
        std::ofstream(dir_ / "etc.up/vel.env") << velEnv;
        fs::create_symlink(receiver, dir_ / "bin.up/jrnreceive");
        {
            std::ofstream rh(dir_ / "home/.rhosts");
            rh << "127.0.0.1 " << ownUserName() << "\nlocalhost " << ownUserName() << "\n";
        }
        ::chmod((dir_ / "home/.rhosts").c_str(), 0600);
        ::chmod((dir_ / "home").c_str(), 0700);
        std::ofstream(dir_ / "inetd.conf") << "127.0.0.1:514 stream tcp nowait " << ownUserName()
                                           << " " << RSHD_PROGRAM << " in.rshd\n";
        start();
    }
    ~MirrorHost() { stop(); }
    MirrorHost(const MirrorHost &) = delete;
    MirrorHost &operator=(const MirrorHost &) = delete;

    bool ready() const { return ready_; }
    const std::string &whyNotReady() const { return why_; }
    const std::string &dir() const { return dir_.path(); }
    // inetd, whose namespaces these are.
    pid_t pid() const { return pid_; }

    // The arguments that run program (a path) inside the namespaces: give
    // them to Child or runProgram with the nsenter path as the program.
    std::vector<std::string> inside(const std::string &program,
                                    const std::vector<std::string> &args) const
    {
        std::vector<std::string> a = {"-t", std::to_string(pid_), "-n", "-m", "--", program};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
    static std::string nsenter() { return systemTool("nsenter"); }

    // How many connections inetd has handed to the rsh server so far.
    int shellStarts() const
    {
        const std::string log = readFile(dir_ / "inetd.log");
        int n = 0;
        for (size_t at = 0;
             (at = log.find("execv " + std::string(RSHD_PROGRAM), at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    std::string inetdLog() const { return readFile(dir_ / "inetd.log"); }

    // Ends inetd and everything still running in the namespace.
    void stop()
    {
        if (pid_ <= 0)
            return;
        const std::string ns = netns(pid_);
        // Held open, the namespace outlives its last process: freed, its
        // number could be given to another test's namespace, whose
        // processes (that test itself, once it has entered it) the sweep
        // below would then kill.
        const int held =
            ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        ::kill(pid_, SIGTERM);
        reapWithin(pid_, 5);
        pid_ = -1;
        if (held < 0)
            return;  // exited already: its namespace cannot be named either
        waitUntil(
            [&] {
                std::vector<pid_t> left = processesIn(ns);
                for (pid_t p : left)
                    ::kill(p, SIGKILL);
                return left.empty();
            },
            5.0);
        ::close(held);
    }

private:
    static std::string netns(pid_t pid)
    {
        char buf[PATH_MAX] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/ns/net";
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

    static std::vector<pid_t> processesIn(const std::string &ns)
    {
        std::vector<pid_t> found;
        if (ns.empty() || ns == netns(::getpid()))
            return found;
        for (const auto &e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            char *end = nullptr;
            const long pid = std::strtol(name.c_str(), &end, 10);
            if (end != name.c_str() && *end == '\0' && pid > 1 &&
                netns(static_cast<pid_t>(pid)) == ns)
                found.push_back(static_cast<pid_t>(pid));
        }
        return found;
    }

    // In the child: the namespaces and their layers; "" or what failed.
    std::string enter() const
    {
        const auto failed = [](const std::string &what) {
            return what + ": " + std::strerror(errno);
        };
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
            return failed("no private network and mount namespaces (unshare)");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("mount propagation");
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
            return failed("the loopback interface");
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
            return failed("bringing the loopback interface up");
        ::close(s);
        for (const char *layer : {"etc", "bin"}) {
            const std::string lower = std::string(layer) == "etc" ? "/etc" : "/usr/bin";
            const std::string opts = "lowerdir=" + lower + ",upperdir=" + (dir_ / layer) +
                                     ".up,workdir=" + (dir_ / layer) + ".work";
            if (::mount("overlay", lower.c_str(), "overlay", 0, opts.c_str()) != 0)
                return failed("an overlay on " + lower);
        }
        const passwd *pw = ::getpwuid(::geteuid());
        const std::string home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/root";
        if (::mount((dir_ / "home").c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return failed("a private " + home);
        if (::mount("tmpfs", "/run", "tmpfs", 0, "size=64k,mode=755") != 0)
            return failed("a private /run");
        return "";
    }

    void start()
    {
        int status[2];
        if (::pipe2(status, O_CLOEXEC) != 0) {
            why_ = "pipe failed";
            return;
        }
        const std::string log = dir_ / "inetd.log";
        const std::vector<std::string> argv = {INETD_PROGRAM, "-d", dir_ / "inetd.conf"};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(status[0]);
            const std::string why = enter();
            if (!why.empty()) {
                (void)!::write(status[1], why.data(), why.size());
                ::_exit(1);
            }
            const int devnull = ::open("/dev/null", O_RDWR);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(err, 2);
            execChild(argv);
        }
        ::close(status[1]);
        std::string why;
        char buf[512];
        for (ssize_t n; (n = ::read(status[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            why.append(buf, static_cast<size_t>(n));
        }
        ::close(status[0]);
        if (!why.empty()) {
            why_ = "no mirror host: " + why;
            reapWithin(pid_, 5);
            pid_ = -1;
            return;
        }
        // Listening, seen in the namespace's own table (a loaded machine may take long).
        const std::string table = "/proc/" + std::to_string(pid_) + "/net/tcp";
        if (waitUntil(
                [&] {
                    return readFile(table).find("0100007F:0202 00000000:0000 0A") !=
                           std::string::npos;
                },
                30.0)) {
            ready_ = true;
            return;
        }
        why_ = "inetd does not listen on 127.0.0.1:514 in the namespace\n" + inetdLog();
    }

    TempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string why_;
};

}  // namespace kv::testing
