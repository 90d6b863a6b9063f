// dbconnection.h
//    ClientObject and DbConnection: the handle of a server object and the
//    typed stream that carries requests to a database server and replies back.
//
// A request: c(op) << args ...; then the reply through int32(c), flush() or
// the first >> (which runs execute()).  Requests without reply (isVoid) are
// batched: up to ten share one buffer and leave with the next request that
// has a reply.
//
// The buffer (owned by the transport) is one 12-byte header followed by
// bufWords data words; later messages of a batch take their headers out of
// that room.  Transport contract (IpcConnection, RemoteConnection):
//    beginOfBuffer()  the first header of the buffer;
//    _flush()         send the words from beginOfBuffer() up to wptr (one
//                     or more complete messages, or one part of a split
//                     message whose header says MSG_CONT); DbConnection puts
//                     wptr and snd_cnt back afterwards;
//    _fill()          receive one reply part (header and data words) into
//                     beginOfBuffer(); return its byte count, or -1 when
//                     nothing could be received (after reporting it, fatal
//                     with abortOnComm).
// DbConnection itself checks every part it receives (length word against
// the bytes and the buffer), so a transport only moves bytes.
//
// Invariants: nMessages is 0..10; replyPending_ is true from begin() until
// execute() has read the reply header (RET_PENDING is only what value()
// reports meanwhile, so a server may answer -1234); moreParts_ is true while
// the peer still owes parts of the reply being read, and they are drained
// before the next request goes out.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "velmoria/conn/connection.h"
#include "velmoria/conn/valuetypes.h"
#include "velmoria/dbconn/svmessage.h"

namespace kv {

class DbConnection;
class DbConfigFile;
class StringRefStringRefBaseAction;

inline constexpr int32 DBM_SERVER_OBJID = 0x70000000;
inline constexpr int32 RET_PENDING = -1234;
// Messages batched in one buffer at most.
inline constexpr int32 DBM_MAXBATCH = 10;

class ClientObject {
public:
    ClientObject(const String &name, DbConnection *conn) : name_(name), conn_(conn) {}
    ClientObject(const ClientObject &) = delete;
    ClientObject &operator=(const ClientObject &) = delete;
    virtual ~ClientObject() = default;

    bool ok() const noexcept { return objId_ != -1; }
    int32 objId() const noexcept { return objId_; }
    const String &name() const noexcept { return name_; }
    int32 nRef() const noexcept { return nRef_; }
    DbConnection *getConnection() const noexcept { return conn_; }

    ClientObject *attach();
    int32 detach();

    // Opens a request on this object (or an explicit one); the arguments
    // follow on the returned connection.
    DbConnection &operator()(int32 op);
    DbConnection &operator()(int32 id, int32 op);
    // The reply value; -1 without a connection.
    int32 flush();

protected:
    void setObjId(int32 id) noexcept { objId_ = id; }
    void setConnection(DbConnection *c) noexcept { conn_ = c; }

private:
    String name_;
    int32 objId_ = 0;
    int32 nRef_ = 0;
    DbConnection *conn_ = nullptr;
};

class DbConnection : public ClientObject, public Connection {
public:
    enum ConnMode : int32 { abortOnInit = 1, abortOnComm = 2 };
    using NotifHandler = void (*)(const String &);

    DbConnection(char type, const String &host, int32 serverId, const String &serverName,
                 int32 mode);
    ~DbConnection() override;

    static void dispose(DbConnection *c);
    // dispose(), then the server error the last request left (which the
    // disconnect resets) raised: for a program whose request's refusal is
    // its outcome, reported once the server has let the client go.
    static void disposeThenRaise(DbConnection *c);

    // ---- finding a server (finders.cpp) ----
    static DbConnection *findServer(const String &name, bool connect, int32 mode);
    static DbConnection *createSecConn(const String &name);
    static DbConnection *find(const DbConfigFile &config, bool connect, bool secConnection,
                              int32 mode, const String &service = String(),
                              StringRefStringRefBaseAction *loginCallback = nullptr);
    static DbConnection *findSchema(const String &schema, bool connect, int32 mode);
    static DbConnection *findIpc(int32 serverId, const String &serverName, bool connect,
                                 bool secConnection, int32 mode);
    static String accessiblesServers();
    static String accessiblesSchemas(const String &servers);
    static bool stopServer(const String &name);

    virtual bool stopSv() { return false; }
    virtual bool connExists(char type, const String &host, int32 id, const String &name);
    virtual int32 *beginOfBuffer() = 0;
    virtual void *realBuffer() = 0;
    virtual void begin(int32 objId, SvMessage op);
    virtual bool isInvert() { return false; }
    virtual void connect(bool) {}
    virtual bool waitForServerHalt() { return false; }

