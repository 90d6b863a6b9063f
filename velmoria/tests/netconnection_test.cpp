// netconnection_test.cpp
//    The front-end connection against bytes written by hand: the messages
//    it sends in both byte orders (golden bytes), the hand-shake of the
//    connecting and accepting sides, buffer sizes and COMPRESS, long
//    commands, putC packing, buffered commands and the command bookkeeping,
//    reading replies; and its failures, each one system-log entry and exit
//    status 1 (in a child whose system log the test reads).
#include "velmoria/netconn/prserverconnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kfound/basic/stop.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/tests/ipc_testenv.h"
#include "velmoria/tests/netconn_testenv.h"

namespace kv {
namespace {

using testing::EnvSet;
using testing::golden;
using testing::Logged;
using testing::withLog;

// Copies the first byte of a stored 1 and reports whether it is that 1, which holds only when the
// low byte comes first in memory, that is, on a little-endian host.
bool littleHost()
{
    const uint32 one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// Returns v as four bytes in the requested order, reversing them only when that order differs from
// the host's; for example, 5 in big order on a little host gives 00 00 00 05.
std::string word(int32 v, bool big)
{
    uint32 u = static_cast<uint32>(v);
    if (big != !littleHost())
        u = __builtin_bswap32(u);
    return std::string(reinterpret_cast<const char *>(&u), 4);
}

// Builds a 12-byte message header: the type word, then the object word, then the operation and the
// body length as 16-bit fields, each in the requested order; the casts keep only the low 16 bits
// of op and bodyBytes.
std::string header(int16 op, int32 bodyBytes, bool big, int32 type = -1, int32 obj = -1)
{
    std::string h = word(type, big) + word(obj, big);
    uint16 o = static_cast<uint16>(op), l = static_cast<uint16>(bodyBytes);
    if (big != !littleHost()) {
        o = __builtin_bswap16(o);
        l = __builtin_bswap16(l);
    }
    h.append(reinterpret_cast<const char *>(&o), 2);
    h.append(reinterpret_cast<const char *>(&l), 2);
    return h;
}

// Everything the peer end has received so far (waits a moment for the first byte).
std::string drain(int fd, int waitMs = 200)
{
    // Returns nothing if no byte arrives within waitMs; otherwise it reads without blocking until
    // the socket is momentarily empty, so bytes sent later are not included.
    std::string all;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1)
        return all;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    return all;
}

void put(int fd, const std::string &bytes)
{
    // An ASSERT here leaves only put itself on a short write; the calling test goes on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class NetTest : public ::testing::Test {
protected:
    // The frame name given here is the one that expectOneEntry looks for at the start of each log
    // entry.
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }
    void SetUp() override
    {
        // Every expected byte string, golden or built here, takes a little host, so the whole
        // suite is skipped on other hosts.
        if (!littleHost())
            GTEST_SKIP() << "the golden bytes name this host's order little";
    }
    void TearDown() override
    {
        // Tests also call TearDown between the cases of a loop, so it must leave peer_ at -1 and
        // conn_ empty, ready for the next clone and safe to run a second time.
        conn_.reset();
        if (peer_ >= 0)
            ::close(peer_);
        peer_ = -1;
    }

    // The form on an inherited socket, with the settings in the environment.
    PrServerConnection &clone(bool big, const char *size = "4096", const char *compress = "0")
    {
        // Both variables are in force only while the connection is constructed below; a null size
        // or compress value leaves that variable unset.
        EnvSet b("COMBUFFSIZE", size), c("COMPRESS", compress);
        int fds[2];
        // EXPECT rather than ASSERT, because this helper returns a reference; fds[0] becomes the
        // connection's socket, and fds[1] stays here as the peer that tests read and write.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer_ = fds[1];
        // SWAP_CONVERT makes the connection write big order, which differs from this host's order
        // (SetUp guarantees a little host).
        conn_ = std::make_unique<PrServerConnection>(fds[0], big ? SWAP_CONVERT : NO_CONVERT);
        EXPECT_EQ(conn_->status(), 0);
        return *conn_;
    }

