// sighand.cpp
//    setupSignals and the three handlers.
#include "kfound/basic/sighand.h"

#include <csignal>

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
    Signal(SIGALRM, SIG_IGN);
    Signal(SIGTERM, stopThis);
    Signal(SIGUSR1, SIG_IGN);
    Signal(SIGUSR2, SIG_IGN);
    Signal(SIGCHLD, SIG_DFL);
    Signal(SIGPWR, SIG_DFL);
}

}  // namespace kv
