// wiipc.cpp
//    The System V layer shared by the window manager and its programs: keys
//    from the terminal's device file, the semaphore set, the two queues.
#include "winapp/kvwi/wiipc.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/report.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

// Open flags for the terminal device in WiTtyKey; WiSetFOpen changes them.
int fOpen = O_RDONLY;

constexpr int OBJECT_MODE = 0600;

// An existing object's id, or WI_FOREIGN when its owner is not this user.
int checkOwner(int id, uid_t owner) { return owner == ::geteuid() ? id : WI_FOREIGN; }

// ENOENT means no object under the key yet (WI_MISSING); any other error is WI_FAILED.
int openFailure() { return errno == ENOENT ? WI_MISSING : WI_FAILED; }

}  // namespace

key_t WiTtyKey(const char *tty, int channel)
{
    struct stat st {};
    if (tty == nullptr || *tty == '\0') {
        if (::fstat(fOpen, &st) < 0)
            return -1;
    } else {
        // O_NOCTTY: looking at a terminal must never make it ours.
        const int fd = ::open(tty, fOpen | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const int r = ::fstat(fd, &st);
        ::close(fd);
        if (r < 0)
            return -1;
    }
    // The top byte comes from the channel bit and the size shifted by one, so only seven size bits
    // survive. Example: channel 1, size 0x12, device 0x0803, inode 0x1234 gives project 0x25 and
    // key 0x25031234.
    const uint32_t project =
        (static_cast<uint32_t>(channel) & 1u) | ((static_cast<uint32_t>(st.st_size) & 0xffu) << 1);
    const uint32_t key = (project << 24) | ((static_cast<uint32_t>(st.st_dev) & 0xffu) << 16) |
                         (static_cast<uint32_t>(st.st_ino) & 0xffffu);
    return static_cast<key_t>(static_cast<int32>(key));
}

int WiOpenSem(const char *tty, bool create)
{
    const key_t key = WiTtyKey(tty, WM_CHANNEL_SEM);
    if (key == -1)
        return WI_MISSING;
    if (create) {
        // A created set is not checked for its owner; opening an existing one is.
        int id = ::semget(key, 2, IPC_CREAT | OBJECT_MODE);
        return id < 0 ? WI_FAILED : id;
    }
    const int id = ::semget(key, 0, 0);
    if (id < 0)
        return openFailure();
    struct semid_ds ds {};
    // semctl's fourth argument is a semun the caller must declare.
    union semun {
        int val;
        struct semid_ds *buf;
        unsigned short *array;
    } arg{};
    arg.buf = &ds;
    if (::semctl(id, 0, IPC_STAT, arg) < 0)
        return openFailure();
    return checkOwner(id, ds.sem_perm.uid);
}

int WiOpenChannel(const char *tty, int channel, bool create)
{
    const key_t key = WiTtyKey(tty, channel);
    if (key == -1)
        return WI_MISSING;
    // Any old queue under the key is removed first; IPC_EXCL then makes a queue created in between
    // fail instead of being shared.
    if (create) {
        const int old = ::msgget(key, 0);
        if (old >= 0)
            ::msgctl(old, IPC_RMID, nullptr);
        const int id = ::msgget(key, IPC_CREAT | IPC_EXCL | OBJECT_MODE);
        return id < 0 ? WI_FAILED : id;
    }
    const int id = ::msgget(key, 0);
    if (id < 0)
        return openFailure();
    struct msqid_ds ds {};
    if (::msgctl(id, IPC_STAT, &ds) < 0)
        return openFailure();
    return checkOwner(id, ds.msg_perm.uid);
}

// A non-blocking wait for zero on semaphore 0: 0 means the window manager still holds it (value
// not zero); -1 means zero or the set is gone; other failures are reported, then -1.
int WiCheckSem(int semid)
{
    struct sembuf op {
        0, 0, IPC_NOWAIT
    };
    if (::semop(semid, &op, 1) == 0)
        return -1;
    if (errno == EAGAIN)
        return 0;
    if (errno == EIDRM || errno == EINVAL)
        return -1;  // the window manager removed its objects: it has ended
    Error(WiErrmsg("NO_MORE_QUEUE"), errno);
    return -1;
}

// size counts a 4-byte header before the body; msgsnd takes only the body length. Interrupted
// sends are retried.
int WiSendMsg(int q, const WmFrame *msg, int size)
{
    const int body = size - 4;
    if (body < 0 || body > WM_BODY_MAX) {
        errno = EINVAL;
        return -1;
    }
    while (::msgsnd(q, msg, static_cast<size_t>(body), 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

int WiReceiveMsg(int q, WmFrame *msg, int size, long type, int *got)
{
    const int body = size - 4;
    if (body < 0 || body > WM_BODY_MAX) {
        errno = EINVAL;
        return -1;
    }
    const ssize_t n = ::msgrcv(q, msg, static_cast<size_t>(body), type, 0);
    if (n < 0)
        return errno == EINTR ? 1 : -1;
    if (got != nullptr)
        *got = static_cast<int>(n);
    return 0;
}

int WiDrain(int q, long type)
{
    WmFrame frame;
    int removed = -1;
    // Empties every waiting message of that type without blocking, truncating long ones; 0 when at
    // least one was removed, -1 when none was.
    while (::msgrcv(q, &frame, sizeof frame.body, type, IPC_NOWAIT | MSG_NOERROR) >= 0)
        removed = 0;
    return removed;
}

void WiRmSem(int semid)
{
    // -1 means no object and is skipped.
    if (semid != -1)
        ::semctl(semid, 0, IPC_RMID);
}

void WiRmChannel(int q)
{
    if (q != -1)
        ::msgctl(q, IPC_RMID, nullptr);
}

void WiSetFOpen(int flags) { fOpen = flags; }

// Semaphore 1 serves as a registration lock; SEM_UNDO gives it back if the process dies holding
// it. Each retry after EINTR waits only the time left: with 5 seconds and an interruption at 3.2,
// 1.8 remain.
bool wiLockRegistration(int semid, int seconds)
{
    struct sembuf op {
        1, -1, SEM_UNDO
    };
    struct timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec left {
            until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec
        };
        // Borrow a second when the nanoseconds went negative.
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            left.tv_sec -= 1;
        }
        // A deadline already passed gives false without another attempt.
        if (left.tv_sec < 0)
            return false;
        if (::semtimedop(semid, &op, 1, &left) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void wiUnlockRegistration(int semid)
{
    // Returns the unit taken by wiLockRegistration; SEM_UNDO balances the earlier adjustment.
    struct sembuf op {
        1, 1, SEM_UNDO
    };
    ::semop(semid, &op, 1);
}

}  // namespace kv
