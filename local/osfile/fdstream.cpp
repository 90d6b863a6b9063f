// fdstream.cpp
//    Descriptor streams and the process-wide stdOut, stdErr and stdIn.
#include "local/osfile/fdstream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/terminal.h"

namespace kv {

namespace {

constexpr short STD_BUFFER = 1024;
char stdOutBuf[STD_BUFFER];
char stdErrBuf[STD_BUFFER];
char stdInBuf[STD_BUFFER];

}  // namespace

// Constant-initialised, so that code running before main or in other
// objects' destructors finds them ready.  Their destructors flush.
constinit OutputFdFile stdOut(1, stdOutBuf, STD_BUFFER);
constinit OutputFdFile stdErr(2, stdErrBuf, STD_BUFFER);
constinit InputFdFile stdIn(0, stdInBuf, STD_BUFFER);
// Message output goes to the same stream object as stdErr.
OutputStream *const stdMsg_address = &stdErr;

InputFdFile::~InputFdFile() = default;

int InputFdFile::fill()
{
    // A stream in error, or one with no buffer room, reads nothing and returns 0. The state bits,
    // not the returned 0, tell the end apart from a NUL byte.
    if ((state_ & STREAM_ERROR) != 0 || size_ <= 0)
        return 0;
    ssize_t n;
    do
        n = ::read(fd_, buf_, static_cast<size_t>(size_));
    while (n < 0 && errno == EINTR);
    // A read of 0 bytes marks the end of input. A failed read that was not interrupted sets the
    // error bit.
    if (n <= 0) {
        state_ |= n == 0 ? STREAM_EOF : STREAM_ERROR;
        return 0;
    }
    // fill returns the first byte itself, so the cursor starts one past it and cnt_ counts the
    // rest. For example, a 10-byte read returns buf_[0] and leaves cnt_ at 9, while pos_ still
    // advances by all 10.
    pos_ += n;
    cur_ = buf_ + 1;
    cnt_ = static_cast<int16>(n - 1);
    return static_cast<unsigned char>(buf_[0]);
}

OutputFdFile::~OutputFdFile() { flush(); }

void OutputFdFile::flush()
{
    const char *p = buf_;
    // In the error state nothing is written, but the buffer is still emptied below.
    size_t left = (state_ & STREAM_ERROR) != 0 ? 0 : static_cast<size_t>(cur_ - buf_);
    while (left > 0) {
        const ssize_t w = ::write(fd_, p, left);
        if (w > 0) {
            p += w;
            left -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait until it takes bytes again.
            pollfd pfd{fd_, POLLOUT, 0};
            // poll without a timeout waits until the descriptor is writable. An interrupted poll
            // also retries, and any other failure falls through to the error bit.
            if (::poll(&pfd, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        state_ |= STREAM_ERROR;
        break;
    }
    cur_ = buf_;
    // The free count is reset to size_ - 1 whether or not the bytes reached the descriptor.
    cnt_ = static_cast<int16>(size_ - 1);
}

void OutputFdFile::endMsg() { kv::endl(*this); }

int OutputFdFile::pause()
{
    *this << libMsg("HITANY");
    kv::endl(*this);
    return getChar();
}

int OutputFdFile::pause(const String &yes, const String &no)
{
    *this << yes << ' ' << no;
    kv::endl(*this);
    // A high-value string gives '\0' as its key, so a key byte of 0 would match it.
    const int y = static_cast<unsigned char>(yes.isHigh() ? '\0' : yes[0]);
    const int n = static_cast<unsigned char>(no.isHigh() ? '\0' : no[0]);
    for (;;) {
        const int c = getChar();
        if (c < 0)
            return true;  // no more input: the answer that changes nothing
        if (c == y)
            return false;
        if (c == n)
            return true;
    }
}

}  // namespace kv
