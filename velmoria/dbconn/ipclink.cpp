// ipclink.cpp
//    Semaphores, queues and the alarm guard of the same-host transport.
#include "velmoria/dbconn/ipclink.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/misc/osquery.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

// A queue message as the kernel takes it: its type word is a C long.
struct Frame {
    long mtype;
    char text[IPC_TEXTBYTES];
};

// Only interrupts the blocked call.
void onAlarm(int) {}

constexpr int32 GUARD_MILLISECONDS = static_cast<int32>(IpcLink::GUARD_SECONDS) * 1000;

// The guard's interval: GUARD_SECONDS unless a test chose another.
// Atomic because a test may choose it while another thread of it waits.
constinit std::atomic<int32> guardMilliseconds{GUARD_MILLISECONDS};

// The alarm of the guard.
//
// A blocked send or receive must be interrupted after GUARD_SECONDS so that
// the server's liveness is tested again.  SIGALRM with its handler installed
// before and SIG_IGN after every call costs four system calls per blocking
// call, more than the queue calls themselves.  Instead the guard has a timer
// of its own (a POSIX timer of this process) that raises a real-time signal
// nothing else in the suite uses: its handler is installed once and stays,
// and a blocking call costs only arming and disarming the timer.  SIGALRM,
// and an alarm the program may have armed for itself, are left alone.
//
// A forked child has no timer: the fork handler forgets the parent's, and the
// child makes its own at its first blocking call.  Should the system give no
// timer, the guard falls back to SIGALRM as described above.
class GuardAlarm {
public:
    void arm()
    {
        if (!ready_)
            setUp();
        const int32 ms = guardMilliseconds.load(std::memory_order_relaxed);
        if (timerOk_) {
            struct itimerspec its {};
            its.it_value.tv_sec = ms / 1000;
            its.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
            if (::timer_settime(timer_, 0, &its, nullptr) == 0)
                return;
            // Given up for good; the fallback still bounds the wait.
            ::timer_delete(timer_);
            timerOk_ = false;
        }
        Signal(SIGALRM, onAlarm);
        ::alarm(static_cast<unsigned>(ms / 1000 + (ms % 1000 != 0 ? 1 : 0)));
    }

    // A signal raised before the timer is disarmed has been taken by the time
    // the system call returns: none arrives after this.
    void disarm()
    {
        if (timerOk_) {
            struct itimerspec off {};
            ::timer_settime(timer_, 0, &off, nullptr);
            return;
        }
        // SIGALRM is left ignored, not restored: code that uses the alarm
        // installs its own handler each time.
        Signal(SIGALRM, SIG_IGN);
        ::alarm(0);
    }

    void forget()
    {
        ready_ = false;
        timerOk_ = false;
    }

private:
    void setUp();

    // Clear of the first real-time signals, which a library that wants one
    // takes first.
    static constexpr int SIGNAL_OFFSET = 2;

    bool ready_ = false;
    bool timerOk_ = false;
    bool forkHandled_ = false;
    timer_t timer_{};
};

constinit GuardAlarm guardAlarm;

void GuardAlarm::setUp()
{
    ready_ = true;
    timerOk_ = false;
    if (!forkHandled_) {
        forkHandled_ = true;
        ::pthread_atfork(nullptr, nullptr, [] { guardAlarm.forget(); });
    }
    const int sig = SIGRTMIN + SIGNAL_OFFSET;
    if (sig > SIGRTMAX)
        return;
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocked call must see EINTR
    if (::sigaction(sig, &sa, nullptr) != 0)
        return;
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    timerOk_ = ::timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
}

void armAlarm() { guardAlarm.arm(); }
void disarmAlarm() { guardAlarm.disarm(); }

// Wait-for-zero on semaphore 0 without blocking: 0 when it is 0 (the server
// does not run), else -1 with errno (EAGAIN: it runs).
int testZero(int sem, short flags)
{
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = 0;
    op.sem_flg = flags;
    return ::semop(sem, &op, 1);
}

// Whether the queue's byte limit lets it hold a message of textBytes at
// all.  A queue that cannot be examined is given the benefit of the doubt:
// the send itself reports what is wrong with it.
bool canEverHold(int queue, size_t textBytes)
{
    struct msqid_ds ds {};
    if (::msgctl(queue, IPC_STAT, &ds) != 0)
        return true;
    return textBytes <= ds.msg_qbytes;
}

}  // namespace

void IpcLink::setGuardIntervalForTest(int32 milliseconds) noexcept
{
    guardMilliseconds.store(milliseconds > 0 ? milliseconds : GUARD_MILLISECONDS,
                            std::memory_order_relaxed);
}

key_t ipcKeyBase(int32 serverId) noexcept
{
    uint32 low = static_cast<uint32>(serverId) & 0xffffffu;
    if (low == 0)
        return -1;
    return static_cast<key_t>(low << 8);
}

key_t ipcKey(int32 serverId, char which) noexcept
{
    key_t base = ipcKeyBase(serverId);
    if (base == -1)
        return -1;
    return which == 0 ? base : base + static_cast<unsigned char>(which);
}

