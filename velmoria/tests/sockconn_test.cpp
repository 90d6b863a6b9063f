// sockconn_test.cpp
//    Socket connections: the test-number exchange, the checks on unix-domain
//    peers, the inetd configuration, command-line splitting and hostLoc.
//    Every test works in its own directory and on ports the kernel picks.
#include "velmoria/conn/sockconn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/wait.h"

using namespace kv;

namespace {

// Fixture that gives each test a fresh directory made by mkdtemp and makes it the socket
// directory, so socket files, private directories and inetd files of different tests never meet.
// The socket directory is set through a static call, so TearDown must put back "/tmp/" for the
// tests that follow.
class SockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp needs a writable buffer ending in XXXXXX and rewrites it in place with the name
        // it created.
        char tmpl[] = "/tmp/sockconn_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // From here on, SocketConnection builds every socket and private-directory name under
        // dir_.
        SocketConnection::setSocketDir(dir_.c_str());
    }
    void TearDown() override
    {
        // Restores the directory that the name tests below expect.
        SocketConnection::setSocketDir("/tmp/");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// A raw TCP listener on the loopback address, port chosen by the kernel.
int rawListen(uint16_t &port)
{
    // Binding the zeroed address leaves port 0, so the kernel picks a free port; getsockname then
    // reads that port back.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed bind or listen the caller gets -1; otherwise the listener has a backlog of 4, so
    // a connect can finish before accept is called.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
        return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

sockaddr_un unixAddr(const std::string &p)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most size-1 bytes, and a was zero-filled, so sun_path always ends in a zero;
    // longer paths are cut short.
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    return a;
}

}  // namespace

// ---------------------------------------------------------------- test number

