// sockconn.cpp
//    Socket connections: creating, accepting and connecting TCP and
//    unix-domain sockets, the test-number exchange, and the helpers around
//    them (hostLoc, the inetd configuration, command-line splitting).
#include "velmoria/conn/sockconn.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "kfound/basic/daemon.h"
#include "kfound/basic/kvctype.h"
#include "kfound/basic/report.h"

namespace kv {

namespace {

std::string socketDir = "/tmp/";
std::string inetdConfPath = "/etc/inetd.conf";

int partWait = 30000;

// Keep-alive probes: the first after a minute of silence, then every 10 s;
// six unanswered ones (two minutes in all) end the connection.
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 6;
// Probes are sent only while nothing is outstanding: a link that dies under
// a request still unacknowledged would otherwise be retried for a quarter of
// an hour.  Sent data is given the same two minutes.
constexpr unsigned KEEPALIVE_UNACKED_MS =
    (KEEPALIVE_IDLE_S + KEEPALIVE_INTERVAL_S * KEEPALIVE_PROBES) * 1000;

// A peer's socket file older than this was not made for this connection.
constexpr time_t MAX_PEER_FILE_AGE = 30;

// Same user or root: anything else on the other end of a unix socket is
// someone else's process.
bool peerCredOk(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

bool fillUnixAddr(sockaddr_un &addr, const String &name)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const char *p = toCharPtr(name);
    size_t n = std::strlen(p);
    if (n == 0 || n >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, p, n);
    return true;
}

// Removes a socket file; a missing one is fine.
bool removeSockFile(const String &name) { return unlink(toCharPtr(name)) == 0 || errno == ENOENT; }

// Binds with the file-mode mask 077, so the socket file is never open to
// others, even for the moment before any chmod.
int bindPrivate(int fd, const sockaddr_un &addr)
{
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int e = errno;
    umask(old);
    errno = e;
    return rc;
}

// The TCP port of "name" or "name/number", in network byte order; 0 when
// neither gives one.
in_port_t servicePort(const String &service)
{
    std::string text = toCharPtr(service);
    std::string name = text.substr(0, text.find('/'));
    if (!name.empty()) {
        if (const servent *se = getservbyname(name.c_str(), "tcp"))
            return static_cast<in_port_t>(se->s_port);
    }
    size_t slash = text.find('/');
    if (slash == std::string::npos)
        return 0;
    const char *num = text.c_str() + slash + 1;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(num, &end, 0);
    if (end == num || *end != '\0' || errno != 0 || v <= 0 || v > 65535) {
        errno = 0;
        return 0;
    }
    return htons(static_cast<uint16_t>(v));
}

String nameIn(const String &dir, const char *kind, int32 n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, ".%s%05d", kind, static_cast<int>(n));
    return String((std::string(toCharPtr(dir)) + buf).c_str());
}

// Whether a peer's address is one of this host's loopback addresses.
bool loopbackPeer(const sockaddr_storage &a)
{
    if (a.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string firstLabel(const char *name)
{
    std::string s = name;
    return s.substr(0, s.find('.'));
}

}  // namespace

// ---------------------------------------------------------------- names

void SocketConnection::setSocketDir(const char *dir)
{
    socketDir = dir;
    if (socketDir.empty() || socketDir.back() != '/')
        socketDir += '/';
}

void SocketConnection::setInetdConf(const char *path) { inetdConfPath = path; }
int SocketConnection::partWaitMs() { return partWait; }
void SocketConnection::setPartWait(int ms) { partWait = ms > 0 ? ms : 1; }
const char *SocketConnection::inetdConf() { return inetdConfPath.c_str(); }

String sockName(const char *kind, int32 n) { return nameIn(String(socketDir.c_str()), kind, n); }

String SocketConnection::privateDir(const String &service)
{
    if (service.isNull() || service.isHigh())
        return String();
    const std::string dir = socketDir + "." + toCharPtr(service) + "-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return String();
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        errno = EPERM;
        return String();
    }
    errno = 0;
    return String((dir + "/").c_str());
}

String svSockName(int pid) { return sockName("sv", pid); }

int32 getSId(const String &service)
{
    if (service.isNull() || service.isHigh())
        return SocketConnection::DEFAULT_SID;
    const servent *se = getservbyname(toCharPtr(service), "tcp");
    return se != nullptr ? static_cast<int32>(se->s_port) : SocketConnection::DEFAULT_SID;
}

// ---------------------------------------------------------------- construction

SocketConnection::SocketConnection() : dir_(socketDir.c_str()) { errno = 0; }

SocketConnection::SocketConnection(int descriptor, ConvType type) : dir_(socketDir.c_str())
{
    errno = 0;
    KV_ASSERT(descriptor != (-1));
    if (type != NULL_TYPE) {
        sockDescr_ = descriptor;
        convType_ = type;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
            fail(ERR_NOTSOCK);
        return;
    }
    convType_ = NO_CONVERT;
    fDescr_ = descriptor;
    if (inetAccept(fDescr_) && !sendTestNum())
        fail(ERR_SENDTEST);
}

SocketConnection::SocketConnection(const String &service, bool unixDomain)
    : SocketConnection(service, unixDomain, String(socketDir.c_str()))
{}

SocketConnection::SocketConnection(const String &service, bool unixDomain, const String &dir)
    : dir_(dir)
{
    errno = 0;
    if (dir_.isNull()) {
        fail(ERR_BIND);
        return;
    }
    if (!service.isNull()) {
        if (unixDomain) {
            fDescr_ = unixCreate(getSId(service));
            if (fDescr_ < 0 || !unixAccept(fDescr_))
                return;
        } else {
            fDescr_ = inetCreate(service);
            if (fDescr_ < 0 || !inetAccept(fDescr_))
                return;
        }
    } else {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(0, reinterpret_cast<sockaddr *>(&peer), &len) == 0) {
            sockDescr_ = 0;  // started by inetd
        } else {
            errno = 0;
            fDescr_ = unixCreate(static_cast<int32>(getpid()));
            if (fDescr_ < 0)
                return;
            processReady();
            if (!unixAccept(fDescr_))
                return;
        }
    }
    if (!sendTestNum())
        fail(ERR_SENDTEST);
}

