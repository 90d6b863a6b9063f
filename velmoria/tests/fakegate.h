// fakegate.h
//    The service end of a remote connection for tests, speaking raw bytes:
//    it sends the test number and the buffer size, reads frames and sends
//    reply frames in its own byte order (the host's, or swapped to play a
//    peer of the other order).  It shares no code with RemoteConnection, so
//    a framing mistake there cannot hide behind the same mistake here.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv::testing {

class GatePeer {
public:
    GatePeer(int fd, bool swap) : fd_(fd), swap_(swap)
    {
        // A client that stops talking must not hang the test.
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    ~GatePeer() { close(); }
    GatePeer(const GatePeer &) = delete;
    GatePeer &operator=(const GatePeer &) = delete;

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    bool swap() const { return swap_; }

    // ---- encodings in the peer's order ----
    std::string word(int32_t v) const
    {
        uint32_t u = static_cast<uint32_t>(v);
        if (swap_)
            u = __builtin_bswap32(u);
        return std::string(reinterpret_cast<const char *>(&u), 4);
    }
    std::string half(uint16_t v) const
    {
        if (swap_)
            v = __builtin_bswap16(v);
        return std::string(reinterpret_cast<const char *>(&v), 2);
    }
    // A length word and the text's bytes padded to whole words.
    std::string text(const std::string &t) const
    {
        std::string out = word(static_cast<int32_t>(t.size())) + t;
        out.append((4 - t.size() % 4) % 4, '\0');
        return out;
    }
    int32_t wordAt(const std::string &raw, size_t off) const
    {
        uint32_t u = 0;
        if (off + 4 <= raw.size())
            std::memcpy(&u, raw.data() + off, 4);
        if (swap_)
            u = __builtin_bswap32(u);
        return static_cast<int32_t>(u);
    }
    uint16_t halfAt(const std::string &raw, size_t off) const
    {
        uint16_t u = 0;
        if (off + 2 <= raw.size())
            std::memcpy(&u, raw.data() + off, 2);
        return swap_ ? __builtin_bswap16(u) : u;
    }

    // ---- transfer ----
    bool sendBytes(const std::string &b) const
    {
        size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    bool readBytes(size_t n, std::string &out) const
    {
        out.assign(n, '\0');
        size_t off = 0;
        while (off < n) {
            ssize_t r = ::recv(fd_, out.data() + off, n - off, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                out.resize(off);
                return false;
            }
            off += static_cast<size_t>(r);
        }
        return true;
    }
    // The test number in the peer's order, then the buffer size.
    bool hello(int32_t words) const { return sendBytes(word(12345678) + word(words)); }
    // One frame as it arrived (its first word is the byte count); empty at
    // end of file or on a count no frame can have.
    std::string readFrame() const
    {
        std::string head, rest;
        if (!readBytes(12, head))
            return std::string();
        const int32_t count = wordAt(head, 0);
        if (count < 12 || count > (1 << 20))
            return std::string();
        if (!readBytes(static_cast<size_t>(count) - 12, rest))
            return std::string();
        return head + rest;
    }
    // Fields of a frame's first header.
    int32_t objIdOf(const std::string &f) const { return wordAt(f, 4); }
    int16_t opOf(const std::string &f) const { return static_cast<int16_t>(halfAt(f, 8)); }
    int32_t lengthOf(const std::string &f) const { return halfAt(f, 10) & 0x3fff; }
    bool moreOf(const std::string &f) const { return (halfAt(f, 10) & 0x4000) != 0; }

    // A header with the given byte count.
    std::string header(int32_t count, int32_t objId, int16_t op, uint16_t lengthWord) const
    {
        return word(count) + word(objId) + half(static_cast<uint16_t>(op)) + half(lengthWord);
    }
    // A reply frame of one part: its body is whole words already in the
    // peer's order.
    bool reply(int32_t value, int16_t op, const std::string &body = std::string(),
               bool more = false) const
    {
        const uint16_t len = static_cast<uint16_t>(body.size() / 4) | (more ? 0x4000 : 0);
        return sendBytes(header(static_cast<int32_t>(12 + body.size()), value, op, len) + body);
    }

private:
    int fd_;
    bool swap_;
};

// Reads the fields of a request frame one after another.
class FrameReader {
public:
    FrameReader(const GatePeer &p, const std::string &frame, size_t at = 12)
        : p_(p), f_(frame), at_(at)
    {}
    int32_t word()
    {
        int32_t v = p_.wordAt(f_, at_);
        at_ += 4;
        return v;
    }
    std::string text()
    {
        const int32_t n = word();
        if (n <= 0 || n == 0x7fffffff || at_ + static_cast<size_t>(n) > f_.size())
            return std::string();
        std::string t = f_.substr(at_, static_cast<size_t>(n));
        at_ += (static_cast<size_t>(n) + 3) / 4 * 4;
        return t;
    }
    bool atEnd() const { return at_ >= f_.size(); }

private:
    const GatePeer &p_;
    const std::string &f_;
    size_t at_;
};

// A unix listening socket at a path (the test's own directory).
inline int listenUnix(const std::string &path)
{
    // Not inherited by the services a test starts.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace kv::testing
