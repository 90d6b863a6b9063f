// velwm_refresh_bench.cpp
//    A full 80x24 screen written through velwm and refreshed: the client
//    side is a bare queue client (two output runs of the screen language
//    and a refresh, whose answer comes after the terminal was drawn; each
//    answer awaited blocking in msgrcv, as the toolkit does), velwm
//    draws through ncurses onto a pseudo-terminal whose other end is read
//    and thrown away.  Beside it, the reference: the same 1920 characters
//    written to a pseudo-terminal with write(2), and the floor of the
//    queues themselves: the three request and answer pairs with a process
//    that only echoes.  Goal: a refresh within 2 ms and within 3 times the
//    plain write.
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport/wmclient.h"

namespace {

// A pseudo-terminal whose master side is drained by a thread.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    std::atomic<bool> stop{false};
    std::thread drain;

    Pty()
    {
        char buf[128];
        struct winsize ws = {24, 80, 0, 0};
        if (::openpty(&master, &slave, buf, nullptr, &ws) != 0)
            std::abort();
        name = buf;
        drain = std::thread([this] {
            char b[65536];
            while (!stop) {
                struct pollfd p = {master, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(master, b, sizeof b) <= 0)
                    break;
            }
        });
    }
    ~Pty()
    {
        stop = true;
        drain.join();
        ::close(slave);
        ::close(master);
    }
};

std::string screenText(char fill)
{
    std::string s = "\x1b[1;1H";
    for (int r = 0; r < 24; ++r)
        s += std::string(80, static_cast<char>(fill + r % 3));
    return s;
}

void BM_PtyWrite(benchmark::State &state)
{
    Pty pty;
    const std::string a = screenText('a'), b = screenText('d');
    bool flip = false;
    for (auto _ : state) {
        const std::string &s = (flip = !flip) ? a : b;
        if (::write(pty.slave, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_PtyWrite)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The floor of any window manager on these queues: the refresh's three
// request and answer pairs (the same body sizes) with a process that only
// echoes, no screen at all.
void BM_QueueRoundTrips(benchmark::State &state)
{
    struct Frame {
        long type;
        char text[1024];
    };
    const int requests = ::msgget(IPC_PRIVATE, 0600), answers = ::msgget(IPC_PRIVATE, 0600);
    if (requests < 0 || answers < 0) {
        state.SkipWithError("no queues");
        return;
    }
    const pid_t echo = ::fork();
    if (echo == 0) {
        Frame f;
        while (::msgrcv(requests, &f, sizeof f.text, 0, 0) >= 0)
            if (::msgsnd(answers, &f, 2, 0) < 0)
                break;
        ::_exit(0);
    }
    Frame f{};
    f.type = 1;
    const size_t sizes[] = {1011, 921, 2};
    for (auto _ : state) {
        for (size_t n : sizes) {
            if (::msgsnd(requests, &f, n, 0) < 0 ||
                ::msgrcv(answers, &f, sizeof f.text, 1, 0) < 0) {
                state.SkipWithError("queue failed");
                break;
            }
        }
    }
    ::msgctl(requests, IPC_RMID, nullptr);
    ::msgctl(answers, IPC_RMID, nullptr);
    ::waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_QueueRoundTrips)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Ends a wait for an answer that does not come (velwm gone): the receive
// fails with EINTR instead of blocking the run for ever.
void onAlarm(int) {}

// One request and its answer, the answer awaited in the kernel.
bool call(kv::wmtest::RawClient &c, long me, const std::vector<uint8_t> &body)
{
    bool got = false;
    return c.send(me, body) && (c.receiveBlocking(me, got), got);
}

std::vector<uint8_t> outputRun(const std::string &text)
{
    std::vector<uint8_t> b{0x00, 0x16};
    kv::wmtest::RawClient::appendText(b, text);
    return b;
}

void BM_VelwmRefresh(benchmark::State &state)
{
    Pty pty;
    char tmpl[] = "/tmp/velwm-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string tty = pty.name;
    pid_t wm = ::fork();
    if (wm == 0) {
        ::setsid();
        ::ioctl(pty.slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(pty.slave, fd);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::execl(KV_BIN_DIR "/velwm", "velwm", "--accept-any", "--", "sleep", "1000000",
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    kv::wmtest::RawClient c(tty);
    for (int i = 0; i < 200 && !c.ok(); ++i) {
        ::usleep(10000);
        c = kv::wmtest::RawClient(tty);
    }
    if (!c.ok() || !c.registerSelf("bench")) {
        state.SkipWithError("velwm did not start");
    } else {
        const long me = ::getpid();
        // The toolkit sends at most 1008 characters per output run.
        const std::string a = screenText('a'), b = screenText('d');
        const std::vector<uint8_t> runs[2][2] = {
            {outputRun(a.substr(0, 1008)), outputRun(a.substr(1008))},
            {outputRun(b.substr(0, 1008)), outputRun(b.substr(1008))},
        };
        const std::vector<uint8_t> refresh{0x00, 0x06};
        struct sigaction sa {};
        sa.sa_handler = onAlarm;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGALRM, &sa, nullptr);
        ::alarm(60);
        int which = 0;
        for (auto _ : state) {
            which ^= 1;
            if (!call(c, me, runs[which][0]) || !call(c, me, runs[which][1]) ||
                !call(c, me, refresh)) {
                state.SkipWithError("velwm did not answer");
                break;
            }
        }
        ::alarm(0);
    }
    ::kill(wm, SIGTERM);
    ::waitpid(wm, nullptr, 0);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VelwmRefresh)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