SocketConnection::SocketConnection(const String &service, const String &host, bool startLocal)
    : dir_(socketDir.c_str())
{
    errno = 0;
    int loc = hostLoc(host);
    if (loc < 0) {
        fail(ERR_HOST);
        return;
    }
    if (loc == 1) {
        if (inetConnect(service, host))
            defineConvType();
        return;
    }
    // The accepting side sends the test number on every path; it is read
    // here too, so the service's next word is never taken for it.
    if (!startLocal) {
        if (unixConnect(getSId(service)))
            defineConvType();
        return;
    }
    String command;
    if (!getCmdByService(command, service)) {
        fail(ERR_START);
        return;
    }
    const char *argv[MAX_START_WORDS];
    // Only an absolute program path: the inetd configuration names its
    // programs absolutely, and a PATH search would let the environment
    // choose what runs.
    if (cmdLineToArgv(command, argv, MAX_START_WORDS) < 1 || argv[0][0] != '/') {
        fail(ERR_START);
        return;
    }
    pid_t pid = execProcess(argv);
    if (pid <= 0) {
        fail(ERR_START);
        return;
    }
    if (unixConnect(static_cast<int32>(pid)))
        defineConvType();
}

SocketConnection::~SocketConnection()
{
    if (sockDescr_ >= 0)
        close(sockDescr_);
    if (fDescr_ >= 0 && fDescr_ != sockDescr_)
        close(fDescr_);
    if (!boundName_.isNull())
        removeSockFile(boundName_);
}

bool SocketConnection::fail(int32 st)
{
    if (status_ == OKEY)
        status_ = st;
    return false;
}

void SocketConnection::assertUsable() const
{
    KV_ASSERT(status_ == OKEY);
    KV_ASSERT(sockDescr_ != (-1));
}

void SocketConnection::assertNoSocket() const
{
    KV_ASSERT(status_ == OKEY);
    KV_ASSERT(sockDescr_ == (-1));
}

bool SocketConnection::needSwap() const
{
    KV_ASSERT(convType_ != NULL_TYPE);
    return convType_ != NO_CONVERT;
}

// ---------------------------------------------------------------- transfer

