// compconn.cpp
//    The compressed framing of the front-end message connection.
#include "velmoria/compress/compconn.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/compress/blockcodec.h"
#include "velmoria/conn/sockconn.h"

namespace kv {

namespace {

// Reads an unaligned 32-bit word through memcpy and reverses its bytes when the peer's byte order
// differs.
int32 loadWord(const char *p, bool swap)
{
    uint32 v;
    std::memcpy(&v, p, 4);
    return static_cast<int32>(swap ? __builtin_bswap32(v) : v);
}

void storeWord(char *p, int32 w, bool swap)
{
    uint32 v = static_cast<uint32>(w);
    if (swap)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// The body length of a message header: bits 0-13 of its 16-bit msgLength.
int32 bodyLength(const char *header, bool swap)
{
    uint16_t v;
    // Offset 10 holds the 16-bit msgLength; the mask keeps its low 14 bits, so a body is at most
    // 16383 bytes (msgLength 0x4005 gives 5).
    std::memcpy(&v, header + 10, 2);
    if (swap)
        v = __builtin_bswap16(v);
    return v & 0x3fff;
}

long long nowMs()
{
    // A steady clock, so changes to the wall clock do not move a frame's deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CompressedConnection::CompressedConnection(SocketConnection *s, int32 piece, bool sw, int32 len)
    : scon(s), swap(sw), bufLen(len & ~3), pieceSize(piece > 0 ? piece : PIECE_SIZE)
{
    if (bufLen > 0) {
        buffer = static_cast<char *>(std::malloc(static_cast<size_t>(bufLen)));
        compressedBuffer = static_cast<char *>(std::malloc(static_cast<size_t>(bufLen)));
    }
    // With len below 4 the rounded length is 0, nothing is allocated and this assertion fails.
    KV_ASSERT(buffer && compressedBuffer);
    dataPtr = buffer;
}

CompressedConnection::~CompressedConnection()
{
    std::free(buffer);
    std::free(compressedBuffer);
}

int32 CompressedConnection::pending() const noexcept
{
    // dataPtr - buffer is what was already handed out: with recDataLen 40 and 12 bytes read, 28
    // remain.
    return recDataLen == 0 ? 0 : recDataLen - static_cast<int32>(dataPtr - buffer);
}

int32 CompressedConnection::compress(int32 len, const char *msg)
{
    int32 size = bufLen;
    const int32 res = reduce(msg, len, &compressedBuffer, &size, 2);
    // The compressed length on success; a result of 0 or less is passed back unchanged.
    return res > 0 ? size : res;
}

int32 CompressedConnection::send(int32 len, const char *msg)
{
    if (failed_)
        return -1;
    KV_ASSERT(len >= static_cast<int32>(sizeof(int32)));
    KV_ASSERT(len <= bufLen);
    KV_ASSERT(!recDataLen);
    int32 frame = len;
    // Below COMPRESS_FROM the message goes as it is, so its own first word must be the -1 that
    // marks a plain frame.
    bool plain = len < COMPRESS_FROM;
    if (!plain) {
        const int32 res = compress(len, msg);
        KV_ASSERT(res > 0);
        // A compressed frame that would not fit into the peer's buffer
        // goes plain: the receiver takes a plain frame of any length.
        if (res <= bufLen - static_cast<int32>(sizeof(int32))) {
            storeWord(buffer, res, swap);
            std::memcpy(buffer + 4, compressedBuffer, static_cast<size_t>(res));
            frame = res + 4;
        } else {
            plain = true;
        }
    }
    if (plain)
        std::memcpy(buffer, msg, static_cast<size_t>(len));

    // The frame goes out in writes of at most pieceSize bytes; a 300-byte frame with piece size
    // 128 goes as 128, 128 and 44.
    for (dataPtr = buffer; dataPtr < buffer + frame;) {
        const int32 piece =
            std::min<int32>(pieceSize, static_cast<int32>(buffer + frame - dataPtr));
        // errno is cleared so that the report shows this write's error, not an older one.
        errno = 0;
        if (scon->send(piece, dataPtr) != piece) {
            const int err = errno;
            failure(doFormat(toCharPtr(String(libMsg("NETERRSMSG"))), err, std::strerror(err)));
            dataPtr = buffer;
            return -1;
        }
        dataPtr += piece;
    }
    storeWord(buffer, -1, false);
    dataPtr = buffer;
    recDataLen = 0;
    return len;
}

void CompressedConnection::failure(const String &text)
{
    // Returns to the no-message state and sets failed_, so every later send and receive returns -1
    // at once.
    recDataLen = 0;
    dataPtr = buffer;
    failed_ = true;
    if (report_ != nullptr)
        report_(text);
    else
        fatalError(text);
}

bool CompressedConnection::_checkRcv(int32 received, int32 expected)
{
    if (received == expected)
        return true;
    // A zero return (the peer closed) leaves errno 0; that case is reported as ECONNRESET.
    const int err = errno != 0 ? errno : ECONNRESET;
    failure(doFormat(toCharPtr(String(libMsg("NETERRRMSG"))), err, std::strerror(err), expected,
                     received < 0 ? 0 : received));
    return false;
}

bool CompressedConnection::receiveExactly(char *to, int32 n, bool first)
{
    errno = 0;
    int32 got = 0;
    if (first) {
        // The first read of a frame waits without a limit; the deadline starts only once a byte is
        // in.
        got = scon->receiveSome(n, to);
        if (got <= 0)
            return _checkRcv(got, n);
        deadline_ = nowMs() + SocketConnection::partWaitMs();
        if (got == n)
            return true;
    }
    // Later reads of the same frame share deadline_, so the whole frame has partWaitMs in all; an
    // expired deadline waits 0 ms.
    const long long left = deadline_ - nowMs();
    const int32 rest =
        scon->receiveWithin(n - got, to + got, static_cast<int>(left > 0 ? left : 0));
    return _checkRcv(rest < 0 ? got : got + rest, n);
}

void CompressedConnection::frameError(const char *key, int32 a, int32 b)
{
    failure(doFormat(toCharPtr(String(libMsg(key))), a, b));
}

bool CompressedConnection::_fill()
{
    if (!receiveExactly(buffer, 4, true))
        return false;
    dataPtr = buffer;
    // Read without swapping: -1 has all bits set in either byte order.
    const int32 first = loadWord(buffer, false);
    if (first == -1) {
        if (!receiveExactly(buffer + 4, HEADER_BYTES - 4))
            return false;
        const int32 body = bodyLength(buffer, swap);
        // A body that cannot fit behind the header is refused before it is read; with bufLen 1024,
        // a body of 1013 reports 1025.
        if (body > bufLen - HEADER_BYTES) {
            frameError("FRAMETOOLONG", HEADER_BYTES + body, bufLen);
            return false;
        }
        if (body > 0 && !receiveExactly(buffer + HEADER_BYTES, body))
            return false;
        recDataLen = HEADER_BYTES + body;
        return true;
    }
    // The count is in the accepting side's byte order, so it is swapped.
    const int32 count = loadWord(buffer, swap);
    if (count < 1 || count > bufLen - static_cast<int32>(sizeof(int32))) {
        frameError("FRAMETOOLONG", count, bufLen);
        return false;
    }
    if (!receiveExactly(compressedBuffer, count))
        return false;
    uncompress(count);
    // On a restore error failure() sets recDataLen back to 0, so this returns false.
    return recDataLen > 0;
}

void CompressedConnection::uncompress(int32 n)
{
    // recDataLen goes in as the room in buffer and comes back as the restored length.
    recDataLen = bufLen;
    const int32 res = expand(compressedBuffer, n, &buffer, &recDataLen, 2, bufLen);
    dataPtr = buffer;
    if (res < 0) {
        failure(doFormat(toCharPtr(String(libMsg("UNCOMPERR"))), res));
        return;
    }
    // The reader takes the header and then the body it announces: a
    // message that disagrees would run it past the held bytes.
    if (recDataLen < HEADER_BYTES || bodyLength(buffer, swap) != recDataLen - HEADER_BYTES) {
        const int32 got = recDataLen;
        // -1 stands for the body length when the restored data is too short to hold a header.
        frameError("FRAMEBODY", got, got < HEADER_BYTES ? -1 : bodyLength(buffer, swap));
    }
}

int32 CompressedConnection::receive(int32 len, char *out)
{
    if (failed_)
        return -1;
    KV_ASSERT(len >= static_cast<int32>(sizeof(int32)));
    if (recDataLen == 0) {
        if (!_fill())
            return -1;
        KV_ASSERT(dataPtr == buffer);
    }
    KV_ASSERT((len <= recDataLen - (dataPtr - buffer)));
    std::memcpy(out, dataPtr, static_cast<size_t>(len));
    dataPtr += len;
    // Once the whole message has been handed out, the object is back in the no-message state, and
    // the next receive reads a new frame.
    if (dataPtr == buffer + recDataLen) {
        recDataLen = 0;
        dataPtr = buffer;
    }
    return len;
}

}  // namespace kv
