// wait.cpp
//    The poll-until helper.
#include "testsupport/wait.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace kv::testing {

namespace {

void pause(double seconds)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

}  // namespace

bool waitUntil(const std::function<bool()> &condition, double timeout)
{
    const double until = nowSeconds() + timeout;
    // Short at first, where most conditions come true, and growing so that
    // a condition that is dear to ask (a process, a file read) is not asked
    // in a tight loop.
    double step = 0.001;
    for (;;) {
        if (condition())
            return true;
        const double left = until - nowSeconds();
        if (left <= 0)
            return false;
        pause(std::min(step, left));
        step = std::min(step * 2, WAIT_POLL_MAX);
    }
}

}  // namespace kv::testing
