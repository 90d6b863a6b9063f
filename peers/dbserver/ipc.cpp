// ipc.cpp
//    Creating, using and removing the server's System V objects.
#include "peers/dbserver/ipc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>

#include "peers/dbserver/config.h"

namespace kv::velserver {

namespace {

// The C library leaves this union to the caller.
union SemArg {
    // This is semctl's fourth argument; only array is used here, for SETALL.
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Keys are shown as eight hex digits, so key 255 appears as 0x000000ff.
std::string hexKey(key_t k)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(k));
    return buf;
}

}  // namespace

bool IpcObjects::create(int32 serverId, std::string &error)
{
    // The set sits at the base key and each queue at the base plus its letter, so all four can be
    // found again from the server id alone.
    key_t base = ipcKeyBase(serverId);
    const key_t qkeys[3] = {base + QUEUE_S, base + QUEUE_C, base + QUEUE_R};

    int old = ::semget(base, 0, 0);
    if (old >= 0) {
        // Semaphore 0 is above 0 only while the server that raised it with SEM_UNDO is alive; the
        // kernel takes the raise back when that process ends.
        int running = ::semctl(old, 0, GETVAL);
        if (running > 0) {
            error = "a server is already running with key " + hexKey(base);
            return false;
        }
        // Left behind by a server that died without cleaning up.
        if (::semctl(old, 0, IPC_RMID) < 0) {
            error = "cannot remove the stale semaphore set " + hexKey(base) + ": " +
                    std::strerror(errno);
            return false;
        }
        for (key_t k : qkeys) {
            int q = ::msgget(k, 0);
            if (q >= 0 && ::msgctl(q, IPC_RMID, nullptr) < 0) {
                error = "cannot remove the stale queue " + hexKey(k) + ": " + std::strerror(errno);
                return false;
            }
        }
    }

    // IPC_EXCL makes creation fail if another server made a set since the check, rather than
    // sharing it. Both semaphores start at 0: not running and no stop asked.
    sem_ = ::semget(base, 2, IPC_CREAT | IPC_EXCL | 0600);
    if (sem_ < 0) {
        error = "cannot create the semaphore set " + hexKey(base) + ": " + std::strerror(errno);
        return false;
    }
    unsigned short zero[2] = {0, 0};
    SemArg arg;
    arg.array = zero;
    ::semctl(sem_, 0, SETALL, arg);

    // If a queue cannot be made, remove() takes back the set and any queues already made, so a
    // failed create leaves nothing at the keys.
    int *ids[3] = {&qs_, &qc_, &qr_};
    for (int i = 0; i < 3; ++i) {
        int q = ::msgget(qkeys[i], IPC_CREAT | IPC_EXCL | 0600);
        if (q < 0 && errno == EEXIST) {
            // A queue without its semaphore set: nobody can be using it.
            int stale = ::msgget(qkeys[i], 0);
            if (stale >= 0 && ::msgctl(stale, IPC_RMID, nullptr) == 0)
                q = ::msgget(qkeys[i], IPC_CREAT | IPC_EXCL | 0600);
        }
        if (q < 0) {
            error = "cannot create the queue " + hexKey(qkeys[i]) + ": " + std::strerror(errno);
            remove();
            return false;
        }
        *ids[i] = q;
    }
    return true;
}

void IpcObjects::remove()
{
    if (sem_ >= 0)
        ::semctl(sem_, 0, IPC_RMID);
    for (int *q : {&qs_, &qc_, &qr_})
        if (*q >= 0)
            ::msgctl(*q, IPC_RMID, nullptr);
    // The ids are reset, so a second remove does nothing.
    forget();
}

void IpcObjects::forget() { sem_ = qs_ = qc_ = qr_ = -1; }

bool IpcObjects::raiseRunning(std::string &error)
{
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    while (::semop(sem_, &op, 1) < 0) {
        if (errno != EINTR) {
            error = std::string("cannot raise semaphore 0: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// False when no set exists, such as before create or after remove.
bool IpcObjects::stopAsked() const { return sem_ >= 0 && ::semctl(sem_, 1, GETVAL) > 0; }

int IpcObjects::send(int which, long type, const unsigned char *text, std::size_t n,
                     bool wait) const
{
    QueueFrame f;
    f.mtype = type;
    // Errors are returned as a positive errno value, not through errno; a text longer than a part
    // gives EINVAL.
    if (n > MAX_TEXT_BYTES)
        return EINVAL;
    if (n > 0)
        std::memcpy(f.text, text, n);
    if (::msgsnd(queue(which), &f, n, wait ? 0 : IPC_NOWAIT) < 0)
        return errno;
    return 0;
}

ssize_t IpcObjects::receive(int which, long type, QueueFrame &frame, bool wait) const
{
    // MSG_NOERROR cuts a long message to the size of text, one byte over the limit. The caller
    // then sees a length above MAX_TEXT_BYTES instead of an error.
    int flags = MSG_NOERROR | (wait ? 0 : IPC_NOWAIT);
    return ::msgrcv(queue(which), &frame, sizeof frame.text, type, flags);
}

void IpcObjects::purge(int which, long type) const
{
    QueueFrame f;
    // Receives without waiting until the first failure, normally when no message of the type is
    // left.
    while (receive(which, type, f, false) >= 0) {}
}

}  // namespace kv::velserver
