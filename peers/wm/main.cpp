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
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "peers/wm/control.h"
#include "peers/wm/keymap.h"
#include "peers/wm/screen.h"
#include "peers/wm/server.h"
#include "peers/wm/terminal.h"
#include "peers/wm/wmipc.h"

using namespace kv::velwm;

namespace {

int signalPipe[2] = {-1, -1};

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

std::string labelOfKey(int code)
{
    return keyLabel(code);
}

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
    std::fputs("usage: velwm [--tty FILE] [--control SOCK] [-- PROGRAM ARGS]\n"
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
            if (std::sscanf(v.c_str(), "%dx%d", &o.rows, &o.cols) != 2 || o.rows < 2 || o.rows > 500 ||
                o.cols < 10 || o.cols > 500) {
                std::fprintf(stderr, "velwm: bad --size %s (ROWSxCOLS, 2-500 by 10-500)\n", v.c_str());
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
    bool startProgram(int notify);

    Options opt_;
    WmIpc ipc_;
    Terminal term_;
    Screen *screen_ = nullptr;
    Server *server_ = nullptr;
    int ttyFd_ = -1;
    pid_t savedPgrp_ = -1;
    pid_t child_ = -1;
};

int Velwm::run()
{
    const bool standby = opt_.program.empty() && !opt_.headless;
    if (opt_.tty.empty()) {
        if (opt_.headless) {
            std::fputs("velwm: --headless needs --tty FILE\n", stderr);
            return 1;
        }
        const char *name = ::ttyname(0);
        if (name == nullptr) {
            std::fputs("velwm: standard input is not a terminal (or give --tty)\n", stderr);
            return 1;
        }
        opt_.tty = name;
    }
    if (!opt_.headless) {
        ttyFd_ = ::open(opt_.tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ttyFd_ < 0 || !::isatty(ttyFd_)) {
            std::fprintf(stderr, "velwm: cannot open the terminal %s: %s\n", opt_.tty.c_str(),
                         ttyFd_ < 0 ? std::strerror(errno) : "not a terminal");
            return 1;
        }
        struct winsize ws {};
        if (::ioctl(ttyFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 1 && ws.ws_col > 9) {
            opt_.rows = ws.ws_row;
            opt_.cols = ws.ws_col;
        }
    }
    if (opt_.rows == 0) {
        opt_.rows = 24;
        opt_.cols = 80;
    }

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return 1;
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC | O_NONBLOCK) < 0)
        return 1;

    // In the background the window manager must not be stopped by touching
    // the terminal it waits on.
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
        catchSignal(s, onSignal);

    int readyPipe[2] = {-1, -1};
    if (standby) {
        // Waiting in the background: the shell gets its prompt back once
        // the IPC objects exist.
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
    }

    std::string error;
    if (!ipc_.create(opt_.tty, error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        return 1;
    }
    Screen screen(opt_.rows, opt_.cols);
    screen.setLabelSource(labelOfKey);
    screen_ = &screen;
    if (!ipc_.startReader(notify[1], error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        return 1;
    }
    if (!opt_.program.empty() && !opt_.headless) {
        if (!term_.open(ttyFd_, ttyFd_, error)) {
            std::fprintf(stderr, "velwm: %s\n", error.c_str());
            return 1;
        }
    }
    // The program's own registration waits on the queue until the loop runs.
    if (!opt_.program.empty() && !startProgram(notify[1]))
        return 1;
    const Admission adm = opt_.acceptAny ? Admission::any
                          : opt_.program.empty() ? Admission::launched : Admission::program;
    Server server(screen, *this, adm, child_);
    server_ = &server;
    refresh(true);
    Control control(screen, server);
    if (!opt_.control.empty() && !control.listen(opt_.control, error)) {
        std::fprintf(stderr, "velwm: %s\n", error.c_str());
        return 1;
    }
    if (opt_.headless) {
        std::fputs("velwm ready\n", stdout);
        std::fflush(stdout);
    }
    if (standby) {
        const char y = 'y';
        (void)!::write(readyPipe[1], &y, 1);
        ::close(readyPipe[1]);
        // Nothing more is said on the terminal while the shell owns it.
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 0);
            ::close(devnull);
        }
    }

    int status = 0;
    double lastReap = monotonicSeconds();
    bool running = true;
    while (running) {
        std::vector<pollfd> fds;
        fds.push_back({notify[0], POLLIN, 0});
        fds.push_back({signalPipe[0], POLLIN, 0});
        // While a program has the terminal back, its keys are not ours.
        if (term_.isOpen() && !term_.suspended())
            fds.push_back({ttyFd_, POLLIN, 0});
        const size_t controlFrom = fds.size();
        control.addFds(fds);
        int n = ::poll(fds.data(), fds.size(), 100);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0) {
            unsigned char sig;
            while (::read(signalPipe[0], &sig, 1) == 1) {
                if (sig == SIGCHLD) {
                    int st = 0;
                    pid_t p;
                    while ((p = ::waitpid(-1, &st, WNOHANG)) > 0) {
                        if (p == child_) {
                            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                            child_ = -1;
                            running = false;
                        }
                    }
                } else {
                    status = 128 + sig;
                    running = false;
                }
            }
        }
        if (fds[0].revents != 0) {
            char buf[256];
            while (::read(notify[0], buf, sizeof buf) > 0) {
            }
            Request r;
            while (ipc_.take(r))
                server.handle(r);
        }
        if (term_.isOpen() && fds.size() > 2 && fds[2].fd == ttyFd_ && fds[2].revents != 0) {
            if (fds[2].revents & (POLLHUP | POLLERR)) {
                status = 128 + SIGHUP;
                running = false;
            }
            std::vector<uint8_t> keys;
            term_.readKeys(keys);
            for (uint8_t k : keys)
                server.keyTyped(k);
        }
        std::vector<pollfd> cfds(fds.begin() + static_cast<long>(controlFrom), fds.end());
        control.handle(cfds);
        if (control.quitAsked())
            running = false;
        const double now = monotonicSeconds();
        if (now - lastReap > 0.5) {
            server.reap();
            lastReap = now;
            // Waiting in the background: a terminal that has hung up (its
            // session ended) leaves nothing to wait for.
            if (standby && !term_.isOpen() && ::tcgetpgrp(ttyFd_) < 0) {
                status = 0;
                running = false;
            }
        }
    }

    ipc_.remove();
    term_.close();
    if (savedPgrp_ > 0)
        ::tcsetpgrp(ttyFd_, savedPgrp_);
    if (child_ > 0) {
        // The program finds its window manager gone; it is asked to end too.
        ::kill(child_, SIGTERM);
        int st = 0;
        ::waitpid(child_, &st, 0);
    }
    return status;
}

bool Velwm::startProgram(int notify)
{
    child_ = ::fork();
    if (child_ < 0) {
        std::fprintf(stderr, "velwm: cannot fork: %s\n", std::strerror(errno));
        return false;
    }
    if (child_ == 0) {
        ::close(notify);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGTTOU, SIGTTIN, SIGPIPE})
            ::sigaction(s, &dfl, nullptr);
        std::vector<char *> av;
        for (std::string &a : opt_.program)
            av.push_back(a.data());
        av.push_back(nullptr);
        ::execvp(av[0], av.data());
        std::fprintf(stderr, "velwm: cannot run %s: %s\n", av[0], std::strerror(errno));
        ::_exit(127);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Velwm wm(parse(argc, argv));
    return wm.run();
}
