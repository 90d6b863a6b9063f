// netconnection.h
//    NetConnection: the message connection to the remote front end over a
//    stream socket, optionally through the compressed framing.  Every window
//    request of a program running under the front end travels on it as a
//    numbered command (prserverconnection.h adds the command bookkeeping).
//
// Message on the socket (plain; compconn.h gives the compressed frames):
//
//    bytes 0-3    msgType    signed 32: -1; in the first header of a
//                            connecting side 1 when it asks for compression
//    bytes 4-7    objId      signed 32: -1; in the first header of a
//                            connecting side its buffer size in bytes
//    bytes 8-9    serverOp   signed 16: the command number, -1 when none
//    bytes 10-11  msgLength  bits 0-13 body length in bytes (a multiple of
//                            4), bits 14-15 carried over from the sender's
//                            header (0 in a fresh one)
//    bytes 12..   body       data words, as connection.h encodes them
//
// Every header field and number word is in the accepting side's byte order:
// a side of the other order (known from the test number, or the byte-order
// type given with a descriptor) swaps the header fields (32-bit fields as
// 32-bit, 16-bit as 16-bit) and each number word.  The bytes of texts and
// of putC characters (four to a word, in the order written) never move.
//
// Hand-shake: the connecting side's first message carries its buffer size
// and compression wish; the accepting side reads it plain, takes that size,
// writes COMPRESS and COMBUFFSIZE into its environment for the processes it
// starts on the socket, and itself exchanges plain messages.  A process
// started on the socket (the clone form) takes both from its environment.
//
// Buffer: the 12-byte header and bufWords = comBuffSize / 4 - 3 data words,
// comBuffSize being 32..16392 bytes (16392 = the largest body a 14-bit
// length can state, 16380, plus the header).  A long command goes out as
// several messages with the same command number; the reader reads on into
// the next message when the words of one are used up.
//
// Bounds and failures: a received body longer than the buffer's data
// capacity or not a multiple of 4 is refused before a byte of it is stored.
// The wait for the first byte of a message has no limit (a front end waits
// for a person); from that byte on the whole message must arrive within
// SocketConnection::partWaitMs(), and so must the first header after a
// front end connected.  Every failure is one system-log entry under the
// program's name and an abnormal stop with exit status 1; after the first
// one (recursOnError) no connection sends, receives or logs again, so the
// stop functions neither block on nor report the broken connection.
#pragma once

#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/expr/format.h"
#include "kfound/itypes/kstring.h"
#include "velmoria/conn/connection.h"
#include "velmoria/conn/sockconn.h"

namespace kv {

class CompressedConnection;

class NetConnection : public Connection {
public:
    // The form a connection is built in.
    enum ConnType : int32 { ACCEPTING = 0, CONNECTING = 1, CLONE = 2 };

    static constexpr int32 MIN_BUFFSIZE = 32;
    static constexpr int32 MAX_BUFFSIZE = 12 + 16380;
    static constexpr int32 DEFAULT_BUFFSIZE = 4096;
    // Messages at least this long are compressed (first messages of a
    // connecting side must stay below it: the accepting side reads plain).
    static constexpr int32 PIECE_SIZE = 128;

    // Connecting side: the service on the host.
    NetConnection(const String &service, const String &host, bool startLocal);
    // Accepting side: a unix socket (in the user's private socket directory)
    // or TCP on the loopback address; the peer's first message is read.
    NetConnection(const String &service, bool unixDomain);
    // An existing descriptor: a connected socket whose settings come from
    // the environment (type other than NULL_TYPE), or with NULL_TYPE a
    // listening TCP socket on which one peer is accepted and read.
    NetConnection(int descriptor, ConvType type);
    ~NetConnection() override;

    // ---- building a message ----
    NetConnection &operator()(int32 cmd);
    using Connection::operator<<;
    using Connection::operator>>;
    Connection &operator<<(int32 v) override;
    Connection &operator<<(const String &s) override;
    Connection &operator<<(const char *s) override;
    // One character of a text packed four to a word; NUL ends the text.
    void putC(char c);
    // Closes an open putC text, sends the message (even an empty one).
    virtual void flush();
    // Sends the buffer up to the write position as it stands (no length,
    // no byte-order conversion), then starts afresh.
    void Send();

    // ---- reading ----
    // Each first sends what is pending.
    Connection &operator>>(int32 &v) override;
    Connection &operator>>(String &s) override;
    // Not supported on this connection: a failed internal check.
    Connection &operator>>(char *&s) override;
    // The next character of a text in the received message (NUL closes it).
    int getC();
    // Sends what is pending, reads the next message; its command number.
    int32 getOp();
    int32 result();
    void flushResult(int32 v);
    bool moreData() const noexcept { return rcv_cnt > 0; }
    // Drops the message in the buffer.
    void reset();

    // ---- queries ----
    int32 status() const;
    int sockDescr() const;
    int fDescr() const;
    bool isNeedConvert() const noexcept { return needConvert; }
    bool isCompressed() const noexcept { return compress; }
    int32 bufferSize() const noexcept { return comBuffSize; }
    int32 dataWords() const noexcept { return bufWords; }
    // Not null while a putC text is open.
    const char *PMBuffer() const noexcept { return textPos; }
    // The command number in the header (-1 none).
    int16 headerOp() const noexcept;
    void headerOp(int16 op) noexcept;
    bool hasBuffer() const noexcept { return buf_ != nullptr; }
    // Whether the descriptor is a connected socket.
    static bool isRemoteChannel(int descriptor);

    // The fatal communication error: one system-log entry under the
    // program's name, then the abnormal stop with status 1.  Returns (doing
    // nothing) only once a first error has been reported.
    template <class... A>
    static void error(const String &fmt, const A &...args)
    {
        if (recursOnError)
            return;
        fail(doFormat(toCharPtr(fmt), args...));
    }
    static void fail(const String &text);
    static bool errorReported() noexcept { return recursOnError; }
    // A failed internal check, as the assertion report words it.
    static void check(bool ok, const char *expr, const char *file, int line);

protected:
    void _flush() override;
    int32 _fill() override;
    void protocolError(const char *why) override;
    void refuseValue(const char *kind, int32 word) override;

    int16 currentCmd = -1;  // command of the message being built

private:
    void createBuffer(ConnType form);
    void setUp(ConnType form);
    // Reads the body the header announces; 12 for an empty body.
    int32 _receiveBody();
    // Exactly n bytes of the current message: from the compressed framing,
    // or from the socket (the first byte of a message without a limit when
    // `first`, everything else within the time left of the message).
    bool take(char *to, int32 n, bool first);
    void readFailure(int32 expected, int32 got, int err);
    void startAfresh();
    bool pending() const noexcept;
    void requireUnread(const char *expr, int line);
    void convertHeader();
    int32 *data() const noexcept { return buf_.get() + 3; }

    static bool recursOnError;

    std::unique_ptr<SocketConnection> scon;
    std::unique_ptr<CompressedConnection> ccon;
    std::unique_ptr<int32[]> buf_;
    bool needConvert = false;
    bool compress = false;
    int32 comBuffSize = 0;
    char textWord[4] = {};
    char *textPos = nullptr;  // putC
    char readWord[4] = {};
    int readPos = 4;            // getC: next byte of readWord, 4 = none
    bool firstSent = false;     // the hand-shake header went out
    long long msgDeadline = 0;  // steady-clock ms by which the message must be in
};

// The command number of a connection's header, for callers that number
// their messages themselves.
void setPackageNumber(NetConnection *conn, int32 n);
int32 getPackageNumber(NetConnection *conn);

}  // namespace kv
