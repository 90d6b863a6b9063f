// remoteconnection.h
//    RemoteConnection: the DbConnection of a server reached through the
//    remote service "srvgate" on the server's host, over a socket.
//
// Life: connected (test number and buffer size received) -> logged in
// (object id from the service) -> requests, one frame per buffer and one
// frame per reply part -> disconnect at the last release -> destroyed
// (socket closed).
//
// A frame is the buffer as it stands: the first header, whose msgType holds
// the frame's byte count, then that message's words and any further
// messages of a batch.  A reply frame holds exactly one reply part.
//
// Byte order: the buffer is always in this host's order while it is being
// filled or read.  For a service of the other order every header is swapped
// just before the send and back right after it, a received header is
// swapped on arrival, and every number word (lengths, Num, Date, Time and
// TimeStamp words all go through operator<<(int32) / operator>>(int32 &))
// is swapped as it is stored or taken.  The bytes of texts and raw data are
// never swapped.
//
// Invariants: bufWords is the size the service announced, 1..MSG_MAXWORDS
// (a length field has 14 bits); the buffer holds bufWords + 3 words.  Once a
// send or receive has failed the socket is out of step with the service and
// is never used again (linkOk_ false).
#pragma once

#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/dbconn/configfile.h"
#include "velmoria/dbconn/dbconnection.h"

namespace kv {

class StringRefStringRefBaseAction;

class RemoteConnection : public DbConnection {
public:
    // The service's own replies, in a reply's serverOp.
    static constexpr int16 GATE_ERROR = 20;  // fatal error of the service (ShadowError)
    static constexpr int16 GATE_WAIT = 21;   // the server is slow: keep waiting
    // Failure values of receiveFrom().
    static constexpr int32 FRAME_SHORT = -8;     // fewer bytes than announced arrived
    static constexpr int32 FRAME_BADCOUNT = -9;  // byte count outside the buffer or
                                                 // not the reply part's size
    static constexpr int32 FRAME_LATE = -10;     // a begun frame (or the login's
                                                 // reply) not complete in time
    static constexpr int32 LOGIN_ATTEMPTS = 3;

    RemoteConnection(const DbConfigFile &config, int32 mode, const String &service,
                     StringRefStringRefBaseAction *callback);
    RemoteConnection(const String &host, const String &serverName, int32 mode,
                     const String &service, StringRefStringRefBaseAction *callback);
    ~RemoteConnection() override;

    int32 *beginOfBuffer() override { return buf_.get(); }
    void *realBuffer() override { return buf_.get(); }
    void begin(int32 objId, SvMessage op) override;
    bool isInvert() override { return needConvert_; }
    // The remote login; a refused login leaves the status at -1.
    void connect(bool secondary) override;

    // Number words are converted to the service's byte order on the way out
    // and back on the way in; everything else a writer or reader does goes
    // through these two.
    using DbConnection::operator<<;
    using DbConnection::operator>>;
    Connection &operator<<(int32 v) override;
    Connection &operator>>(int32 &v) override;
    // The converting stores and takes under their other names; the raw-byte
    // forms pass the bytes unconverted.
    using DbConnection::pop;
    using DbConnection::push;
    RemoteConnection &push(int32 v);
    RemoteConnection &push(const String &s);
    RemoteConnection &pop(int32 &v);
    RemoteConnection &pop(String &s);

    const String &hostName() const noexcept { return name(); }
    // The service name after GATEDBG was applied, and whether the service
    // could be started from the inetd configuration.
    const String &service() const noexcept { return service_; }
    bool startLocal() const noexcept { return startLocal_; }
    int32 bufferWords() const noexcept { return bufWords; }
    const SocketConnection *socket() const noexcept { return sock_.get(); }

    // Sends the buffer up to wptr as one frame; false when not all of it
    // could be written.
    bool sendTo();
    // Receives one frame into the buffer: its byte count, or FRAME_SHORT /
    // FRAME_BADCOUNT / FRAME_LATE.  The wait for a frame's first byte has no
    // limit (a checkpoint may take long; keep-alive finds a vanished peer),
    // except for the login's reply; from the first byte on, the whole frame
    // must arrive within SocketConnection::partWaitMs().
    int32 receiveFrom();
    // Swaps every header of the frame of `words` words (between the two
    // byte orders).  The walk from header to header takes each length in
    // this host's order: before the swap when toPeer, after it otherwise.
    void convertHeaders(int32 *frame, int32 words, bool toPeer);

protected:
    void _flush() override;
    int32 _fill() override;
    void fillBuff() override;
    int64_t wordsLeft() const override;

private:
    void initialize(const String &host, const String &service);
    bool usable() const;
    void unusable(const char *key);
    [[noreturn]] void serviceError();

    std::unique_ptr<int32[]> buf_;
    std::unique_ptr<SocketConnection> sock_;
    StringRefStringRefBaseAction *callback_;  // not owned
    String service_;
    bool startLocal_ = true;
    bool needConvert_ = false;
    bool linkOk_ = false;
    bool inServiceError_ = false;  // reading the fields of a code-20 reply
    int32 lastOp_ = 0;             // operation of the last request opened
    int16 (*convS_)(int16);
    int32 (*convI_)(int32);
    void (*convH_)(int32 *);
};

}  // namespace kv
