// netconnection.cpp
//    The front-end message connection: buffer set-up and hand-shake,
//    sending and receiving whole messages, number words in the accepting
//    side's byte order, putC/getC texts, and the one fatal report.
#include "velmoria/netconn/netconnection.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "kfound/basic/procconf.h"
#include "kfound/basic/stop.h"
#include "kfound/misc/systemlog.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/compress/compconn.h"
#include "velmoria/conn/msgheader.h"

namespace kv {

// Reports a failed condition with its own source text, file and line through check, which passes
// it to error; the macro does not leave the caller, so callers such as createBuffer and setUp test
// the same condition again and return.
#define NET_CHECK(e) ::kv::NetConnection::check((e), #e, __FILE__, __LINE__)

// Set by fail on the first fatal report and not cleared here; while it is set, fail returns at
// once and the send and receive paths drop their words or give zeros, so a report raised while
// reporting cannot recurse.
bool NetConnection::recursOnError = false;

namespace {

// The low 14 bits of the header's length word hold the body length in bytes; _flush keeps the
// upper two bits as they stand. Example: a 20-byte body with upper bits 0x8000 gives 0x8014.
constexpr uint16 LENGTH_BITS = 0x3fff;

// Steady-clock milliseconds, used only as differences against msgDeadline, so a change of the wall
// clock cannot move a deadline.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reverses byte order; applied to header fields and number words whenever needConvert is set, in
// both directions, since a second swap restores the value.
int32 swap32(int32 v) { return static_cast<int32>(__builtin_bswap32(static_cast<uint32>(v))); }
int16 swap16(int16 v) { return static_cast<int16>(__builtin_bswap16(static_cast<uint16>(v))); }

// A source path from the top of the tree, as assertion reports name files.
const char *treePath(const char *file)
{
    // Example: "/build/src/velmoria/netconn/netconnection.cpp" becomes
    // "velmoria/netconn/netconnection.cpp"; a path without that part is returned whole.
    const char *at = std::strstr(file, "velmoria/");
    return at != nullptr ? at : file;
}

// The number in an environment variable: -1 when it is not set, is empty or
// does not start with a number; LONG_MAX-like values are kept large, never
// wrapped into a small one.
long long envNumber(const char *name, bool &set)
{
    const char *v = std::getenv(name);
    set = v != nullptr && *v != '\0';
    if (!set)
        return -1;
    char *end = nullptr;
    errno = 0;
    // Base 0 also accepts hex and octal prefixes, so "0x2000" gives 8192; set only tells whether
    // the variable held any text at all.
    const long long n = std::strtoll(v, &end, 0);
    if (end == v)
        return -1;
    errno = 0;
    return n;
}

// COMPRESS: on unless it holds a number equal to 0 (unset or empty: on; a
// text that is no number counts as 0).
bool compressWanted()
{
    const char *v = std::getenv("COMPRESS");
    if (v == nullptr || *v == '\0')
        return true;
    // Base 0 as in envNumber: "0", "0x0" and "off" all turn compression off, while "1" or "2" keep
    // it on.
    return std::strtoll(v, nullptr, 0) != 0;
}

// Writes NAME=value into the environment, where envNumber and compressWanted read it back, as the
// CLONE case does for COMBUFFSIZE.
void putEnvNumber(const char *name, long long v)
{
    String(doFormat("%s=%ld", name, static_cast<int32>(v))).putEnv();
}

String netText(const char *key) { return String(libMsg(key)); }

}  // namespace

// ---------------------------------------------------------------- failures

void NetConnection::fail(const String &text)
{
    // Only the first fatal report is logged; any later one returns with nothing.
    if (recursOnError)
        return;
    recursOnError = true;
    // Logs under the application name, or the program's short invocation name when appName gives
    // none, then stops with FATAL_STOP.
    String name = appName();
    if (!name)
        name = String(program_invocation_short_name);
    {
        SysLog log(name, false);
        log.logError(text);
    }
    stop(FATAL_STOP);
}

void NetConnection::check(bool ok, const char *expr, const char *file, int line)
{
    if (!ok)
        error(String("Assertion failed (%s).\n%s:%d.\n"), expr, treePath(file), line);
}

void NetConnection::protocolError(const char *why) { error(netText("NETMALFORMED"), why); }

void NetConnection::refuseValue(const char *kind, int32 word)
{
    error(netText("NETMALFORMED"), String(doFormat("a %s of %ld cannot be sent", kind, word)));
}

void NetConnection::readFailure(int32 expected, int32 got, int err)
{
    // A negative count (a socket error) is shown as 0 bytes received, so the text always gives how
    // many of the expected bytes arrived.
    error(netText("NETERRRMSG"), err, std::strerror(err), expected, got < 0 ? 0 : got);
}

// ---------------------------------------------------------------- set-up

NetConnection::NetConnection(const String &service, const String &host, bool startLocal)
    : scon(std::make_unique<SocketConnection>(service, host, startLocal))
{
    // On a socket failure no buffer is made; with buf_ null every send and receive method returns
    // early.
    if (scon->status() != SocketConnection::OKEY)
        return;
    // The connecting side learns the byte order from the socket; needConvert then swaps every
    // header field and number word.
    needConvert = scon->needSwap();
    createBuffer(CONNECTING);
}

NetConnection::NetConnection(const String &service, bool unixDomain)
{
    if (unixDomain && !service.isNull()) {
        // The socket lives in a directory only this user can enter; its
        // number is still the service's.
        const String dir = SocketConnection::privateDir(service);
        scon = std::make_unique<SocketConnection>(service, true, dir);
    } else {
        scon = std::make_unique<SocketConnection>(service, unixDomain);
    }
    if (scon->status() != SocketConnection::OKEY)
        return;
    createBuffer(ACCEPTING);
}

NetConnection::NetConnection(int descriptor, ConvType type)
    : scon(std::make_unique<SocketConnection>(descriptor, type))
{
    if (scon->status() != SocketConnection::OKEY)
        return;
    needConvert = scon->convType() != NO_CONVERT;
    // A descriptor handed over with a type other than NULL_TYPE takes its buffer size from the
    // environment; otherwise it waits for the peer's first header as an accepting side does.
    createBuffer(type != NULL_TYPE ? CLONE : ACCEPTING);
}

NetConnection::~NetConnection() = default;

void NetConnection::createBuffer(ConnType form)
{
    // A reply may take as long as a person likes; a front end that vanished
    // from the network is found all the same.
    scon->keepAlive();
    bool set = false;
    switch (form) {
    case CONNECTING: {
        const long long n = envNumber("COMBUFFSIZE", set);
        // Unset, empty, non-numeric or non-positive: the default is used and written back to the
        // environment. A value above MAX_BUFFSIZE becomes MAX_BUFFSIZE + 1, so setUp reports it as
        // too large instead of cutting it down.
        if (n <= 0) {
            comBuffSize = DEFAULT_BUFFSIZE;
            putEnvNumber("COMBUFFSIZE", DEFAULT_BUFFSIZE);
        } else {
            comBuffSize = n > MAX_BUFFSIZE ? MAX_BUFFSIZE + 1 : static_cast<int32>(n);
        }
        compress = compressWanted();
        break;
    }
    case ACCEPTING: {
        // The peer has just connected: its first header is due now.
        char head[MSG_HEADER_BYTES];
        errno = 0;
        const int32 got =
            scon->receiveWithin(MSG_HEADER_BYTES, head, SocketConnection::partWaitMs());
        if (got != MSG_HEADER_BYTES)
            return readFailure(MSG_HEADER_BYTES, got, errno);
        // The peer's first header is its hand-shake: a msgType other than -1 records COMPRESS as
        // on, and objId is the peer's buffer size.
        int32 type, size;
        std::memcpy(&type, head, 4);
        std::memcpy(&size, head + 4, 4);
        if (needConvert) {
            type = swap32(type);
            size = swap32(size);
        }
        comBuffSize = size < 0 ? 0 : size;
        putEnvNumber("COMPRESS", type != -1 ? 1 : 0);
        putEnvNumber("COMBUFFSIZE", comBuffSize);
        // This connection reads and writes plain; the peer's choice is only kept in the
        // environment, where the CLONE case reads COMPRESS back.
        compress = false;
        // A size out of range skips the body read and falls through to setUp, which reports it as
        // too small or too large.
        if (comBuffSize >= MIN_BUFFSIZE && comBuffSize <= MAX_BUFFSIZE) {
            setUp(form);
            // setUp has just cleared the header, so the received header is copied back before its
            // body is read.
            std::memcpy(buf_.get(), head, MSG_HEADER_BYTES);
            if (needConvert)
                convertHeader();
            MsgHeader h(buf_.get());
            // Clearing the hand-shake fields keeps pending() from taking this first message for
            // unsent output.
            h.msgType(-1);
            h.objId(-1);
            // The body must arrive within one part-wait period from now, the same deadline take
            // sets for later messages.
            msgDeadline = nowMs() + SocketConnection::partWaitMs();
            _receiveBody();
            return;
        }
        break;
    }
    case CLONE: {
        const long long n = envNumber("COMBUFFSIZE", set);
        // A clone depends on COMBUFFSIZE already holding a positive size; without it no buffer is
        // made.
        NET_CHECK(n > 0);
        if (n <= 0)
            return;
        comBuffSize = n > MAX_BUFFSIZE ? MAX_BUFFSIZE + 1 : static_cast<int32>(n);
        compress = compressWanted();
        break;
    }
    default: NET_CHECK(form == ACCEPTING || form == CONNECTING || form == CLONE); return;
    }
    setUp(form);
}

void NetConnection::setUp(ConnType form)
{
    if (comBuffSize < MIN_BUFFSIZE)
        return error(netText("COMBUFFSMALL"), MIN_BUFFSIZE);
    if (comBuffSize > MAX_BUFFSIZE)
        return error(netText("COMBUFFLARGE"), MAX_BUFFSIZE);
    // Rounded down to whole words. Example: 8194 gives 8192 bytes, 2048 words, less the 3 header
    // words (msgType, objId, serverOp with lengthWord), so bufWords is 2045.
    comBuffSize &= ~3;
    bufWords = comBuffSize / 4 - 3;
    // With nothrow, a failed allocation is reported through NET_CHECK and leaves buf_ null instead
    // of throwing.
    buf_.reset(new (std::nothrow) int32[static_cast<size_t>(comBuffSize / 4)]());
    NET_CHECK(buf_ != nullptr);
    if (!buf_)
        return;
    MsgHeader h(buf_.get());
    h.msgType(-1);
    h.objId(-1);
    h.serverOp(-1);
    h.lengthWord(0);
    startAfresh();
    // The connecting side's first header announces compression in msgType (1) and its buffer size
    // in objId; firstSent stays false until _flush has sent that header.
    if (form == CONNECTING) {
        if (compress)
            h.msgType(1);
        h.objId(comBuffSize);
    } else {
        // The accepting and clone sides send no hand-shake, so their messages may go through the
        // compressor from the first.
        firstSent = true;
    }
    if (compress) {
        ccon = std::make_unique<CompressedConnection>(scon.get(), PIECE_SIZE, needConvert,
                                                      comBuffSize);
        // The compressor reports its own failures through fail, the same single fatal path.
        ccon->setFailReport(&NetConnection::fail);
    }
}

void NetConnection::startAfresh()
{
    // Resets both directions: no command, write and read positions at the body start, room for
    // bufWords - 1 words to send and nothing left to read.
    currentCmd = -1;
    wptr = data();
    rcv_pdata = data();
    snd_cnt = bufWords - 1;
    rcv_cnt = 0;
}

void NetConnection::reset()
{
    if (!buf_)
        return;
    startAfresh();
}

// ---------------------------------------------------------------- header

int16 NetConnection::headerOp() const noexcept
{
    // Without a buffer -1, the same value as no operation set.
    return buf_ ? MsgHeader(buf_.get()).serverOp() : int16{-1};
}

void NetConnection::headerOp(int16 op) noexcept
{
    if (buf_)
        MsgHeader(buf_.get()).serverOp(op);
}

void NetConnection::convertHeader()
{
    MsgHeader h(buf_.get());
    h.msgType(swap32(h.msgType()));
    h.objId(swap32(h.objId()));
    h.serverOp(swap16(h.serverOp()));
    h.lengthWord(static_cast<uint16>(swap16(static_cast<int16>(h.lengthWord()))));
}

bool NetConnection::pending() const noexcept
{
    // Output waits when words were written, a command number was set, or a hand-shake objId is
    // still in the header; every reader flushes it before reading.
    return wptr != data() || currentCmd != -1 || MsgHeader(buf_.get()).objId() != -1;
}

void NetConnection::requireUnread(const char *expr, int line)
{
    // Writing is allowed only before any word of the current body has been read, since writes and
    // reads share the one body area.
    if (rcv_pdata != data())
        check(false, expr, __FILE__, line);
}

// ---------------------------------------------------------------- sending

NetConnection &NetConnection::operator()(int32 cmd)
{
    // Setting currentCmd makes the buffer pending even before any argument word is written.
    currentCmd = static_cast<int16>(cmd);
    headerOp(static_cast<int16>(cmd));
    return *this;
}

Connection &NetConnection::operator<<(int32 v)
{
    requireUnread("rcv_pdata == data", __LINE__);
    pushWord(needConvert ? swap32(v) : v);
    return *this;
}

Connection &NetConnection::operator<<(const String &s)
{
    requireUnread("rcv_pdata == data", __LINE__);
    return Connection::operator<<(s);
}

Connection &NetConnection::operator<<(const char *s)
{
    requireUnread("rcv_pdata == data", __LINE__);
    return Connection::operator<<(s);
}

void NetConnection::putC(char c)
{
    if (!buf_ || recursOnError)
        return;
    // Characters are packed four to a word in textWord; a full word is pushed only when a fifth
    // character arrives. Example: "abc" then NUL sends one word "abc\0"; "abcd" then NUL sends
    // "abcd" and a second word of four zeros.
    if (textPos == nullptr) {
        textPos = textWord;
    } else if (textPos == textWord + 4) {
        int32 w;
        std::memcpy(&w, textWord, 4);
        pushWord(w);
        textPos = textWord;
    }
    *textPos++ = c;
    if (c == '\0') {
        // The bytes after the NUL carry no meaning: send them as zeros.
        std::memset(textPos, 0, static_cast<size_t>(textWord + 4 - textPos));
        int32 w;
        std::memcpy(&w, textWord, 4);
        pushWord(w);
        textPos = nullptr;
    }
}

void NetConnection::flush()
{
    if (!buf_)
        return;
    // An unfinished text is ended with a NUL before the message goes out.
    if (textPos != nullptr)
        putC('\0');
    _flush();
    // After a whole message the command number is cleared; _flush alone keeps it for the next
    // part.
    MsgHeader h(buf_.get());
    h.objId(-1);
    h.serverOp(-1);
}

void NetConnection::_flush()
{
    if (!buf_)
        return;
    // Words that cannot go out are dropped, so that a writer who goes on
    // after a failure (the farewell of the stop that follows it) stays
    // within the buffer.
    if (recursOnError)
        return startAfresh();
    if (scon->status() != SocketConnection::OKEY) {
        startAfresh();
        return error(netText("NETCANTOPCON"), scon->status(), errno);
    }
    // Message length in bytes, header included; the length word stores only the body part.
    const int32 len =
        static_cast<int32>(reinterpret_cast<char *>(wptr) - reinterpret_cast<char *>(buf_.get()));
    NET_CHECK(len > 0);
    MsgHeader h(buf_.get());
    h.lengthWord(static_cast<uint16>((h.lengthWord() & ~LENGTH_BITS) |
                                     ((len - MSG_HEADER_BYTES) & LENGTH_BITS)));
    // The header is swapped in place for the wire and restored from this copy afterwards, so later
    // code keeps seeing host order.
    int32 keep[3];
    std::memcpy(keep, buf_.get(), sizeof keep);
    if (needConvert)
        convertHeader();
    errno = 0;
    const char *bytes = reinterpret_cast<const char *>(buf_.get());
    // The first message of a connecting side goes out plain whatever its
    // length: the accepting side reads it before any framing is agreed.
    const int32 sent = ccon && firstSent ? ccon->send(len, bytes) : scon->send(len, bytes);
    const int err = errno;
    std::memcpy(buf_.get(), keep, sizeof keep);
    if (sent != len) {
        startAfresh();
        return error(netText("NETERRSMSG"), err, std::strerror(err));
    }
    if (!firstSent) {
        // The hand-shake fields belong to the first header only: a later 1
        // in msgType would read as a compressed frame's count word.
        firstSent = true;
        h.msgType(-1);
        h.objId(-1);
    }
    const int16 op = h.serverOp();
    startAfresh();
    h.serverOp(op);  // a long command's next part carries the same number
}

void NetConnection::Send()
{
    if (!buf_)
        return;
    if (recursOnError)
        return startAfresh();
    // Unlike _flush, this sends the buffer as it stands: no length word is set, the header is not
    // swapped, and the compressor is used whenever it exists.
    const int32 len =
        static_cast<int32>(reinterpret_cast<char *>(wptr) - reinterpret_cast<char *>(buf_.get()));
    errno = 0;
    const char *bytes = reinterpret_cast<const char *>(buf_.get());
    if ((ccon ? ccon->send(len, bytes) : scon->send(len, bytes)) != len) {
        const int err = errno;
        startAfresh();
        return error(netText("NETERRSMSG"), err, std::strerror(err));
    }
    startAfresh();
}

// ---------------------------------------------------------------- receiving

bool NetConnection::take(char *to, int32 n, bool first)
{
    errno = 0;
    // With compression the compressor reads all n bytes. Without it, the first read of a message
    // waits without limit for one byte and then starts the deadline that the rest of the header
    // and the body must meet; example: a header begun at time T with a 5000 ms part wait leaves
    // the body until T+5000.
    if (ccon) {
        if (ccon->receive(n, to) == n)
            return true;
        readFailure(n, 0, errno);
        return false;
    }
    int32 got = 0;
    if (first) {
        got = scon->receive(1, to);
        if (got != 1) {
            // A read that ends with no errno is a closed peer, reported as ECONNRESET.
            readFailure(n, got, errno != 0 ? errno : ECONNRESET);
            return false;
        }
        msgDeadline = nowMs() + SocketConnection::partWaitMs();
    }
    const long long left = msgDeadline - nowMs();
    const int32 rest =
        scon->receiveWithin(n - got, to + got, static_cast<int>(left > 0 ? left : 0));
    if (rest != n - got) {
        readFailure(n, rest < 0 ? got : got + rest, errno != 0 ? errno : ECONNRESET);
        return false;
    }
    return true;
}

int32 NetConnection::_fill()
{
    if (recursOnError || !buf_)
        return -1;
    if (scon->status() != SocketConnection::OKEY) {
        error(netText("NETCANTOPCON"), scon->status(), errno);
        return -1;
    }
    if (!take(reinterpret_cast<char *>(buf_.get()), MSG_HEADER_BYTES, true))
        return -1;
    if (needConvert)
        convertHeader();
    MsgHeader h(buf_.get());
    // The hand-shake fields are the connecting side's alone; a reply that
    // carried them must not make the next read look like something pending.
    h.msgType(-1);
    h.objId(-1);
    const int32 got = _receiveBody();
    if (got < 0)
        return -1;
    // getOp adds this word back after _fill returns.
    rcv_cnt -= 1;
    return got;
}

int32 NetConnection::_receiveBody()
{
    MsgHeader h(buf_.get());
    // Example: a length word of 0x0010 gives a 16-byte, 4-word body; 0x0012 is refused because it
    // is no whole number of words.
    const int32 n = h.lengthWord() & LENGTH_BITS;
    if (n % 4 != 0) {
        error(netText("NETBODYODD"), n);
        return -1;
    }
    if (n > bufWords * 4) {
        error(netText("NETBODYLONG"), n, bufWords * 4);
        return -1;
    }
    if (n > 0 && !take(reinterpret_cast<char *>(data()), n, false))
        return -1;
    rcv_cnt = n / 4;
    snd_cnt = bufWords - 1;
    wptr = data();
    rcv_pdata = data();
    // readPos 4 makes the next getC take a fresh word.
    readPos = 4;
    // An empty body returns the header size, so a caller still sees a positive count.
    return n > 0 ? n : MSG_HEADER_BYTES;
}

Connection &NetConnection::operator>>(int32 &v)
{
    if (!buf_ || recursOnError) {
        v = 0;
        return *this;
    }
    // Reading ends the write phase: anything pending is flushed first.
    if (pending())
        flush();
    popWord(v);
    if (needConvert)
        v = swap32(v);
    const int32 bodyWords = (MsgHeader(buf_.get()).lengthWord() & LENGTH_BITS) / 4;
    // Once the last body word is read the positions are reset, so the next write starts at the
    // body start.
    if (rcv_pdata >= data() + bodyWords)
        startAfresh();
    return *this;
}

Connection &NetConnection::operator>>(String &s)
{
    if (!buf_ || recursOnError) {
        s = String();
        return *this;
    }
    if (pending())
        flush();
    Connection::operator>>(s);
    const int32 bodyWords = (MsgHeader(buf_.get()).lengthWord() & LENGTH_BITS) / 4;
    if (rcv_pdata >= data() + bodyWords)
        startAfresh();
    return *this;
}

Connection &NetConnection::operator>>(char *&s)
{
    s = nullptr;
    // Reading into a raw char pointer is refused; text is read as a String or with getC.
    check(false, "operator>>(char *&) is not supported", __FILE__, __LINE__);
    return *this;
}

int NetConnection::getC()
{
    if (!buf_ || recursOnError)
        return 0;
    if (readPos >= 4) {
        int32 w;
        popWord(w);
        std::memcpy(readWord, &w, 4);
        readPos = 0;
    }
    // Bytes are read as signed chars, so values above 127 come back negative; a NUL ends the text
    // and makes the next getC start on a new word, skipping that word's padding.
    const int c = static_cast<signed char>(readWord[readPos++]);
    if (c == 0)
        readPos = 4;
    return c;
}

int32 NetConnection::getOp()
{
    if (!buf_ || recursOnError)
        return -1;
    if (pending())
        flush();
    if (_fill() < 0)
        return -1;
    rcv_cnt += 1;
    return MsgHeader(buf_.get()).serverOp();
}

int32 NetConnection::result()
{
    int32 v = 0;
    *this >> v;
    return v;
}

void NetConnection::flushResult(int32 v)
{
    *this << v;
    flush();
}

// ---------------------------------------------------------------- queries

int32 NetConnection::status() const
{
    NET_CHECK(scon != nullptr);
    return scon ? scon->status() : SocketConnection::ERR_SOCKET;
}

int NetConnection::sockDescr() const
{
    NET_CHECK(scon != nullptr);
    return scon ? scon->sockDescr() : -1;
}

int NetConnection::fDescr() const
{
    NET_CHECK(scon != nullptr);
    return scon ? scon->fDescr() : -1;
}

bool NetConnection::isRemoteChannel(int descriptor)
{
    errno = 0;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // True only for a descriptor with a connected peer; errno is cleared on both sides so this
    // test leaves no error behind.
    const bool yes = ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &len) == 0;
    errno = 0;
    return yes;
}

void setPackageNumber(NetConnection *conn, int32 n)
{
    // The package number rides in the header's serverOp field, which must be free (-1);
    // getPackageNumber reads it and frees it again.
    NET_CHECK(conn->hasBuffer());
    NET_CHECK(conn->headerOp() == (-1));
    conn->headerOp(static_cast<int16>(n));
}

int32 getPackageNumber(NetConnection *conn)
{
    const int32 n = conn->headerOp();
    conn->headerOp(-1);
    return n;
}

}  // namespace kv
