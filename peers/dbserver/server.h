// server.h
//    The stand-in database server: its client table, its state and the
//    loop that answers the requests arriving on its queues.
//
// One process, one thread.  The main loop blocks in msgrcv on queue 's'; a
// 100 ms interval timer (SIGALRM, installed without SA_RESTART) interrupts
// it so that the loop can notice a stop request on semaphore 1, a SIGHUP
// asking to re-read the fault rules, dead clients, and append to a live
// journal.  Every blocking call of the server is bounded in the same way:
// it is retried after an interruption only while the peer it waits for
// still exists and its deadline has not passed.
#pragma once

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "peers/dbserver/config.h"
#include "peers/dbserver/faults.h"
#include "peers/dbserver/files.h"
#include "peers/dbserver/ipc.h"
#include "peers/dbserver/wire.h"

namespace kv::velserver {

// Operation numbers the server knows by name.
enum : int {
    DBM_OP_2 = 2,
    DBM_SERVERINFO = 6,
    DBM_CONNECT = 8,
    DBM_DISCONNECT = 9,
    DBM_CLIENTS = 10,
    DBM_SHUTDOWN = 25,
    DBM_STOP = 26,
    DBM_CHECKPOINT = 27,
    DBM_BEGINTRANS = 28,
    DBM_ENDTRANS = 29,
    DBM_ABORTTRANS = 30,
    DBM_SETPARAMS = 33,
    DBM_DEBUG = 34,
    DBM_STATISTICS = 35,
    DBM_BACKUPINFO = 36,
    DBM_PREPARE = 45,
    DBM_SHADOWDEBUG = 46,
};

inline constexpr int32 INFO_SCHEMAS = 1;
inline constexpr int32 INFO_PARAMS = 2;
inline constexpr int32 INFO_TRANSOK = 8;
inline constexpr int32 BKINFO_JOURNAL = 8;
inline constexpr int32 BKINFO_ALL = 15;
inline constexpr int32 LOGIN_ID_BIT = 0x40000000;
inline constexpr int32 MAX_CLIENT_ID = 0x3ffffffe;

// Error codes the server itself sends.
enum : int {
    ERR_INTRANS = 13,
    ERR_INVALIDOBJECTID = 17,
    ERR_MSGOUTOFBOUNDS = 18,
    ERR_INVALIDCLIENTID = 19,
    ERR_INVALIDMSGONOBJECT = 22,
    ERR_PENDLOCKNOTIF = 29,
    ERR_INVALIDLOGIN = 33,
};

// Whether an operation is one without reply (it only joins a batch).
bool isVoidOp(int op);

struct ServerOptions {
    std::string name;
    std::string logPath;     // empty: no log
    std::string faultsPath;  // empty: no fault rules
};

// One decoded request argument.
struct Arg {
    enum Kind { Long, Text, Stamp } kind = Long;
    int32 num = 0;
    WText text;
    WTimeStamp stamp;
};

struct Client {
    int32 id = 0;
    pid_t pid = 0;
    int32 version = 0;
    uint16 uid = 0;
    uint16 gid = 0;
    std::string program;
    std::string args;
    std::string node;
    WText tty;
    bool secondary = false;
    std::time_t loginTime = 0;  // shown as the login's clock time
    double loginMonotonic = 0;  // the login by the monotonic clock
    int32 messages = 0;
    bool inTrans = false;
    bool prepared = false;
    WTimeStamp transStamp;
};

// What the server answers to one request.
struct Reply {
    bool answer = true;  // false: nothing is sent back
    int32 value = 0;     // header objId
    int32 code = 0;      // header serverOp: 0 or an error code
    WordWriter fields;   // the error's fields
    WordWriter data;     // the reply data
};

class Server {
public:
    Server(ServerConfig cfg, ServerOptions opt);
    ~Server();

    // Sets up files and IPC objects, prints the ready line, serves until
    // asked to stop; returns the exit status.
    int run();

private:
    struct Request {
        MsgHeader header;
        std::vector<unsigned char> data;
        int parts = 1;
    };
    // Who a request came from, as its message type tells.
    struct Sender {
        Client *client = nullptr;  // the logged-in client, or the one a login admitted
        pid_t pid = -1;            // the process a reply is for
        bool isLogin = false;
        bool noClient = false;  // a sender no reply may go to
    };
    // What the fault rules do beyond the reply's words.
    struct FaultEffects {
        std::vector<std::string> applied;  // rule names, for the log
        bool drop = false, dieNow = false, dieUndo = false, missingLast = false;
        double delay = 0;
        int notify = 0;
        int shortPart = -1;
    };