int32 SocketConnection::send(int32 n, const char *bytes)
{
    assertUsable();
    if (n < 0)
        return -1;
    int32 done = 0;
    while (done < n) {
        ssize_t w = ::send(sockDescr_, bytes + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        done += static_cast<int32>(w);
    }
    return n;
}

int32 SocketConnection::receive(int32 n, char *buffer)
{
    assertUsable();
    if (n < 0)
        return -1;
    int32 done = 0;
    while (done < n) {
        ssize_t r = ::recv(sockDescr_, buffer + done, static_cast<size_t>(n - done), 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += static_cast<int32>(r);
    }
    return done;
}

int32 SocketConnection::receiveWithin(int32 n, char *buffer, int waitMs)
{
    assertUsable();
    if (n < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int32 done = 0;
    while (done < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // The bytes are usually there already: the wait comes only when
        // they are not, which saves a poll per piece.
        const ssize_t got =
            ::recv(sockDescr_, buffer + done, static_cast<size_t>(n - done), MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<int32>(got);
            continue;
        }
        if (got == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        pollfd p{sockDescr_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return -1;
        // Woken, interrupted or out of time: the deadline is checked at the top.
    }
    // A short count is the peer's orderly close, which has no OS error: the
    // EAGAIN of an earlier wait must not be reported as its reason.
    errno = 0;
    return done;
}

int32 SocketConnection::receiveSome(int32 n, char *buffer)
{
    assertUsable();
    if (n <= 0)
        return -1;
    // The wait is a poll for input, not a blocking recv: a reader asleep in
    // recv on a unix socket is also woken each time the peer takes bytes
    // this side wrote (room to write again), and each such wakeup costs a
    // pair of context switches while the peer is still busy with them.
    for (;;) {
        pollfd p{sockDescr_, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            return -1;
        errno = 0;
        const ssize_t got = ::recv(sockDescr_, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<int32>(got);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
    }
}

void SocketConnection::keepAlive()
{
    if (sockDescr_ < 0)
        return;
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    if (getsockname(sockDescr_, reinterpret_cast<sockaddr *>(&self), &len) != 0 ||
        (self.ss_family != AF_INET && self.ss_family != AF_INET6))
        return;
    int one = 1, idle = KEEPALIVE_IDLE_S, interval = KEEPALIVE_INTERVAL_S,
        probes = KEEPALIVE_PROBES;
    setsockopt(sockDescr_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(sockDescr_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(sockDescr_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(sockDescr_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    unsigned unacked = KEEPALIVE_UNACKED_MS;
    setsockopt(sockDescr_, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacked, sizeof unacked);
}

bool SocketConnection::sendTestNum()
{
    int32 t = TEST_NUMBER;
    char bytes[4];
    std::memcpy(bytes, &t, 4);
    return send(4, bytes) == 4;
}

bool SocketConnection::defineConvType()
{
    KV_ASSERT(status_ == OKEY);
    KV_ASSERT(convType_ == NULL_TYPE);
    // The service sends the test number as soon as it has the connection:
    // one that stays silent is not a service.
    char bytes[4];
    if (receiveWithin(4, bytes, partWait) != 4)
        return fail(ERR_TESTNUM);
    int32 t;
    std::memcpy(&t, bytes, 4);
    if (t == TEST_NUMBER)
        convType_ = NO_CONVERT;
    else if (t == TEST_NUMBER_SWAPPED)
        convType_ = SWAP_CONVERT;
    else
        return fail(ERR_TESTNUM);
    return true;
}

// ---------------------------------------------------------------- TCP

int SocketConnection::inetCreate(const String &service)
{
    assertNoSocket();
    in_port_t port = servicePort(service);
    if (port == 0)
        return fail(ERR_SERVICE), -1;
    char self[256] = {};
    if (gethostname(self, sizeof self - 1) != 0)
        return fail(ERR_HOST), -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo *res = nullptr;
    if (getaddrinfo(self, nullptr, &hints, &res) != 0)
        return fail(ERR_HOST), -1;
    freeaddrinfo(res);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return fail(ERR_SOCKET), -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The accepting side serves a front end of this host only.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = port;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return fail(ERR_BIND), -1;
    }
    if (listen(fd, 1) != 0) {
        close(fd);
        return fail(ERR_LISTEN), -1;
    }
    return fd;
}

bool SocketConnection::inetAccept(int fd)
{
    assertNoSocket();
    int s;
    sockaddr_storage peer{};
    socklen_t len;
    do {
        len = sizeof peer;
        s = accept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    } while (s < 0 && errno == EINTR);
    if (s < 0)
        return fail(ERR_ACCEPT);
    // A listening socket handed in may be bound anywhere: only a peer of
    // this host is taken.
    if (!loopbackPeer(peer)) {
        close(s);
        errno = EACCES;
        return fail(ERR_ACCEPT);
    }
    sockDescr_ = s;
    return true;
}

bool SocketConnection::inetConnect(const String &service, const String &host)
{
    assertNoSocket();
    if (host.isNull() || host.isHigh())
        return fail(ERR_HOST);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(toCharPtr(host), nullptr, &hints, &res) != 0 || res == nullptr) {
        errno = 0;
        return fail(ERR_HOST);
    }
    in_port_t port = servicePort(service);
    if (port == 0) {
        freeaddrinfo(res);
        return fail(ERR_SERVICE);
    }
    int32 st = ERR_SOCKET;
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_port = port;
        else if (ai->ai_family == AF_INET6)
            reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_port = port;
        else
            continue;
        int fd = socket(ai->ai_family, SOCK_STREAM, 0);
        if (fd < 0)
            continue;
        int rc;
        do
            rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            freeaddrinfo(res);
            sockDescr_ = fd;
            return true;
        }
        st = ERR_CONNECT;
        int e = errno;
        close(fd);
        errno = e;
    }
    freeaddrinfo(res);
    return fail(st);
}

// ---------------------------------------------------------------- unix domain

int SocketConnection::unixCreate(int32 id)
{
    assertNoSocket();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return fail(ERR_SOCKET), -1;
    String name = nameIn(dir_, "sv", id);
    sockaddr_un addr;
    if (!fillUnixAddr(addr, name)) {
        close(fd);
        return fail(ERR_BIND), -1;
    }
    if (!removeSockFile(name)) {
        close(fd);
        return fail(ERR_UNLINK), -1;
    }
    if (bindPrivate(fd, addr) != 0) {
        close(fd);
        return fail(ERR_BIND), -1;
    }
    boundName_ = name;
    if (listen(fd, 5) != 0) {
        close(fd);
        return fail(ERR_LISTEN), -1;
    }
    return fd;
}

bool SocketConnection::unixConnect(int32 id)
{
    assertNoSocket();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return fail(ERR_SOCKET);
    String cl = nameIn(dir_, "cl", id);
    sockaddr_un mine, peer;
    if (!fillUnixAddr(mine, cl) || !fillUnixAddr(peer, nameIn(dir_, "sv", id))) {
        close(fd);
        return fail(ERR_BIND);
    }
    if (!removeSockFile(cl)) {
        close(fd);
        return fail(ERR_UNLINK);
    }
    if (bindPrivate(fd, mine) != 0 || chmod(mine.sun_path, 0700) != 0) {
        int e = errno;
        close(fd);
        unlink(mine.sun_path);
        errno = e;
        return fail(ERR_BIND);
    }
    int rc;
    do
        rc = connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        close(fd);
        unlink(mine.sun_path);
        errno = e;
        return fail(ERR_CONNECT);
    }
    // The listener must be ours (or root's) too, or a stranger who got the
    // name first would receive our login.
    if (!peerCredOk(fd)) {
        close(fd);
        unlink(mine.sun_path);
        return fail(ERR_ACCEPT);
    }
    sockDescr_ = fd;
    return true;
}

bool SocketConnection::unixAccept(int fd)
{
    assertNoSocket();
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    int s;
    do {
        len = sizeof peer;
        s = accept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
    } while (s < 0 && errno == EINTR);
    if (s < 0)
        return fail(ERR_ACCEPT);

    // The peer proves who it is twice: by its credentials, and by a fresh
    // private socket file of its own.
    size_t pathLen =
        len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
    std::string path(peer.sun_path,
                     strnlen(peer.sun_path, std::min(pathLen, sizeof peer.sun_path)));
    struct stat st {};
    bool ok = peerCredOk(s) && !path.empty() && stat(path.c_str(), &st) == 0;
    if (ok) {
        // The precise clock: time() reads a coarse one that can lag a
        // second behind, which would let a file 31 seconds old pass.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        const time_t now = ts.tv_sec;
        auto fresh = [now](time_t t) { return t <= now + 1 && now - t <= MAX_PEER_FILE_AGE; };
        ok = S_ISSOCK(st.st_mode) && (st.st_mode & 07777) == 0700 && fresh(st.st_atime) &&
             fresh(st.st_mtime) && fresh(st.st_ctime);
    }
    if (!ok) {
        close(s);
        return fail(ERR_ACCEPT);
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        close(s);
        return fail(ERR_UNLINK);
    }
    sockDescr_ = s;
    return true;
}

// ---------------------------------------------------------------- helpers

int hostLoc(const String &host)
{
    if (host.isNull() || host.isHigh())
        return -1;
    const char *h = toCharPtr(host);
    std::string official;
    if (isDigit(h[0])) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo *res = nullptr;
        if (getaddrinfo(h, nullptr, &hints, &res) != 0 || res == nullptr)
            return -1;
        char name[NI_MAXHOST];
        int rc =
            getnameinfo(res->ai_addr, res->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD);
        freeaddrinfo(res);
        if (rc != 0)
            return -1;
        official = name;
    } else {
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        if (getaddrinfo(h, nullptr, &hints, &res) != 0 || res == nullptr)
            return -1;
        official = res->ai_canonname != nullptr ? res->ai_canonname : h;
        freeaddrinfo(res);
    }
    char self[256] = {};
    if (gethostname(self, sizeof self - 1) != 0)
        return -1;
    return firstLabel(self) == firstLabel(official.c_str()) ? 0 : 1;
}

bool getCmdByService(String &command, const String &service, const char *confFile)
{
    command = String();
    if (service.isNull() || service.isHigh())
        return false;
    FILE *f = std::fopen(confFile != nullptr ? confFile : inetdConfPath.c_str(), "r");
    if (f == nullptr)
        return false;
    const std::string svc = toCharPtr(service);
    char buf[2048];
    bool found = false;
    while (!found && std::fgets(buf, sizeof buf, f) != nullptr) {
        size_t n = std::strlen(buf);
        if (n > 0 && buf[n - 1] == '\n') {
            buf[--n] = '\0';
        } else if (!std::feof(f)) {
            // Longer than any configuration line may be: skip the rest of it.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
            continue;
        }
        String line(buf);
        line.prune();
        if (!line || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        const std::string text = toCharPtr(line);
        for (size_t pos = 0; pos <= text.size();) {
            size_t sp = text.find(' ', pos);
            if (sp == std::string::npos)
                sp = text.size();
            fields.push_back(text.substr(pos, sp - pos));
            pos = sp + 1;
        }
        if (fields[0] != svc)
            continue;
        found = true;
        if (fields.size() < 6)
            break;  // a line without a program: no command
        std::string cmd = fields[5];
        for (size_t i = 7; i < fields.size(); ++i)
            cmd += " " + fields[i];
        command = String(cmd.c_str());
    }
    std::fclose(f);
    return !command.isNull();
}

int cmdLineToArgv(const String &line, const char **argv, int max)
{
    if (argv == nullptr || max < 1)
        return 0;
    // The words point into a copy that outlives every caller.
    static std::list<std::unique_ptr<char[]>> copies;
    String trimmed = line;
    trimmed.fullTrim();
    int count = 0;
    if (trimmed.isNull() || trimmed.isHigh()) {
        argv[0] = nullptr;
        return 0;
    }
    const char *src = toCharPtr(trimmed);
    size_t len = std::strlen(src);
    copies.push_back(std::make_unique<char[]>(len + 1));
    char *p = copies.back().get();
    std::memcpy(p, src, len + 1);

    while (*p != '\0' && count < max - 1) {
        while (*p != '\0' && isSpace(*p))
            ++p;
        if (*p == '\0')
            break;
        char quote = '\0';
        if (*p == '"' || *p == '\'')
            quote = *p++;
        argv[count++] = p;
        while (*p != '\0' && (quote != '\0' ? *p != quote : !isSpace(*p)))
            ++p;
        if (*p != '\0')
            *p++ = '\0';
    }
    argv[count] = nullptr;
    return count;
}

}  // namespace kv
