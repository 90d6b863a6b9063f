// rshell.cpp
//    The client side of the remote-shell service.
#include "programs/backup/rshell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace kv {

namespace {

// The source ports tried, searched from the top down, and the only ones the service accepts.
constexpr int RESERVED_LOW = 512;
constexpr int RESERVED_HIGH = 1023;
// What the service may say when it refuses a command: one line.
constexpr std::size_t REFUSAL_MAX = 1024;

// Monotonic time in seconds, so a change of the wall clock neither stretches nor cuts short a
// time-out.
double now()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Polls fd for events until they come (> 0), seconds pass (0) or poll
// fails (< 0, errno set); a signal does not shorten the wait.
int readyWithin(int fd, short events, int seconds)
{
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // still left.
    const double until = now() + seconds;
    for (;;) {
        const double left = until - now();
        if (left <= 0)
            return 0;
        pollfd p{fd, events, 0};
        // The +1 ms keeps a remainder under a millisecond from becoming a zero time-out that
        // returns at once and spins; for example, 0.0004 s left gives 0 + 1 = 1 ms.
        const int n = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (n != 0 && !(n < 0 && errno == EINTR))
            return n;
    }
}

// A socket of the address's family bound to a free reserved port.
UniqueFd reservedSocket(int family, int &err)
{
    // Close-on-exec, so a command started later by this process does not inherit the connection.
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        err = errno;
        return fd;
    }
    // Port 1023 first, then downward; EADDRINUSE only moves on to the next port, and any other
    // bind error ends the search with err set.
    for (int port = RESERVED_HIGH; port >= RESERVED_LOW; --port) {
        // Zero-filled, so the local address is the wildcard and only the port is chosen.
        sockaddr_storage a{};
        socklen_t len;
        if (family == AF_INET6) {
            auto *s = reinterpret_cast<sockaddr_in6 *>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof *s;
        } else {
            auto *s = reinterpret_cast<sockaddr_in *>(&a);
            s->sin_family = AF_INET;
            s->sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof *s;
        }
        if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), len) == 0)
            return fd;
        if (errno != EADDRINUSE) {
            err = errno;
            return UniqueFd();
        }
    }
    // Every port from 512 to 1023 was in use.
    err = EAGAIN;
    return UniqueFd();
}

}  // namespace

RemoteShell::~RemoteShell() { close(); }

void RemoteShell::close() { fd_.reset(); }

// Always false, so callers can end with return fail(...); the closed socket makes any later send
// or readAll return false.
bool RemoteShell::fail(const std::string &what, int err)
{
    error_ = what;
    if (err != 0) {
        error_ += ": ";
        error_ += std::strerror(err);
    }
    close();
    return false;
}

bool inputWithin(int fd, int seconds)
{
    // A poll failure is left to the read, which reports it.
    return readyWithin(fd, POLLIN, seconds) != 0;
}

// Waits until the socket is ready for events; false (error set) after
// seconds or on a poll failure.
bool RemoteShell::waitFor(short events, int seconds, const char *what)
{
    // The result of poll is passed on as it stands: 0 is a time-out, below 0 is a poll failure
    // with errno still set.
    const int n = readyWithin(fd_.get(), events, seconds);
    if (n == 0)
        return fail(std::string("no answer within ") + std::to_string(seconds) + " s while " + what,
                    0);
    return n > 0 || fail(what, errno);
}

bool RemoteShell::connectTo(const String &host, int port, int seconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(toCharPtr(host), service.c_str(), &hints, &list);
    // No socket has been made yet, so error_ alone is set and nothing needs closing.
    if (rc != 0) {
        error_ = std::string("unknown host ") + toCharPtr(host) + ": " + ::gai_strerror(rc);
        return false;
    }
    std::string why = "no address";
    int err = 0;
    for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
        // reservedSocket only knows how to bind these two families.
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        fd_ = reservedSocket(a->ai_family, err);
        // This address fails, but the next address may be of another family and still get a port.
        if (!fd_) {
            why = err == EACCES || err == EPERM
                      ? "no reserved port to connect from (only root may take one)"
                      : "no reserved port to connect from";
            continue;
        }
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
        if (::connect(fd_.get(), a->ai_addr, a->ai_addrlen) == 0) {
            ::freeaddrinfo(list);
            return true;
        }
        if (errno != EINPROGRESS) {
            err = errno;
            why = "cannot connect";
        } else if (!waitFor(POLLOUT, seconds, "connecting")) {
            // waitFor has already written the full reason into error_ and closed the socket; err =
            // 0 keeps the final fail from appending a strerror text to it.
            why = error_;
            err = 0;
        } else {
            socklen_t len = sizeof err;
            // After POLLOUT, SO_ERROR holds the outcome of the pending connect; 0 means it
            // succeeded.
            if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                ::freeaddrinfo(list);
                return true;
            }
            why = "cannot connect";
        }
        // Drops the failed socket before the next address gets one of its own.
        close();
    }
    ::freeaddrinfo(list);
    return fail(why, err);
}

