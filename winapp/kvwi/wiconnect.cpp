// wiconnect.cpp
//    The connection to the window manager (or front end) of the process:
//    registration, the launcher hand-over, the queue transport of one
//    request, and unregistering on the way out.
#include "winapp/kvwi/wiconnect.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/expr/format.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/findpath.h"
#include "kfound/msgtable/msgfile.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wifrontconn.h"
#include "winapp/kvwi/wifrontend.h"
#include "winapp/kvwi/wiipc.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

namespace {

// Process-wide state.  my_pid is the message type: 1 while registering,
// the process id afterwards.  Queue ids are -1 while not connected.
bool init = false;
bool broken = false;
// The window manager was found gone: there is nobody to say goodbye to.
bool wmEnded = false;
bool everConnected = false;
bool registering = false;
long my_pid = 0;
int snd_channel = -1;
int rcv_channel = -1;
int semid = 0;
WmTransport ExecWm = nullptr;
bool recurs = false;
int bootWait = 30;
std::vector<void (*)()> connectHooks;

// Ticks of the reply timer, counted by its SIGALRM handler.
volatile std::sig_atomic_t ticks = 0;

// Seconds a registration request may lie untaken, and the longest wait for
// its answer once taken; seconds to wait for the registration lock; seconds
// to wait for the (optional) answer to unregistering.
constexpr int TAKE_SECONDS = 5;
constexpr int ANSWER_SECONDS = 30;
constexpr int LOCK_SECONDS = 30;
constexpr int GOODBYE_SECONDS = 3;
// Seconds between two looks at the window manager's semaphore while an
// answer (a key, a field) is awaited: a window manager killed without
// warning never answers, and nothing else would end the wait.
constexpr int WATCH_SECONDS = 1;

WiFrontEnd *frontEnd = nullptr;
WiFrontEndOpener frontEndOpener = wiOpenFrontEnd;

// Writes the "wi" text as a format with its arguments, and a newline, to
// standard error, then stops abnormally with exit status 1.  Returns only
// when the process is already stopping.
template <class... A>
void fail(const char *key, const A &...args)
{
    broken = true;
    aprintf(stderr, WiErrmsg(key), args...);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    stop(FATAL_STOP);
}

extern "C" void onTick(int) { ticks = ticks + 1; }

void setDisposition(int sig, void (*handler)(int), struct sigaction *old = nullptr)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the tick must end a blocked receive
    ::sigaction(sig, &sa, old);
}

// A repeating SIGALRM for the length of one bounded wait.
class ReplyTimer {
public:
    explicit ReplyTimer(int seconds)
    {
        ticks = 0;
        setDisposition(SIGALRM, onTick, &old_);
        struct itimerval it {};
        it.it_interval.tv_sec = seconds;
        it.it_value.tv_sec = seconds;
        ::setitimer(ITIMER_REAL, &it, nullptr);
    }
    ~ReplyTimer()
    {
        struct itimerval it {};
        ::setitimer(ITIMER_REAL, &it, nullptr);
        ::sigaction(SIGALRM, &old_, nullptr);
    }
    ReplyTimer(const ReplyTimer &) = delete;
    ReplyTimer &operator=(const ReplyTimer &) = delete;

private:
    struct sigaction old_ {};
};

// Whether the window manager has ended: semaphore 0, raised while it runs
// (with SEM_UNDO, so a killed one leaves 0), reads 0, or the set is gone.
// Not WiCheckSem: its fatal report would make a request in the middle of
// this one.
bool windowManagerGone()
{
    struct sembuf op {
        0, 0, IPC_NOWAIT
    };
    if (::semop(semid, &op, 1) == 0)
        return true;
    return errno == EIDRM || errno == EINVAL;
}

// A failed send or receive: the window manager's end, or another failure.
void transportFailed(const char *key, int osError)
{
    if (windowManagerGone()) {
        wmEnded = true;
        fail("WM_ENDED");
    } else {
        fail(key, osError);
    }
}

