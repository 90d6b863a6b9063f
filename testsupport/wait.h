// wait.h
//    Waiting for an event in a test: the monotonic clock in seconds and one
//    poll-until helper that every harness and test uses instead of a loop
//    of its own.
//
// A test never sleeps for a fixed time to let something happen: it names
// the condition and waits until it holds, with a timeout generous enough
// for a loaded machine (the time only matters when the test fails).  The
// condition is asked at once, then at growing intervals of a few
// milliseconds (at most WAIT_POLL_MAX), the last time when the timeout is
// reached, so that a descheduled test still sees a condition that came
// true meanwhile.
#pragma once

#include <ctime>
#include <functional>

namespace kv::testing {

// Longest pause between two questions of the condition, in seconds.
inline constexpr double WAIT_POLL_MAX = 0.02;

// Seconds on the monotonic clock (the origin means nothing).  Inline, so
// that a benchmark reading it needs nothing else of this library.
inline double nowSeconds()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Asks condition until it holds or timeout seconds have passed; whether it
// held.
bool waitUntil(const std::function<bool()> &condition, double timeout);

}  // namespace kv::testing
