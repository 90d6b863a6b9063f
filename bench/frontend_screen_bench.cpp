// frontend_screen_bench.cpp
//    A full 80x24 screen written through WiPrintf and refreshed through the
//    front-end connection to velfront (rendering into its screen model),
//    plain and compressed.  Each screen ends with a request that has a
//    reply (WiGetTab), so the time includes velfront having taken the whole
//    screen.  The references are in wiscreen_bench, run beside it: the same
//    screen through velwm, and the same bytes written to a pseudo-terminal
//    (BM_SameBytesToPty).  Goal: a refresh under 2 ms and within 3 times the
//    pty write.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchframe.h"
#include "bench/benchscreen.h"
#include "velmoria/netconn/prserverconnection.h"
#include "winapp/kvwi/wifrontconn.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace {

using kv::bench::COLS;
using kv::bench::ROWS;

// velfront on one end of a socket pair; the toolkit speaks to it on the
// other, as a program started by a front end does.
struct FrontEnd {
    pid_t pid = -1;
    kv::WiFrontEnd *fe = nullptr;

    explicit FrontEnd(bool compress)
    {
        if (!std::filesystem::exists(KV_BIN_DIR "/velfront"))
            return;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(sv[0]);
            ::dup2(sv[1], 3);
            ::execl(KV_BIN_DIR "/velfront", "velfront", "--fd", "3", "--screen", "24x80",
                    "--bufsize", "4096", compress ? "--compress" : "--no-compress",
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(sv[1]);
        ::setenv("COMBUFFSIZE", "4096", 1);
        ::setenv("COMPRESS", compress ? "1" : "0", 1);
        fe = kv::wiFrontEndOn(new kv::PrServerConnection(sv[0], kv::NO_CONVERT));
        kv::wiSetFrontEnd(fe);
        kv::WiCreate(0, 0, 0, ROWS, COLS, 0, nullptr, 0);
    }
    ~FrontEnd()
    {
        if (fe != nullptr) {
            kv::wiSetFrontEnd(nullptr);
            fe->close();
        }
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

void screens(benchmark::State &state, bool compress)
{
    kv::bench::startFrame("frontend_screen_bench");
    FrontEnd front(compress);
    if (front.fe == nullptr) {
        state.SkipWithError("velfront is not built");
        return;
    }
    const kv::bench::Screen screen;
    for (auto _ : state) {
        screen.print();
        kv::WiRefresh();
        benchmark::DoNotOptimize(kv::WiGetTab());
    }
}

void BM_ScreenThroughVelfrontPlain(benchmark::State &state) { screens(state, false); }
void BM_ScreenThroughVelfrontCompressed(benchmark::State &state) { screens(state, true); }
BENCHMARK(BM_ScreenThroughVelfrontPlain)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenThroughVelfrontCompressed)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