TEST_F(SockTest, ConnectingSideLearnsByteOrderFromTestNumber)
{
    // The three framings of the four bytes a connecting side can meet: the number in this host's
    // order, the number byte-reversed, and a value that is neither.
    const int32 native = SocketConnection::TEST_NUMBER;
    const int32 swapped = static_cast<int32>(__builtin_bswap32(static_cast<uint32_t>(native)));
    // Any value other than both forms of the test number must be refused.
    const int32 other = 0x01020304;
    // Each case gives the bytes the peer writes, the status defineConvType must leave, and the
    // conversion type it must pick.
    struct Case {
        const char *what;
        std::vector<char> bytes;
        int32 status;
        ConvType type;
    } cases[] = {
        {"host order", {}, SocketConnection::OKEY, NO_CONVERT},
        {"swapped", {}, SocketConnection::OKEY, SWAP_CONVERT},
        {"other", {}, SocketConnection::ERR_TESTNUM, NULL_TYPE},
        {"short read", {'\x4e', '\x61'}, SocketConnection::ERR_TESTNUM, NULL_TYPE},
    };
    // Copies an int32 in this host's byte order into exactly four bytes.
    auto fill = [](std::vector<char> &v, int32 n) {
        v.resize(4);
        std::memcpy(v.data(), &n, 4);
    };
    // The short-read case keeps its two literal bytes, so the stream ends before a whole number
    // arrives.
    fill(cases[0].bytes, native);
    fill(cases[1].bytes, swapped);
    fill(cases[2].bytes, other);
    // The golden forms, independent of the code under test.
    EXPECT_EQ(static_cast<uint32_t>(native), 0x00BC614Eu);
    EXPECT_EQ(swapped, SocketConnection::TEST_NUMBER_SWAPPED);

    // Every case gets a new listener and connection, so bytes left from one case never reach the
    // next.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t port = 0;
        int lfd = rawListen(port);
        ASSERT_GE(lfd, 0);
        SocketConnection sc;
        // The name before the slash is not a known service (see TcpServiceWithoutPortIsUnknown),
        // so the port after the slash is what the connection uses.
        std::string service = "no-such-kv-service/" + std::to_string(port);
        ASSERT_TRUE(sc.inetConnect(String(service.c_str()), String("127.0.0.1")));
        // inetConnect has already returned by now; the listen backlog held the connection until
        // this accept.
        int peer = accept(lfd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(write(peer, c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        // Closing the peer ends the stream, so the short-read case sees end of file instead of
        // blocking for the other two bytes.
        close(peer);
        close(lfd);
        // defineConvType reports success exactly when the status it leaves is OKEY.
        EXPECT_EQ(sc.defineConvType(), c.status == SocketConnection::OKEY);
        EXPECT_EQ(sc.status(), c.status);
        EXPECT_EQ(sc.convType(), c.type);
        // needSwap is checked only where a conversion type was set.
        if (c.type != NULL_TYPE) {
            EXPECT_EQ(sc.needSwap(), c.type == SWAP_CONVERT);
        }
    }
}

TEST_F(SockTest, AcceptingSideSendsTestNumberInItsOwnOrder)
{
    uint16_t port = 0;
    int lfd = rawListen(port);
    ASSERT_GE(lfd, 0);
    int cl = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(cl, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    // The client connected first, so the accepting constructor finds a connection waiting and can
    // send the test number at once.
    SocketConnection sc(lfd, NULL_TYPE);
    EXPECT_EQ(sc.status(), SocketConnection::OKEY);
    EXPECT_EQ(sc.convType(), NO_CONVERT);
    unsigned char got[4];
    ASSERT_EQ(read(cl, got, 4), 4);
    int32 n;
    std::memcpy(&n, got, 4);
    // Read back in this host's order, the number is the plain value, with no swapping on the
    // accepting side.
    EXPECT_EQ(n, 12345678);
    close(cl);
}

TEST_F(SockTest, AcceptingTcpListensOnTheLoopbackAddressOnly)
{
    uint16_t port = 0;
    // The probe listener only finds a free port, which is then given back for inetCreate to bind.
    int probe = rawListen(port);
    ASSERT_GE(probe, 0);
    close(probe);
    SocketConnection sc;
    const int fd = sc.inetCreate(String(("kvtest/" + std::to_string(port)).c_str()));
    ASSERT_GE(fd, 0) << sc.status();
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    // The accepting TCP socket must be bound to the loopback address, not to every interface.
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    close(fd);
}

TEST_F(SockTest, PrivateDirectoryOfTheAcceptingSide)
{
    // The expected private directory: dot, the service name, a dash and the effective uid, under
    // the socket directory.
    const std::string mine = dir_ + "/.kvsvc-" + std::to_string(geteuid());
    EXPECT_STREQ(toCharPtr(SocketConnection::privateDir(String("kvsvc"))), (mine + "/").c_str());
    struct stat st {};
    ASSERT_EQ(stat(mine.c_str(), &st), 0);
    // The directory must be created readable, writable and searchable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Found again as it is.
    EXPECT_STREQ(toCharPtr(SocketConnection::privateDir(String("kvsvc"))), (mine + "/").c_str());
    // Anything else standing there is refused: a directory others may
    // enter, a link, a file.
    ASSERT_EQ(chmod(mine.c_str(), 0755), 0);
    // Still chmodded to 0755 from above, the existing directory is refused, not repaired.
    EXPECT_TRUE(SocketConnection::privateDir(String("kvsvc")).isNull());
    const std::string link = dir_ + "/.kvlink-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir((dir_ + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), link.c_str()), 0);
    // A symlink to a 0700 directory of the right owner is refused too, so the link itself must be
    // detected.
    EXPECT_TRUE(SocketConnection::privateDir(String("kvlink")).isNull());
    std::ofstream(dir_ + "/.kvfile-" + std::to_string(geteuid())) << "x";
    // A regular file at the directory's name gives a null result as well.
    EXPECT_TRUE(SocketConnection::privateDir(String("kvfile")).isNull());
    // The accepting side then cannot bind, and says so.
    SocketConnection sc(String("kvsvc"), true, SocketConnection::privateDir(String("kvsvc")));
    // With the null private directory from the 0755 case, the accepting constructor cannot bind
    // and reports ERR_BIND.
    EXPECT_EQ(sc.status(), SocketConnection::ERR_BIND);
}

TEST_F(SockTest, TcpServiceWithoutPortIsUnknown)
{
    SocketConnection sc;
    // With no port after a slash and no entry for the name, the connection fails before
    // connecting, with ERR_SERVICE.
    EXPECT_FALSE(sc.inetConnect(String("no-such-kv-service"), String("127.0.0.1")));
    EXPECT_EQ(sc.status(), SocketConnection::ERR_SERVICE);
    // getSId falls back to DEFAULT_SID for an unknown service.
    EXPECT_EQ(getSId(String("no-such-kv-service")), SocketConnection::DEFAULT_SID);
}

// ---------------------------------------------------------------- transfer

TEST_F(SockTest, ReceiveStopsAtEndOfFileAndSendSurvivesClosedPeer)
{
    // A connected unix pair stands in for a network connection; sv[1] is the peer.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    SocketConnection sc(sv[0], NO_CONVERT);
    ASSERT_EQ(sc.status(), SocketConnection::OKEY);
    std::string sixty(60, 'x');
    ASSERT_EQ(write(sv[1], sixty.data(), 60), 60);
    close(sv[1]);
    char buf[100];
    // receive asks for 100 bytes but returns the 60 that came before end of file, not a failure.
    EXPECT_EQ(sc.receive(100, buf), 60);
    // A closed peer gives a failure, not SIGPIPE.
    EXPECT_EQ(sc.send(60, sixty.data()), -1);
}

TEST_F(SockTest, SendDeliversLargeBlocksWhole)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    // A small send buffer forces the megabyte through many partial writes, which send must keep
    // making until the block is whole.
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SocketConnection a(sv[0], NO_CONVERT), b(sv[1], NO_CONVERT);
    // The pattern i * 7 differs from its neighbours, so lost, doubled or reordered pieces show in
    // the comparison.
    const int32 n = 1 << 20;
    std::vector<char> out(n), in(n);
    for (int32 i = 0; i < n; ++i)
        out[i] = static_cast<char>(i * 7);
    // Sender and receiver must run at once: one process writing a megabyte into a 4096-byte buffer
    // would block before it ever read.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(a.send(n, out.data()) == n ? 0 : 1);
    // receive must also gather the megabyte from many reads and return the full count.
    EXPECT_EQ(b.receive(n, in.data()), n);
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(in, out);
}

namespace {

// The handler gets only the signal number, so the pipe it writes to must be global.
int signalPipe = -1;

void noteSignal(int)
{
    // write is async-signal-safe; the byte tells the parent the handler has run.
    const char c = 's';
    (void)!::write(signalPipe, &c, 1);
}

// The number of the system call process pid is in, or -1 when it is in
// none (running) or cannot be seen.
long currentSyscall(pid_t pid)
{
    // The first field is the number of the call the process sleeps in; "running" or an unreadable
    // file fails the parse and gives -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    return in >> nr ? nr : -1;
}

}  // namespace

// A signal that interrupts a wait for bytes (the suite installs its
// handlers without SA_RESTART) must not end the wait: the bytes that come
// after it are still received.  Each case waits in a child until the child
// is seen asleep in the call named, signals it, and only once the handler
// has run sends the bytes.
TEST_F(SockTest, SignalDuringAWaitIsNotAFailure)
{
    // Without this file the test cannot see when the child is asleep.
    if (!std::ifstream("/proc/self/syscall"))
        GTEST_SKIP() << "this kernel does not show the system call a process is in";
    struct Case {
        const char *name;
        std::function<int32(SocketConnection &, char *)> call;
        std::vector<long> asleepIn;
    };
    // Not every architecture has SYS_poll, but each has SYS_ppoll, so either counts as waiting in
    // poll.
    const std::vector<long> inPoll = {
#ifdef SYS_poll
        SYS_poll,
#endif
        SYS_ppoll};
    // Each method and the call it is expected to sleep in: receive in recvfrom, the other two in
    // poll.
    const std::vector<Case> cases = {
        {"receive", [](SocketConnection &c, char *b) { return c.receive(3, b); }, {SYS_recvfrom}},
        {"receiveWithin", [](SocketConnection &c, char *b) { return c.receiveWithin(3, b, 60000); },
         inPoll},
        {"receiveSome", [](SocketConnection &c, char *b) { return c.receiveSome(3, b); }, inPoll},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        int sv[2];
        int sp[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(pipe(sp), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(sv[1]);
            ::close(sp[0]);
            // Set before sigaction, so the handler never sees -1.
            signalPipe = sp[1];
            struct sigaction sa {};
            sa.sa_handler = noteSignal;
            sigemptyset(&sa.sa_mask);
            // Without SA_RESTART the interrupted call returns EINTR, which the method must handle
            // by going on waiting.
            sa.sa_flags = 0;
            sigaction(SIGUSR1, &sa, nullptr);
            SocketConnection sc(sv[0], NO_CONVERT);
            char buf[3] = {};
            // The exit status is 0 only if the call returned 3 and the three bytes are exactly
            // "abc".
            _exit(tc.call(sc, buf) == 3 && std::memcmp(buf, "abc", 3) == 0 ? 0 : 1);
        }
        ::close(sv[0]);
        ::close(sp[1]);
        // The signal is sent only after the child is seen asleep in the call, so it interrupts the
        // wait and does not come before it.
        const bool asleep = kv::testing::waitUntil(
            [&] {
                const long nr = currentSyscall(child);
                return std::find(tc.asleepIn.begin(), tc.asleepIn.end(), nr) != tc.asleepIn.end();
            },
            30);
        EXPECT_TRUE(asleep) << "the child never waited in the call";
        // A failed kill ends the case before the parent waits on the pipe for a byte that would
        // never come.
        ASSERT_EQ(kill(child, SIGUSR1), 0);
        // The handler runs as the call returns from its wait: once its byte
        // is here, the interrupted call has either gone on waiting or failed.
        pollfd p{sp[0], POLLIN, 0};
        // Waits up to 30000 ms for the handler's byte; the bytes are written only after it, so
        // they come strictly after the interruption.
        EXPECT_EQ(poll(&p, 1, 30000), 1);
        char c = 0;
        EXPECT_EQ(read(sp[0], &c, 1), 1);
        EXPECT_EQ(write(sv[1], "abc", 3), 3);
        int st = -1;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        // A nonzero exit means the call failed on EINTR or returned the wrong bytes.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        ::close(sv[1]);
        ::close(sp[0]);
    }
}

TEST_F(SockTest, DescriptorThatIsNoSocket)
{
    int fd = open("/dev/null", O_RDONLY);
    // /dev/null opens fine but is no socket, and the constructor must tell that apart.
    SocketConnection sc(fd, NO_CONVERT);
    EXPECT_EQ(sc.status(), SocketConnection::ERR_NOTSOCK);
}

// ---------------------------------------------------------------- dead link

namespace {

// Takes the loopback device of this process's network namespace up or down.
bool setLoopback(bool up)
{
    // A datagram socket only serves as a handle for the interface ioctls.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first, so only IFF_UP changes and the other flags are written back
    // as they were.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    if (ok) {
        // ifr_flags is a short, hence the cast after the int arithmetic.
        r.ifr_flags = static_cast<short>(up ? (r.ifr_flags | IFF_UP) : (r.ifr_flags & ~IFF_UP));
        ok = ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// A link that dies while a request waits for its answer: the request's
// bytes stay unacknowledged, and keep-alive probes never start while data is
// outstanding, so without a bound on unacknowledged data the wait would last
// as long as the kernel retransmits (a quarter of an hour), the administrator
// looking at a frozen screen.  It must end about as soon as an idle dead
// link does.  The child runs in a network namespace of its own and takes its
// loopback device down; it tells its outcome by one byte.
TEST_F(SockTest, DeadLinkEndsTheWaitForAnAnswer)
{
    // The child reports one byte: 's' for no namespace, 'c' for a failed setup, 'a' for an answer,
    // 'e' for a failed receive.
    int res[2];
    ASSERT_EQ(pipe(res), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(res[0]);
        // _exit right after the byte, so nothing after a failed step runs in the child.
        const auto tell = [&](char c) {
            (void)!::write(res[1], &c, 1);
            _exit(0);
        };
        // In the new namespace the loopback starts down and is brought up before use; if either
        // step fails the test is skipped.
        if (::unshare(CLONE_NEWNET) != 0 || !setLoopback(true))
            tell('s');
        uint16_t port = 0;
        const int listener = rawListen(port);
        SocketConnection sc;
        if (listener < 0 || !sc.inetConnect(String(("kvtest/" + std::to_string(port)).c_str()),
                                            String("127.0.0.1")))
            tell('c');
        // Keep-alive is turned on before the link dies, as an idle connection would have it.
        sc.keepAlive();
        const int peer = ::accept(listener, nullptr, nullptr);
        // With the loopback down, the request's segments are never delivered, so they stay
        // unacknowledged.
        if (peer < 0 || !setLoopback(false))
            tell('c');
        const char request[16] = "request";
        // send succeeds, since the bytes only have to reach the kernel's send buffer.
        if (sc.send(sizeof request, request) != static_cast<int32>(sizeof request))
            tell('c');
        char answer = 0;
        // No answer can come, so 'a' would mean the dead link went unnoticed.
        tell(sc.receive(1, &answer) == 1 ? 'a' : 'e');
    }
    ::close(res[1]);
    char got = 0;
    // An idle dead link ends after two minutes of unanswered probes; the
    // limit leaves room for that and stays far below the retransmissions.
    const bool told = kv::testing::waitUntil(
        [&] {
            pollfd p{res[0], POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        },
        240);
    // With no byte in time the child is killed, so waitpid below cannot hang.
    if (told)
        EXPECT_EQ(::read(res[0], &got, 1), 1);
    else
        ::kill(child, SIGKILL);
    int st = 0;
    ::waitpid(child, &st, 0);
    ::close(res[0]);
    // Checked after the child is reaped, so a skipped run leaves no process behind.
    if (got == 's')
        GTEST_SKIP() << "no network namespace of its own can be made here";
    ASSERT_TRUE(told) << "the wait for the answer went on over a dead link";
    EXPECT_EQ(got, 'e') << "the wait ended otherwise than by a failed receive";
}

// ---------------------------------------------------------------- unix domain

TEST_F(SockTest, UnixConnectAndAcceptWithPrivateFiles)
{
    // unixCreate makes the listener file .sv plus the id in five digits in the socket directory.
    SocketConnection srv;
    int lfd = srv.unixCreate(812);
    ASSERT_GE(lfd, 0);
    struct stat st {};
    ASSERT_EQ(stat(path(".sv00812").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The listener file must grant nothing to group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);

    SocketConnection cl;
    // The connection waits in the backlog until unixAccept takes it, so the client goes first in
    // one process.
    ASSERT_TRUE(cl.unixConnect(812)) << cl.status();
    ASSERT_TRUE(srv.unixAccept(lfd)) << srv.status();
    close(lfd);
    // The client's file was checked and removed.
    EXPECT_NE(access(path(".cl00812").c_str(), F_OK), 0);
    EXPECT_EQ(cl.send(5, "hello"), 5);
    char buf[5];
    EXPECT_EQ(srv.receive(5, buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

// With no listener file the connect fails with ERR_CONNECT, and the client's own bound file is
// still removed.
TEST_F(SockTest, UnixConnectWithoutListenerFailsAndCleansUp)
{
    SocketConnection cl;
    EXPECT_FALSE(cl.unixConnect(4242));
    EXPECT_EQ(cl.status(), SocketConnection::ERR_CONNECT);
    EXPECT_NE(access(path(".cl04242").c_str(), F_OK), 0);
}

// Each case binds a client by hand as unixConnect would, spoils one property of its socket file
// between connect and accept, and checks that only the untouched case is accepted.
TEST_F(SockTest, UnixPeerChecks)
{
    enum Tamper { NONE, MODE_755, OLD_MTIME, NOT_A_SOCKET, UNBOUND };
    struct Case {
        const char *what;
        Tamper tamper;
        bool accepted;
    } cases[] = {
        {"fresh private socket", NONE, true},          {"mode 0755", MODE_755, false},
        {"modified 31 seconds ago", OLD_MTIME, false}, {"not a socket", NOT_A_SOCKET, false},
        {"no bound address", UNBOUND, false},
    };
    // A new id per case (101 to 105) keeps socket names from colliding with leftovers of an
    // earlier case.
    int id = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        SocketConnection srv;
        int lfd = srv.unixCreate(id);
        ASSERT_GE(lfd, 0);
        std::string clName = std::string(toCharPtr(sockName("cl", id)));
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (c.tamper != UNBOUND) {
            sockaddr_un mine = unixAddr(clName);
            // umask 077 creates the client file private, as the accepting side requires; the old
            // mask is put back right after.
            mode_t old = umask(077);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&mine), sizeof mine), 0);
            umask(old);
        }
        sockaddr_un sv = unixAddr(std::string(toCharPtr(sockName("sv", id))));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sv), sizeof sv), 0);
        // Tampering happens after connect, so the connection exists and only the accept-time
        // checks can refuse it.
        switch (c.tamper) {
        case MODE_755: chmod(clName.c_str(), 0755); break;
        case OLD_MTIME: {
            timespec ts[2];
            clock_gettime(CLOCK_REALTIME, &ts[0]);
            ts[0].tv_sec -= 31;
            ts[1] = ts[0];
            // Sets both access and modification time 31 seconds back, so the file looks older than
            // a fresh connect's.
            ASSERT_EQ(utimensat(AT_FDCWD, clName.c_str(), ts, 0), 0);
            break;
        }
        case NOT_A_SOCKET:
            unlink(clName.c_str());
            // Swaps in a regular file of the same name and mode 0700, so only the file type
            // differs from the accepted case.
            close(open(clName.c_str(), O_CREAT | O_WRONLY, 0700));
            break;
        default: break;
        }
        // Every refused case must leave ERR_ACCEPT, not some other status.
        EXPECT_EQ(srv.unixAccept(lfd), c.accepted);
        EXPECT_EQ(srv.status(), c.accepted ? SocketConnection::OKEY : SocketConnection::ERR_ACCEPT);
        close(fd);
        close(lfd);
        // Removes the client file in the refused cases, where accept may have left it.
        unlink(clName.c_str());
    }
}

// Needs root to switch the child to another uid.
TEST_F(SockTest, UnixListenerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    const uid_t nobody = 65534;
    // Lets the unprivileged child create its socket in the test directory.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(done[1]);
        // The group is dropped first: once the uid is no longer root, setresgid would fail.
        if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
            _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = unixAddr(std::string(toCharPtr(sockName("sv", 7))));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 5) != 0)
            _exit(3);
        // Mode 0777 lets the connect get through, so the refusal has to come from the check made
        // after it.
        chmod(a.sun_path, 0777);
        char b = 'r';
        if (write(ready[1], &b, 1) != 1)
            _exit(4);
        // Blocks until the parent closes done[1]; end of file ends the read.
        if (read(done[0], &b, 1) < 0)
            _exit(5);
        unlink(a.sun_path);
        _exit(0);
    }
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    SocketConnection cl;
    // The listener belongs to another user, so the connect is refused after connecting, with
    // ERR_ACCEPT, and the client file is removed.
    EXPECT_FALSE(cl.unixConnect(7));
    EXPECT_EQ(cl.status(), SocketConnection::ERR_ACCEPT);
    EXPECT_NE(access(path(".cl00007").c_str(), F_OK), 0);
    // Closing the write end releases the child's read, so it removes its socket and exits 0.
    close(done[1]);
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_EQ(st, 0);
    for (int fd : {ready[0], ready[1], done[0]})
        close(fd);
}