    int peer_ = -1;
    std::unique_ptr<PrServerConnection> conn_;
};

// ---------------------------------------------------------------- sending

TEST_F(NetTest, MessagesInBothOrdersMatchTheGoldenBytes)
{
    // Each case names its golden record and the calls that produce it.
    struct Case {
        const char *name;
        std::function<void(PrServerConnection &)> run;
    } cases[] = {
        {"empty-flush", [](PrServerConnection &c) { c.flush(); }},
        {"create-window",
         [](PrServerConnection &c) {
             c(6) << 0 << -1 << -1 << 5 << 20 << 242 << "Jrn" << 512;
             c.flush();
         }},
        {"output-run",
         [](PrServerConnection &c) {
             c(29);
             for (char ch : std::string("Hello\f"))
                 c.putC(ch);
             c.flush();
         }},
        {"putc-four",
         [](PrServerConnection &c) {
             c(29);
             for (char ch : std::string("abcd"))
                 c.putC(ch);
             c.putC('\0');
             c.flush();
         }},
        {"buffered",
         [](PrServerConnection &c) {
             c.buffCmd(5) << 7;
             c.buffCmd(5) << 8;
             c.flush();
         }},
        {"buffered-next",
         [](PrServerConnection &c) {
             c.buffCmd(5) << 7;
             c(6);
             c.flush();
         }},
    };
    // Every case runs once in each order, each time on a new socket pair; the TearDown at the end
    // closes both ends before the next clone.
    for (const char *order : {"little", "big"}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + " " + order);
            PrServerConnection &c = clone(std::string(order) == "big");
            k.run(c);
            EXPECT_EQ(drain(peer_), golden(k.name, order));
            TearDown();
        }
    }
}

TEST_F(NetTest, CommandBookkeeping)
{
    // Command 29 opened twice with characters after each: one message.
    PrServerConnection &c = clone(false);
    // Before any command, both the current and the last command read -1.
    EXPECT_EQ(c.currCmd(), -1);
    EXPECT_EQ(c.lastCmd(), -1);
    c(29);
    c.putC('a');
    // Opening 29 again while 29 is still current continues the same message: the result is a
    // single header with a body of 4 bytes, holding "ab" and two padding zeros.
    c(29);
    c.putC('b');
    // The packing buffer exists only while a run of characters is open, and flush releases it.
    EXPECT_NE(c.PMBuffer(), nullptr);
    EXPECT_EQ(c.currCmd(), 29);
    c.flush();
    EXPECT_EQ(c.PMBuffer(), nullptr);
    EXPECT_EQ(c.lastCmd(), 29);
    EXPECT_EQ(c.currCmd(), -1);
    EXPECT_EQ(drain(peer_), header(29, 4, false) + std::string("ab\0\0", 4));

    // A refresh and then a read: the refresh goes out first and is the last
    // command; a second read takes the next word without sending anything.
    put(peer_, header(31, 8, false) + word(40, false) + word(41, false));
    // The reply is queued first so that the read below does not block; it holds operation 31 with
    // two words, 40 and 41.
    c(31);
    int32 a = 0, b = 0;
    // This read first sends the pending command 31 with its empty body, then takes 40 from the
    // reply.
    c >> a;
    EXPECT_EQ(c.lastCmd(), 31);
    EXPECT_EQ(drain(peer_), header(31, 0, false));
    c >> b;
    EXPECT_EQ(a, 40);
    EXPECT_EQ(b, 41);
    // A short wait is enough here, because nothing is expected on the socket.
    EXPECT_EQ(drain(peer_, 50), "");
    EXPECT_FALSE(c.moreData());
}

TEST_F(NetTest, LongCommandGoesOutInSeveralMessages)
{
    // 32 bytes: 5 data words; the first message takes bufWords - 1 of them.
    PrServerConnection &c = clone(false, "32");
    // A 32-byte buffer leaves 20 body bytes after the 12-byte header, which is 5 words.
    EXPECT_EQ(c.bufferSize(), 32);
    EXPECT_EQ(c.dataWords(), 5);
    // The 12 words go out as 4 + 5 + 3: the first message takes one word fewer than the buffer
    // holds, the next one a full 5, and the last one the remaining 3, each message with its own
    // header for command 9.
    c(9);
    for (int32 k = 0; k < 12; ++k)
        c << k;
    c.flush();
    std::string want = header(9, 16, false);
    for (int32 k = 0; k < 4; ++k)
        want += word(k, false);
    want += header(9, 20, false);
    for (int32 k = 4; k < 9; ++k)
        want += word(k, false);
    want += header(9, 12, false);
    for (int32 k = 9; k < 12; ++k)
        want += word(k, false);
    EXPECT_EQ(drain(peer_), want);
}

