// uniquefd.cpp
//    Closing owned descriptors.
#include "kfound/misc/uniquefd.h"

#include <cerrno>
#include <unistd.h>

namespace kv {

void UniqueFd::reset(int fd) noexcept
{
    // Resetting to the descriptor already held keeps it open rather than closing the one now
    // owned.
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

int UniqueFd::close() noexcept
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // Released first, so the owner forgets the descriptor even when the close fails, and the close
    // is never retried.
    return ::close(release());
}

bool makePipe(Pipe &pipe, int flags)
{
    int ends[2];
    if (::pipe2(ends, flags) != 0)
        return false;
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    return true;
}

}  // namespace kv
