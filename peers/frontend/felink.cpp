// felink.cpp
//    Messages and frames on the front end's socket.
#include "peers/frontend/felink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velmoria/compress/blockcodec.h"

namespace velfront {

namespace {

// Shared by every Link and changed through Link::setPartWait: the milliseconds allowed for the
// rest of a message after its first bytes arrive.
int partWait = 30000;
// Serves both as the size below which a message always goes plain and as the largest slice sendOne
// writes at once.
constexpr int32_t PIECE = 128;

uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t bswap16(uint16_t v) { return __builtin_bswap16(v); }

// Uses the steady clock, so changes to the wall clock do not move deadlines.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Swaps after taking the host value when the wire order differs; on a little-endian host, 1 with
// swap gives the bytes 00 00 00 01.
std::string put32(int32_t v, bool swap)
{
    uint32_t u = static_cast<uint32_t>(v);
    if (swap)
        u = bswap32(u);
    std::string s(4, '\0');
    std::memcpy(s.data(), &u, 4);
    return s;
}

std::string put16(int16_t v, bool swap)
{
    uint16_t u = static_cast<uint16_t>(v);
    if (swap)
        u = bswap16(u);
    std::string s(2, '\0');
    std::memcpy(s.data(), &u, 2);
    return s;
}

// The inverse of put32; p needs 4 readable bytes, with no alignment.
int32_t get32(const char *p, bool swap)
{
    uint32_t u;
    std::memcpy(&u, p, 4);
    return static_cast<int32_t>(swap ? bswap32(u) : u);
}

int16_t get16(const char *p, bool swap)
{
    uint16_t u;
    std::memcpy(&u, p, 2);
    return static_cast<int16_t>(swap ? bswap16(u) : u);
}

// Yields the 12-byte layout: type, objId, op, then the length word at offset 10.
std::string encodeHeader(const Header &h, bool swap)
{
    return put32(h.type, swap) + put32(h.objId, swap) + put16(h.op, swap) +
           put16(static_cast<int16_t>(h.lenWord), swap);
}

Header decodeHeader(const char *p, bool swap)
{
    Header h;
    h.type = get32(p, swap);
    h.objId = get32(p + 4, swap);
    h.op = get16(p + 8, swap);
    h.lenWord = static_cast<uint16_t>(get16(p + 10, swap));
    return h;
}

std::string encodeMessage(Header h, const std::string &body, bool swap)
{
    // Keeps the caller's top two flag bits and puts the body size in the low 14 bits; only sizes
    // up to 16383 fit.
    h.lenWord = static_cast<uint16_t>((h.lenWord & 0xc000) | (body.size() & 0x3fff));
    return encodeHeader(h, swap) + body;
}

// Zero or negative values become 1 ms.
void Link::setPartWait(int ms) { partWait = ms > 0 ? ms : 1; }

Link::Link(int fd, bool swap, int32_t bufSize, bool compress)
    : fd_(fd), swap_(swap), bufSize_(bufSize), compress_(compress)
{}

Link::~Link()
{
    // A negative descriptor, as in CommandReader::decode, is not closed.
    if (fd_ >= 0)
        ::close(fd_);
}

bool Link::readExactly(char *to, int32_t n, int ms, std::string &why)
{
    int32_t done = 0;
    // ms -1 means no deadline for the first byte. After the first bytes arrive, the deadline
    // becomes now plus partWait.
    long long deadline = ms >= 0 ? nowMs() + ms : -1;
    // Without a time limit the wait is a poll; with one, or once bytes came,
    // they are usually there already, so a read comes first and the poll
    // only when it finds none.
    bool await = deadline < 0;
    while (done < n) {
        int wait = -1;
        if (deadline >= 0) {
            const long long left = deadline - nowMs();
            // This can fire with no bytes read when firstMs was given; why is then set, so the
            // caller sees a failure, not a clean end.
            if (left <= 0) {
                why = "the peer stopped in the middle of a message (" + std::to_string(done) +
                      " of " + std::to_string(n) + " bytes)";
                return false;
            }
            wait = static_cast<int>(left);
        }
        if (await) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                why = std::string("poll: ") + std::strerror(errno);
                return false;
            }
            // On a poll timeout the loop comes back to the deadline check, which reports the
            // error.
            if (r == 0)
                continue;
        }
        const ssize_t got = ::recv(fd_, to + done, static_cast<size_t>(n - done), MSG_DONTWAIT);
        // Only EAGAIN or EWOULDBLOCK makes the next pass poll first, so the loop does not spin on
        // recv.
        await = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (got < 0 && (errno == EINTR || await))
            continue;
        if (got < 0) {
            why = std::string("recv: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            // A close before any byte is the clean end, signalled by an empty why; a close after
            // some bytes is an error.
            why = done == 0 ? "" : "the peer closed in the middle of a message";
            return false;
        }
        done += static_cast<int32_t>(got);
        if (deadline < 0)
            deadline = nowMs() + partWait;  // the rest belongs to a begun message
    }
    return true;
}

bool Link::readBody(Message &m, std::string &why)
{
    const int32_t n = m.h.bodyLength();
    // The body must be whole words and fit the buffer after the 12-byte header; a 1024-byte buffer
    // allows at most 1012.
    if (n % 4 != 0 || n > bufSize_ - 12) {
        why = "a message announces a body of " + std::to_string(n) + " bytes (buffer " +
              std::to_string(bufSize_) + ")";
        return false;
    }
    m.body.assign(static_cast<size_t>(n), '\0');
    // The body gets only the part wait, because its header has already arrived.
    if (n > 0 && !readExactly(m.body.data(), n, partWait, why)) {
        if (why.empty())
            why = "the peer closed in the middle of a message";
        return false;
    }
    return true;
}

bool Link::readPlain(Message &m, std::string &why, int firstMs)
{
    char head[12];
    if (!readExactly(head, 12, firstMs, why))
        return false;
    m.h = decodeHeader(head, swap_);
    return readBody(m, why);
}

bool Link::read(Message &m, std::string &why, int firstMs)
{
    if (!compress_)
        return readPlain(m, why, firstMs);
    char first[4];
    if (!readExactly(first, 4, firstMs, why))
        return false;
    // Read unswapped on purpose: -1 is all one bits in either byte order and marks a plain
    // message, while any other value is a byte count read in wire order.
    if (get32(first, false) == -1) {
        char head[12];
        std::memcpy(head, first, 4);
        if (!readExactly(head + 4, 8, partWait, why)) {
            if (why.empty())
                why = "the peer closed in the middle of a message";
            return false;
        }
        m.h = decodeHeader(head, swap_);
        return readBody(m, why);
    }
    const int32_t count = get32(first, swap_);
    // The count plus its own word must fit the buffer.
    if (count < 1 || count > bufSize_ - 4) {
        why = "a compressed frame of " + std::to_string(count) + " bytes (buffer " +
              std::to_string(bufSize_) + ")";
        return false;
    }
    std::string packed(static_cast<size_t>(count), '\0');
    if (!readExactly(packed.data(), count, partWait, why)) {
        if (why.empty())
            why = "the peer closed in the middle of a frame";
        return false;
    }
    // out and outLen are passed by address and read back after the call; the buffer is freed
    // whatever the result.
    int32_t outLen = bufSize_;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(outLen)));
    const int32_t res = kv::expand(packed.data(), count, &out, &outLen, 2, bufSize_);
    std::string msg =
        res == 0 && out != nullptr ? std::string(out, static_cast<size_t>(outLen)) : "";
    std::free(out);
    if (res != 0) {
        why = "a compressed frame does not restore (code " + std::to_string(res) + ")";
        return false;
    }
    if (msg.size() < 12) {
        why = "a restored message is shorter than its header";
        return false;
    }
    m.h = decodeHeader(msg.data(), swap_);
    // The restored bytes must be exactly the header plus the announced body, in whole words.
    if (static_cast<size_t>(m.h.bodyLength()) + 12 != msg.size() || m.h.bodyLength() % 4 != 0) {
        why = "a restored message disagrees with its header";
        return false;
    }
    m.body = msg.substr(12);
    return true;
}

