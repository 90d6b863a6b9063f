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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace kv::testing
