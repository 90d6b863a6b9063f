// main.cpp
//    velwm: the window manager of one terminal.
//
//    velwm [--tty FILE] [--control SOCK] [-- PROGRAM ARGS]
//    velwm --headless --tty FILE [--control SOCK] [--size ROWSxCOLS] [--accept-any] [-- PROGRAM ARGS]
//
// With a program it runs that program under a window manager of its own
// and ends with it (exit status: the program's).  Without one it waits in
// the background for programs started at the shell prompt of its terminal,
// which reach it through the launcher wmboot.  Headless, it keeps the
// screen only as cells, read and typed at through the control socket.
//
// Under `--` the program runs below a keeper (keeper.h), which gives the
// terminal back should velwm die without warning.  What the program (or
// velwm itself) writes on standard error while velwm holds the screen
// would be drawn over it and lost with it: when standard error is the
// terminal, it goes to a file and is written on the terminal once the
// screen has been given back.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "peers/wm/control.h"
#include "peers/wm/keeper.h"
#include "peers/wm/keymap.h"
#include "peers/wm/screen.h"
#include "peers/wm/server.h"
#include "peers/wm/terminal.h"
#include "peers/wm/wmipc.h"

using namespace kv::velwm;

namespace {

int signalPipe[2] = {-1, -1};

// The screen model's bounds; a terminal outside them shows the part that
// fits.
constexpr int MIN_ROWS = 2, MAX_ROWS = 500, MIN_COLS = 10, MAX_COLS = 500;

void onSignal(int sig)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(signalPipe[1], &b, 1);
    errno = saved;
}

void catchSignal(int sig, void (*fn)(int))
{
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, nullptr);
}

std::string labelOfKey(int code) { return keyLabel(code); }

struct Options {
    bool headless = false;
    bool acceptAny = false;
    std::string tty;
    std::string control;
    int rows = 0, cols = 0;
    std::vector<std::string> program;
};

[[noreturn]] void usage(int status)
{
    std::fputs(
        "usage: velwm [--tty FILE] [--control SOCK] [-- PROGRAM ARGS]\n"
        "       velwm --headless --tty FILE [--control SOCK] [--size ROWSxCOLS] [--accept-any]"
        " [-- PROGRAM ARGS]\n",
        status == 0 ? stdout : stderr);
    std::exit(status);
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velwm: %s needs a value\n", a.c_str());
                usage(1);
            }
            return argv[++i];
        };
        if (a == "--") {
            for (++i; i < argc; ++i)
                o.program.push_back(argv[i]);
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--accept-any") {
            o.acceptAny = true;
        } else if (a == "--tty") {
            o.tty = value();
        } else if (a == "--control") {
            o.control = value();
        } else if (a == "--size") {
            std::string v = value();
            if (std::sscanf(v.c_str(), "%dx%d", &o.rows, &o.cols) != 2 || o.rows < 2 ||
                o.rows > 500 || o.cols < 10 || o.cols > 500) {
                std::fprintf(stderr, "velwm: bad --size %s (ROWSxCOLS, 2-500 by 10-500)\n",
                             v.c_str());
                usage(1);
            }
        } else if (a == "-h" || a == "--help") {
            usage(0);
        } else {
            std::fprintf(stderr, "velwm: unknown argument %s\n", a.c_str());
            usage(1);
        }
    }
    return o;
}

class Velwm : public Host {
public:
    Velwm(Options o) : opt_(std::move(o)) {}

    int run();

    void reply(long type, const std::vector<uint8_t> &body) override
    {
        if (!ipc_.reply(type, body))
            std::fprintf(stderr, "velwm: cannot answer type %ld: %s\n", type, std::strerror(errno));
    }

    void refresh(bool full) override
    {
        if (!term_.isOpen() || screen_ == nullptr)
            return;
        int r = 0, c = 0;
        bool vis = false;
        server_->cursor(r, c, vis);
        term_.draw(screen_->compose(), screen_->rows(), screen_->cols(), r, c, vis, full);
    }

    void beep() override { term_.beep(); }

    void suspendTerminal(bool suspend) override
    {
        if (suspend) {
            term_.suspend();
        } else if (term_.suspended()) {
            term_.resume();
            refresh(true);
        }
    }

    bool acquireTerminal() override
    {
        if (opt_.headless || !opt_.program.empty())
            return true;
        if (term_.isOpen())
            return false;  // another launcher holds it
        savedPgrp_ = ::tcgetpgrp(ttyFd_);
        if (::tcsetpgrp(ttyFd_, ::getpgrp()) < 0) {
            std::fprintf(stderr, "velwm: cannot take the terminal: %s\n", std::strerror(errno));
            return false;
        }
        std::string error;
        if (!term_.open(ttyFd_, ttyFd_, error)) {
            std::fprintf(stderr, "velwm: %s\n", error.c_str());
            ::tcsetpgrp(ttyFd_, savedPgrp_);
            return false;
        }
        // The terminal may have changed its size while velwm waited.
        followTerminalSize();
        refresh(true);
        return true;
    }

