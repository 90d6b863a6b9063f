// session.cpp
//    One connection of srvgate, from the set-up words to the end.
#include "peers/srvgate/session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peers/srvgate/gatelog.h"
#include "peers/srvgate/kinds.h"

namespace kv::srvgate {

namespace {

// ORed into the pid for the message type used before login, which keeps it above every client type
// id+1 ≤ 0x3fffffff. For example pid 4242 (0x1092) gives 0x40001093.
constexpr int32 LOGIN_BIT = 0x40000000;
// The largest client id a server may hand out: id + 1 is the message type
// of the client's requests and must stay below the login types.
constexpr int32 MAX_CLIENT_ID = 0x3ffffffe;
// Texts of the client passed on to the server are shortened to this, so the
// login always fits in one part.
constexpr std::size_t MAX_PASSED_TEXT = 200;
// Longest user name that plainName accepts at login.
constexpr std::size_t MAX_USER_NAME = 32;
constexpr std::size_t MAX_SERVER_NAME = 64;

// Data words in this host's order.
struct Words {
    std::vector<unsigned char> bytes;

    Words &l(int32 v)
    {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    // The null text for an empty one, as the client's stream writes it.
    Words &s(const std::string &t)
    {
        l(static_cast<int32>(t.size()));
        bytes.insert(bytes.end(), t.begin(), t.end());
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return *this;
    }
};

// Takes data words in this host's order; a read past the end or a length
// that is no text length makes it bad, and every read after that is empty.
class WordReader {
public:
    explicit WordReader(const std::vector<unsigned char> &d) : d_(d) {}

