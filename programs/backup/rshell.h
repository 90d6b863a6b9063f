// rshell.h
//    RemoteShell: one command run on another host through the remote-shell
//    service (the rsh protocol of rcmd), with a time-out on every step, so a
//    dead or silent host can never hang the caller.
//
// Protocol, client side (all texts NUL-terminated):
//     connect from a reserved port (512-1023; the service trusts nothing
//     else) to the service's port,
//     send ""            (no separate error channel),
//     send local user, remote user, command,
//     read one byte      0: the command runs, its standard input, output
//                        and error are this connection from now on;
//                        else a line of text saying why it does not.
// The service checks the reserved port and its trust files for the user;
// only root can take a reserved port.
#pragma once

#include <cstddef>
#include <string>

#include "kfound/itypes/kstring.h"
#include "kfound/misc/uniquefd.h"

namespace kv {

// Waits until fd has bytes or its end to read (true, also when poll
// fails: the read then says why); false when nothing came within seconds.
// The receiving end's guard against a sender whose host died and left the
// connection open.
bool inputWithin(int fd, int seconds);

class RemoteShell {
public:
    RemoteShell() = default;
    ~RemoteShell();
    RemoteShell(const RemoteShell &) = delete;
    RemoteShell &operator=(const RemoteShell &) = delete;

    // Starts command on host as user (the same account name on both sides)
    // through the service at port.  connectSeconds bounds the connection
    // and the service's first answer, ioSeconds every later send and wait.
    // False with error() set when the command does not run.
    bool open(const String &host, int port, const String &user, const String &command,
              int connectSeconds, int ioSeconds);

    // Every byte, or false (the peer went away, or took nothing for
    // ioSeconds).
    bool send(const void *data, std::size_t n);
    // No more bytes follow: the command sees the end of its input.
    bool finishSending();
    // Everything the command writes until it ends, at most max bytes (the
    // rest is not read); false when the peer is silent for waitSeconds or
    // the connection fails.
    bool readAll(std::string &out, std::size_t max, int waitSeconds);

    void close();
    const std::string &error() const { return error_; }

private:
    bool fail(const std::string &what, int err);
    bool connectTo(const String &host, int port, int seconds);
    bool waitFor(short events, int seconds, const char *what);

    UniqueFd fd_;
    int ioSeconds_ = 60;
    std::string error_;
};

// The port of the service "shell" over "tcp", 514 when the host's services
// database does not list it.
int remoteShellPort();

}  // namespace kv
