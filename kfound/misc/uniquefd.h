// uniquefd.h
//    UniqueFd: the one owner of an open file descriptor, and Pipe, a pipe
//    whose two ends are owned.
//
// A descriptor belongs to exactly one UniqueFd, which closes it when the
// owner ends or takes another one; ownership moves, it is never copied.
// release() hands the descriptor on (to fdopen, to an object that keeps
// it) and the owner forgets it.
//
// Closing never changes errno, so an owner may end on an error path
// without hiding why it failed.  Only close() reports: the close of a file
// just written, whose failure means lost data, is checked through it; any
// other close is left to the destructor.  A failed close is never retried:
// on Linux the descriptor is gone even then, and a retry could close one
// that another thread has just been given.
#pragma once

#include <fcntl.h>

namespace kv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    // The descriptor, -1 when none is held.
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // The descriptor, no longer owned here.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (errno unchanged) and owns fd instead.
    void reset(int fd = -1) noexcept;
    // Closes the held descriptor now: 0, or -1 with errno set (EBADF when
    // none was held).
    int close() noexcept;

private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A new pipe, both ends with flags (pipe2: O_CLOEXEC, O_NONBLOCK); false
// with errno set when none could be made (the ends stay empty then).
bool makePipe(Pipe &pipe, int flags = O_CLOEXEC);

}  // namespace kv
