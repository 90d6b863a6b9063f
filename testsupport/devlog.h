// devlog.h
//    Test helper: a private /dev with a /dev/log socket the test reads, so
//    that system-log entries can be checked without the machine's logger.
//
// Call it in a forked child: it moves that process into a mount namespace of
// its own (nothing outside it sees the new /dev).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kv::testing {

// Makes /dev a small tmpfs named name holding a datagram socket /dev/log,
// and with withNull the machine's /dev/null bound into it (for programs that
// detach or redirect to it).  Returns the socket, or -1 with *why naming the
// step that failed (errno holds the reason).
inline int privateDevLog(const char *name, bool withNull, const char **why)
{
    char keep[] = "/tmp/kvdevlog.XXXXXX";
    if (::unshare(CLONE_NEWNS) != 0)
        return *why = "no mount namespace", -1;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return *why = "cannot make the mounts private", -1;
    if (withNull &&
        (::mkdtemp(keep) == nullptr || ::mount("/dev", keep, nullptr, MS_BIND, nullptr) != 0))
        return *why = "cannot keep the real /dev", -1;
    if (::mount(name, "/dev", "tmpfs", 0, "size=64k") != 0)
        return *why = "cannot mount a private /dev", -1;
    if (withNull) {
        if (FILE *f = std::fopen("/dev/null", "w"))
            std::fclose(f);
        if (::mount((std::string(keep) + "/null").c_str(), "/dev/null", nullptr, MS_BIND,
                    nullptr) != 0)
            return *why = "cannot bind /dev/null", -1;
        ::umount2(keep, MNT_DETACH);
        ::rmdir(keep);
    }
    const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, "/dev/log");
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return *why = "cannot bind /dev/log", -1;
    return s;
}

// Runs body in a forked child given a private /dev (privateDevLog(name,
// withNull)): body gets the /dev/log socket and a stream whose lines come
// back here, in order, once the child has ended.  When the /dev cannot be
// made, body does not run and the one line is "SKIP why: reason".
inline std::vector<std::string>
inDevLogChild(const char *name, bool withNull,
              const std::function<void(int log, FILE *report)> &body)
{
    int p[2];
    if (::pipe(p) != 0)
        return {std::string("SKIP no pipe: ") + std::strerror(errno)};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return {std::string("SKIP no child: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ::close(p[0]);
        FILE *out = ::fdopen(p[1], "w");
        const char *why = nullptr;
        const int s = privateDevLog(name, withNull, &why);
        if (s < 0)
            std::fprintf(out, "SKIP %s: %s\n", why, std::strerror(errno));
        else
            body(s, out);
        std::fclose(out);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    std::vector<std::string> lines;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace kv::testing
