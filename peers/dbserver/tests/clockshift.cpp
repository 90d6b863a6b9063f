// clockshift.cpp
//    Preloaded into velserver by its tests: the wall clock the server reads
//    (time, clock_gettime of CLOCK_REALTIME) is moved by the
//    seconds written in the file $KV_CLOCK_SHIFT names, read at every call,
//    so that a test can set the clock back or on under a running server
//    without touching the machine's clock.  The monotonic clocks are left
//    alone.
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

time_t shift()
{
    const char *path = std::getenv("KV_CLOCK_SHIFT");
    if (path == nullptr)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? static_cast<time_t>(std::strtoll(text, nullptr, 10)) : 0;
}

using ClockGettime = int (*)(clockid_t, struct timespec *);

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec *ts) noexcept
{
    static const auto real = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    const int r = real(clock, ts);
    if (r == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        ts->tv_sec += shift();
    return r;
}

time_t time(time_t *out) noexcept
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out != nullptr)
        *out = ts.tv_sec;
    return ts.tv_sec;
}

}  // extern "C"
