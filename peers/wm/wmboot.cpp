// wmboot.cpp
//    wmboot PID TTY: the launcher of a full-screen program started at the
//    shell prompt of a terminal whose window manager waits in the
//    background.  The program's first registration was refused; it forked,
//    and its parent became this launcher, the child being the program.
//
//    1. Asks the window manager of TTY to take the terminal for PID
//       (command 28 under message type 1, holding the registration lock);
//       the window manager makes itself the terminal's foreground.
//    2. Sends SIGUSR2 to PID: its next registration is accepted.
//    3. Waits for PID to end, then tells the window manager (command 29
//       under its own process id), which gives the terminal back.
//    4. Ends with the program's exit status (128 + the signal when killed).
//
// When the window manager dies meanwhile, wmboot restores the terminal
// itself (foreground, modes, screen) and removes the IPC objects the dead
// window manager left, so that the program's next request fails instead
// of waiting for ever.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "peers/wm/wmproto.h"

using namespace kv::velwm;

namespace {

constexpr int ANSWER_WAIT = 10;  // seconds for the window manager's answers

void onAlarm(int) {}

struct Frame {
    long type;
    uint8_t text[MAX_BODY];
};

// Sends one request and waits (bounded) for its answer.  The answer's
// first 16-bit result, or -1 when none came.
int request(int sq, int rq, long type, int cmd, const std::vector<Param> &params)
{
    Frame f{};
    f.type = type;
    std::vector<uint8_t> body{static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd)};
    encodeParams(commandFormat(cmd)->in, params, body);
    std::memcpy(f.text, body.data(), body.size());
    if (::msgsnd(sq, &f, body.size(), 0) < 0)
        return -1;
    struct sigaction sa {};
    sa.sa_handler = onAlarm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(ANSWER_WAIT);
    ssize_t n = ::msgrcv(rq, &f, MAX_BODY, type, 0);
    ::alarm(0);
    if (n < 2)
        return -1;
    return static_cast<int16_t>((f.text[0] << 8) | f.text[1]);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void restoreTerminal(int fd, const struct termios *modes)
{
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(fd, ::getpgrp());
    if (modes != nullptr)
        ::tcsetattr(fd, TCSADRAIN, modes);
    int err = 0;
    if (::setupterm(nullptr, fd, &err) == OK) {
        for (const char *cap : {"sgr0", "cnorm", "rmcup"}) {
            const char *s = ::tigetstr(const_cast<char *>(cap));
            if (s != nullptr && s != reinterpret_cast<char *>(-1))
                (void)!::write(fd, s, std::strlen(s));
        }
    }
}

int statusOf(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: wmboot PID TTY\n", stderr);
        return 1;
    }
    // A number beyond pid_t would be cut to another process id (one past
    // 2^32 to a live process, 2^32 - 1 to -1, every process), and the
    // refusal below signals the process it names.
    char *end = nullptr;
    errno = 0;
    const long pidArg = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || errno == ERANGE || pidArg <= 1 ||
        pidArg > std::numeric_limits<pid_t>::max()) {
        std::fprintf(stderr, "wmboot: bad process id %s\n", argv[1]);
        return 1;
    }
    const pid_t program = static_cast<pid_t>(pidArg);
    const std::string tty = argv[2];

    auto giveUp = [&](const std::string &why) {
        std::fprintf(stderr, "wmboot: %s\n", why.c_str());
        // The program waits for a signal that will not come.
        ::kill(program, SIGTERM);
        int st = 0;
        ::waitpid(program, &st, 0);
        return 1;
    };

    const int semid = ::semget(ttyKey(tty, 0), 0, 0);
    const int sq = ::msgget(ttyKey(tty, 's'), 0);
    const int rq = ::msgget(ttyKey(tty, 'r'), 0);
    if (semid < 0 || sq < 0 || rq < 0 || ::semctl(semid, 0, GETVAL) <= 0)
        return giveUp("no window manager runs for " + tty);

    const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios modes {};
    const bool isTty = fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &modes) == 0;

    // Registration requests travel under type 1: one at a time.
    struct sembuf lock = {1, -1, SEM_UNDO};
    struct sembuf unlock = {1, 1, SEM_UNDO};
    struct timespec wait = {ANSWER_WAIT, 0};
    if (::semtimedop(semid, &lock, 1, &wait) < 0)
        return giveUp(std::string("cannot take the registration lock: ") + std::strerror(errno));
    const int granted =
        request(sq, rq, 1, CMD_CREATEPROCES,
                {numParam('L', program), textParam("wmboot"), textParam(tty), textParam("")});
    ::semop(semid, &unlock, 1);
    if (granted <= 0)
        return giveUp("the window manager of " + tty + " did not take the terminal");
    struct msqid_ds ds {};
    pid_t wm = ::msgctl(rq, IPC_STAT, &ds) == 0 ? ds.msg_lspid : -1;

    ::kill(program, SIGUSR2);

    int st = 0;
    bool wmDied = false;
    for (;;) {
        const pid_t r = ::waitpid(program, &st, WNOHANG);
        if (r == program)
            break;
        if (r < 0 && errno != EINTR) {
            st = 0;
            break;
        }
        // Semaphore 0 drops to 0 (SEM_UNDO) the moment the window manager
        // dies; its process id may stay a zombie nobody reaps for long.
        if (!wmDied && (::semctl(semid, 0, GETVAL) <= 0 || (wm > 0 && !alive(wm)))) {
            wmDied = true;
            if (isTty)
                restoreTerminal(fd, &modes);
            ::semctl(semid, 0, IPC_RMID);
            ::msgctl(sq, IPC_RMID, nullptr);
            ::msgctl(rq, IPC_RMID, nullptr);
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (!wmDied && request(sq, rq, ::getpid(), CMD_DELETEPROCES, {numParam('L', program)}) < 0 &&
        isTty)
        restoreTerminal(fd, &modes);
    return statusOf(st);
}