IpcLink::Setup IpcLink::open(int32 serverId)
{
    key_t base = ipcKeyBase(serverId);
    if (base == -1) {
        call_ = "ipc key";
        errno_ = 0;
        return Setup::noKeys;
    }
    sem_ = ::semget(base, 2, 0);
    if (sem_ < 0) {
        call_ = "semget";
        errno_ = errno;
        return errno_ == ENOENT ? Setup::noObject : Setup::failed;
    }
    int *ids[] = {&qs_, &qc_, &qr_};
    const char which[] = {'s', 'c', 'r'};
    for (int i = 0; i < 3; ++i) {
        *ids[i] = ::msgget(base + which[i], 0);
        if (*ids[i] < 0) {
            call_ = "msgget";
            errno_ = errno;
            return errno_ == ENOENT ? Setup::noObject : Setup::failed;
        }
    }
    if (testZero(sem_, IPC_NOWAIT) == 0) {
        call_ = "semop";
        errno_ = 0;
        return Setup::notRunning;
    }
    if (errno != EAGAIN) {
        call_ = "semop";
        errno_ = errno;
        return errno_ == EIDRM || errno_ == EINVAL ? Setup::notRunning : Setup::failed;
    }
    partState_ = 0;
    valid_ = true;
    return Setup::ok;
}

void IpcLink::setPolicy(bool abortOnComm, const String &serverName)
{
    abortOnComm_ = abortOnComm;
    serverName_ = serverName;
}

int IpcLink::queueId(char which) const noexcept
{
    return which == 's' ? qs_ : which == 'c' ? qc_ : which == 'r' ? qr_ : -1;
}

bool IpcLink::serverRuns() const { return testZero(sem_, IPC_NOWAIT) != 0 && errno == EAGAIN; }

int IpcLink::checkIntr(const char *msgKey, int callErrno)
{
    int r = testZero(sem_, IPC_NOWAIT);
    int e = errno;
    if (r == 0 || e == EIDRM || e == EINVAL) {
        valid_ = false;
        if (abortOnComm_)
            error(libMsg("SERVERDEAD"), serverName_);
        return 0;
    }
    if (e == EAGAIN && callErrno == EINTR)
        return 1;
    if (abortOnComm_)
        fatalError(withOsReason(doFormat(libMsg(msgKey), serverName_), callErrno));
    return 0;
}

bool IpcLink::guardedSend(int queue, const void *frame, size_t textBytes)
{
    // A queue with room takes the message at once: nothing waits, so no
    // alarm is needed.  Only a full queue makes the sender wait, guarded.
    int flags = IPC_NOWAIT;
    for (;;) {
        const bool waits = flags == 0;
        // A queue whose byte limit is below the part (lowered by its owner,
        // or a system default that small) never makes room for it: the
        // sender would wait for as long as the server runs.
        if (waits && !canEverHold(queue, textBytes)) {
            checkIntr("ERRSMSG", EMSGSIZE);
            return false;
        }
        if (waits)
            armAlarm();
        int r = ::msgsnd(queue, frame, textBytes, flags);
        int e = errno;
        if (waits)
            disarmAlarm();
        if (r == 0)
            return true;
        if (e == EAGAIN && !waits) {
            flags = 0;
            continue;
        }
        if (checkIntr("ERRSMSG", e) != 1)
            return false;
    }
}

ssize_t IpcLink::guardedReceive(void *frame, size_t textBytes, long type, bool afterStop)
{
    for (;;) {
        armAlarm();
        ssize_t n = ::msgrcv(qr_, frame, textBytes, type, 0);
        int e = errno;
        disarmAlarm();
        if (n >= 0)
            return n;
        if (afterStop)
            return -1;
        if (checkIntr("ERRRMSG", e) != 1)
            return -1;
    }
}

bool IpcLink::sendPart(const int32 *buf, int32 textBytes, bool moreFollows)
{
    if (!valid_)
        return false;
    if (textBytes < 8 || textBytes > IPC_TEXTBYTES)
        return false;
    Frame f;
    int32 type;
    std::memcpy(&type, buf, 4);
    int queue = qc_;
    if (partState_ == 0) {
        queue = qs_;
        if (moreFollows)
            partState_ = 1;
    } else {
        if (partState_ == 1) {
            // The server acknowledges the first part of a split request with
            // an empty message before it reads the others from 'c'.
            Frame ack;
            if (guardedReceive(&ack, 0, type, false) < 0)
                return false;
            partState_ = 2;
        }
    }
    f.mtype = type;
    std::memcpy(f.text, reinterpret_cast<const char *>(buf) + 4, static_cast<size_t>(textBytes));
    bool ok = guardedSend(queue, &f, static_cast<size_t>(textBytes));
    if (!moreFollows)
        partState_ = 0;
    return ok;
}

int32 IpcLink::receivePart(int32 *buf, int32 type, bool afterStop)
{
    if (!valid_)
        return -1;
    Frame f;
    ssize_t n = guardedReceive(&f, sizeof f.text, type, afterStop);
    if (n < 0)
        return -1;
    std::memcpy(buf, &type, 4);
    std::memcpy(reinterpret_cast<char *>(buf) + 4, f.text, static_cast<size_t>(n));
    return static_cast<int32>(n);
}

int IpcLink::discardReplies(int32 type)
{
    if (!valid_ || type <= 0)
        return 0;
    int n = 0;
    Frame f;
    while (::msgrcv(qr_, &f, sizeof f.text, type, IPC_NOWAIT | MSG_NOERROR) >= 0)
        ++n;
    return n;
}

bool IpcLink::stopSv()
{
    struct sembuf op {};
    op.sem_num = 1;
    op.sem_op = 1;
    op.sem_flg = 0;
    if (::semop(sem_, &op, 1) == 0)
        return true;
    if (abortOnComm_)
        fatalError(withOsReason(doFormat(libMsg("SYSCFAILED"), serverName_, "semop"), errno));
    return false;
}

bool IpcLink::waitForServerHalt()
{
    if (testZero(sem_, 0) == 0)
        return true;
    return errno == EIDRM || errno == EINVAL;
}

}  // namespace kv
