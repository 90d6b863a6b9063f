// filelock.cpp
//    lockFile, freeFile and fdLockOwner over fcntl record locks.
#include "kfound/basic/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

struct flock region(short type, off_t offset, off_t len)
{
    struct flock fl {};
    fl.l_type = type;
    if (offset == -1) {
        fl.l_whence = SEEK_CUR;
        fl.l_start = 0;
    } else {
        fl.l_whence = SEEK_SET;
        fl.l_start = offset;
    }
    fl.l_len = len;
    fl.l_pid = 0;
    return fl;
}

// Callers read errno after a failure; one that the system left unset must
// not look like success or like a stale error, so it reads as EACCES.
int failed()
{
    if (errno == 0)
        errno = EACCES;
    return -1;
}

}  // namespace

int lockFile(int fd, bool lock, bool noWait, off_t offset, off_t len)
{
    if (!lock && !noWait)
        return 0;
    struct flock fl = region(F_WRLCK, offset, len);
    errno = 0;
    if (!lock) {
        if (fcntl(fd, F_GETLK, &fl) == -1)
            return failed();
        if (fl.l_type == F_UNLCK)
            return 0;
        errno = EACCES;
        return -1;
    }
    if (fcntl(fd, noWait ? F_SETLK : F_SETLKW, &fl) == -1)
        return failed();
    return 0;
}

int freeFile(int fd, off_t offset, off_t len)
{
    struct flock fl = region(F_UNLCK, offset, len);
    errno = 0;
    if (fcntl(fd, F_SETLK, &fl) == -1)
        return failed();
    return 0;
}

pid_t fdLockOwner(int fd, off_t offset, off_t len)
{
    struct flock fl = region(F_WRLCK, offset, len);
    if (fcntl(fd, F_GETLK, &fl) == -1)
        return -1;
    return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

}  // namespace kv