    int32 l()
    {
        // pos_ never passes the end (reads advance by at most what remains), so the subtraction
        // cannot wrap.
        if (!ok_ || d_.size() - pos_ < 4) {
            ok_ = false;
            return 0;
        }
        int32 v;
        std::memcpy(&v, d_.data() + pos_, 4);
        pos_ += 4;
        return v;
    }
    // The high value reads as empty: no text srvgate takes may be it.
    std::string s()
    {
        // The null text and the high value consume no characters. A negative length, one above
        // TEXT_MAX, or one longer than the remaining bytes marks the reader bad.
        int32 n = l();
        if (!ok_ || n == 0 || n == TEXT_HIGH)
            return std::string();
        if (n < 0 || n > TEXT_MAX || d_.size() - pos_ < static_cast<std::size_t>(n)) {
            ok_ = false;
            return std::string();
        }
        std::string t(reinterpret_cast<const char *>(d_.data() + pos_),
                      static_cast<std::size_t>(n));
        // Skips the padding as well, capped at the end, so missing padding on a last text still
        // reads. Example: n=5 at pos 4 of 12 bytes takes 5 characters and moves to 12.
        pos_ += std::min(d_.size() - pos_, (static_cast<std::size_t>(n) + 3) / 4 * 4);
        return t;
    }
    bool ok() const { return ok_; }

private:
    const std::vector<unsigned char> &d_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Only letters, digits, '.', '_' and '-', not starting with '.' or '-', within max. So "db-1.test"
// passes while "-x", ".." and "a/b" fail; without '/' a server name stays a single file name under
// servers/.
bool plainName(const std::string &s, std::size_t max)
{
    if (s.empty() || s.size() > max || s[0] == '.' || s[0] == '-')
        return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The header as it appears in log lines.
std::string headerText(const Header &h)
{
    return "op=" + std::to_string(h.op) + " obj=" + std::to_string(h.objId) +
           " words=" + std::to_string(h.words()) + " more=" + (h.more() ? "1" : "0");
}

// Cuts at MAX_PASSED_TEXT bytes; shorter texts pass unchanged.
std::string shortened(std::string t)
{
    if (t.size() > MAX_PASSED_TEXT)
        t.resize(MAX_PASSED_TEXT);
    return t;
}

// Void operations, logout and stop get no reply, so nothing is awaited or sent back for them.
bool expectsReply(int op) { return !isVoidOp(op) && op != OP_DISCONNECT && op != OP_STOP; }

}  // namespace

Session::Session(SocketConnection &sock, const Options &opt, const Faults &faults)
    : sock_(sock), opt_(opt), faults_(faults), order_(opt.swap)
{
    // The pid-based login type, used until a login succeeds.
    type_ = (static_cast<int32>(::getpid()) | LOGIN_BIT) + 1;
    // A client may be idle between requests as long as it likes (keep-alive
    // finds one that vanished), but once a frame has begun it must be
    // complete within frameWaitMs: a stalled or trickling client must not
    // hold srvgate (and its login on the server) for ever.
    sock_.keepAlive();
}

// Waits with no time limit. poll also reports a hangup as ready, so a closed client returns true
// and the following receive sees 0 bytes. A signal retries; any other error returns false.
bool Session::waitForInput() const
{
    for (;;) {
        pollfd p{};
        p.fd = sock_.sockDescr();
        p.events = POLLIN;
        int r = ::poll(&p, 1, -1);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Reads errno as it is now, so it must be called directly after the failing receive.
std::string Session::receiveFailure() const
{
    if (errno == ETIMEDOUT)
        return "frame not completed within " + std::to_string(opt_.frameWaitMs) + " ms";
    return std::string("receive failed: ") + std::strerror(errno);
}

// Records the status and reason for run's end line. It returns Step::end so that callers can write
// return finish(...).
Session::Step Session::finish(int status, const std::string &reason)
{
    status_ = status;
    endReason_ = reason;
    return Step::end;
}

// The set-up words always go first. The loop joins continuation frames onto the open message in
// pending_ and hands a batch on only when its last message no longer carries MSG_CONT. Any path
// out of the loop logs out a server login that is still held.
int Session::run()
{
    if (!sendBytes(setupBytes(order_, opt_.words), "")) {
        logLine("end status=1 reason=\"client gone before the set-up words\"");
        return 1;
    }
    if (opt_.words < MIN_SERVED_WORDS || opt_.words > MAX_SERVED_WORDS) {
        // Announced for a client that must refuse it; nothing can be served.
        char c;
        // Single bytes are read and dropped until the client closes or fails; nothing is relayed.
        while (waitForInput() && sock_.receive(1, &c) == 1) {}
        logLine("end status=0 reason=\"buffer size " + std::to_string(opt_.words) +
                " is not served\"");
        return 0;
    }
    std::vector<Message> msgs;
    while (readFrame(msgs)) {
        if (!pending_.empty()) {
            // The next part of the open message: one message, same operation.
            Message &open = pending_.back();
            // A continuation must be exactly one message with the same op and objId as the open
            // one; anything else ends the session with status 1.
            if (msgs.size() != 1 || msgs[0].h.op != open.h.op || msgs[0].h.objId != open.h.objId) {
                logLine("error malformed frame: a continuation that does not continue its request");
                sendShadow(
                    "srvgate: malformed frame: a continuation that does not continue its request");
                finish(1, "continuation frame of another request");
                break;
            }
            if (open.data.size() / 4 + msgs[0].data.size() / 4 > MAX_REQUEST_WORDS) {
                logLine("error malformed frame: request larger than srvgate relays");
                sendShadow("srvgate: malformed frame: request larger than srvgate relays");
                finish(1, "request too large");
                break;
            }
            open.data.insert(open.data.end(), msgs[0].data.begin(), msgs[0].data.end());
            // Taken from the newest part, so the more() test below tells whether yet another part
            // follows.
            open.h.lengthFlags = msgs[0].h.lengthFlags;
        } else {
            pending_ = std::move(msgs);
        }
        if (pending_.back().h.more())
            continue;
        std::vector<Message> batch = std::move(pending_);
        // Cleared, so the next frame starts a new batch.
        pending_.clear();
        if (handleBatch(batch) == Step::end)
            break;
    }
    if (loggedIn_)
        logout();
    logLine("end status=" + std::to_string(status_) + " reason=" + quoted(endReason_));
    return status_;
}

// The first byte may be awaited for ever; after it the header and the rest must all arrive within
// frameWaitMs. The header's msgType is the whole frame's byte count, header included, and
// checkCount checks it against the announced buffer.
bool Session::readFrame(std::vector<Message> &msgs)
{
    unsigned char head[HEADER_BYTES];
    if (!waitForInput()) {
        finish(1, receiveFailure());
        return false;
    }
    // The frame's time runs from its first byte (there now) to its last.
    const auto began = std::chrono::steady_clock::now();
    // Time left, never negative: with frameWaitMs 30000 and 120 ms spent on the header, the rest
    // gets 29880 ms.
    const auto left = [&] {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count();
        return static_cast<int>(std::max<long long>(0, opt_.frameWaitMs - spent));
    };
    int32 got = sock_.receiveWithin(HEADER_BYTES, reinterpret_cast<char *>(head), left());
    if (got == 0) {
        // A close between frames keeps the status so far.
        finish(status_, "client closed");
        return false;
    }
    if (got != HEADER_BYTES) {
        finish(1, got < 0 ? receiveFailure() : "client closed inside a frame header");
        return false;
    }
    Header h = order_.loadHeader(head);
    std::string why;
    if (!checkCount(h.msgType, opt_.words, why)) {
        logLine("error malformed frame: " + why);
        sendShadow("srvgate: malformed frame: " + why);
        finish(1, "malformed frame");
        return false;
    }
    std::vector<unsigned char> frame(static_cast<std::size_t>(h.msgType));
    std::memcpy(frame.data(), head, HEADER_BYTES);
    int32 rest = h.msgType - HEADER_BYTES;
    if (rest > 0) {
        int32 n = sock_.receiveWithin(rest, reinterpret_cast<char *>(frame.data() + HEADER_BYTES),
                                      left());
        if (n != rest) {
            finish(1, n < 0 ? receiveFailure() : "client closed inside a frame");
            return false;
        }
    }
    if (!checkFrame(frame.data(), frame.size(), order_, msgs, why)) {
        logLine("error malformed frame: " + why);
        sendShadow("srvgate: malformed frame: " + why);
        finish(1, "malformed frame");
        return false;
    }
    std::string line =
        "in bytes=" + std::to_string(h.msgType) + " msgs=" + std::to_string(msgs.size());
    for (const Message &m : msgs)
        line += " " + headerText(m.h);
    logLine(line);
    return true;
}

// Each request's data is turned into this host's order by its own schema. The selector is the last
// message's first data word, or 0 when it has none. Only the last message's operation decides
// login handling and which reply is awaited.
Session::Step Session::handleBatch(std::vector<Message> &batch)
{
    // Joined: each message's length is its data now.
    for (Message &m : batch) {
        m.h.lengthFlags = 0;
        if (order_.swapped())
            convertData(m.data, requestSchema(m.h.op), true);
    }
    Message &last = batch.back();
    const int op = last.h.op;
    const int32 selector = last.data.size() >= 4 ? WordReader(last.data).l() : 0;

    if (op == OP_CONNECT) {
        if (batch.size() > 1)
            logLine("note " + std::to_string(batch.size() - 1) +
                    " requests before the login dropped");
        return handleLogin(last);
    }
    if (!loggedIn_) {
        // Requests sent before a login are answered with a shadow error if they expect a reply,
        // otherwise dropped; the session goes on.
        if (expectsReply(op) && !sendShadow("srvgate: not logged in"))
            return finish(1, "client gone");
        return Step::more;
    }
    // The server forgets the login at a logout: the requests after it in the
    // batch would never be answered.
    for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
        if (batch[i].h.op == OP_DISCONNECT) {
            logLine("error malformed frame: a logout before the end of a batch");
            sendShadow("srvgate: malformed frame: a logout before the end of a batch");
            return finish(1, "malformed frame");
        }
    }
    if (const FaultRule *r = faults_.find(op, FaultKind::Shadow);
        r != nullptr && expectsReply(op)) {
        logLine("fault shadow op=" + std::to_string(op));
        return sendShadow(r->text) ? Step::more : finish(1, "client gone");
    }
    // Messages addressed to the value returned by the login go to the server under SERVER_OBJID.
    for (Message &m : batch)
        if (m.h.objId == loginId_)
            m.h.objId = SERVER_OBJID;
    if (!link_.send(batch, type_)) {
        sendShadow("srvgate: server " + serverName_ + " went away");
        loggedIn_ = false;
        return finish(1, "server lost");
    }
    // No reply follows a logout; the session stays open, so the client may log in again.
    if (op == OP_DISCONNECT) {
        loggedIn_ = false;
        return Step::more;
    }
    if (op == OP_STOP) {
        loggedIn_ = false;
        return finish(0, "server stop relayed");
    }
    if (!expectsReply(op))
        return Step::more;
    Header h;
    return forwardReply(op, selector, h);
}

Session::Step Session::forwardReply(int op, int32 selector, Header &last)
{
    // A broken-frame rule still waits for the server's reply, then sends the broken frame in its
    // place and ends the session.
    const FaultRule *broken = faults_.find(op, FaultKind::Broken);
    // The server is re-tested and the client watched at least every second;
    // a keep-waiting frame goes out every slowMs, on every n-th tick.
    const int ticksPerWait = opt_.slowMs > 0 ? (opt_.slowMs + 999) / 1000 : 0;
    const int tickMs = opt_.slowMs > 0 ? std::max(1, opt_.slowMs / ticksPerWait) : 1000;
    int ticks = 0;
    auto tick = [&]() {
        if (clientHungUp())
            return false;
        if (ticksPerWait > 0 && ++ticks % ticksPerWait == 0 &&
            !sendBytes(bareFrame(0, CODE_KEEPWAITING, order_), "out"))
            return false;
        return true;
    };
    for (;;) {
        std::vector<unsigned char> data;
        std::string why;
        switch (link_.receive(type_, last, data, tickMs, tick, why)) {
        case ServerLink::Got::reply: break;
        case ServerLink::Got::gaveUp: return finish(1, "client gone while the server worked");
        case ServerLink::Got::lost:
        case ServerLink::Got::malformed:
            logLine("error " + why);
            sendShadow("srvgate: " + why);
            // A logout is tried only while the server still runs.
            if (loggedIn_ && link_.runs())
                logout();
            loggedIn_ = false;
            return finish(1, why);
        }
        if (broken != nullptr) {
            sendBroken(broken->broken);
            return finish(0, "broken frame sent by fault rule");
        }
        if (!sendReply(last, std::move(data), op, selector))
            return finish(1, "client gone");
        // A pending-lock notification, under either sign of its code, is forwarded and the wait
        // goes on for the real reply.
        if (last.op != CODE_PENDLOCKNOTIF && last.op != -CODE_PENDLOCKNOTIF)
            return Step::more;
    }
}

// The login's fields are read in the client's order. The user and server names are checked, then
// the server is opened from its description. A login carrying srvgate's own euid and egid (low 16
// bits) and the shortened texts is sent, and the server's reply goes to the client unchanged. Only
// code 0 with a value from 0 to MAX_CLIENT_ID logs in, with type_ = value + 1 (value 7 gives type
// 8).
Session::Step Session::handleLogin(Message &m)
{
    // A second login gets an invalid-message error naming the message's objId and OP_CONNECT.
    if (loggedIn_) {
        Header h;
        h.objId = -1;
        h.op = CODE_INVALIDMSGONOBJECT;
        return sendReply(h, Words().l(m.h.objId).l(OP_CONNECT).bytes, OP_CONNECT, 0)
                   ? Step::more
                   : finish(1, "client gone");
    }
    WordReader r(m.data);
    int32 version = r.l();
    std::string server = r.s(), node = r.s(), program = r.s(), args = r.s(), tty = r.s();
    int32 secondary = r.l();
    std::string user = r.s();
    int32 withPassword = r.l();
    // Only the value 1 means a password text follows; any other value reads nothing more.
    if (withPassword == 1)
        r.s();  // read and dropped: srvgate has nothing to check it against
    if (!r.ok()) {
        logLine("refuse reason=\"malformed login\"");
        return sendRefusal("malformed login") ? Step::more : finish(1, "client gone");
    }

    std::string reason;
    // Checked in this order, so a bad user name is reported before a bad server name, and a refuse
    // rule applies only once both names pass.
    if (!plainName(user, MAX_USER_NAME))
        reason = "user name " + quoted(user) + " is not a plain name";
    else if (::getpwnam(user.c_str()) == nullptr)
        reason = "user " + user + " unknown on this host";
    else if (!plainName(server, MAX_SERVER_NAME))
        reason = "server name " + quoted(server) + " is not a plain name";
    else if (const FaultRule *f = faults_.find(OP_CONNECT, FaultKind::Refuse))
        reason = f->text;
    if (!reason.empty()) {
        logLine("refuse user=" + quoted(user) + " server=" + quoted(server) +
                " reason=" + quoted(reason));
        return sendRefusal(reason) ? Step::more : finish(1, "client gone");
    }
    if (const FaultRule *f = faults_.find(OP_CONNECT, FaultKind::Shadow)) {
        logLine("fault shadow op=8");
        return sendShadow(f->text) ? Step::more : finish(1, "client gone");
    }

    int32 id = 0;
    std::string why;
    if (opt_.velmoria.empty())
        why = "no installation directory (--velmoria or VELMORIA)";
    else if (readServerId(opt_.velmoria, server, id, why))
        link_.open(id, server, why);
    if (!link_.isOpen()) {
        logLine("refuse user=" + quoted(user) + " server=" + quoted(server) +
                " reason=" + quoted(why));
        return sendShadow("srvgate: " + why) ? Step::more : finish(1, "client gone");
    }
    serverName_ = server;

    // The server sees srvgate's own process: its pid in the message type,
    // its effective user and group.
    Message login;
    login.h.objId = SERVER_OBJID;
    login.h.op = OP_CONNECT;
    login.data = Words()
                     .l(version)
                     .l(static_cast<int32>(::geteuid() & 0xffff))
                     .l(static_cast<int32>(::getegid() & 0xffff))
                     .s(shortened(program))
                     .s(shortened(args))
                     .s(shortened(node))
                     .s(shortened(tty))
                     .l(secondary != 0 ? 1 : 0)
                     .bytes;
    // Set again to the pid-based type, since an earlier failed login left type_ as it was.
    type_ = (static_cast<int32>(::getpid()) | LOGIN_BIT) + 1;
    if (!link_.send({login}, type_)) {
        sendShadow("srvgate: server " + server + " went away");
        return finish(1, "server lost");
    }
    Header h;
    if (forwardReply(OP_CONNECT, 0, h) == Step::end)
        return Step::end;
    logLine("login user=" + quoted(user) + " server=" + quoted(server) +
            " value=" + std::to_string(h.objId) + " code=" + std::to_string(h.op));
    // A value beyond the client ids admits nobody: requests under its type
    // would never be answered.
    if (h.op == 0 && h.objId >= 0 && h.objId <= MAX_CLIENT_ID) {
        loggedIn_ = true;
        loginId_ = h.objId;
        type_ = h.objId + 1;
    }
    return Step::more;
}

// Sends the disconnect under the current type and neither checks the send nor awaits a reply.
void Session::logout()
{
    Message bye;
    bye.h.objId = SERVER_OBJID;
    bye.h.op = OP_DISCONNECT;
    link_.send({bye}, type_);
    loggedIn_ = false;
    logLine("note logged out of server " + serverName_);
}

// False unless every byte was written. A frame is logged only when what is non-empty and at least
// a header long, so the set-up words, sent with "", are not logged.
bool Session::sendBytes(const std::vector<unsigned char> &bytes, const std::string &what)
{
    if (sock_.send(static_cast<int32>(bytes.size()),
                   reinterpret_cast<const char *>(bytes.data())) !=
        static_cast<int32>(bytes.size()))
        return false;
    if (!what.empty() && bytes.size() >= static_cast<std::size_t>(HEADER_BYTES)) {
        Header h = order_.loadHeader(bytes.data());
        logLine(what + " bytes=" + std::to_string(bytes.size()) + " " + headerText(h));
    }
    return true;
}

bool Session::sendReply(const Header &h, std::vector<unsigned char> data, int op, int32 selector)
{
    if (order_.swapped())
        convertData(data, replySchema(op, h.op, selector), false);
    for (const auto &f : replyFrames(h, data, opt_.words, order_))
        if (!sendBytes(f, "out"))
            return false;
    return true;
}

bool Session::sendShadow(const std::string &text)
{
    Header h;
    h.objId = -1;
    h.op = CODE_SHADOWERROR;
    // Data is the one text; -1 goes to replySchema as the operation.
    return sendReply(h, Words().s(text).bytes, -1, 0);
}

bool Session::sendRefusal(const std::string &reason)
{
    Header h;
    h.objId = -1;
    h.op = CODE_INVALIDLOGIN;
    // Two texts, "srvgate" and the reason, under OP_CONNECT, so conversion follows the login's
    // reply schema.
    return sendReply(h, Words().s("srvgate").s(reason).bytes, OP_CONNECT, 0);
}

bool Session::sendBroken(BrokenKind kind)
{
    logLine("fault broken");
    Header h;
    std::vector<unsigned char> f(HEADER_BYTES);
    switch (kind) {
    case BrokenKind::ShortCount: h.msgType = 8; break;
    // One word more than the announced buffer allows: with --words 1024 it is HEADER_BYTES + 4100.
    case BrokenKind::OverCount: h.msgType = HEADER_BYTES + 4 * opt_.words + 4; break;
    case BrokenKind::Truncate:
        // Announces one data word that never comes.
        h.msgType = HEADER_BYTES + 4;
        h.lengthFlags = 1;
        break;
    // Sends nothing; the caller's finish then ends the session and the connection closes.
    case BrokenKind::Close: return true;
    }
    order_.storeHeader(h, f.data());
    return sendBytes(f, "out");
}

// A zero-timeout poll. Only a peer shutdown, hangup or error counts; unread data alone does not.
bool Session::clientHungUp() const
{
    pollfd p{};
    p.fd = sock_.sockDescr();
    p.events = POLLRDHUP;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace kv::srvgate