    int32 execute();
    int32 value() override;
    // The reply value of the last request, RET_PENDING while its reply is
    // unread (only then: a server's -1234 reads as itself once read).
    int32 replyValue() const noexcept { return replyPending_ ? RET_PENDING : replyValue_; }
    bool replyPending() const noexcept { return replyPending_; }

    // ---- the stream's readers run execute() first while a reply is due ----
    using Connection::operator<<;
    Connection &operator>>(int32 &v) override;
    Connection &operator>>(String &s) override;
    Connection &operator>>(char *&s) override;
    Connection &operator>>(Num &n) override;
    Connection &operator>>(Date &d) override;
    Connection &operator>>(Time &t) override;
    Connection &pop(void *dst, int32 n, int32 room) override;

    void flushBuff() override;
    void fillBuff() override;

    // ---- the process-wide list and accessors ----
    static DbConnection *head() noexcept { return head_; }
    DbConnection *next() const noexcept { return next_; }
    static void invalidate();
    const String &serverName() const noexcept { return serverName_; }
    const TimeStamp &transTimeStamp() const noexcept { return transTimeStamp_; }
    bool isValid() const noexcept { return valid_; }
    int32 status() const noexcept { return status_; }
    char getType() const noexcept { return type_; }
    int32 nMessages() const noexcept { return nMessages_; }
    int32 serverId() const noexcept { return serverId_; }
    int32 connMode() const noexcept { return connMode_; }
    int32 actBuffSize() const noexcept { return actBuffSize_; }
    bool inTransaction() const noexcept { return inTransaction_; }
    void inTransaction(bool b) noexcept { inTransaction_ = b; }
    bool readyToEnd() const noexcept { return readyToEnd_; }
    void readyToEnd(bool b) noexcept { readyToEnd_ = b; }
    void didLock() noexcept { locked_ = true; }
    bool isLocked() const noexcept { return locked_; }
    static bool userBegTrans() noexcept { return userBeganTrans_; }
    static void userBegTrans(bool b) noexcept { userBeganTrans_ = b; }
    static void beginTransaction() noexcept { userBeganTrans_ = true; }
    static bool didTransaction() noexcept { return !userBeganTrans_; }
    void end() {}
    static NotifHandler setNotifHandler(NotifHandler h);

    // ---- transactions across servers ----
    bool begTrans();
    static bool optimisticTransaction();
    static bool endTransaction(bool commit);
    static bool endTrans(bool commit);
    static int32 abortTransaction();
    static bool transOk();
    static bool inTransac();
    static bool multiServerLock(DbConnection *c);

protected:
    // Empties the buffer: counts, positions, reply value 0.
    void resetBuffer();
    void setStatus(int32 s) noexcept { status_ = s; }
    // With abortOnComm a broken reply is fatal; otherwise ServerIsDead is
    // recorded and the reply value becomes -1.
    void protocolError(const char *why) override;
    // With abortOnComm a fatal InvalidData; otherwise the request (and the
    // batch it is in) is never sent: its reply value is -1 and InvalidData
    // the current error.
    void refuseValue(const char *kind, int32 word) override;
    int64_t wordsLeft() const override;
    // Reads and drops the parts the peer still owes of the reply being read.
    void drainReply();

private:
    void closeMessage(bool more);
    bool takeReplyPart();
    void recordDead();
    void prepareRead();

    DbConnection *next_ = nullptr;
    char type_;
    int32 serverId_;
    TimeStamp transTimeStamp_;
    bool inTransaction_ = false;
    bool readyToEnd_ = false;
    String serverName_;
    int32 nMessages_ = 0;
    int32 replyValue_ = 0;
    bool replyPending_ = false;
    bool moreParts_ = false;
    String refused_;  // why the open batch may not be sent; null: it may
    int32 actBuffSize_ = 8;
    bool valid_ = true;
    bool locked_ = false;
    int32 status_ = 0;
    int32 connMode_;
    int32 openOp_ = 0;  // operation of the open request

    static DbConnection *head_;
    static bool userBeganTrans_;
    static NotifHandler notif_;
};

// Finds this process in the server's client list.
class ClientMonitor {
public:
    explicit ClientMonitor(DbConnection *c) : conn_(c) {}
    // This process's message count; -1 when a remote server does not list it.
    static int32 nMethods(DbConnection *c);
    // "server:count\t" for every connection from the monitor's onward whose
    // server name is the argument (all of them for a null argument).
    const String &nMethods(const String &server);

private:
    DbConnection *conn_;
    String result_;
};

}  // namespace kv