bool RemoteShell::open(const String &host, int port, const String &user, const String &command,
                       int connectSeconds, int ioSeconds)
{
    // A reused object starts with no connection and no old error.
    close();
    error_.clear();
    ioSeconds_ = ioSeconds;
    if (host.isNull() || host.isHigh() || user.isNull() || user.isHigh())
        return fail("no host or no user", 0);
    if (!connectTo(host, port, connectSeconds))
        return false;
    // The request starts with an empty text, which asks for no separate error channel; user
    // appears twice, as the local and the remote account.
    std::string request(1, '\0');
    for (const String *s : {&user, &user, &command}) {
        request += toCharPtr(*s);
        request += '\0';
    }
    const int saved = ioSeconds_;
    // The request is part of starting the command, so its send is bounded by connectSeconds and
    // not by ioSeconds.
    ioSeconds_ = connectSeconds;
    const bool sent = send(request.data(), request.size());
    ioSeconds_ = saved;
    if (!sent)
        return false;
    // The service's answer: a NUL byte, or a line saying why not.
    std::string answer;
    for (;;) {
        if (!waitFor(POLLIN, connectSeconds, "waiting for the remote shell service"))
            return false;
        char c;
        // One byte at a time, so nothing after the answer is consumed; after a 0 byte, the rest of
        // the stream is the command's own.
        const ssize_t n = ::recv(fd_.get(), &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return fail("reading the remote shell service's answer", errno);
        if (n == 0) {
            if (answer.empty())
                return fail("the remote shell service closed the connection", 0);
            break;
        }
        if (answer.empty() && c == '\0')
            return true;
        // The refusal text ends at a newline or at REFUSAL_MAX bytes; a service that sends more is
        // cut off there.
        if (c == '\n' || answer.size() >= REFUSAL_MAX)
            break;
        answer += c;
    }
    // The first byte only says "refused"; a service may give no reason at
    // all (a bare newline, or the connection closed right after the byte).
    if (answer.size() <= 1)
        return fail("refused by the remote shell service", 0);
    return fail("refused by the remote shell service: " + answer.substr(1), 0);
}

bool RemoteShell::send(const void *data, std::size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // A failed wait below closes the socket, and this check ends the loop after it.
        if (!fd_)
            return false;
        // MSG_NOSIGNAL: a receiver that went away is EPIPE here, never a
        // SIGPIPE that ends the sending process.
        const ssize_t w = ::send(fd_.get(), p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            if (!waitFor(POLLOUT, ioSeconds_, "sending"))
                return false;
            continue;
        }
        // A send that returns 0 and takes nothing is reported as EPIPE.
        return fail("sending", w < 0 ? errno : EPIPE);
    }
    return true;
}

bool RemoteShell::finishSending()
{
    if (!fd_)
        return false;
    // Closes only the write side, so readAll can still collect the command's output after it sees
    // the end of its input.
    if (::shutdown(fd_.get(), SHUT_WR) != 0)
        return fail("ending the transfer", errno);
    return true;
}

bool RemoteShell::readAll(std::string &out, std::size_t max, int waitSeconds)
{
    out.clear();
    while (fd_) {
        if (!waitFor(POLLIN, waitSeconds, "waiting for the answer"))
            return false;
        char buf[1024];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return fail("reading the answer", errno);
        if (n == 0)
            return true;
        // Stores only the room left under max; with max = 1500, one read of 1024 bytes keeps 1024
        // and the next keeps 476, then the function returns true and leaves the rest unread.
        const std::size_t keep = std::min(static_cast<std::size_t>(n), max - out.size());
        out.append(buf, keep);
        if (out.size() >= max)
            return true;
    }
    // Reached only when there was no connection to begin with.
    return false;
}

int remoteShellPort()
{
    servent entry{}, *found = nullptr;
    char buf[1024];
    // The reentrant lookup fills entry from buf; s_port is in network byte order.
    if (::getservbyname_r("shell", "tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return 514;
}

}  // namespace kv