int sendRequest(int index, WmFrame &frame)
{
    const int body = _EnCodeParameters(index, frame.body, true);
    if (body < 0) {
        int need = 2;
        const char *fmt = _WmCommands(nullptr)[index].in;
        for (int k = 0; fmt != nullptr && fmt[k] != '\0'; ++k)
            need += wmParamBytes(fmt[k], wmPar()[k]);
        fail("TOO_LONG", index, need, WM_BODY_MAX);
        return -1;
    }
    frame.type = my_pid;
    if (WiSendMsg(snd_channel, &frame, body + 4) < 0) {
        transportFailed("ERR_SEND", errno);
        return -1;
    }
    return 0;
}

void notRunning(int result, const char *progName)
{
    if (result == WI_FOREIGN)
        fail("WM_FOREIGN");
    else
        fail("WM_NOT_RUN", progName != nullptr ? progName : "");
}

// Waits for the launcher's SIGUSR2; the signal was blocked before the fork,
// so one sent before the wait begins is not lost.
void awaitLauncher(const sigset_t &usr2)
{
    struct timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += bootWait;
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long long ns = (until.tv_sec - now.tv_sec) * 1000000000LL + (until.tv_nsec - now.tv_nsec);
        if (ns <= 0)
            break;
        struct timespec left {
            static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)
        };
        if (::sigtimedwait(&usr2, nullptr, &left) == SIGUSR2)
            return;
        if (errno != EINTR && errno != EAGAIN)
            break;
    }
    fail("BOOT_WAIT", bootWait);
}

// Hands the terminal to the launcher: the parent becomes wmboot, the child
// returns and goes on as the program.
void startLauncher(const String &boot, const char *tty)
{
    sigset_t usr2, old;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &usr2, &old);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        fail("BOOT_FORK", e);
        return;
    }
    if (child > 0) {
        setDisposition(SIGUSR2, SIG_IGN);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        char pidText[24];
        std::snprintf(pidText, sizeof pidText, "%d", static_cast<int>(child));
        std::string ttyText = tty != nullptr ? tty : "";
        char arg0[] = "wmboot";
        char *argv[] = {arg0, pidText, ttyText.data(), nullptr};
        ::execv(toCharPtr(boot), argv);
        ::_exit(255);
    }
    if (ProcessConfig *pc = _processConfigIfAny())
        pc->pid = ::getpid();
    awaitLauncher(usr2);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void registerLocal(const char *tty, const char *progName, const char *extra)
{
    ExecWm = WmRemote;
    my_pid = 1;
    for (;;) {
        if (!wiLockRegistration(semid, LOCK_SECONDS)) {
            fail("CANT_CON");
            return;
        }
        registering = true;
        const int16 accepted =
            WiCreateProces(static_cast<int32>(::getpid()), progName, nullptr, extra);
        registering = false;
        wiUnlockRegistration(semid);
        if (accepted != 0)
            break;
        if (readEnvVar("SDB") != nullptr)
            continue;
        String boot;
        if (!findInPath(String("wmboot"), String(""), String(), boot)) {
            Warning(WiErrmsg("RET_NOT_FOUND"));
            // The window manager may accept later; do not spin meanwhile.
            ::sleep(1);
            continue;
        }
        startLauncher(boot, tty);
    }
    my_pid = ::getpid();
}

void interruptsHook(int on)
{
    if (init)
        WiInterrupts(static_cast<int16>(on));
}

}  // namespace

WiFrontEnd *wiFrontEnd() { return frontEnd; }
void wiSetFrontEnd(WiFrontEnd *fe) { frontEnd = fe; }
void wiSetFrontEndOpener(WiFrontEndOpener opener) { frontEndOpener = opener; }
WiFrontEndOpener wiFrontEndOpener() { return frontEndOpener; }

bool wiConnected() { return init; }
bool wiBroken() { return broken; }
int wiSendChannel() { return snd_channel; }
int wiReceiveChannel() { return rcv_channel; }
long wiMessageType() { return my_pid; }
void WiSetBootWait(int seconds) { bootWait = seconds; }

WmTransport wiSetTransport(WmTransport t)
{
    WmTransport old = ExecWm;
    ExecWm = t;
    return old;
}

int wmExec(int index)
{
    KV_ASSERT(ExecWm != nullptr);
    return ExecWm(index);
}

void wiOnConnect(void (*f)())
{
    connectHooks.push_back(f);
    if (init)
        f();
}