    bool setUp(std::string &error);
    void tearDown(int stopReason);
    void tick();
    void reloadFaults(bool atStart);
    void reapDeadClients();
    void dropClient(int32 id);

    void onQueueMessage(long type, const unsigned char *text, std::size_t n);
    bool receiveContinuation(long type, pid_t peer, Request &req, std::string &why);
    void onMalformed(long type, pid_t peer, int op, std::size_t bytes, const std::string &why);
    // Whether a reply may be queued under the type: a login's, or a
    // logged-in client's.  Anything else would wait for whoever gets the id.
    bool answerable(long type) const;
    void handle(long type, pid_t loginPid, const Request &req, bool last);
    // The answer as the sender may have one: a login's, a logged-in
    // client's, or the error for a type that names no client.
    Sender answerSender(long type, pid_t loginPid, const Request &req, const std::vector<Arg> &args,
                        bool argsOk, Reply &rep);
    FaultEffects applyFaults(int op, const std::vector<Arg> &args, Reply &rep);
    // Registers the client a login's reply admits; null when it admits none.
    Client *admitClient(pid_t loginPid, const std::vector<Arg> &args, const Reply &rep);
    // The faults that end or hold the server, then the notifications and
    // the reply.
    void deliver(long type, pid_t peer, int op, const Reply &rep, const FaultEffects &fx);

    bool decodeArgs(int op, const std::vector<unsigned char> &data, std::vector<Arg> &args) const;
    void serve(Client &c, const Request &req, const std::vector<Arg> &args, Reply &rep);
    void login(pid_t pid, const std::vector<Arg> &args, Reply &rep);
    bool checkLoginPeer(pid_t pid, uint16 uid) const;
    void serverInfo(Client &c, int32 selector, Reply &rep);
    void clients(Reply &rep);
    void statistics(Reply &rep);
    void backupInfo(int32 selector, Reply &rep);
    void checkpoint(int32 flags, Reply &rep);
    void setParams(const std::vector<Arg> &args, Reply &rep);
    void shutdownSecondaries(const WText &name, Reply &rep);
    void errorReply(Reply &rep, int32 code, std::initializer_list<int32> longs);

    void writeLog(int op, const Client *c, pid_t pid, const Request *req,
                  const std::vector<Arg> *args, const Reply *rep,
                  const std::vector<std::string> &faults, const std::string &malformed);

    // Sending: each part is retried while the peer lives and the deadline
    // holds; false when the reply was abandoned.
    bool sendText(int queue, long type, pid_t peer, const unsigned char *text, std::size_t n);
    bool sendReply(long type, pid_t peer, const Reply &rep, int shortPart, bool missingLast);
    bool sendNotification(long type, pid_t peer, int op, int index, int count);
    void sleepFor(double seconds);
    [[noreturn]] void die(bool keepObjects);

    void writeState(int32 stopReason);
    void journalActivity();
    WTimeStamp newStamp(uint16 uid);

    ServerConfig cfg_;
    ServerOptions opt_;
    IpcObjects ipc_;
    FaultSet faults_;
    std::unique_ptr<JournalSet> journal_;
    FILE *log_ = nullptr;

    std::map<int32, Client> clients_;
    int32 nextClientId_ = 1;

    // Counters behind the statistics reply; they only grow while serving.
    int64_t methods_ = 0;
    int64_t transactionsEnded_ = 0;
    int32 checkpoints_ = 0;
    std::vector<WTimeStamp> versions_;  // StandinSavedVersions, oldest first
    int32 lastCheckpointFlags_ = 0;
    int32 journalRecords_ = 0;
    std::vector<std::string> secondaries_;
    int32 lastStampTime_ = NULL_LONG;
    uint16 lastStampSeq_ = 0;
    std::time_t started_ = 0;
    std::time_t lastReap_ = 0;
    bool stopRequested_ = false;  // DBM_STOP received
};

}  // namespace kv::velserver
