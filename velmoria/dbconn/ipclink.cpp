// ipclink.cpp
//    Semaphores, queues and the alarm guard of the same-host transport.
#include "velmoria/dbconn/ipclink.h"

#include <cerrno>
#include <csignal>
#include <cstring>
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

void armAlarm()
{
    Signal(SIGALRM, onAlarm);
    ::alarm(IpcLink::GUARD_SECONDS);
}

// SIGALRM is left ignored, not restored: code that uses the alarm installs
// its own handler each time.
void disarmAlarm()
{
    Signal(SIGALRM, SIG_IGN);
    ::alarm(0);
}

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

}  // namespace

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
    for (;;) {
        armAlarm();
        int r = ::msgsnd(queue, frame, textBytes, 0);
        int e = errno;
        disarmAlarm();
        if (r == 0)
            return true;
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