bool Link::sendRaw(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL, a closed peer gives an error return instead of a SIGPIPE signal.
        const ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        // A zero-byte write also counts as failure, so the loop cannot stall.
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool Link::sendPlain(const Header &h, const std::string &body, std::string &why)
{
    if (!sendRaw(encodeMessage(h, body, swap_))) {
        why = std::string("send: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool Link::send(const Header &h, const std::string &body, std::string &why)
{
    // The peer refuses a message whose body is longer than its buffer holds:
    // a longer body goes as several messages of the same command, as the
    // peer's own writer sends a long command.
    const size_t room = static_cast<size_t>(std::max(4, (bufSize_ & ~3) - 12));
    // room is the largest whole-word body that fits beside the header, at least 4; a 1022-byte
    // buffer gives 1020 - 12 = 1008.
    size_t at = 0;
    // do-while, so an empty body still sends one message.
    do {
        const size_t n = std::min(room, body.size() - at);
        if (!sendOne(h, body.substr(at, n), why))
            return false;
        at += n;
    } while (at < body.size());
    return true;
}

bool Link::sendOne(const Header &h, const std::string &body, std::string &why)
{
    const std::string msg = encodeMessage(h, body, swap_);
    std::string frame = msg;
    // Messages under PIECE bytes go plain, and their first word, the -1 type, lets the reader tell
    // them from a count.
    if (compress_ && msg.size() >= static_cast<size_t>(PIECE)) {
        int32_t outLen = 512;
        char *out = static_cast<char *>(std::malloc(static_cast<size_t>(outLen)));
        const int32_t res =
            kv::reduce(msg.data(), static_cast<int32_t>(msg.size()), &out, &outLen, 2);
        // The compressed frame is used only when reduce returns a positive length and the count
        // word plus the data fit the peer's buffer; otherwise the plain message goes.
        if (res > 0 && res + 4 <= bufSize_)
            frame = put32(res, swap_) + std::string(out, static_cast<size_t>(res));
        std::free(out);
    }
    // Writes in slices of at most 128 bytes; a 300-byte frame goes as 128, 128 and 44.
    for (size_t at = 0; at < frame.size(); at += PIECE) {
        if (!sendRaw(frame.substr(at, PIECE))) {
            why = std::string("send: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace velfront
