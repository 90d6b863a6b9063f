// compconn_test.cpp
//    The compressed framing over a socket pair: which messages go plain and
//    which compressed, the count word in both byte orders, the 128-byte
//    socket writes, handing out header and body, a frame that does not fit
//    sent plain, and the fatal reports on frames that lie about their
//    length or do not restore (in a child process, so they stop only the
//    child).
#include "velmoria/compress/compconn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "velmoria/compress/blockcodec.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

// A message of len bytes: header words -1, -1, command 7 and the body
// length; the body is text or random bytes.
std::string message(int32 len, bool random = false, bool swapHeader = false)
{
    std::string m(static_cast<size_t>(len), '\0');
    // The body length is len minus the 12 header bytes, stored low byte first in bytes 10 and 11:
    // message(60) gives 48 and 0. The high byte is masked to 6 bits, so the largest body it can
    // state is 16383 bytes.
    const int32 body = len - 12;
    const char head[12] = {'\xff',
                           '\xff',
                           '\xff',
                           '\xff',
                           '\xff',
                           '\xff',
                           '\xff',
                           '\xff',
                           0,
                           7,
                           static_cast<char>(body & 0xff),
                           static_cast<char>(body >> 8 & 0x3f)};
    std::memcpy(m.data(), head, 12);
    // Swapping the bytes inside the command word and the length word gives the header as a host of
    // the other byte order would write it.
    if (swapHeader) {
        std::swap(m[8], m[9]);
        std::swap(m[10], m[11]);
    }
    // The seed is len, so two calls with the same length and flags give the same bytes.
    std::mt19937 rng(static_cast<unsigned>(len));
    const char *text = "Window 3: row 12, column 40, \"Journal archived\"; ";
    // The text is 49 characters long, so i % 49 repeats it without reading past its end.
    for (size_t i = 12; i < m.size(); ++i)
        m[i] = random ? static_cast<char>(rng()) : text[i % 49];
    return m;
}

// Builds the expected compressed body independently of CompressedConnection. out and len go in by
// address, so reduce may hand back another buffer and the length it filled; that buffer is freed
// here once it has been copied.
std::string compressed(const std::string &msg)
{
    int32 len = 64;
    char *out = static_cast<char *>(std::malloc(64));
    reduce(msg.data(), static_cast<int32>(msg.size()), &out, &len, 2);
    std::string s(out, static_cast<size_t>(len));
    std::free(out);
    return s;
}

// The count word as the bytes on the wire: this host's order (the tests
// run little-endian, like the accepting side here), or swapped.
std::string countWord(size_t n, bool swap)
{
    // Only the low two bytes of n are set and the top two stay zero, so counts up to 65535 are
    // covered. For example, n 300 gives 2c 01 00 00, and swapped gives 00 00 01 2c.
    std::string w = {static_cast<char>(n & 0xff), static_cast<char>(n >> 8 & 0xff), 0, 0};
    if (swap)
        std::swap(w[0], w[3]), std::swap(w[1], w[2]);
    return w;
}

class CompConnTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite.
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }

    // The connection under test wraps fds[0]. The raw peer end stays with the test, so it can
    // write and inspect the exact wire bytes. In the tests below, messages under 128 bytes go
    // plain and writes come in pieces of at most 128 bytes.
    void open(int type = SOCK_STREAM, bool swap = false, int32 bufLen = 4096)
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, type, 0, fds), 0);
        peer_ = fds[1];
        sock_ = std::make_unique<SocketConnection>(fds[0], NO_CONVERT);
        ASSERT_EQ(sock_->status(), SocketConnection::OKEY);
        conn_ = std::make_unique<CompressedConnection>(sock_.get(), 128, swap, bufLen);
    }
    // conn_ holds sock_.get(), so it is released before the SocketConnection it points to. The
    // tests call this themselves between cases before each new open().
    void TearDown() override
    {
        conn_.reset();
        sock_.reset();
        if (peer_ >= 0)
            ::close(peer_);
    }

    // Every record or byte the peer has received so far, one string per read.
    std::vector<std::string> peerReads()
    {
        // The reads use MSG_DONTWAIT and stop at the first read that yields nothing (0 or an error
        // such as EAGAIN), so this never blocks on an empty socket. On SOCK_SEQPACKET each read is
        // one record, so the vector shows where the sender's writes ended.
        std::vector<std::string> reads;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            reads.emplace_back(buf, static_cast<size_t>(n));
        }
        return reads;
    }
    std::string peerBytes()
    {
        // Joins all reads into one string for stream sockets, where read boundaries carry no
        // meaning.
        std::string all;
        for (const std::string &r : peerReads())
            all += r;
        return all;
    }
    void peerWrite(const std::string &bytes)
    {
        ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string take(int32 n)
    {
        std::string s(static_cast<size_t>(n), '\0');
        // A full receive must return exactly the count asked for.
        EXPECT_EQ(conn_->receive(n, s.data()), n);
        return s;
    }

    struct Child {
        int status;
        std::string err;
    };
    // Runs the receiving side in a child after the peer's bytes were
    // written and the peer's end closed.
    Child receiveInChild(const std::string &peerBytesToSend)
    {
        // SHUT_WR makes a truncated frame end in end-of-stream, so the child hits its report
        // instead of waiting for more bytes.
        peerWrite(peerBytesToSend);
        ::shutdown(peer_, SHUT_WR);
        int pipefd[2];
        EXPECT_EQ(::pipe(pipefd), 0);
        // Flushing before fork keeps output buffered in the parent from being written a second
        // time by the child.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipefd[1], 2);
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            ::close(peer_);
            char buf[12];
            // The fatal cases expect this call never to return. If it does return, the child exits
            // with 0 and the test's status check fails.
            conn_->receive(12, buf);
            std::fflush(nullptr);
            ::_exit(0);
        }
        ::close(pipefd[1]);
        Child c{-1, {}};
        char buf[512];
        ssize_t n;
        // This loop ends only when every write end of the pipe is closed. The parent closed its
        // own copy above, so end-of-file arrives when the child exits.
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
            c.err.append(buf, static_cast<size_t>(n));
        ::close(pipefd[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A normal exit gives its code and a signal gives the negated signal number, so a crash
        // can never pass as status 1.
        c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return c;
    }

    int peer_ = -1;
    std::unique_ptr<SocketConnection> sock_;
    std::unique_ptr<CompressedConnection> conn_;
};

// Each case opens a fresh connection, sends one message and compares the raw wire bytes with
// either the message itself or the count word plus an independently compressed body.
TEST_F(CompConnTest, ShortMessagesGoPlainLongerOnesCompressed)
{
    struct Case {
        const char *what;
        int32 len;
        bool random;
        bool swap;
        int32 bufLen;
        bool plain;
    } cases[] = {
        {"header only", 12, false, false, 4096, true},
        {"127 bytes", 127, false, false, 4096, true},
        {"128 bytes", 128, false, false, 4096, false},
        {"128 bytes, other byte order", 128, false, true, 4096, false},
        {"4 KiB text", 4096, false, false, 4096, false},
        {"random bytes, frame fits", 200, true, false, 4096, false},
        // The compressed frame of 200 random bytes is longer than 208.
        {"frame that does not fit", 200, true, false, 208, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(SOCK_STREAM, c.swap, c.bufLen);
        const std::string msg = message(c.len, c.random);
        // send reports the plain message length even when it writes a shorter compressed frame.
        EXPECT_EQ(conn_->send(c.len, msg.data()), c.len);
        const std::string wire = peerBytes();
        if (c.plain) {
            EXPECT_TRUE(wire == msg);
        } else {
            const std::string z = compressed(msg);
            // The count word holds the compressed length, not the message length, and follows the
            // connection's swap flag.
            EXPECT_TRUE(wire == countWord(z.size(), c.swap) + z) << wire.size();
            // Only repeated text is sure to shrink. Random bytes may compress to about their own
            // size or more.
            if (!c.random) {
                EXPECT_LT(wire.size(), msg.size());
            }
        }
        TearDown();
    }
}

TEST_F(CompConnTest, FramesGoOutIn128BytePieces)
{
    // SOCK_SEQPACKET keeps each write as its own record, so the write sizes can be checked.
    open(SOCK_SEQPACKET);
    const std::string msg = message(300, true);
    conn_->send(300, msg.data());
    const std::vector<std::string> reads = peerReads();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].size(), 128u);
    EXPECT_EQ(reads[1].size(), 128u);
    const std::string z = compressed(msg);
    // The 4-byte count word plus the compressed body is more than 256 bytes and at most 384 here,
    // so it takes two full 128-byte writes and a shorter last one.
    EXPECT_EQ(reads[2].size(), z.size() + 4 - 256);
    EXPECT_TRUE(reads[0] + reads[1] + reads[2] == countWord(z.size(), false) + z);

    const std::string small = message(127);
    conn_->send(127, small.data());
    // Under 128 bytes the message goes plain in one write, with no count word.
    EXPECT_EQ(peerReads(), std::vector<std::string>{small});
}

