// wiscreen_bench.cpp
//    A full 80x24 screen written through WiPrintf and refreshed, through the
//    window manager's queues to a headless velwm, beside writing the same
//    bytes to a pseudo-terminal with write(2) (and reading them back off its
//    master side, as a terminal emulator would).  Goal: a refresh under 2 ms
//    and within 3 times the pty write.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchframe.h"
#include "bench/benchpeer.h"
#include "bench/benchscreen.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace {

using kv::bench::COLS;
using kv::bench::ROWS;

// A headless velwm on a terminal file of its own, for the life of the
// process.
struct WindowManager {
    std::string dir, tty;
    kv::bench::Peer peer;
    bool ok = false;

    WindowManager()
    {
        char tmpl[] = "/tmp/wibench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            std::abort();
        dir = tmpl;
        tty = dir + "/tty";
        std::ofstream(tty).flush();
        if (!std::filesystem::exists(KV_BIN_DIR "/velwm"))
            return;
        ok = peer.start(KV_BIN_DIR "/velwm",
                        {"velwm", "--headless", "--tty", tty, "--size", "24x80", "--accept-any"},
                        {}, "velwm ready");
    }
    ~WindowManager()
    {
        peer.stop();
        std::filesystem::remove_all(dir);
    }
};

void BM_ScreenThroughVelwm(benchmark::State &state)
{
    static WindowManager wm;
    if (!wm.ok) {
        state.SkipWithError("velwm is not built or did not start");
        return;
    }
    static bool connected = false;
    if (!connected) {
        connected = true;
        kv::bench::startFrame("wiscreen_bench");
        kv::WiConnect(wm.tty.c_str(), "wiscreen_bench", nullptr);
        kv::WiCreate(0, 0, 0, ROWS, COLS, 0, nullptr, 0);
        kv::WiWrap(false);
    }
    const kv::bench::Screen screen;
    for (auto _ : state) {
        screen.print();
        kv::WiRefresh();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenThroughVelwm)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The toolkit's own share: the same screen formatted and buffered, the
// requests handed to a transport that drops them.
int dropRequest(int) { return 0; }

void BM_ScreenFormattingOnly(benchmark::State &state)
{
    const kv::WmTransport old = kv::wiSetTransport(dropRequest);
    const kv::bench::Screen screen;
    for (auto _ : state) {
        screen.print();
        kv::WiFlush();
    }
    kv::wiSetTransport(old);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenFormattingOnly)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_SameBytesToPty(benchmark::State &state)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::string bytes;
    for (int r = 0; r < ROWS; ++r)
        bytes += "\033[" + std::to_string(r + 1) + ";1H" + kv::bench::screenLine(r);
    char sink[4096];
    for (auto _ : state) {
        size_t written = 0, read = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(slave, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
            while (read < written) {
                const ssize_t m = ::read(master, sink, sizeof sink);
                if (m <= 0)
                    break;
                read += static_cast<size_t>(m);
            }
        }
    }
    ::close(slave);
    ::close(master);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SameBytesToPty)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