    void releaseTerminal() override
    {
        if (opt_.headless || !opt_.program.empty() || !term_.isOpen())
            return;
        term_.close();
        if (savedPgrp_ > 0)
            ::tcsetpgrp(ttyFd_, savedPgrp_);
        savedPgrp_ = -1;
    }

private:
    bool openTerminal();
    bool catchSignals();
    std::optional<int> detach(int &readyFd);
    void announceReady(int readyFd);
    // The loop: requests, signals, keys and the control socket, until
    // something ends it.
    void serve(Control &control, bool standby);
    void takeSignals();
    void takeRequests();
    void takeKeys(short revents);
    void stop(int status);
    bool takeTerminalForProgram(std::string &error);
    bool startProgram(std::initializer_list<int> ownFds);
    void endProgram();
    void followTerminalSize();
    bool ownsForeground() const;
    void retakeTerminal();
    void captureErrors();
    void showErrors();

    Options opt_;
    WmIpc ipc_;
    Terminal term_;
    Screen *screen_ = nullptr;
    Server *server_ = nullptr;
    int ttyFd_ = -1;
    pid_t savedPgrp_ = -1;
    pid_t child_ = -1;  // the keeper, whose child is the program
    int watch_[2] = {-1, -1};
    bool haveShellModes_ = false;
    struct termios shellModes_ {};
    int captureFd_ = -1;        // the file standard error goes to while the screen is held
    int shownFd_ = -1;          // standard error as it was: where the capture is shown
    int notify_[2] = {-1, -1};  // the reader thread's wake-ups
    int status_ = 0;            // what velwm exits with
    bool running_ = true;
};

int Velwm::run()
{
    const bool standby = opt_.program.empty() && !opt_.headless;
    if (!openTerminal() || !catchSignals())
        return 1;
    int readyFd = -1;
    if (standby) {
        if (const std::optional<int> status = detach(readyFd))
            return *status;
    }

    std::string error;
    if (!ipc_.create(opt_.tty, error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        return 1;
    }
    Screen screen(opt_.rows, opt_.cols);
    screen.setLabelSource(labelOfKey);
    screen_ = &screen;
    if (!opt_.program.empty() && !opt_.headless && !takeTerminalForProgram(error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        return 1;
    }
    // The keeper is forked before the reader thread starts; the program's
    // own registration waits on the queue until the loop runs.
    if (!opt_.program.empty() &&
        !startProgram({signalPipe[0], signalPipe[1], notify_[0], notify_[1]})) {
        term_.close();
        showErrors();
        return 1;
    }
    // From here on every end goes through the common way out below: the
    // program is ended, the terminal given back, the errors shown.
    if (!ipc_.startReader(notify_[1], error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        stop(1);
    }
    const Admission adm = opt_.acceptAny         ? Admission::any
                          : opt_.program.empty() ? Admission::launched
                                                 : Admission::program;
    Server server(screen, *this, adm, child_);
    server_ = &server;
    refresh(true);
    Control control(screen, server);
    if (running_ && !opt_.control.empty() && !control.listen(opt_.control, error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        stop(1);
    }
    if (running_)
        announceReady(readyFd);
    serve(control, standby);

    ipc_.remove();
    term_.close();
    if (savedPgrp_ > 0)
        ::tcsetpgrp(ttyFd_, savedPgrp_);
    endProgram();
    showErrors();
    return status_;
}

// The terminal named, or standard input's, and the screen's size from it.
bool Velwm::openTerminal()
{
    if (opt_.tty.empty()) {
        if (opt_.headless) {
            std::fputs("velwm: --headless needs --tty FILE\n", stderr);
            return false;
        }
        const char *name = ::ttyname(0);
        if (name == nullptr) {
            std::fputs("velwm: standard input is not a terminal (or give --tty)\n", stderr);
            return false;
        }
        opt_.tty = name;
    }
    if (!opt_.headless) {
        ttyFd_ = ::open(opt_.tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ttyFd_ < 0 || !::isatty(ttyFd_)) {
            std::fprintf(stderr, "velwm: cannot open the terminal %s: %s\n", opt_.tty.c_str(),
                         ttyFd_ < 0 ? std::strerror(errno) : "not a terminal");
            return false;
        }
        struct winsize ws {};
        if (::ioctl(ttyFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            opt_.rows = std::clamp<int>(ws.ws_row, MIN_ROWS, MAX_ROWS);
            opt_.cols = std::clamp<int>(ws.ws_col, MIN_COLS, MAX_COLS);
        }
    }
    if (opt_.rows == 0) {
        opt_.rows = 24;
        opt_.cols = 80;
    }
    return true;
}

// Signals, like the reader thread's news of requests, reach the loop
// through a pipe it polls.
bool Velwm::catchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) < 0 ||
        ::pipe2(notify_, O_CLOEXEC | O_NONBLOCK) < 0)
        return false;
    // In the background the window manager must not be stopped by touching
    // the terminal it waits on.
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
        catchSignal(s, onSignal);
    // Caught before ncurses starts, so that ncurses leaves the size to us.
    if (!opt_.headless) {
        catchSignal(SIGWINCH, onSignal);
        catchSignal(SIGCONT, onSignal);
    }
    return true;
}

// Waiting in the background: the shell gets its prompt back once the IPC
// objects exist.  The parent waits for that word and returns the status to
// end with; the child returns nothing and goes on, to give the word on
// readyFd.
std::optional<int> Velwm::detach(int &readyFd)
{
    int readyPipe[2] = {-1, -1};
    if (::pipe2(readyPipe, O_CLOEXEC) < 0)
        return 1;
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "velwm: cannot fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid > 0) {
        ::close(readyPipe[1]);
        char b = 0;
        ssize_t n = ::read(readyPipe[0], &b, 1);
        return n == 1 && b == 'y' ? 0 : 1;
    }
    ::close(readyPipe[0]);
    ::setpgid(0, 0);
    readyFd = readyPipe[1];
    return std::nullopt;
}

void Velwm::announceReady(int readyFd)
{
    if (opt_.headless) {
        std::fputs("velwm ready\n", stdout);
        std::fflush(stdout);
    }
    if (readyFd >= 0) {
        const char y = 'y';
        (void)!::write(readyFd, &y, 1);
        ::close(readyFd);
        // Nothing more is said on the terminal while the shell owns it.
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 0);
            ::close(devnull);
        }
    }
}

