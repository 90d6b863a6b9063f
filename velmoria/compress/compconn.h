// compconn.h
//    CompressedConnection: the framing under a front-end message connection
//    when compression is on.  Whole messages (a 12-byte header and a body)
//    go out as one frame each and come back out in the pieces the reader
//    asks for.
//
// Frames on the socket:
//    plain       the message unchanged, its first word -1; messages of 4 to
//                127 bytes, and longer ones whose compressed frame would
//                not fit into the buffer;
//    compressed  a 32-bit count n in the accepting side's byte order, then
//                n bytes of the block-sorting format (blockcodec.h, level
//                2) that restore the whole message, header included.
// A frame goes out in socket writes of at most the piece size (128 bytes);
// the receiver does not see the piece boundaries.
//
// Invariants: either no received message is held (recDataLen 0, dataPtr at
// buffer) or one is being handed out (dataPtr within its recDataLen
// bytes); a send happens only in the first state.  Nothing from the peer is
// stored beyond either buffer: a count or a header body longer than the
// buffers, and a restored message whose header disagrees with its length,
// are fatal receive errors.
//
// Waiting: the first byte of a frame may take as long as the peer likes;
// from then on the whole frame must arrive within
// SocketConnection::partWaitMs(), so a peer that stops in the middle of a
// frame cannot hang the reader.
//
// Failures go to the library's fatal report, or to the report the owner
// installed (the front-end connection logs them as its own).  When that
// report returns - a stop is already under way - the object refuses every
// later send and receive (-1) instead of going on with a broken stream.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class SocketConnection;

class CompressedConnection {
public:
    static constexpr int32 PIECE_SIZE = 128;
    // Messages of this many bytes or more are compressed.
    static constexpr int32 COMPRESS_FROM = 128;
    static constexpr int32 HEADER_BYTES = 12;

    // Both buffers of bufLen bytes (a multiple of 4); the socket is not
    // owned.  swap: the peer's byte order differs.
    CompressedConnection(SocketConnection *scon, int32 pieceSize, bool swap, int32 bufLen);
    ~CompressedConnection();

    CompressedConnection(const CompressedConnection &) = delete;
    CompressedConnection &operator=(const CompressedConnection &) = delete;

    // Sends one message (4 to bufLen bytes) as one frame; returns len.
    int32 send(int32 len, const char *msg);
    // The next len bytes of the received message, reading the next frame
    // first when none is held; returns len.
    int32 receive(int32 len, char *out);

    // Bytes of the held message not yet handed out (0: none held).
    int32 pending() const noexcept;

    // Where failures are reported instead of the library's fatal error.
    using FailReport = void (*)(const String &text);
    void setFailReport(FailReport report) noexcept { report_ = report; }

private:
    bool _fill();
    void failure(const String &text);
    int32 compress(int32 len, const char *msg);
    void uncompress(int32 n);
    bool _checkRcv(int32 received, int32 expected);
    // n bytes; the first byte of a frame (first set) without a time limit.
    bool receiveExactly(char *to, int32 n, bool first = false);
    void frameError(const char *key, int32 a, int32 b);

    SocketConnection *scon;
    bool swap;
    int32 bufLen;
    int32 pieceSize;
    int32 recDataLen = 0;
    char *buffer = nullptr;
    char *compressedBuffer = nullptr;
    char *dataPtr = nullptr;
    FailReport report_ = nullptr;
    bool failed_ = false;
    long long deadline_ = 0;  // steady-clock ms by which the frame must be in
};

}  // namespace kv