TEST_F(NetTest, CompressedMessagesRestoreAtThePeer)
{
    // A long output run with compression: fewer bytes than the plain
    // message, and a count word first (the peer's side is checked end to
    // end with velfront).
    PrServerConnection &c = clone(false, "4096", "1");
    EXPECT_TRUE(c.isCompressed());
    c(29);
    // 1000 characters cycling through a, b and c, packed four to a word.
    for (int i = 0; i < 1000; ++i)
        c.putC(static_cast<char>('a' + i % 3));
    c.flush();
    const std::string got = drain(peer_);
    ASSERT_GE(got.size(), 4u);
    int32 count;
    // The first word, read in host order, counts the bytes that follow it, so count plus 4 must
    // equal everything received.
    std::memcpy(&count, got.data(), 4);
    EXPECT_EQ(static_cast<size_t>(count) + 4, got.size());
    // The bound is 12 header bytes plus 1004 body bytes; compression must come in under it.
    EXPECT_LT(got.size(), 12u + 1004u);
}

// ---------------------------------------------------------------- reading

TEST_F(NetTest, RepliesInBothOrders)
{
    for (const char *order : {"little", "big"}) {
        SCOPED_TRACE(order);
        PrServerConnection &c = clone(std::string(order) == "big");
        // The golden reply is queued before the request, so the reads below find it waiting.
        put(peer_, golden("getfield-reply", order));
        c(14) << 1;
        c.flush();
        String text;
        int32 key = 0;
        c >> text >> key;
        EXPECT_STREQ(toCharPtr(text), "xyabc");
        EXPECT_EQ(key, 0x84);
        TearDown();
    }
}

TEST_F(NetTest, GetOpCharactersAndWordsOfOneMessage)
{
    PrServerConnection &c = clone(false);
    // One message of command 29 with 8 body bytes: the characters H and i padded to a word, then
    // the word 7.
    put(peer_, header(29, 8, false) + std::string("Hi\0\0", 4) + word(7, false));
    EXPECT_EQ(c.getOp(), 29);
    EXPECT_TRUE(c.moreData());
    EXPECT_EQ(c.getC(), 'H');
    EXPECT_EQ(c.getC(), 'i');
    // The first padding zero comes back as a character; the >> that follows skips the rest of that
    // word and takes the next whole word, 7.
    EXPECT_EQ(c.getC(), 0);
    int32 v = 0;
    c >> v;
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(c.moreData());
    // A reply longer than one message is read on into the next one.
    put(peer_, header(16, 8, false) + word(5, false) + "abcd" + header(16, 4, false) +
                   std::string("e\0\0\0", 4));
    String s;
    c >> s;
    EXPECT_STREQ(toCharPtr(s), "abcde");
}

TEST_F(NetTest, CompressSetting)
{
    struct Case {
        const char *value;  // null: not set
        bool on;
    } cases[] = {{nullptr, true}, {"", true},   {"0", false},  {"1", true},
                 {"2", true},     {"x", false}, {"0x0", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value ? k.value : "(unset)");
        PrServerConnection &c = clone(false, "4096", k.value);
        EXPECT_EQ(c.isCompressed(), k.on);
        TearDown();
    }
}

// ---------------------------------------------------------------- hand-shake

// A unix listener for the service in a private socket directory, playing
// the accepting side: it sends the test number in the given order and
// keeps what the connecting side sends first.
class Acceptor {
public:
    // The socket directory is set before the name is built, so that the service's socket path
    // lands in the test's private directory.
    Acceptor(const std::string &dir, bool big) : big_(big)
    {
        SocketConnection::setSocketDir(dir.c_str());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = toCharPtr(sockName("sv", getSId(String("kalvexec-deb"))));
        std::strcpy(a.sun_path, path.c_str());
        path_ = path;
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        // Accepts one connection, greets it with the test number in the chosen order (from which
        // the connecting side learns whether to convert), then records what arrives until the peer
        // closes or 5 seconds pass in silence.
        thread_ = std::thread([this] {
            const int s = ::accept(fd_, nullptr, nullptr);
            if (s < 0)
                return;
            const std::string t = word(SocketConnection::TEST_NUMBER, big_);
            (void)!::write(s, t.data(), 4);
            // Everything up to the connecting side's close.
            char buf[4096];
            for (;;) {
                pollfd p{s, POLLIN, 0};
                if (::poll(&p, 1, 5000) != 1)
                    break;
                const ssize_t n = ::read(s, buf, sizeof buf);
                if (n <= 0)
                    break;
                got_.append(buf, static_cast<size_t>(n));
            }
            ::close(s);
        });
    }
    ~Acceptor()
    {
        // If sent() was never called, the thread may still be blocked in accept; shutting down the
        // listening socket makes accept fail, the thread returns, and the join can finish.
        if (thread_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);
            thread_.join();
        }
        ::close(fd_);
        ::unlink(path_.c_str());
        // Restores the default socket directory for later tests.
        SocketConnection::setSocketDir("/tmp/");
    }
    // What the connecting side sent, once it has closed.
    std::string sent()
    {
        // Blocks until the connecting side has closed or gone silent for 5 seconds; it may be
        // called only once, because a second join would throw.
        thread_.join();
        return got_;
    }

