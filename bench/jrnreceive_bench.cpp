// jrnreceive_bench.cpp
//    jrnreceive writing a journal that arrives on a pipe, beside
//    `dd bs=1M of=FILE conv=fsync` writing the same bytes from the same kind
//    of pipe into the same directory (the journal directory of a velserver
//    started for the run).  Both include process start and the final sync;
//    jrnreceive also asks the server for its journal directory and syncs
//    twice (data, then header).  Arguments: MiB written, and whether the
//    length is announced (-l, as jrnreplicate runs it) or not (by hand).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchpeer.h"

namespace {

namespace fs = std::filesystem;

// A velserver in a scratch installation for the life of the process.
class Server {
public:
    Server()
    {
        char tmpl[] = "/tmp/jrnreceive-bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return;
        dir_ = tmpl;
        fs::create_directories(dir_ + "/servers");
        char id[32];
        std::snprintf(id, sizeof id, "0x%x",
                      0x5a000000u | (static_cast<unsigned>(::getpid()) & 0xffffff));
        std::ofstream(dir_ + "/servers/bench.sv") << "ServerId\t" << id << "\n";
        ready_ = server_.start(KV_BIN_DIR "/velserver", {"velserver", "bench"},
                               {"VELMORIA=" + dir_}, "velserver bench ready");
        journals_ = dir_ + "/bench/journal";
    }
    ~Server()
    {
        server_.stop();
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    bool ready() const { return ready_; }
    const std::string &dir() const { return dir_; }
    const std::string &journals() const { return journals_; }

private:
    std::string dir_, journals_;
    kv::bench::Peer server_;
    bool ready_ = false;
};

Server &server()
{
    static Server s;
    return s;
}

// Runs argv with mib MiB written into its standard input; its exit status.
int feed(const std::vector<std::string> &argv, long mib)
{
    int in[2];
    if (::pipe(in) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char *> av;
        for (const auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        ::setenv("VELMORIA", server().dir().c_str(), 1);
        ::setenv("SERVERS", "bench", 1);
        ::setenv("DATADIR", KV_DATA_DIR, 1);
        ::execv(av[0], av.data());
        ::_exit(127);
    }
    ::close(in[0]);
    static std::vector<char> chunk(1 << 20, 'j');
    for (long i = 0; i < mib; ++i) {
        for (size_t done = 0; done < chunk.size();) {
            const ssize_t n = ::write(in[1], chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    ::close(in[1]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void run(benchmark::State &state, bool receiver)
{
    if (!server().ready()) {
        state.SkipWithError("velserver did not start");
        return;
    }
    const long mib = state.range(0);
    const std::string file = server().journals() + "/bench.jnl";
    std::vector<std::string> jrnreceive = {KV_BIN_DIR "/jrnreceive", "-b", "-f", "bench.jnl"};
    if (receiver && state.range(1) != 0)
        jrnreceive.insert(jrnreceive.end(), {"-l", std::to_string(mib << 20)});
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(file.c_str());
        state.ResumeTiming();
        const int st =
            receiver ? feed(jrnreceive, mib)
                     : feed({"/bin/dd", "bs=1M", "of=" + file, "conv=fsync", "status=none"}, mib);
        if (st != 0) {
            state.SkipWithError("the writer failed");
            break;
        }
    }
    ::unlink(file.c_str());
    state.SetBytesProcessed(state.iterations() * mib * (1 << 20));
}

void BM_JrnReceive(benchmark::State &state) { run(state, true); }
void BM_Dd(benchmark::State &state) { run(state, false); }

BENCHMARK(BM_JrnReceive)
    ->Args({256, 0})
    ->Args({1024, 0})
    ->Args({256, 1})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Dd)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
