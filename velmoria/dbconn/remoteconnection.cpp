// remoteconnection.cpp
//    Set-up, framing, byte-order conversion and the login of the transport
//    through the remote service.
#include "velmoria/dbconn/remoteconnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/misc/osquery.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/conn/msgheader.h"
#include "velmoria/dbconn/loginaction.h"
#include "velmoria/dbconn/procvalues.h"
#include "velmoria/except/exception.h"

namespace kv {

namespace {

const char DEFAULT_SERVICE[] = "srvgate";

// The conversions chosen at set-up: the same byte order leaves values as
// they are, the other order swaps them.
int16 sameS(int16 v) { return v; }
int32 sameI(int32 v) { return v; }
void sameH(int32 *) {}

int16 invS(int16 v) { return static_cast<int16>(__builtin_bswap16(static_cast<uint16>(v))); }
int32 invI(int32 v) { return static_cast<int32>(__builtin_bswap32(static_cast<uint32>(v))); }
void invH(int32 *at)
{
    MsgHeader h(at);
    h.msgType(invI(h.msgType()));
    h.objId(invI(h.objId()));
    h.serverOp(invS(h.serverOp()));
    h.lengthWord(__builtin_bswap16(h.lengthWord()));
}

std::string decimal(long long v) { return std::to_string(v); }

}  // namespace

RemoteConnection::RemoteConnection(const DbConfigFile &config, int32 mode, const String &service,
                                   StringRefStringRefBaseAction *callback)
    : DbConnection('r', config.getHost(), config.getServerId(), config.getServerName(), mode),
      callback_(callback), convS_(sameS), convI_(sameI), convH_(sameH)
{
    initialize(config.getHost(), service);
}

RemoteConnection::RemoteConnection(const String &host, const String &serverName, int32 mode,
                                   const String &service, StringRefStringRefBaseAction *callback)
    : DbConnection('r', host, -1, serverName, mode), callback_(callback), convS_(sameS),
      convI_(sameI), convH_(sameH)
{
    initialize(host, service);
}

RemoteConnection::~RemoteConnection() = default;

void RemoteConnection::initialize(const String &host, const String &service)
{
    service_ = service.isNull() ? String(DEFAULT_SERVICE) : service;
    startLocal_ = true;
    // GATEDBG selects a debugging copy of the service: "1" the service's
    // "-deb" twin, which must be running already; anything else names the
    // service to use instead.
    const String dbg(std::getenv("GATEDBG"));
    if (!dbg.isNull()) {
        if (dbg == "1") {
            service_ += "-deb";
            startLocal_ = false;
        } else {
            service_ = dbg;
        }
    }

    errno = 0;
    sock_ = std::make_unique<SocketConnection>(service_, host, startLocal_);
    if (sock_->status() != SocketConnection::OKEY) {
        const int e = errno;
        setStatus(-1);
        if ((connMode() & abortOnInit) != 0) {
            const std::string status = decimal(sock_->status());
            const String what =
                libMsg(("SOCKERR" + status).c_str(), ("socket status " + status).c_str());
            fatalError(withOsReason(
                doFormat(libMsg("CANT_OPCON"), serverName(), service_, host, what), e));
        }
        return;
    }
    sock_->keepAlive();
    needConvert_ = sock_->convType() != NO_CONVERT;
    if (needConvert_) {
        convS_ = invS;
        convI_ = invI;
        convH_ = invH;
    }

    int32 size = 0;
    if (sock_->receiveWithin(4, reinterpret_cast<char *>(&size), SocketConnection::partWaitMs()) !=
        4) {
        setStatus(-1);
        if ((connMode() & abortOnInit) != 0)
            fatalError(
                withOsReason(doFormat(libMsg("GATENOSIZE"), serverName(), service_, host), errno));
        return;
    }
    size = convI_(size);
    // A part's length field has 14 bits: a larger buffer could not be
    // described, and 0 could carry nothing.
    if (size < 1 || size > MSG_MAXWORDS) {
        setStatus(-1);
        if ((connMode() & abortOnInit) != 0)
            error(libMsg("BADGATESIZE"), size);
        return;
    }
    bufWords = size;
    buf_ = std::make_unique<int32[]>(static_cast<size_t>(size) + MSG_HEADER_WORDS);
    linkOk_ = true;
    resetBuffer();
}

void RemoteConnection::begin(int32 objId, SvMessage op)
{
    DbConnection::begin(objId, op);
    lastOp_ = op;
}

// ---- number words ---------------------------------------------------------------

Connection &RemoteConnection::operator<<(int32 v) { return DbConnection::operator<<(convI_(v)); }

Connection &RemoteConnection::operator>>(int32 &v)
{
    DbConnection::operator>>(v);
    v = convI_(v);
    return *this;
}

RemoteConnection &RemoteConnection::push(int32 v)
{
    *this << v;
    return *this;
}

RemoteConnection &RemoteConnection::push(const String &s)
{
    *this << s;
    return *this;
}

RemoteConnection &RemoteConnection::pop(int32 &v)
{
    *this >> v;
    return *this;
}

RemoteConnection &RemoteConnection::pop(String &s)
{
    *this >> s;
    return *this;
}

// ---- frames ---------------------------------------------------------------------

void RemoteConnection::convertHeaders(int32 *frame, int32 words, bool toPeer)
{
    int32 at = 0;
    while (at + MSG_HEADER_WORDS <= words) {
        int32 *h = frame + at;
        int32 len = 0;
        if (toPeer) {
            len = MsgHeader(h).msgLength();
            convH_(h);
        } else {
            convH_(h);
            len = MsgHeader(h).msgLength();
        }
        at += MSG_HEADER_WORDS + len;
    }
}

bool RemoteConnection::sendTo()
{
    int32 *const start = beginOfBuffer();
    const int32 words = static_cast<int32>(wptr - start);
    MsgHeader(start).msgType(words * 4);
    if (needConvert_)
        convertHeaders(start, words, true);
    const int32 sent = sock_->send(words * 4, reinterpret_cast<const char *>(start));
    if (needConvert_)
        convertHeaders(start, words, false);
    return sent == words * 4;
}

int32 RemoteConnection::receiveFrom()
{
    int32 *const start = beginOfBuffer();
    char *const bytes = reinterpret_cast<char *>(start);
    using Clock = std::chrono::steady_clock;
    const int waitMs = SocketConnection::partWaitMs();
    // The bytes a call must bring, given the limit that is left; the frame's
    // outcome when they did not all come.
    Clock::time_point began = Clock::now();
    const auto take = [&](int32 n, char *to) -> int32 {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        const int32 got =
            sock_->receiveWithin(n, to, static_cast<int>(std::max<long long>(0, waitMs - spent)));
        if (got == n)
            return 0;
        return got < 0 && errno == ETIMEDOUT ? FRAME_LATE : FRAME_SHORT;
    };
    if (lastOp_ == DBM_CONNECT) {
        // A login is answered at once: a service silent here is stuck.
        if (const int32 r = take(1, bytes); r != 0)
            return r;
    } else if (sock_->receive(1, bytes) != 1) {
        return FRAME_SHORT;
    }
    began = Clock::now();
    if (const int32 r = take(MSG_HEADER_BYTES - 1, bytes + 1); r != 0)
        return r;
    convH_(start);
    MsgHeader h(start);
    const int32 count = h.msgType();
    // The count comes from the peer: it must fit the buffer and describe
    // exactly the one reply part the header announces.
    if (count < MSG_HEADER_BYTES || count > MSG_HEADER_BYTES + 4 * bufWords ||
        count != MSG_HEADER_BYTES + 4 * h.msgLength())
        return FRAME_BADCOUNT;
    const int32 rest = count - MSG_HEADER_BYTES;
    if (rest > 0) {
        if (const int32 r = take(rest, bytes + MSG_HEADER_BYTES); r != 0)
            return r;
    }
    h.msgType(-1);
    return count;
}

bool RemoteConnection::usable() const
{
    return linkOk_ && sock_ && sock_->status() == SocketConnection::OKEY;
}

void RemoteConnection::unusable(const char *key)
{
    linkOk_ = false;
    if ((connMode() & abortOnComm) != 0)
        fatalError(libMsg(key));
}

void RemoteConnection::_flush()
{
    // During an abnormal stop nothing more is said to the service.
    if (!isValid())
        return;
    if (!usable()) {
        unusable("ERR_GATE_RCON");
        return;
    }
    if (!sendTo()) {
        unusable("ERRSENDTO");
        return;
    }
    // The reply part, or the next part of this request, starts at the top.
    buffer = beginOfBuffer();
}

int32 RemoteConnection::_fill()
{
    if (!isValid())
        return -1;
    if (!usable()) {
        unusable("ERR_GATE_RCON");
        return -1;
    }
    int32 *const start = beginOfBuffer();
    if (buffer != start || !MsgHeader(start).more()) {
        if ((connMode() & abortOnComm) != 0)
            error(libMsg("ERRRMSG"), serverName());
        return -1;
    }
    for (;;) {
        const int32 n = receiveFrom();
        if (n < 0) {
            // A frame read in part leaves the stream out of step.
            linkOk_ = false;
            if (n == FRAME_LATE && (connMode() & abortOnComm) != 0)
                error(libMsg(lastOp_ == DBM_CONNECT ? "ERRLOGINLATE" : "ERRRECLATE"),
                      SocketConnection::partWaitMs());
            if (lastOp_ != DBM_STOP && (connMode() & abortOnComm) != 0) {
                const std::string text =
                    std::string(toCharPtr(libMsg("ERRRECFRM"))) + " (" + decimal(n) + ").";
                fatalError(String(text.c_str()));
            }
            return -1;
        }
        MsgHeader h(start);
        if (h.serverOp() == GATE_ERROR)
            serviceError();
        if (h.serverOp() == GATE_WAIT) {
            h.setCont(true);
            continue;
        }
        return n;
    }
}

void RemoteConnection::serviceError()
{
    int32 *const start = beginOfBuffer();
    buffer = start;
    rcv_pdata = start + MSG_HEADER_WORDS;
    rcv_cnt = MsgHeader(start).msgLength();
    // The fields are read from this frame alone: a text longer than the
    // frame is a broken reply, not a reason to read further frames.
    inServiceError_ = true;
    Exception *proto = Exception::getException(ShadowError::CODE_);
    KV_ASSERT(proto != nullptr);
    proto->fill(this);
    inServiceError_ = false;
    Exception::last(*proto);
    Exception::last()->raise();
}

void RemoteConnection::fillBuff()
{
    if (inServiceError_) {
        rcv_cnt = -1;
        return;
    }
    DbConnection::fillBuff();
}

int64_t RemoteConnection::wordsLeft() const
{
    return inServiceError_ ? static_cast<int64_t>(rcv_cnt) : DbConnection::wordsLeft();
}

// ---- login ----------------------------------------------------------------------

void RemoteConnection::connect(bool secondary)
{
    if (status() == -1)
        return;
    int32 version;
    String node, program, args, tty;
    getProcessValues(version, node, program, args, tty);
    String user = String::high();
    String second = hostName();
    for (int attempt = 1; attempt <= LOGIN_ATTEMPTS; ++attempt) {
        if (callback_ != nullptr) {
            // The callback's second operation hands back the user name and
            // the password in the two texts.
            if (callback_->cancel(user, second) == -1) {
                setStatus(-1);
                return;
            }
        } else {
            // The account of the full user id: a narrowed id could name
            // another account.
            const ProcessConfig *pc = _processConfigIfAny();
            user = String(userName(pc != nullptr ? pc->uid : ::geteuid()));
        }
        setObjId(DBM_SERVER_OBJID);
        Exception::last(Exception(0));
        DbConnection &r = (*this)(DBM_CONNECT);
        r << version << serverName() << node << program << args << tty << int32{secondary ? 1 : 0}
          << user;
        if (callback_ != nullptr)
            r << int32{1} << second;
        else
            r << int32{0};
        setObjId(value());
        if (callback_ == nullptr || Exception::last()->code() != InvalidLogin::CODE_)
            break;
    }
    if (objId() < 0)
        setStatus(-1);
}

}  // namespace kv