// ---------------------------------------------------------------- inetd.conf

TEST_F(SockTest, CommandFromInetdConf)
{
    // Each case gives the file's content, the service looked for, and the command expected: the
    // program field followed by the arguments after argv[0].
    struct Case {
        const char *what;
        const char *content;  // null: no file
        const char *service;
        const char *command;  // null: none
    } cases[] = {
        {"plain line", "srvgate stream tcp nowait root /usr/sbin/srvgate srvgate -a -b\n",
         "srvgate", "/usr/sbin/srvgate -a -b"},
        {"comments, blanks and tabs",
         "# srvgate stream tcp nowait root /bad bad\n\n   \n#x\n"
         "srvgate\tstream  tcp\tnowait root   /usr/sbin/srvgate\tsrvgate  -x\n",
         "srvgate", "/usr/sbin/srvgate -x"},
        {"first match wins", "srvgate s t n r /first first\nsrvgate s t n r /second second\n",
         "srvgate", "/first"},
        {"no match", "ftp stream tcp nowait root /usr/sbin/ftpd ftpd\n", "srvgate", nullptr},
        {"prefix is no match", "srvgatex s t n r /x x\n", "srvgate", nullptr},
        {"last line without newline",
         "ftp s t n r /f f\nsrvgate s t n r /usr/sbin/srvgate srvgate -q", "srvgate",
         "/usr/sbin/srvgate -q"},
        {"line without program", "srvgate stream tcp\n", "srvgate", nullptr},
        {"no file", nullptr, "srvgate", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("inetd.conf");
        // Removes the previous case's file, so a null content really means no file.
        std::filesystem::remove(file);
        if (c.content != nullptr)
            std::ofstream(file) << c.content;
        // A non-null start shows that a failed lookup resets the result to null instead of leaving
        // it alone.
        String cmd("stale");
        bool found = getCmdByService(cmd, String(c.service), file.c_str());
        EXPECT_EQ(found, c.command != nullptr);
        if (c.command != nullptr) {
            EXPECT_STREQ(toCharPtr(cmd), c.command);
        } else {
            EXPECT_TRUE(cmd.isNull());
        }
    }
}

TEST_F(SockTest, OverlongInetdLineIsSkippedWhole)
{
    // The overlong line holds a matching entry after its 3000 bytes; splitting the line would
    // wrongly find "/evil" first.
    std::string file = path("inetd.conf");
    // The tail of a long line must not be read as a line of its own.
    std::ofstream(file) << "x " << std::string(3000, 'a') << " srvgate s t n r /evil evil\n"
                        << "srvgate s t n r /good good\n";
    String cmd;
    ASSERT_TRUE(getCmdByService(cmd, String("srvgate"), file.c_str()));
    EXPECT_STREQ(toCharPtr(cmd), "/good");
}

TEST_F(SockTest, LocalStartNeedsAnAbsoluteCommand)
{
    std::string file = path("inetd.conf");
    // The program field has no leading slash, so starting it locally must fail.
    std::ofstream(file) << "kvrel s t n r relative/prog prog\n";
    SocketConnection::setInetdConf(file.c_str());
    char self[256] = {};
    gethostname(self, sizeof self - 1);
    {
        // Naming this host's own name with the last flag true makes the constructor start the
        // service from the inetd file.
        SocketConnection sc(String("kvrel"), String(self), true);
        EXPECT_EQ(sc.status(), SocketConnection::ERR_START);
    }
    {
        // A service missing from the file fails with the same ERR_START.
        SocketConnection sc(String("kvnone"), String(self), true);
        EXPECT_EQ(sc.status(), SocketConnection::ERR_START);
    }
    // Restores the default file for later tests; setInetdConf is global like the socket directory.
    SocketConnection::setInetdConf("/etc/inetd.conf");
}

// ---------------------------------------------------------------- command lines

TEST(CmdLineToArgv, Words)
{
    // max bounds the argv entries including the closing null: "a b c d e" with 3 gives two words,
    // "a" with 1 gives none.
    struct Case {
        const char *line;
        int max;
        std::vector<std::string> words;
    } cases[] = {
        {"  /bin/prog  -a\t-b  ", 50, {"/bin/prog", "-a", "-b"}},
        {"prog \"two words\" x", 50, {"prog", "two words", "x"}},
        {"prog 'single  quoted' y", 50, {"prog", "single  quoted", "y"}},
        {"prog \"it's\"", 50, {"prog", "it's"}},
        {"prog \"unclosed quote", 50, {"prog", "unclosed quote"}},
        {"prog \"\" z", 50, {"prog", "", "z"}},
        {"a b c d e", 3, {"a", "b"}},
        {"   ", 50, {}},
        {"a", 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const char *argv[50];
        // Filling with "unset" shows that the null after the last word was really written.
        for (auto &p : argv)
            p = "unset";
        // Splits at blanks and tabs; single or double quotes group words, an unclosed quote runs
        // to the end of the line, and "" gives an empty word.
        int n = cmdLineToArgv(String(c.line), argv, c.max);
        ASSERT_EQ(n, static_cast<int>(c.words.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(argv[i], c.words[i]);
        EXPECT_EQ(argv[n], nullptr);
    }
}

// ---------------------------------------------------------------- names and hosts

TEST(SockNames, FiveDigitNumbers)
{
    // A plain TEST has no fixture, so it sets the directory these names are built on itself.
    SocketConnection::setSocketDir("/tmp/");
    EXPECT_STREQ(toCharPtr(svSockName(812)), "/tmp/.sv00812");
    EXPECT_STREQ(toCharPtr(sockName("cl", 812)), "/tmp/.cl00812");
    EXPECT_STREQ(toCharPtr(sockName("sv", 55555)), "/tmp/.sv55555");
}

TEST(HostLoc, ThisOtherAndUnknown)
{
    char self[256] = {};
    ASSERT_EQ(gethostname(self, sizeof self - 1), 0);
    // The first dot-separated label of this host's name.
    std::string label = std::string(self).substr(0, std::string(self).find('.'));
    struct Case {
        std::string host;
        int expected;
    } cases[] = {
        {self, 0},
        {"no-such-host.invalid", -1},
        {"", -1},
        {"999.1.2.3", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // This host gives 0; a name that does not resolve, an empty name, or an invalid address
        // gives -1.
        EXPECT_EQ(hostLoc(String(c.host.c_str())), c.expected);
    }
    // localhost is this host only when this host is named so.
    EXPECT_EQ(hostLoc(String("localhost")), label == "localhost" ? 0 : 1);
}

// ---------------------------------------------------------------- local start

TEST_F(SockTest, LocalStartRunsTheInetdCommandAndConnects)
{
    std::string file = path("inetd.conf");
    // KV_TESTBIN_DIR comes from the build; the line runs sockserve_prog with the test directory as
    // its argument, where it listens.
    std::ofstream(file) << "kvlocal stream tcp nowait root " KV_TESTBIN_DIR
                           "/sockserve_prog sockserve_prog "
                        << dir_ << "\n";
    // The local start reads its command from this file.
    SocketConnection::setInetdConf(file.c_str());
    char self[256] = {};
    gethostname(self, sizeof self - 1);
    {
        SocketConnection sc(String("kvlocal"), String(self), true);
        ASSERT_EQ(sc.status(), SocketConnection::OKEY);
        // The test number was taken off the stream.
        EXPECT_EQ(sc.convType(), NO_CONVERT);
        EXPECT_EQ(sc.send(4, "ping"), 4);
        char buf[4];
        EXPECT_EQ(sc.receive(4, buf), 4);
        EXPECT_EQ(std::string(buf, 4), "ping");
    }
    {
        // A starter whose own input is a socket (run under inetd or a remote
        // shell): the service must still listen on its own socket instead
        // of taking that input for an inetd connection.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        int savedIn = dup(0);
        // Makes stdin a socket, as it would be under inetd or a remote shell, for the length of
        // the constructor call.
        dup2(pair[0], 0);
        SocketConnection sc(String("kvlocal"), String(self), true);
        // Stdin is restored right after construction, so later tests read the real one.
        dup2(savedIn, 0);
        close(savedIn);
        close(pair[0]);
        close(pair[1]);
        ASSERT_EQ(sc.status(), SocketConnection::OKEY);
        EXPECT_EQ(sc.send(4, "pong"), 4);
        char buf[4];
        EXPECT_EQ(sc.receive(4, buf), 4);
        EXPECT_EQ(std::string(buf, 4), "pong");
    }
    // Puts the default inetd file back for later tests.
    SocketConnection::setInetdConf("/etc/inetd.conf");
    int st = 0;
    // Reaps every service process started here; wait returns -1 once no children are left.
    while (wait(&st) > 0) {}
}
