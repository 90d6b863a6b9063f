// syncmark_bench.cpp
//    A whole `syncmark` run (start, both message files, the server's
//    description, login, checkpoint, logout, stop) as a process, beside
//    /bin/true as a process: the difference is what the suite's start and
//    one short conversation with a same-host server cost.
//
// One velserver in a scratch installation, started on first use and
// stopped at exit.  Pin the benchmark to one processor (taskset) and take
// the median of repetitions: a run lasts a few milliseconds, so the
// machine's load shows.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchpeer.h"

namespace {

namespace fs = std::filesystem;

class Installation : public kv::bench::ServerInstallation {
public:
    Installation() : ServerInstallation("/tmp/kv-syncmark-bench.XXXXXX")
    {
        if (dir().empty())
            return;
        fs::create_directories(dir() + "/servers");
        const uint32_t id = 0x5d000000u | ((static_cast<uint32_t>(::getpid()) & 0xffff) << 4);
        std::ofstream(dir() + "/servers/bench.sv") << "ServerId\t0x" << std::hex << id << "\n";
        startServer(KV_BIN_DIR, KV_DATA_DIR);
    }
};

Installation &installation()
{
    static Installation *inst = nullptr;
    if (inst == nullptr) {
        inst = new Installation;
        std::atexit([] { delete inst; });
    }
    return *inst;
}

void runCase(benchmark::State &state, const std::vector<std::string> &argv)
{
    Installation &inst = installation();
    if (!inst.ready()) {
        state.SkipWithError("velserver did not start");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        if (const int status = kv::bench::runProcess(argv, inst.env(), cpu); status != 0) {
            const std::string why = "the run failed with status " + std::to_string(status);
            state.SkipWithError(why.c_str());
            break;
        }
    }
    // Milliseconds of processor time per run.
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_Syncmark(benchmark::State &state) { runCase(state, {KV_BIN_DIR "/syncmark"}); }
void BM_True(benchmark::State &state) { runCase(state, {"/bin/true"}); }

BENCHMARK(BM_Syncmark)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_True)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
