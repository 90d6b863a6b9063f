// gate_harness.h
//    Test support for srvgate: a srvgate process with its connection (a
//    socket pair on standard input as inetd gives it, or the unix socket of
//    a local start), and a raw client that writes and reads frames byte by
//    byte in either byte order, sharing no code with srvgate's framing.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velserver.h"

namespace kv::testing {

// ---------------------------------------------------------------------------
// Bytes in a chosen order: little-endian is this host's, big-endian the
// other one (what a client sees from srvgate --swap).

struct Bytes {
    bool big = false;
    std::vector<unsigned char> b;

    explicit Bytes(bool bigEndian = false) : big(bigEndian) {}

    Bytes &w32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(v >> (big ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    Bytes &w16(uint16_t v)
    {
        for (int i = 0; i < 2; ++i)
            b.push_back(static_cast<unsigned char>(v >> (big ? 8 - 8 * i : 8 * i)));
        return *this;
    }
    Bytes &l(int32_t v) { return w32(static_cast<uint32_t>(v)); }
    // A text: its length word, then the characters, zero-padded to a word.
    Bytes &s(const std::string &t)
    {
        l(static_cast<int32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        while (b.size() % 4 != 0)
            b.push_back(0);
        return *this;
    }
    Bytes &header(int32_t msgType, int32_t objId, int16_t op, uint16_t lengthFlags)
    {
        return l(msgType).l(objId).w16(static_cast<uint16_t>(op)).w16(lengthFlags);
    }
    Bytes &raw(const std::vector<unsigned char> &more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    size_t words() const { return b.size() / 4; }
};

inline uint32_t get32(const unsigned char *p, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (big ? 24 - 8 * i : 8 * i);
    return v;
}

inline uint16_t get16(const unsigned char *p, bool big)
{
    return static_cast<uint16_t>(big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
}

// One frame as received.
struct Frame {
    int32_t count = 0;
    int32_t objId = 0;
    int16_t op = 0;
    uint16_t lengthFlags = 0;
    std::vector<unsigned char> data;  // as on the wire
    int words() const { return lengthFlags & 0x3fff; }
    bool more() const { return (lengthFlags & 0x4000) != 0; }
};

// Reads data words in a byte order.
struct FrameReader {
    const std::vector<unsigned char> &d;
    bool big;
    size_t pos = 0;

    int32_t l()
    {
        EXPECT_LE(pos + 4, d.size());
        if (pos + 4 > d.size())
            return 0;
        int32_t v = static_cast<int32_t>(get32(d.data() + pos, big));
        pos += 4;
        return v;
    }
    std::string s()
    {
        int32_t n = l();
        if (n <= 0 || n == 0x7fffffff)
            return "";
        EXPECT_LE(pos + static_cast<size_t>(n), d.size());
        if (pos + static_cast<size_t>(n) > d.size())
            return "";
        std::string t(reinterpret_cast<const char *>(d.data() + pos), static_cast<size_t>(n));
        pos += (static_cast<size_t>(n) + 3) / 4 * 4;
        return t;
    }
};

// ---------------------------------------------------------------------------
// A raw client of srvgate on one connected socket.

class GateClient {
public:
    GateClient() = default;
    explicit GateClient(int fd, bool big = false) : fd_(fd), big_(big) {}
    GateClient(GateClient &&o) noexcept : fd_(o.fd_), big_(o.big_) { o.fd_ = -1; }
    GateClient &operator=(GateClient &&o) noexcept
    {
        std::swap(fd_, o.fd_);
        big_ = o.big_;
        return *this;
    }
    ~GateClient() { close(); }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    bool big() const { return big_; }
    Bytes bytes() const { return Bytes(big_); }

    bool sendRaw(const std::vector<unsigned char> &b)
    {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t w = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }

    // Exactly n bytes, or fewer when the peer closes or the time runs out.
    std::vector<unsigned char> readRaw(size_t n, double timeout = 10.0)
    {
        std::vector<unsigned char> out;
        double until = nowSeconds() + timeout;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            int left = static_cast<int>((until - nowSeconds()) * 1000);
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            unsigned char buf[4096];
            ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // The set-up words: test number and buffer size, in the order the client
    // expects srvgate to use.
    bool readSetup(int32_t &testNumber, int32_t &words)
    {
        auto b = readRaw(8);
        if (b.size() != 8)
            return false;
        testNumber = static_cast<int32_t>(get32(b.data(), big_));
        words = static_cast<int32_t>(get32(b.data() + 4, big_));
        return true;
    }

    // One frame; nullopt when the connection ends first.
    std::optional<Frame> readFrame(double timeout = 10.0)
    {
        auto h = readRaw(12, timeout);
        if (h.size() != 12)
            return std::nullopt;
        Frame f;
        f.count = static_cast<int32_t>(get32(h.data(), big_));
        f.objId = static_cast<int32_t>(get32(h.data() + 4, big_));
        f.op = static_cast<int16_t>(get16(h.data() + 8, big_));
        f.lengthFlags = get16(h.data() + 10, big_);
        if (f.count < 12 || f.count > 1 << 20)
            return f;
        f.data = readRaw(static_cast<size_t>(f.count) - 12, timeout);
        return f;
    }

    // True when srvgate closed the connection (end of file) in time.
    bool closedByPeer(double timeout = 10.0)
    {
        double until = nowSeconds() + timeout;
        while (nowSeconds() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            unsigned char c;
            ssize_t r = ::recv(fd_, &c, 1, 0);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }

    // A request as one frame: header (count filled in) and data words.
    bool request(int32_t objId, int16_t op, const Bytes &args, uint16_t flags = 0)
    {
        Bytes f(big_);
        f.header(static_cast<int32_t>(12 + args.b.size()), objId, op,
                 static_cast<uint16_t>(args.words() | flags));
        f.raw(args.b);
        return sendRaw(f.b);
    }

    // The remote login's arguments.
    Bytes loginArgs(const std::string &server, const std::string &user, int secondary = 0) const
    {
        Bytes a(big_);
        a.l(0x4000044d)
            .s(server)
            .s("testnode")
            .s("gateclient")
            .s("-x y")
            .s("")
            .l(secondary)
            .s(user)
            .l(0);
        return a;
    }

    // Reads the frames of one reply (following MSG_CONT) and joins the data.
    struct Reply {
        bool ok = false;
        int32_t value = 0;
        int16_t code = 0;
        std::vector<Frame> frames;
        std::vector<unsigned char> data;
    };
    Reply reply(double timeout = 10.0)
    {
        Reply r;
        for (;;) {
            auto f = readFrame(timeout);
            if (!f)
                return r;
            if (r.frames.empty()) {
                r.value = f->objId;
                r.code = f->op;
            }
            r.data.insert(r.data.end(), f->data.begin(), f->data.end());
            r.frames.push_back(*f);
            if (!f->more())
                break;
        }
        r.ok = true;
        return r;
    }

private:
    int fd_ = -1;
    bool big_ = false;
};

inline std::string currentUser()
{
    // getpwuid is fine in a test: one thread.
    struct passwd *pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "";
}

// ---------------------------------------------------------------------------
// A srvgate process.

struct GateSetup {
    std::vector<std::string> args;  // options for srvgate
    std::string faults;             // contents of a --faults file
    bool local = false;             // local start instead of inetd's socket
    bool big = false;               // the client reads the other byte order
    mode_t clientMode = 0700;       // local start: mode of the client's socket file
};

class GateProcess {
public:
    GateProcess(const ServerProcess &server, GateSetup setup) : setup_(std::move(setup))
    {
        dir_ = tmp_.path() + "/";
        std::vector<std::string> args = {
            KV_BIN_DIR "/srvgate", "--velmoria", server.dir(), "--log", logPath(),
            "--sockdir",           dir_};
        if (!setup_.faults.empty()) {
            std::ofstream(dir_ + "faults.txt") << setup_.faults;
            args.push_back("--faults");
            args.push_back(dir_ + "faults.txt");
        }
        args.insert(args.end(), setup_.args.begin(), setup_.args.end());
        if (setup_.local)
            startLocal(args);
        else
            startInetd(args);
    }

    ~GateProcess()
    {
        client_.close();
        waitExit(5.0);
    }

    GateClient &client() { return client_; }

    // The exit status (128 + n after signal n); -1 when it did not end.
    int waitExit(double timeout = 10.0)
    {
        if (pid_ > 0) {
            const int st = reapWithin(pid_, timeout);
            pid_ = -1;
            status_ = st == -1 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return status_;
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::ifstream f(logPath());
        std::string line;
        while (std::getline(f, line))
            lines.push_back(line);
        return lines;
    }
    // Log lines that begin with the prefix.
    std::vector<std::string> logLines(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (auto &l : logLines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    std::string logText() const
    {
        std::string t;
        for (auto &l : logLines())
            t += l + "\n";
        return t;
    }

    std::string logPath() const { return dir_ + "srvgate.log"; }
    const std::string &sockDir() const { return dir_; }
    pid_t pid() const { return pid_; }

private:
    void startInetd(std::vector<std::string> args)
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            throw std::runtime_error("socketpair failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            ::close(sv[0]);
            ::close(sv[1]);
            execChild(args);
        }
        ::close(sv[1]);
        client_ = GateClient(sv[0], setup_.big);
    }

    // As the client library's local start does it: the started process
    // signals readiness with SIGUSR1, and the client binds a fresh socket
    // file of mode 0700 before it connects.
    void startLocal(std::vector<std::string> args)
    {
        sigset_t usr1, old;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &usr1, &old);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            execChild(args);
        }
        struct timespec ts {
            10, 0
        };
        siginfo_t info{};
        int sig = ::sigtimedwait(&usr1, &info, &ts);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (sig != SIGUSR1)
            return;
        client_ = GateClient(connectUnix(dir_, pid_, setup_.clientMode), setup_.big);
    }

public:
    // Connects to DIR/.svNNNNN from DIR/.clNNNNN (mode 0700); -1 on failure.
    static int connectUnix(const std::string &dir, int number, mode_t mode = 0700)
    {
        char sv[32], cl[32];
        std::snprintf(sv, sizeof sv, ".sv%05d", number);
        std::snprintf(cl, sizeof cl, ".cl%05d", number);
        sockaddr_un me{}, peer{};
        me.sun_family = peer.sun_family = AF_UNIX;
        std::snprintf(me.sun_path, sizeof me.sun_path, "%s%s", dir.c_str(), cl);
        std::snprintf(peer.sun_path, sizeof peer.sun_path, "%s%s", dir.c_str(), sv);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::unlink(me.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0 ||
            ::chmod(me.sun_path, mode) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
            ::close(fd);
            ::unlink(me.sun_path);
            return -1;
        }
        return fd;
    }

private:
    GateSetup setup_;
    TempDir tmp_{"srvgate-test"};
    std::string dir_;  // with a final slash, as the socket names need
    pid_t pid_ = -1;
    int status_ = -1;
    GateClient client_;
};

}  // namespace kv::testing
