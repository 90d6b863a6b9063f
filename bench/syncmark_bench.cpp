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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// Runs argv with the environment env, both output streams to /dev/null; its
// exit status, or -1.  cpuSeconds grows by the processor time of the run.
int run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
        double &cpuSeconds)
{
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0)
        return -1;
    int st = 0;
    struct rusage ru {};
    if (::wait4(pid, &st, 0, &ru) != pid)
        return -1;
    const auto seconds = [](const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    cpuSeconds += seconds(ru.ru_utime) + seconds(ru.ru_stime);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Installation {
public:
    Installation()
    {
        char tmpl[] = "/tmp/kv-syncmark-bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return;
        dir_ = tmpl;
        fs::create_directories(dir_ + "/servers");
        const uint32_t id = 0x5d000000u | ((static_cast<uint32_t>(::getpid()) & 0xffff) << 4);
        std::ofstream(dir_ + "/servers/bench.sv") << "ServerId\t0x" << std::hex << id << "\n";
        env_ = {"VELMORIA=" + dir_, "SERVERS=bench",      "DATADIR=" KV_DATA_DIR,
                "LANGUAGE=english", "PATH=/usr/bin:/bin", "HOME=" + dir_};
        ready_ = server_.start(KV_BIN_DIR "/velserver", {"velserver", "bench"},
                               {"VELMORIA=" + dir_}, "velserver bench ready");
    }
    ~Installation()
    {
        server_.stop();
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    Installation(const Installation &) = delete;
    Installation &operator=(const Installation &) = delete;

    bool ready() const { return ready_; }
    const std::vector<std::string> &env() const { return env_; }

private:
    std::string dir_;
    std::vector<std::string> env_;
    kv::bench::Peer server_;
    bool ready_ = false;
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
        if (const int status = run(argv, inst.env(), cpu); status != 0) {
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
