// dbconnection.cpp
//    Requests, batching, splitting, the reply loop and release of a server
//    connection; the transactions that span servers.
#include "velmoria/dbconn/dbconnection.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/expr/format.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/except/exception.h"

namespace kv {

// The process-wide list of connections, newest first: the constructor pushes each new connection
// at the front and the destructor unlinks it, so every walk below (transactions, invalidate, the
// monitor) visits servers from the newest to the oldest.
DbConnection *DbConnection::head_ = nullptr;
// Set by optimisticTransaction() and cleared by endTransaction() and abortTransaction(); while it
// is set, endTrans() does nothing, so only an explicit end closes the transaction.
bool DbConnection::userBeganTrans_ = false;
DbConnection::NotifHandler DbConnection::notif_ = nullptr;

#define KV_INTERNAL(cond, text) ((cond) ? (void)0 : ::kv::_assert(text, __FILE__, __LINE__))

// ---- ClientObject -------------------------------------------------------------

ClientObject *ClientObject::attach()
{
    // Only a handle with a real object id (not -1) is counted; this is returned in either case so
    // the call can be chained.
    if (ok())
        ++nRef_;
    return this;
}

int32 ClientObject::detach()
{
    // A handle without an object id reports 0 without touching the count, which dispose() reads as
    // the last reference.
    if (!ok())
        return 0;
    return --nRef_;
}

DbConnection &ClientObject::operator()(int32 op) { return (*this)(objId_, op); }

DbConnection &ClientObject::operator()(int32 id, int32 op)
{
    conn_->begin(id, static_cast<SvMessage>(op));
    return *conn_;
}

// The value is execute()'s, so a second flush() without a new request returns the same cached
// reply value without any I/O.
int32 ClientObject::flush() { return conn_ == nullptr ? -1 : conn_->execute(); }

// ---- construction and the list --------------------------------------------------

DbConnection::DbConnection(char type, const String &host, int32 serverId, const String &serverName,
                           int32 mode)
    : ClientObject(host, nullptr), type_(type), serverId_(serverId), serverName_(serverName),
      connMode_(mode)
{
    // The connection is its own server object: (*this)(op) addresses DBM_SERVER_OBJID, and every
    // header it writes carries that id as the sender.
    setObjId(DBM_SERVER_OBJID);
    setConnection(this);
    // Done once per process, whichever connection is built first: an abnormal stop then marks
    // every listed connection invalid.
    static bool first = true;
    if (first) {
        first = false;
        onAbnormalStop(&DbConnection::invalidate);
        Exception::init(true);
    }
    next_ = head_;
    head_ = this;
    // The object id is not -1 here, so nRef becomes 1 and the first dispose() that detaches
    // reaches 0 and disconnects.
    attach();
}

DbConnection::~DbConnection()
{
    // Walking a pointer to the link lets the head and an inner entry be unlinked by the same
    // assignment; a connection missing from the list is an internal error.
    DbConnection **link = &head_;
    while (*link != nullptr && *link != this)
        link = &(*link)->next_;
    KV_INTERNAL(*link != nullptr, "head_ != (0)");
    *link = next_;
}

void DbConnection::invalidate()
{
    for (DbConnection *c = head_; c != nullptr; c = c->next_)
        c->valid_ = false;
}

DbConnection::NotifHandler DbConnection::setNotifHandler(NotifHandler h)
{
    NotifHandler old = notif_;
    notif_ = h;
    return old;
}

bool DbConnection::connExists(char type, const String &host, int32 id, const String &name)
{
    // All four must match: the type, the host (the ClientObject name), the server id and the
    // server name.
    return type == type_ && host == this->name() && id == serverId_ && name == serverName_;
}

// ---- requests -------------------------------------------------------------------

void DbConnection::closeMessage(bool more)
{
    // The length counts data words after the header at buffer, not the header; a message whose
    // data ends 5 words past its header gets length 5.
    MsgHeader h(buffer);
    h.setCont(more);
    h.msgLength(static_cast<int32>(wptr - (buffer + MSG_HEADER_WORDS)));
}

void DbConnection::begin(int32 objId, SvMessage op)
{
    KV_INTERNAL(objId != -1, "objid != (-1)");
    // Parts of the last reply still on their way would be read as the
    // answer to this request.
    drainReply();
    clearBroken();
    // A full batch can only hold requests without reply; it is closed and sent (unless a value was
    // refused), and the new request starts a fresh buffer as message 1.
    if (nMessages_ == DBM_MAXBATCH) {
        KV_INTERNAL(isVoid(SvMessage(MsgHeader(buffer).serverOp())),
                    "isVoid(SvMessage(buffer->h.serverOp))");
        closeMessage(false);
        if (refused_.isNull())
            _flush();
        nMessages_ = 0;
    }
    int32 *const start = beginOfBuffer();
    // The first message takes the whole buffer; a later one starts right after the previous
    // message's data, and its 12-byte header comes out of the remaining room. With bufWords 100
    // and a first message of 20 data words, wptr is 23 words past start and room is 77.
    if (++nMessages_ == 1) {
        buffer = start;
        snd_cnt = bufWords;
    } else {
        KV_INTERNAL(isVoid(SvMessage(MsgHeader(buffer).serverOp())),
                    "isVoid(SvMessage(buffer->h.serverOp))");
        closeMessage(false);
        const int32 room = bufWords - static_cast<int32>(wptr - start);
        if (room > 0) {
            buffer = wptr;
            snd_cnt = room;
        } else {
            // No room left: the closed messages go out and the new request becomes the only
            // message of the buffer.
            if (refused_.isNull())
                _flush();
            buffer = start;
            snd_cnt = bufWords;
            nMessages_ = 1;
        }
    }
    MsgHeader h(buffer);
    // MSG_CONT in the length word marks the message as still open until closeMessage() writes its
    // real length.
    h.lengthWord(MSG_CONT);
    h.objId(objId);
    h.serverOp(static_cast<int16>(op));
    h.msgType(ClientObject::objId());
    wptr = buffer + MSG_HEADER_WORDS;
    openOp_ = op;
    // Set even for a request without reply; execute() then returns -1 for it without sending, so
    // the batch waits for the next request that has a reply.
    replyPending_ = true;
}

void DbConnection::flushBuff()
{
    int32 *const start = beginOfBuffer();
    // A single message that outgrows the buffer is sent in parts: the continue flag tells the
    // server more follows, and one word is already taken by the store that triggered the flush.
    if (nMessages_ == 1) {
        KV_INTERNAL(start == buffer, "beginOfBuffer() == buffer");
        closeMessage(true);
        if (refused_.isNull())
            _flush();
        // The header stays for the next part; the store that ran out has
        // counted its own word.
        wptr = buffer + MSG_HEADER_WORDS;
        snd_cnt = bufWords - 1;
        return;
    }
    // Send the complete messages before the open one, then move the open one
    // to the start.
    const int32 words = static_cast<int32>(wptr - buffer);  // header and data
    const int32 data = words - MSG_HEADER_WORDS;
    int32 *const open = buffer;
    wptr = open;
    if (refused_.isNull())
        _flush();
    // memmove, because the open message and the start of the buffer may overlap.
    std::memmove(start, open, static_cast<std::size_t>(words) * 4);
    buffer = start;
    wptr = start + words;
    snd_cnt = bufWords - data;
    KV_INTERNAL(snd_cnt > 0, "snd_cnt > 0");
    --snd_cnt;
    nMessages_ = 1;
}

// ---- replies --------------------------------------------------------------------

void DbConnection::resetBuffer()
{
    int32 *const start = beginOfBuffer();
    buffer = start;
    snd_cnt = bufWords;
    // Nothing is left to read: a take now is a read past the reply.
    rcv_cnt = 0;
    rcv_pdata = wptr = start + MSG_HEADER_WORDS;
    actBuffSize_ = 8;
    // A zero op and object id in the first header make a stale header read as a plain reply with
    // value 0.
    MsgHeader h(start);
    h.serverOp(0);
    h.objId(0);
    replyValue_ = 0;
    moreParts_ = false;
}

bool DbConnection::takeReplyPart()
{
    int32 *const start = beginOfBuffer();
    MsgHeader(start).setCont(true);
    const int32 n = _fill();
    actBuffSize_ = n;
    if (n < 0)
        return false;
    buffer = start;
    MsgHeader h(start);
    const int32 len = h.msgLength();
    moreParts_ = h.more();
    // A part is accepted only when its byte count is exactly the header plus four bytes per data
    // word and the length fits the buffer: a part with length 10 must arrive as 12 + 40 = 52
    // bytes. On a mismatch it still returns true because a part arrived; the failure travels in
    // the broken flag that callers test.
    if (n < MSG_HEADER_BYTES || (h.lengthWord() & 0x8000) != 0 || len > bufWords ||
        n != MSG_HEADER_BYTES + 4 * len) {
        rcv_cnt = 0;
        moreParts_ = false;
        setBroken("a reply part's length does not match its bytes");
        return true;
    }
    rcv_pdata = start + MSG_HEADER_WORDS;
    rcv_cnt = len;
    return true;
}

// Called when a take finds the current part used up: parts without data are skipped, and the
// decrement accounts for the word being taken, as flushBuff() does for the word being stored.
void DbConnection::fillBuff()
{
    for (;;) {
        if (!moreParts_) {
            rcv_cnt = -1;
            setBroken("a value was read past the end of the reply");
            return;
        }
        if (!takeReplyPart()) {
            rcv_cnt = -1;
            moreParts_ = false;
            setBroken("the rest of the reply did not arrive");
            return;
        }
        if (broken())
            return;
        if (rcv_cnt > 0) {
            --rcv_cnt;  // the take in progress
            return;
        }
    }
}

void DbConnection::drainReply()
{
    // Stops at a broken reply or a failed receive; moreParts_ is cleared in every case so the next
    // request can go out.
    while (moreParts_ && !broken()) {
        if (!takeReplyPart())
            break;
    }
    moreParts_ = false;
}

int64_t DbConnection::wordsLeft() const
{
    // While parts are still owed the total is unknown, so no bound is reported; otherwise only the
    // words of the current part remain.
    return moreParts_ ? INT64_MAX : static_cast<int64_t>(rcv_cnt);
}

void DbConnection::recordDead() { Exception::last(ServerIsDead(serverName_)); }

void DbConnection::protocolError(const char *why)
{
    if ((connMode_ & abortOnComm) != 0) {
        const String text = doFormat(libMsg("PROTOCOLERR"), serverName_, why);
        fatalError(text);
        std::abort();
    }
    recordDead();
    replyValue_ = -1;
}

void DbConnection::refuseValue(const char *kind, int32 word)
{
    const String why = doFormat(libMsg("UNSENDABLE"), kind, word);
    if ((connMode_ & abortOnComm) != 0) {
        fatalError(InvalidData(why).message());
        std::abort();
    }
    // Only the first refusal of an open batch is kept; later refusals in the same batch do not
    // replace its reason.
    if (refused_.isNull())
        refused_ = why;
}

int32 DbConnection::execute()
{
    if (!replyPending_)
        return replyValue_;
    // A request without reply is never sent on its own; it stays in the batch.
    if (isVoid(SvMessage(openOp_)))
        return -1;
    // The refusal discards the whole batch, clears the open request and makes InvalidData the
    // current error.
    if (!refused_.isNull()) {
        // Nothing of the batch goes out: the server would read the value
        // wrongly, and the requests before it travel with it.
        const String why = refused_;
        refused_ = String();
        nMessages_ = 0;
        replyPending_ = false;
        resetBuffer();
        Exception::last(InvalidData(why));
        replyValue_ = -1;
        return replyValue_;
    }
    closeMessage(false);
    _flush();
    nMessages_ = 0;
    replyPending_ = false;
    // A disconnect has no reply to wait for; the reply value is whatever the buffer reset left, 0.
    if (openOp_ == DBM_DISCONNECT) {
        Exception::last(Exception(0));
        resetBuffer();
        return replyValue_;
    }
    bool shown = false;
    // Each pass reads one reply; a pending notification is shown and drained, and the loop waits
    // for the reply that follows it.
    do {
        Exception::last(Exception(0));
        if (!takeReplyPart()) {
            resetBuffer();
            // The end of the conversation after a stop request is normal;
            // any other silence is a failure the caller must see.
            if (openOp_ != DBM_STOP) {
                recordDead();
                replyValue_ = -1;
            }
            break;
        }
        if (broken())
            break;
        MsgHeader h(buffer);
        replyValue_ = h.objId();
        // A connection marked invalid by an abnormal stop reports -1 and ServerIsDead whatever the
        // server answered.
        if (!valid_) {
            replyValue_ = -1;
            recordDead();
            break;
        }
        const int32 op = h.serverOp();
        // Op 0 is a plain reply. Otherwise the op is an exception code, raised when negative: op
        // -42 fills the prototype for code 42 from the reply data, records it as the last error
        // and raises it.
        if (op == 0)
            break;
        const int32 code = op < 0 ? -op : op;
        Exception *proto = Exception::getException(static_cast<unsigned short>(code));
        if (proto == nullptr) {
            // A code the exception table does not know is fatal.
            fatalError(
                String((std::string(toCharPtr(libMsg("UNKNOWNEXCEPTION"))) + std::to_string(code))
                           .c_str()));
            std::abort();
        }
        proto->fill(this);
        if (broken())
            break;
        Exception::last(*proto);
        if (op < 0)
            Exception::last()->raise();
        if (Exception::last()->isPendNotification()) {
            // The display switches to no-wait mode once however many notifications arrive, and is
            // cleared only when it was switched.
            if (!shown)
                msgCtrl(DSP_NOWAIT);
            shown = true;
            if (notif_ != nullptr)
                notif_(Exception::last()->message());
            // The real reply is a message of its own.
            drainReply();
        }
    } while (Exception::last()->isPendNotification());
    if (shown)
        msgCtrl(DSP_CLEAR);
    return replyValue_;
}

int32 DbConnection::value() { return execute(); }

void DbConnection::prepareRead()
{
    // Only the first read after a request runs execute(); later reads take the reply's data words.
    if (!replyPending_)
        return;
    KV_INTERNAL(!isVoid(SvMessage(openOp_)), "!isVoid(operation)");
    execute();
}

Connection &DbConnection::operator>>(int32 &v)
{
    prepareRead();
    return Connection::operator>>(v);
}
Connection &DbConnection::operator>>(String &s)
{
    prepareRead();
    return Connection::operator>>(s);
}
Connection &DbConnection::operator>>(char *&s)
{
    prepareRead();
    return Connection::operator>>(s);
}
Connection &DbConnection::operator>>(Num &n)
{
    prepareRead();
    return Connection::operator>>(n);
}
Connection &DbConnection::operator>>(Date &d)
{
    prepareRead();
    return Connection::operator>>(d);
}
Connection &DbConnection::operator>>(Time &t)
{
    prepareRead();
    return Connection::operator>>(t);
}
Connection &DbConnection::pop(void *dst, int32 n, int32 room)
{
    // A pop of no words returns without running the pending request.
    if (n < 1)
        return *this;
    prepareRead();
    return Connection::pop(dst, n, room);
}

// ---- release --------------------------------------------------------------------

void DbConnection::dispose(DbConnection *c)
{
    if (c == nullptr)
        return;
    // Only the last reference disconnects and deletes the connection.
    if (c->detach() != 0)
        return;
    if (c->inTransaction()) {
        warning(libMsg("EXECABORTTRANS"));
        // abortTransaction() aborts the open transaction on every listed connection, not only this
        // one.
        abortTransaction();
    }
    // Only a process started through the frame has the monitor flag.
    const ProcessConfig *pc = _processConfigIfAny();
    if (pc != nullptr && pc->monitor)
        notice(libMsg("NMETHODS"), c->serverName(), ClientMonitor::nMethods(head_));
    (*c)(DBM_DISCONNECT);
    c->flush();
    delete c;
}

void DbConnection::disposeThenRaise(DbConnection *c)
{
    // The disconnect's execute() resets the last error to code 0, so a clone is kept and raised
    // afterwards.
    std::unique_ptr<Exception> refused;
    if (Exception::last() != nullptr && Exception::last()->code() != 0)
        refused.reset(Exception::last()->clone());
    dispose(c);
    if (refused)
        refused->raise();
}

// ---- transactions ---------------------------------------------------------------

bool DbConnection::begTrans()
{
    if (inTransaction_)
        return true;
    (*this)(DBM_BEGINTRANS) << int32{0};
    *this >> transTimeStamp_;
    const int32 code = Exception::last()->code();
    if (code != 0 && code != InTrans::CODE_)
        Exception::last()->raise();
    inTransaction_ = true;
    return true;
}

bool DbConnection::optimisticTransaction()
{
    if (inTransac())
        return false;
    // Every listed connection starts an optimistic transaction; any error other than InTrans
    // raises at once and leaves the earlier ones begun.
    for (DbConnection *c = head_; c != nullptr; c = c->next_) {
        (*c)(DBM_BEGINTRANS) << int32{1};
        *c >> c->transTimeStamp_;
        const int32 code = Exception::last()->code();
        if (code != 0 && code != InTrans::CODE_)
            Exception::last()->raise();
        c->inTransaction_ = true;
    }
    userBeganTrans_ = true;
    return true;
}

bool DbConnection::transOk()
{
    for (DbConnection *c = head_; c != nullptr; c = c->next_) {
        if (!c->inTransaction_)
            continue;
        (*c)(DBM_SERVERINFO) << INFO_TRANSOK;
        // A server that answers 0 ends the walk with false; servers not in a transaction are not
        // asked.
        if (c->execute() == 0)
            return false;
    }
    return true;
}

bool DbConnection::endTransaction(bool commit)
{
    userBeganTrans_ = false;
    int32 ret = 0;
    DbConnection *first = head_;
    while (first != nullptr && !first->inTransaction_)
        first = first->next_;
    if (first == nullptr)
        return true;
    int32 count = 0;
    // The leader is the server with the greatest name among those in the transaction: with
    // "alpha", "beta" and "gamma", "gamma" leads and count is 3. With one server there is no
    // leader and no prepare phase.
    DbConnection *leader = nullptr;
    for (DbConnection *c = first; c != nullptr; c = c->next_) {
        if (!c->inTransaction_)
            continue;
        ++count;
        if (leader == nullptr || c->serverName_ > leader->serverName_)
            leader = c;
    }
    if (count == 1)
        leader = nullptr;
    const auto prepare = [&](DbConnection *c) {
        (*c)(DBM_PREPARE) << leader->serverName_ << count << leader->transTimeStamp_;
        ret = c->execute();
        if (ret == -1) {
            if (Exception::last()->code() != 0)
                Exception::last()->raise();
            abortTransaction();
            return false;
        }
        return true;
    };
    if (leader != nullptr) {
        // Non-leaders prepare first; then every participant is marked ready to end, which makes
        // abortTransaction() clear them without an abort request; the leader prepares last.
        for (DbConnection *c = first; c != nullptr; c = c->next_)
            if (c->inTransaction_ && c != leader && !prepare(c))
                return false;
        for (DbConnection *c = first; c != nullptr; c = c->next_)
            if (c->inTransaction_)
                c->readyToEnd_ = true;
        if (!prepare(leader))
            return false;
    }
    for (DbConnection *c = first; c != nullptr; c = c->next_) {
        if (!c->inTransaction_ || c == leader)
            continue;
        c->inTransaction_ = false;
        c->readyToEnd_ = false;
        (*c)(DBM_ENDTRANS) << int32{commit ? 1 : 0};
        ret = c->execute();
        // With no leader a -1 end reply is accepted; with a leader anything but 0 raises its
        // error.
        if (!(ret == 0 || (leader == nullptr && ret == -1))) {
            if (Exception::last()->code() != 0)
                Exception::last()->raise();
            KV_INTERNAL(!(leader != nullptr) || ret == 0, "(!(leader != (0)) || ( ret == (0)))");
        }
        c->locked_ = false;
    }
    // The leader ends last, after every other participant has ended.
    if (leader != nullptr) {
        (*leader)(DBM_ENDTRANS) << int32{commit ? 1 : 0};
        ret = leader->execute();
        if (ret != 0) {
            if (Exception::last()->code() != 0)
                Exception::last()->raise();
            KV_INTERNAL(ret == 0, "ret == (0)");
        }
        leader->inTransaction_ = false;
        leader->readyToEnd_ = false;
        leader->locked_ = false;
    }
    // The result is the last end reply: with a single server a -1 end reply gives false.
    return ret == 0;
}

bool DbConnection::endTrans(bool commit)
{
    // While the user began the transaction, an implicit end is a no-op reported as success.
    if (userBeganTrans_)
        return true;
    return endTransaction(commit);
}

int32 DbConnection::abortTransaction()
{
    userBeganTrans_ = false;
    int32 ret = -1;
    for (DbConnection *c = head_; c != nullptr; c = c->next_) {
        // Invalid connections and those outside a transaction are skipped; the return is the last
        // abort reply, -1 when none was sent.
        if (!c->valid_ || !c->inTransaction_)
            continue;
        c->inTransaction_ = false;
        if (c->readyToEnd_) {
            c->readyToEnd_ = false;
            continue;
        }
        (*c)(DBM_ABORTTRANS);
        ret = c->execute();
        if (ret == -1 && Exception::last()->code() != 0)
            Exception::last()->raise();
    }
    return ret;
}

bool DbConnection::inTransac()
{
    for (DbConnection *c = head_; c != nullptr; c = c->next_)
        if (c->inTransaction_)
            return true;
    return false;
}

bool DbConnection::multiServerLock(DbConnection *c)
{
    for (DbConnection *d = head_; d != nullptr; d = d->next_)
        if (d != c && d->locked_)
            return true;
    return false;
}

// ---- ClientMonitor --------------------------------------------------------------

int32 ClientMonitor::nMethods(DbConnection *c)
{
    KV_INTERNAL(c != nullptr, "conn");
    (*c)(DBM_CLIENTS) << int32{1};
    // The reply value is the number of rows; each row is a process id, six strings skipped here,
    // then the count, and the walk stops at this process's row.
    int32 n = c->execute();
    const int32 me = static_cast<int32>(::getpid());
    // n comes from the server: the rows are read only while they last.
    while (n > 0 && !c->broken()) {
        int32 pid = 0, count = 0;
        String t;
        *c >> pid;
        for (int i = 0; i < 6; ++i)
            *c >> t;
        *c >> count;
        if (pid == me)
            return count;
        --n;
    }
    // Reaching this point is an internal error for a local server, whose list always holds this
    // process.
    KV_INTERNAL(c->getType() != 'i', "the server lists every local client");
    warning(libMsg("NMETHODSLOCAL"));
    return -1;
}

const String &ClientMonitor::nMethods(const String &server)
{
    std::string out;
    // From the monitor's connection to the end of the list: "main:12\t" per server, with a null or
    // high name written as nothing before the colon.
    for (DbConnection *c = conn_; c != nullptr; c = c->next()) {
        if (!server.isNull() && c->serverName() != server)
            continue;
        const String &name = c->serverName();
        out += name.isNull() || name.isHigh() ? "" : toCharPtr(name);
        out += ":" + std::to_string(nMethods(c)) + "\t";
    }
    result_ = String(out.c_str());
    return result_;
}

}  // namespace kv