void WiConnect(const char *tty, const char *progName, const char *extra)
{
    if (everConnected)
        return;
    everConnected = true;

    if (frontEndOpener != nullptr)
        frontEnd = frontEndOpener();
    if (frontEnd != nullptr) {
        my_pid = ::getpid();
        WiCreateProces(static_cast<int32>(my_pid), progName, nullptr, extra);
    } else {
        semid = WiOpenSem(tty, false);
        if (semid < 0) {
            notRunning(semid, progName);
            return;
        }
        if (WiCheckSem(semid) != 0) {
            notRunning(WI_MISSING, progName);
            return;
        }
        snd_channel = WiOpenChannel(tty, WM_CHANNEL_SEND, false);
        rcv_channel = WiOpenChannel(tty, WM_CHANNEL_RECEIVE, false);
        if (snd_channel < 0 || rcv_channel < 0) {
            notRunning(snd_channel == WI_FOREIGN || rcv_channel == WI_FOREIGN ? WI_FOREIGN
                                                                              : WI_MISSING,
                       progName);
            return;
        }
        registerLocal(tty, progName, extra);
    }

    setDisposition(SIGINT, SIG_IGN);
    setDisposition(SIGALRM, SIG_IGN);
    setDisposition(SIGQUIT, SIG_IGN);
    onStop(WiDisconnectAll);
    setEnableIntHandler(interruptsHook);
    init = true;
    wiInstallDialogs();
    for (auto *f : connectHooks)
        f();
}

void WiDisconnect()
{
    if (!init)
        return;
    if (frontEnd != nullptr) {
        init = false;
        WiDeleteProces(static_cast<int32>(my_pid));
        WiFrontEnd *fe = frontEnd;
        frontEnd = nullptr;
        fe->close();
        return;
    }
    if (snd_channel == -1 && rcv_channel == -1)
        return;
    init = false;
    if (!wmEnded)
        WiDeleteProces(static_cast<int32>(my_pid));
    snd_channel = rcv_channel = -1;
}

void WiDisconnectAll()
{
    if (recurs)
        return;
    recurs = true;
    WiDisconnect();
}

int WmRemote(int index)
{
    WiFlush();
    if (index < 0 || index >= WM_NCMDS) {
        fail("ABNOR_SENT", index);
        return -1;
    }
    WmFrame frame;
    if (sendRequest(index, frame) < 0)
        return -1;

    // Registration and unregistering wait a bounded time; every other
    // request waits as long as the window manager takes (a key, a field),
    // as long as it runs.
    const bool goodbye = index == WM_DELETEPROCES;
    const int tick = registering ? TAKE_SECONDS : goodbye ? 1 : WATCH_SECONDS;
    std::optional<ReplyTimer> timer(std::in_place, tick);

    int got = 0;
    for (;;) {
        const int r = WiReceiveMsg(rcv_channel, &frame, WM_FRAME, my_pid, &got);
        if (r == 0)
            break;
        if (r < 0) {
            if (goodbye)
                return 0;  // the window manager has gone: nothing to leave
            const int e = errno;
            timer.reset();
            transportFailed("ERR_RECEI", e);
            return -1;
        }
        if (!registering && !goodbye && windowManagerGone()) {
            timer.reset();
            wmEnded = true;
            fail("WM_ENDED");
            return -1;
        }
        // Interrupted.  Still in the queue: not taken, so it is taken back
        // here and sent again - unless the wait has run out.
        const bool untaken = WiDrain(snd_channel, my_pid) == 0;
        const int elapsed = ticks * tick;
        if (registering && ((untaken && ticks > 0) || elapsed >= ANSWER_SECONDS)) {
            timer.reset();
            fail("CANT_CON");
            return -1;
        }
        if (goodbye && elapsed >= GOODBYE_SECONDS)
            return 0;
        if (untaken && sendRequest(index, frame) < 0)
            return -1;
    }
    timer.reset();
    const int n = _DecodeParameters(&index, frame.body, got, false);
    if (n < 0) {
        if (goodbye)
            return 0;
        fail("BAD_REPLY", index);
        return -1;
    }
    return n;
}

}  // namespace kv