private:
    bool big_;
    int fd_;
    std::string path_;
    std::thread thread_;
    std::string got_;
};

std::string hostName()
{
    // The zero-filled buffer with one byte held back keeps the name terminated even if it is cut
    // short.
    char h[256] = {};
    ::gethostname(h, sizeof h - 1);
    return h;
}

class HandShakeTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        char tmpl[] = "/tmp/netconn_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The trailing slash matches the form of the default, "/tmp/", which setSocketDir takes in
        // other places.
        dir_ += "/";
    }
    void TearDown() override
    {
        NetTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

// Sizes follow (bytes − 12) / 4: 4096 gives 1021 words, 8192 gives 2045, 32 gives 5 and 16392
// gives 4095. Unusable values ("abc", "0") fall back to 4096, and the variable is rewritten to the
// size in use.
TEST_F(HandShakeTest, ConnectingSideSendsItsBufferAndWish)
{
    struct Case {
        const char *size;      // COMBUFFSIZE, null: unset
        const char *compress;  // COMPRESS, null: unset
        const char *order;
        int32 bufSize, words;
        const char *envAfter;    // COMBUFFSIZE afterwards
        const char *goldenName;  // null: checked by its fields
    } cases[] = {
        {nullptr, nullptr, "little", 4096, 1021, "4096", "first-compress"},
        {nullptr, nullptr, "big", 4096, 1021, "4096", "first-compress"},
        {"8192", "0", "little", 8192, 2045, "8192", "first-plain-8192"},
        {"8192", "0", "big", 8192, 2045, "8192", "first-plain-8192"},
        {"32", "0", "little", 32, 5, "32", nullptr},
        {"16392", "0", "little", 16392, 4095, "16392", nullptr},
        {"abc", "0", "little", 4096, 1021, "4096", nullptr},
        {"0", "0", "little", 4096, 1021, "4096", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.size ? k.size : "(unset)") + " " + k.order);
        EnvSet b("COMBUFFSIZE", k.size), c("COMPRESS", k.compress);
        const bool big = std::string(k.order) == "big";
        Acceptor acc(dir_, big);
        {
            NetConnection conn(String("kalvexec-deb"), String(hostName().c_str()), false);
            ASSERT_EQ(conn.status(), 0);
            // Conversion is needed exactly when the acceptor sent its test number in big order.
            EXPECT_EQ(conn.isNeedConvert(), big);
            EXPECT_EQ(conn.bufferSize(), k.bufSize);
            EXPECT_EQ(conn.dataWords(), k.words);
            EXPECT_STREQ(std::getenv("COMBUFFSIZE"), k.envAfter);
            // This flush sends only the first header, with operation -1 and an empty body; it is
            // what the golden record or the built header describes.
            conn.flush();
        }
        // The connection is already destroyed at this point, so the acceptor's thread has seen the
        // close and sent() returns.
        const std::string first = acc.sent();
        if (k.goldenName != nullptr)
            EXPECT_EQ(first, golden(k.goldenName, k.order));
        else
            EXPECT_EQ(first, header(-1, 0, big, -1, k.bufSize));
    }
}

TEST_F(HandShakeTest, OnlyTheFirstHeaderCarriesTheHandShake)
{
    EnvSet b("COMBUFFSIZE", nullptr), c("COMPRESS", "1");
    Acceptor acc(dir_, false);
    {
        NetConnection conn(String("kalvexec-deb"), String(hostName().c_str()), false);
        ASSERT_EQ(conn.status(), 0);
        // A first message of 128 bytes or more still goes plain.
        conn(7);
        for (int32 k = 0; k < 40; ++k)
            conn << k;
        conn.flush();
        conn(8);
        conn.flush();
    }
    // Only the first header has type 1 and object 4096 in place of -1 and -1; 40 words are 160
    // bytes, yet that body goes out plain.
    std::string want = header(7, 160, false, 1, 4096);
    for (int32 k = 0; k < 40; ++k)
        want += word(k, false);
    want += header(8, 0, false);
    EXPECT_EQ(acc.sent(), want);
}