void Velwm::stop(int status)
{
    status_ = status;
    running_ = false;
}

void Velwm::serve(Control &control, bool standby)
{
    double lastReap = monotonicSeconds();
    while (running_) {
        std::vector<pollfd> fds;
        fds.push_back({notify_[0], POLLIN, 0});
        fds.push_back({signalPipe[0], POLLIN, 0});
        // While a program has the terminal back, its keys are not ours; nor
        // while another process group is in the foreground (velwm started
        // in the background, or a job the shell started since): every read
        // would fail at once, and the loop would never wait.
        if (term_.isOpen() && !term_.suspended() && ownsForeground())
            fds.push_back({ttyFd_, POLLIN, 0});
        const size_t controlFrom = fds.size();
        control.addFds(fds);
        int n = ::poll(fds.data(), fds.size(), 100);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0)
            takeSignals();
        if (fds[0].revents != 0)
            takeRequests();
        if (term_.isOpen() && fds.size() > 2 && fds[2].fd == ttyFd_ && fds[2].revents != 0)
            takeKeys(fds[2].revents);
        std::vector<pollfd> cfds(fds.begin() + static_cast<long>(controlFrom), fds.end());
        control.handle(cfds);
        if (control.quitAsked())
            running_ = false;
        const double now = monotonicSeconds();
        if (now - lastReap > 0.5) {
            server_->reap();
            lastReap = now;
            // Waiting in the background: a terminal that has hung up (its
            // session ended) leaves nothing to wait for.
            if (standby && !term_.isOpen() && ::tcgetpgrp(ttyFd_) < 0)
                stop(0);
        }
    }
}

void Velwm::takeSignals()
{
    unsigned char sig;
    while (::read(signalPipe[0], &sig, 1) == 1) {
        if (sig == SIGCHLD) {
            int st = 0;
            pid_t p;
            while ((p = ::waitpid(-1, &st, WNOHANG)) > 0) {
                if (p == child_) {
                    child_ = -1;
                    stop(exitStatusOf(st));
                }
            }
        } else if (sig == SIGWINCH) {
            followTerminalSize();
        } else if (sig == SIGCONT) {
            retakeTerminal();
        } else {
            stop(128 + sig);
        }
    }
}

void Velwm::takeRequests()
{
    char buf[256];
    while (::read(notify_[0], buf, sizeof buf) > 0) {}
    Request r;
    while (ipc_.take(r))
        server_->handle(r);
}

