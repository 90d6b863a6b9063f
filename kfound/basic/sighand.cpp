// sighand.cpp
//    setupSignals and the three handlers.
#include "kfound/basic/sighand.h"

#include <csignal>
#include <cstdlib>
#include <new>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/expr/format.h"
#include "kfound/misc/osquery.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

bool ignoredNow(int sig)
{
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0)
        return false;
    return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
}

struct StartSignals {
    StartSignals()
    {
        sigemptyset(&ignored);
        sigemptyset(&mask);
    }
    sigset_t ignored;
    sigset_t mask;
};

StartSignals &startSignals()
{
    static StartSignals s;
    return s;
}

bool ignoredAtStart(int sig) { return sigismember(&startSignals().ignored, sig) == 1; }

// Kept back for the report of running out of memory: formatting it and
// writing it to the system log need a little memory themselves.
void *memoryReserve = nullptr;
constexpr std::size_t MEMORY_RESERVE = 64 * 1024;

void outOfMemory()
{
    // A failure while reporting throws instead of coming back here.
    std::set_new_handler(nullptr);
    std::free(memoryReserve);
    memoryReserve = nullptr;
    const ProcessConfig *pc = _processConfigIfAny();
    error(libMsg("OUTOFMEM"), pc != nullptr ? toCharPtr(pc->name) : "");
    // Only a stop already under way comes back here.
    throw std::bad_alloc();
}

}  // namespace

void recordStartSignals()
{
    StartSignals &s = startSignals();
    sigemptyset(&s.ignored);
    for (int sig = 1; sig < NSIG; ++sig)
        if (ignoredNow(sig))
            sigaddset(&s.ignored, sig);
    sigprocmask(SIG_BLOCK, nullptr, &s.mask);
}

const sigset_t &signalsIgnoredAtStart() { return startSignals().ignored; }
const sigset_t &signalMaskAtStart() { return startSignals().mask; }

void stopThis(int sig) { stop(ABNORMAL_STOP | sig); }

void abortHand(int sig)
{
    // No setuid here: giving a set-id program its privileged ids back just
    // before it dumps core would be a gift to whoever made it crash.
    Signal(sig, SIG_DFL);
    setAbortOnExit();
    ProcessConfig &pc = _processConfig();
    pc.sig = sig;
    error(libMsg("INT_SIG"), toCharPtr(pc.name), sig);
}

void brokenPipe(int) { error(libMsg("BROKPIPE"), toCharPtr(_processConfig().name)); }

void setupOutOfMemory()
{
    if (memoryReserve == nullptr)
        memoryReserve = std::malloc(MEMORY_RESERVE);
    std::set_new_handler(outOfMemory);
}

void setupSignals()
{
    recordStartSignals();
    Signal(SIGHUP, SIG_IGN);
    // Asked before anything is installed: a shell starts background jobs
    // with SIGINT ignored, and they must keep ignoring the terminal's ^C.
    if (!ignoredAtStart(SIGINT))
        Signal(SIGINT, stopThis);
    Signal(SIGQUIT, abortHand);
    Signal(SIGILL, abortHand);
    Signal(SIGTRAP, abortHand);
    Signal(SIGABRT, SIG_DFL);
    Signal(SIGSYS, abortHand);
    Signal(SIGFPE, abortHand);
    Signal(SIGBUS, abortHand);
    Signal(SIGSEGV, abortHand);
    Signal(SIGPIPE, brokenPipe);
    Signal(SIGXFSZ, SIG_IGN);
    Signal(SIGALRM, SIG_IGN);
    Signal(SIGTERM, stopThis);
    Signal(SIGUSR1, SIG_IGN);
    Signal(SIGUSR2, SIG_IGN);
    Signal(SIGCHLD, SIG_DFL);
    Signal(SIGPWR, SIG_DFL);
}

}  // namespace kv