TEST_F(CompConnTest, HandsOutHeaderThenBody)
{
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "other byte order" : "same byte order");
        open(SOCK_STREAM, swap);
        const std::string empty = message(12, false, swap);
        const std::string plain = message(60, false, swap);
        const std::string big = message(1000, false, swap);
        const std::string z = compressed(big);
        // One stream carries a header-only message, a plain message, a compressed frame and the
        // plain message again. Each take() below must stop at the message and frame boundaries.
        peerWrite(empty + plain + countWord(z.size(), swap) + z + plain);

        EXPECT_TRUE(take(12) == empty);
        // After a header that states a zero body, pending is 0: nothing of that message is left to
        // take.
        EXPECT_EQ(conn_->pending(), 0);
        EXPECT_TRUE(take(12) == plain.substr(0, 12));
        // After the 12 header bytes of the 60-byte message, pending is the 48 body bytes still
        // waiting.
        EXPECT_EQ(conn_->pending(), 48);
        EXPECT_TRUE(take(48) == plain.substr(12));
        // The compressed frame is restored and handed out in the same header-then-body pieces as a
        // plain message.
        EXPECT_TRUE(take(12) == big.substr(0, 12));
        EXPECT_TRUE(take(988) == big.substr(12));
        EXPECT_EQ(conn_->pending(), 0);
        // One receive may also take a whole plain message, header and body, at once.
        EXPECT_TRUE(take(60) == plain);
        TearDown();
    }
}

TEST_F(CompConnTest, TwoEndsExchangeMessagesOfEverySize)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SocketConnection a(fds[0], NO_CONVERT);
    SocketConnection b(fds[1], NO_CONVERT);
    CompressedConnection ca(&a, 128, false, 8192);
    CompressedConnection cb(&b, 128, false, 8192);
    // The sizes cover a header alone, both sides of the 128-byte threshold (124, 128, 132) and a
    // message equal to the 8192-byte buffer. Each size is sent as text and as random bytes.
    for (int32 len : {12, 16, 124, 128, 132, 1000, 4092, 8192}) {
        for (bool random : {false, true}) {
            const std::string msg = message(len, random);
            ca.send(len, msg.data());
            std::string got(static_cast<size_t>(len), '\0');
            cb.receive(12, got.data());
            if (len > 12)
                cb.receive(len - 12, got.data() + 12);
            EXPECT_TRUE(got == msg) << len << (random ? " random" : " text");
        }
    }
}

TEST_F(CompConnTest, LyingFramesAreFatal)
{
    const std::string big = message(1000);
    const std::string z = compressed(big);
    std::string shortBody = message(60);
    // Only the low length byte is changed; byte 11 is already 0.
    shortBody[10] = 16;  // announces 16 bytes, restores 48
    const std::string zs = compressed(shortBody);
    std::string bad = z;
    bad[1] = static_cast<char>(bad[1] ^ 0x40);  // the length table no longer adds up
    struct Case {
        const char *what;
        std::string bytes;
        const char *text;
    } cases[] = {
        {"count word beyond the buffer", countWord(4093, false) + z,
         "does not fit into the buffer"},
        {"negative count word", std::string("\xfe\xff\xff\xff"), "does not fit into the buffer"},
        {"plain body beyond the buffer", message(12).substr(0, 10) + std::string("\xf8\x3f", 2),
         "does not fit into the buffer"},
        {"frame ends early", countWord(z.size(), false) + z.substr(0, 5), "Expected: "},
        {"count word cut short", std::string("\x10\x00", 2), "Expected: 4; received: 2"},
        {"restored header disagrees", countWord(zs.size(), false) + zs, "announces a body"},
        {"damaged compressed data", countWord(bad.size(), false) + bad, "Cannot uncompress"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh connection with the default 4096-byte buffer. The plain-body case
        // states a body of 0x3ff8, that is 16376 bytes, far beyond that buffer.
        open();
        const Child r = receiveInChild(c.bytes);
        // Exit code 1 is the fatal report. A return from receive would give 0, and a crash a
        // negative status.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        TearDown();
    }
}

}  // namespace
}  // namespace kv
