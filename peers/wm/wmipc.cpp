// wmipc.cpp
//    Creating, reading and removing the terminal's IPC objects.
#include "peers/wm/wmipc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

#include "peers/wm/wmproto.h"

namespace kv::velwm {

namespace {

// semctl takes its optional fourth argument as this union, which the calling program must declare
// itself; SETALL in create reads the array member.
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Formats a key for error messages, as eight lower-case hex digits; a key of 0x0B032345 gives
// "0x0b032345".
std::string hexKey(key_t k)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(k));
    return b;
}

// The largest text read at once; longer ones are cut and refused.
constexpr size_t READ_MAX = 4096;

// The layout msgrcv and msgsnd expect: the message type, then the text; only the text's length is
// counted in sizes.
struct RawMessage {
    long type;
    uint8_t text[READ_MAX];
};

}  // namespace

// remove also joins the reader, so the thread never outlives the object it reads into.
WmIpc::~WmIpc() { remove(); }

bool WmIpc::create(const std::string &tty, std::string &error)
{
    semKey_ = ttyKey(tty, 0);
    sKey_ = ttyKey(tty, 's');
    rKey_ = ttyKey(tty, 'r');
    // ttyKey returns -1 when it cannot open or stat the terminal, leaving errno from that failure.
    if (semKey_ == -1 || sKey_ == -1 || rKey_ == -1) {
        error = "cannot read the status of " + tty + ": " + std::strerror(errno);
        return false;
    }
    // A private key would give an object no other process could find by the terminal's name.
    if (semKey_ == IPC_PRIVATE || sKey_ == IPC_PRIVATE || rKey_ == IPC_PRIVATE) {
        error = "the status of " + tty + " gives no usable IPC key";
        return false;
    }
    // With nsems 0 and no flags, semget only looks up an existing set and never creates one.
    int old = ::semget(semKey_, 0, 0);
    if (old >= 0) {
        // Semaphore 0 above 0 means a live window manager raised it; at 0 its owner has ended and
        // SEM_UNDO took the raise back.
        int running = ::semctl(old, 0, GETVAL);
        if (running > 0) {
            error = "a window manager is already running for " + tty + " (semaphore key " +
                    hexKey(semKey_) + ")";
            return false;
        }
        if (::semctl(old, 0, IPC_RMID) < 0) {
            error = "cannot remove the stale semaphore set " + hexKey(semKey_) + ": " +
                    std::strerror(errno);
            return false;
        }
    } else if (errno == EACCES) {
        // The set exists, but its mode 0600 shuts out this user, so it can be neither checked nor
        // removed.
        error = "the semaphore set " + hexKey(semKey_) + " belongs to another user";
        return false;
    }
    // IPC_EXCL makes this fail, rather than share the set, if another process created one since
    // the removal above.
    sem_ = ::semget(semKey_, 2, IPC_CREAT | IPC_EXCL | 0600);
    if (sem_ < 0) {
        error = "cannot create the semaphore set " + hexKey(semKey_) + ": " + std::strerror(errno);
        return false;
    }
    // SETALL puts semaphore 0 at 0 and the lock at 1 (free); the following semop raises 0 under
    // SEM_UNDO, which SETALL alone would not record, so the kernel lowers it again when this
    // process dies.
    unsigned short init[2] = {0, 1};
    SemArg arg;
    arg.array = init;
    struct sembuf up = {0, 1, SEM_UNDO};
    if (::semctl(sem_, 0, SETALL, arg) < 0 || ::semop(sem_, &up, 1) < 0) {
        error = "cannot set the semaphores " + hexKey(semKey_) + ": " + std::strerror(errno);
        return false;
    }
    // Queues left at the keys belong to no running window manager now.
    for (key_t k : {sKey_, rKey_}) {
        int q = ::msgget(k, 0);
        if (q >= 0)
            ::msgctl(q, IPC_RMID, nullptr);
    }
    sq_ = ::msgget(sKey_, IPC_CREAT | IPC_EXCL | 0600);
    // The reply queue is only tried after the request queue exists; objects made before a failure
    // are removed by remove, which the destructor calls.
    rq_ = sq_ < 0 ? -1 : ::msgget(rKey_, IPC_CREAT | IPC_EXCL | 0600);
    if (sq_ < 0 || rq_ < 0) {
        error = std::string("cannot create the queues (no more queues?): ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool WmIpc::startReader(int notifyFd, std::string &error)
{
    // The reader takes no signals: they belong to the main loop.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the creating thread's signal mask, so everything is blocked just for
    // its creation and the old mask restored on both paths.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        reader_ = std::thread([this, notifyFd] { readLoop(notifyFd); });
    } catch (const std::exception &e) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        error = std::string("cannot start the queue reader: ") + e.what();
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void WmIpc::readLoop(int notifyFd)
{
    // Keeps the READ_MAX-byte buffer on the heap rather than the reader thread's stack.
    auto msg = std::make_unique<RawMessage>();
    const int q = sq_;
    for (;;) {
        // Type 0 takes the oldest message of any type; MSG_NOERROR cuts a longer text to READ_MAX
        // instead of failing with E2BIG, so n never exceeds READ_MAX.
        ssize_t n = ::msgrcv(q, msg.get(), READ_MAX, 0, MSG_NOERROR);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;  // the queue is gone: the window manager is ending
        }
        Request r;
        r.type = msg->type;
        struct msqid_ds ds {};
        if (::msgctl(q, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0) {
            r.senderKnown = true;
            r.sender = ds.msg_lspid;
        }
        // The body keeps at most MAX_BODY bytes; the flag lets the main loop refuse the message
        // instead of acting on a cut body.
        r.oversized = static_cast<size_t>(n) > MAX_BODY;
        r.body.assign(msg->text, msg->text + std::min<size_t>(static_cast<size_t>(n), MAX_BODY));
        {
            std::lock_guard<std::mutex> g(lock_);
            inbox_.push_back(std::move(r));
        }
        const char one = 1;
        // One byte per message queued, so the main loop can call take once for each byte it reads.
        while (::write(notifyFd, &one, 1) < 0 && errno == EINTR) {}
    }
}

bool WmIpc::take(Request &r)
{
    std::lock_guard<std::mutex> g(lock_);
    if (inbox_.empty())
        return false;
    r = std::move(inbox_.front());
    inbox_.pop_front();
    return true;
}

bool WmIpc::reply(long type, const std::vector<uint8_t> &body)
{
    // Bodies beyond MAX_BODY are refused here rather than cut, and nothing is sent once the queue
    // is removed.
    if (rq_ < 0 || body.size() > MAX_BODY)
        return false;
    RawMessage m;
    m.type = type;
    if (!body.empty())
        std::memcpy(m.text, body.data(), body.size());
    // IPC_NOWAIT makes a full reply queue fail at once instead of blocking the main loop; only
    // EINTR is retried.
    while (::msgsnd(rq_, &m, body.size(), IPC_NOWAIT) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void WmIpc::remove()
{
    // The semaphore set goes first, so that a process looking now sees no
    // window manager rather than queues nobody reads.
    if (sem_ >= 0)
        ::semctl(sem_, 0, IPC_RMID);
    if (sq_ >= 0)
        ::msgctl(sq_, IPC_RMID, nullptr);
    if (rq_ >= 0)
        ::msgctl(rq_, IPC_RMID, nullptr);
    // The ids are reset so that a second call, such as the destructor's, removes nothing twice.
    sem_ = sq_ = rq_ = -1;
    // Joining after the request queue is removed matters: the reader's msgrcv then fails, so its
    // loop ends and the join returns.
    if (reader_.joinable())
        reader_.join();
}

}  // namespace kv::velwm