// The accepting side on a listening TCP socket: the peer connects and
// writes its first message before the accept.
struct TcpPeer {
    // The zeroed address asks for any free loopback port, and getsockname reads back the port that
    // was chosen; the connect succeeds before any accept thanks to the listen backlog.
    int listenFd = -1, fd = -1;
    TcpPeer()
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listenFd, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~TcpPeer()
    {
        // Only the connecting end is closed here; listenFd is left to the test that uses it.
        if (fd >= 0)
            ::close(fd);
    }
};

TEST_F(NetTest, AcceptingSideTakesThePeersSettings)
{
    struct Case {
        int32 type;
        const char *compressEnv;
    } cases[] = {{-1, "0"}, {1, "1"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        // COMPRESS starts unset, so the value found afterwards can only come from the peer's first
        // header.
        EnvSet b("COMBUFFSIZE", "4096"), c("COMPRESS", nullptr);
        TcpPeer peer;
        // The peer's first message arrives before the connection exists: type -1 or 1, object
        // 8192, operation 3, and two words.
        put(peer.fd, header(3, 8, false, k.type, 8192) + word(70, false) + word(71, false));
        PrServerConnection conn(peer.listenFd, NULL_TYPE);
        ASSERT_EQ(conn.status(), 0);
        // The type word decides COMPRESS ("0" for -1, "1" for 1), and the object word sets
        // COMBUFFSIZE and the buffer size to 8192.
        EXPECT_STREQ(std::getenv("COMPRESS"), k.compressEnv);
        EXPECT_STREQ(std::getenv("COMBUFFSIZE"), "8192");
        EXPECT_EQ(conn.bufferSize(), 8192);
        EXPECT_FALSE(conn.isCompressed());
        // The first message's words are there at once.
        int32 x = 0, y = 0;
        conn >> x >> y;
        EXPECT_EQ(x, 70);
        EXPECT_EQ(y, 71);
        // Its own messages go plain whatever the peer asked for.
        conn(13);
        conn.flush();
        // The accepting side greets with the test number before its first message.
        EXPECT_EQ(drain(peer.fd),
                  word(SocketConnection::TEST_NUMBER, false) + header(13, 0, false));
    }
}

// ---------------------------------------------------------------- failures

struct Failure {
    const char *what;
    std::string bytes;  // what the peer sends first
    bool closePeer;     // then ends its sending (else stays silent)
    const char *compress;
    const char *text;  // in the one log entry
};

void expectOneEntry(const Logged &r, const char *text)
{
    // A status other than 1, or a number of entries other than one, prints the child's output.
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_EQ(r.entries.size(), 1u) << r.output;
    // The entry must begin with this prefix, which carries the frame name given in SetUpTestSuite.
    EXPECT_EQ(r.entries[0].rfind("<11>ipctest[", 0), 0u) << r.entries[0];
    EXPECT_NE(r.entries[0].find(text), std::string::npos) << r.entries[0];
}

TEST_F(NetTest, CommunicationFailuresAreOneLogEntryAndStatus1)
{
    // In compressed mode this count claims 100000 bytes, more than the 4096-byte buffer.
    const std::string count = word(100000, false);
    const Failure cases[] = {
        {"body longer than the buffer", header(13, 0x3ffc, false), false, "0",
         "body of 16380 bytes; the buffer holds 4084"},
        {"body of no whole words", header(13, 6, false) + "abcdef", false, "0",
         "6 bytes, which is no whole"},
        {"closed inside the header", header(13, 0, false).substr(0, 6), true, "0",
         "Expected: 12; received: 6"},
        {"closed inside the body", header(13, 8, false) + "abcd", true, "0",
         "Expected: 8; received: 4"},
        {"closed before a reply", "", true, "0", "Expected: 12; received: 0"},
        {"silent inside the header", header(13, 0, false).substr(0, 6), false, "0", "OS error 110"},
        {"silent inside the body", header(13, 8, false) + "abcd", false, "0", "OS error 110"},
        {"compressed: count beyond the buffer", count, false, "1", "does not fit into the buffer"},
        {"compressed: frame cut short", word(40, false) + "0123456789", true, "1",
         "Expected: 40; received: 10"},
        {"compressed: silent inside a frame", word(40, false) + "0123456789", false, "1",
         "OS error 110"},
        {"compressed: silent inside the count word", word(40, false).substr(0, 2), false, "1",
         "OS error 110"},
    };
    for (const Failure &k : cases) {
        SCOPED_TRACE(k.what);
        PrServerConnection &c = clone(false, "4096", k.compress);
        put(peer_, k.bytes);
        if (k.closePeer)
            ::shutdown(peer_, SHUT_WR);  // the request still goes out
        // withLog runs the lambda in a child and collects its exit status, its output and its
        // system-log entries; the printf can appear only if the read returned.
        const Logged r = withLog([&c] {
            // Set in the child, this limit lets the silent cases end after 300 ms of an unfinished
            // part.
            SocketConnection::setPartWait(300);
            c(13);
            int32 v;
            c >> v;
            std::printf("not reached: %d\n", v);
        });
        if (!r.skip.empty())
            GTEST_SKIP() << r.skip;
        expectOneEntry(r, k.text);
        TearDown();
    }
}

TEST_F(NetTest, NothingMoreAfterTheFirstFailure)
{
    // The stop that follows a failure runs the farewell, which sends and
    // reads on the broken connection: no second entry, no hang, status 1.
    // Its words are dropped, however many more than the buffer holds.
    static PrServerConnection *conn = nullptr;
    conn = &clone(false);
    ::close(peer_);
    peer_ = -1;
    const Logged r = withLog([] {
        // The farewell queues 3000 words (more than a 4096-byte buffer's 1021), reads, flushes,
        // and reports a second error; none of this may add a log entry or hang.
        onStop([] {
            (*conn)(11) << 1;
            for (int32 i = 0; i < 3000; ++i)
                *conn << i;
            int32 v = 0;
            *conn >> v;
            conn->flush();
            NetConnection::error(String("a second failure %d"), 2);
        });
        (*conn)(6) << 1;
        conn->flush();  // the peer is gone: the send fails
        std::printf("not reached\n");
    });
    if (!r.skip.empty())
        GTEST_SKIP() << r.skip;
    expectOneEntry(r, "Cannot send a message to the front end");
}

TEST_F(NetTest, BufferSizesOutsideTheLimitsAreRefused)
{
    struct Case {
        const char *size;
        const char *text;
    } cases[] = {
        {"31", "Communication buffer size should be greater than 32"},
        {"16393", "Communication buffer size should be at most 16392"},
        {"99999999999", "Communication buffer size should be at most 16392"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.size);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const Logged r = withLog([&] {
            // The variables are set inside the child, where the constructor reads them and stops.
            EnvSet b("COMBUFFSIZE", k.size), c("COMPRESS", "0");
            PrServerConnection conn(fds[0], NO_CONVERT);
            std::printf("not reached\n");
        });
        ::close(fds[0]);
        ::close(fds[1]);
        if (!r.skip.empty())
            GTEST_SKIP() << r.skip;
        expectOneEntry(r, k.text);
    }
}

TEST_F(NetTest, AcceptingSideRefusesABadFirstHeader)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *text;
    } cases[] = {
        {"buffer too small", header(-1, 0, false, -1, 31), "greater than 32"},
        {"buffer too large", header(-1, 0, false, -1, 100000), "at most 16392"},
        {"first header cut short", header(-1, 0, false).substr(0, 6), "Expected: 12; received: 6"},
        {"first body beyond its buffer", header(-1, 64, false, -1, 64),
         "body of 64 bytes; the buffer holds 52"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TcpPeer peer;
        put(peer.fd, k.bytes);
        ::shutdown(peer.fd, SHUT_WR);
        const Logged r = withLog([&] {
            PrServerConnection conn(peer.listenFd, NULL_TYPE);
            std::printf("not reached\n");
        });
        ::close(peer.listenFd);
        if (!r.skip.empty())
            GTEST_SKIP() << r.skip;
        expectOneEntry(r, k.text);
    }
}

TEST(NetQueries, RemoteChannel)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(NetConnection::isRemoteChannel(fds[0]));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // A pipe is not a remote channel, and the query is expected to leave errno at 0.
    EXPECT_FALSE(NetConnection::isRemoteChannel(p[0]));
    EXPECT_EQ(errno, 0);
    for (int fd : {fds[0], fds[1], p[0], p[1]})
        ::close(fd);
}

}  // namespace
}  // namespace kv
