// passloop.cpp
//    PassLoop: the pass countdown, the race-free wait and detaching.
#include "programs/backup/passloop.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include "kfound/basic/daemon.h"
#include "kfound/misc/osquery.h"
#include "programs/backup/daemonlog.h"

namespace kv {

namespace {

// Shared by serverDying, the constructor and the loop; a single pass sets it at once, so goingDown
// is true from the start.
volatile std::sig_atomic_t goingDownFlag = 0;

long long monotonicMs()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic, so a change of the wall clock neither stretches nor cuts the wait.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sigset_t termSet()
{
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    return s;
}

}  // namespace

void serverDying(int) { goingDownFlag = 1; }

// Countdown 2 while repeating: the next() that first sees SIGTERM drops it to 1 and allows the
// last pass, and the following next() drops it to 0. A single pass starts at 1 and ends at the
// first next().
PassLoop::PassLoop(int32 seconds) : seconds_(seconds), countdown_(seconds != 0 ? 2 : 1)
{
    if (!repeating()) {
        goingDownFlag = 1;
        return;
    }
    goingDownFlag = 0;
    Signal(SIGTERM, serverDying);
    const sigset_t term = termSet();
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
}

void PassLoop::detach(bool foreground)
{
    if (!repeating() || foreground)
        return;
    beginDaemon();
    detaching_ = true;
}

void PassLoop::ready()
{
    if (!detaching_)
        return;
    daemonReady(logError, logWarning, logNotice);
    ariErrorHandler(logQuestion);
}

void PassLoop::takeSignal(long long ms)
{
    const sigset_t term = termSet();
    const long long until = monotonicMs() + ms;
    for (;;) {
        // Recomputed each round, so a 5000 ms wait that another signal's handler interrupted after
        // 2000 ms waits only about 3000 ms more.
        long long left = until - monotonicMs();
        if (left < 0)
            left = 0;
        struct timespec ts {
            static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000
        };
        const int sig = ::sigtimedwait(&term, nullptr, &ts);
        if (sig == SIGTERM) {
            goingDownFlag = 1;
            return;
        }
        // Another signal's handler ran: wait for the rest of the time.
        if (sig < 0 && errno == EINTR && left > 0)
            continue;
        // A time-out, or an interruption with no time left, leaves the flag as it was.
        return;
    }
}

bool PassLoop::goingDown()
{
    if (!goingDownFlag && repeating())
        takeSignal(0);
    return goingDownFlag != 0;
}

bool PassLoop::next()
{
    if (!goingDown())
        takeSignal(static_cast<long long>(seconds_) * 1000);
    if (goingDownFlag)
        --countdown_;
    return countdown_ > 0;
}

}  // namespace kv
