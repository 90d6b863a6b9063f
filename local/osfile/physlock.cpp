// physlock.cpp
//    Exclusive record locks on the regions of a part, with the note a
//    waiting process shows after three seconds.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "kfound/basic/filelock.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/phyfile.h"
#include "local/osfile/stream.h"

namespace kv {

namespace {

// Set by the alarm of a waiting lock; cleared at the end of every attempt.
volatile std::sig_atomic_t alarmFired = 0;

void onAlarm(int) { alarmFired = 1; }

inline constexpr unsigned LOCK_NOTE_SECONDS = 3;

}  // namespace

int32 PhysFile::lock(int64 offset, int32 len, int32 flags)
{
    const bool lk = (flags & OSF_LOCK) != 0;
    const bool nw = (flags & OSF_NOWAIT) != 0;
    if (!lk && !nw)
        return 0;
    const bool waiting = lk && !nw;
    for (;;) {
        // A lock that could not even be tried is not granted: a caller that
        // changes the file must never believe it holds a lock it lacks.
        if (!updateFd("lock", false))
            return 1;
        int r = -1;
        int err = EFBIG;
        if (len >= 0 && offsetOk(offset, len == 0 ? offset : offset + len)) {
            struct sigaction previous {};
            bool armed = false;
            bool noteShown = false;
            bool deadlockRetried = false;
            // Most locks are free: one try without waiting spares the alarm
            // its four system calls.  Any refusal goes the waiting way below,
            // which meets the same error again and handles it there.
            if (waiting && lockFile(fd_, true, true, offset, len) == 0)
                r = 0;
            while (r != 0) {
                if (waiting && !armed && alarmFired == 0) {
                    // Without SA_RESTART: the alarm must interrupt the wait.
                    struct sigaction sa {};
                    sa.sa_handler = onAlarm;
                    sigemptyset(&sa.sa_mask);
                    sa.sa_flags = 0;
                    sigaction(SIGALRM, &sa, &previous);
                    alarm(LOCK_NOTE_SECONDS);
                    armed = true;
                }
                if (waiting && alarmFired != 0 && !noteShown) {
                    *stdMsg_address << libMsg("TRYLOCK");
                    stdMsg_address->flush();
                    noteShown = true;
                }
                r = lockFile(fd_, lk, nw, offset, len);
                err = errno;
                if (r == 0)
                    break;
                // Interrupted: by our alarm (the note comes next), or by a
                // foreign signal, which never ends the wait.
                if (err == EINTR && waiting)
                    continue;
                if (err == EDEADLK && !deadlockRetried) {
                    // Files that can release their own locks do so now.
                    deadlockRetried = true;
                    flushAll();
                    continue;
                }
                break;
            }
            if (armed) {
                alarm(0);
                sigaction(SIGALRM, &previous, nullptr);
            }
            if (noteShown)
                stdMsg_address->closeMsg();
            alarmFired = 0;
        } else if (len < 0) {
            err = EINVAL;
        }
        if (r == 0) {
            if (lk && nLocks_ < UINT16_MAX)
                ++nLocks_;
            return 0;
        }
        if (err == EACCES || err == EAGAIN)
            return 1;
        errno = err;
        if (osError("lock") == 0)
            return 1;
    }
}

int32 PhysFile::lock(int32 flags)
{
    if (lock(0, 0, flags) != 0)
        return -2;
    nLocks_ = 1;
    return 1;
}

void PhysFile::free(int64 offset, int32 len)
{
    for (;;) {
        if (!updateFd("free", false))
            return;
        if (len < 0)
            errno = EINVAL;
        else if (offsetOk(offset, len == 0 ? offset : offset + len) &&
                 freeFile(fd_, offset, len) == 0) {
            if (len == 0)
                nLocks_ = 0;
            else if (nLocks_ > 0)
                --nLocks_;
            return;
        }
        if (osError("free") == 0)
            return;
    }
}

int32 PhysFile::lockOwner(int64 offset, int32 len)
{
    for (;;) {
        if (!updateFd("lockOwner", false))
            return -1;
        if (len < 0) {
            errno = EINVAL;
        } else if (offsetOk(offset, len == 0 ? offset : offset + len)) {
            const pid_t pid = fdLockOwner(fd_, offset, len);
            if (pid >= 0)
                return static_cast<int32>(pid);
        }
        if (osError("lockOwner") == 0)
            return -1;
    }
}

}  // namespace kv