void Velwm::takeKeys(short revents)
{
    if (revents & (POLLHUP | POLLERR))
        stop(128 + SIGHUP);
    std::vector<uint8_t> keys;
    term_.readKeys(keys);
    for (uint8_t k : keys)
        server_->keyTyped(k);
}

// Under `--` on a terminal: the shell's modes kept for the keeper, standard
// error captured, the screen taken.
bool Velwm::takeTerminalForProgram(std::string &error)
{
    haveShellModes_ = ::tcgetattr(ttyFd_, &shellModes_) == 0;
    captureErrors();
    if (!term_.open(ttyFd_, ttyFd_, error)) {
        showErrors();
        return false;
    }
    return true;
}

bool Velwm::startProgram(std::initializer_list<int> ownFds)
{
    if (::pipe2(watch_, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "velwm: cannot make a pipe: %s\n", std::strerror(errno));
        return false;
    }
    KeeperSetup k;
    k.program = opt_.program;
    k.watchFd = watch_[0];
    k.closeFds.assign(ownFds.begin(), ownFds.end());
    k.closeFds.push_back(watch_[1]);
    if (term_.isOpen()) {
        k.ttyFd = ttyFd_;
        k.haveShellModes = haveShellModes_;
        k.shellModes = shellModes_;
        k.haveWmModes = ::tcgetattr(ttyFd_, &k.wmModes) == 0;
        k.leaveScreen = term_.leaveSequence();
    }
    k.sem = ipc_.semId();
    k.sq = ipc_.requestQueue();
    k.rq = ipc_.replyQueue();
    k.captureFd = captureFd_;
    k.shownFd = shownFd_;
    child_ = startKeeper(k);
    ::close(watch_[0]);
    watch_[0] = -1;
    if (child_ < 0) {
        std::fprintf(stderr, "velwm: cannot fork: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// velwm ends before its program: the keeper is told so (not merely left
// with a pipe at its end, which would mean velwm had died) and ends the
// program.
void Velwm::endProgram()
{
    if (child_ > 0) {
        (void)!::write(watch_[1], "q", 1);
        int st = 0;
        while (::waitpid(child_, &st, 0) < 0 && errno == EINTR) {}
        child_ = -1;
    }
    if (watch_[1] >= 0)
        ::close(watch_[1]);
    watch_[1] = -1;
}

void Velwm::followTerminalSize()
{
    struct winsize ws {};
    if (ttyFd_ < 0 || screen_ == nullptr || ::ioctl(ttyFd_, TIOCGWINSZ, &ws) != 0 ||
        ws.ws_row == 0 || ws.ws_col == 0)
        return;
    screen_->resize(std::clamp<int>(ws.ws_row, MIN_ROWS, MAX_ROWS),
                    std::clamp<int>(ws.ws_col, MIN_COLS, MAX_COLS));
    term_.resize(ws.ws_row, ws.ws_col);
    refresh(true);
}

// A terminal that has hung up has no foreground: it is still polled, to
// see the hang-up.
bool Velwm::ownsForeground() const
{
    const pid_t fg = ::tcgetpgrp(ttyFd_);
    return fg < 0 || fg == ::getpgrp();
}

// Continued after a stop (SIGSTOP, then `fg`): the shell that reported the
// stop has set its own modes and written over the screen.  Continued in the
// background, velwm waits for the SIGCONT that comes with `fg`.
void Velwm::retakeTerminal()
{
    if (!term_.isOpen() || term_.suspended() || !ownsForeground())
        return;
    term_.retake();
    refresh(true);
}

// Standard error, when it is the terminal velwm draws on, goes to a file
// of its own until showErrors.
void Velwm::captureErrors()
{
    struct stat err {
    }, tty{};
    if (::fstat(2, &err) != 0 || ::fstat(ttyFd_, &tty) != 0 || !S_ISCHR(err.st_mode) ||
        err.st_rdev != tty.st_rdev)
        return;
    captureFd_ = makeCapture();
    if (captureFd_ < 0)
        return;
    shownFd_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (shownFd_ < 0 || ::dup2(captureFd_, 2) < 0) {
        ::close(captureFd_);
        captureFd_ = -1;
        if (shownFd_ >= 0)
            ::close(shownFd_);
        shownFd_ = -1;
    }
}

void Velwm::showErrors()
{
    if (shownFd_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(shownFd_, 2);
    ::close(shownFd_);
    shownFd_ = -1;
    showCapture(captureFd_, 2);
    ::close(captureFd_);
    captureFd_ = -1;
}

}  // namespace

int main(int argc, char **argv)
{
    Velwm wm(parse(argc, argv));
    return wm.run();
}
