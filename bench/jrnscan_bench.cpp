// jrnscan_bench.cpp
//    The journal scan of a directory of 10,000 journals (half of them of
//    another owner, the rest closed) beside the shell's way of reading the
//    same headers: find DIR -name 'jrn*.jnl' -exec head -c 80 {} +.
//    Both are whole runs: directory walk, opening and reading every header.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/benchframe.h"
#include "programs/backup/jrnfiles.h"

extern char **environ;

namespace {

constexpr int kJournals = 10000;
constexpr kv::int32 kOwner = 4242;

void be32(unsigned char *p, kv::int32 v)
{
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

// The directory's name.  A plain array, not a string: a local static string
// made before the exit handler was registered is destroyed before that
// handler runs, which then removed nothing and left 10,000 files per run.
char journalDirName[] = "/tmp/kv-jrnscan-bench-XXXXXX";

// The directory, made once per run and removed at exit.
const std::string &journalDir()
{
    static const std::string dir = [] {
        if (::mkdtemp(journalDirName) == nullptr)
            std::abort();
        const std::string d = journalDirName;
        unsigned char block[512] = {};
        for (int i = 0; i < kJournals; ++i) {
            be32(block + 4, i % 2 == 0 ? kOwner : kOwner + 1);
            be32(block + 8, 1);
            char name[64];
            std::snprintf(name, sizeof name, "%s/jrn%06d.jnl", d.c_str(), i);
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block))
                std::abort();
            ::close(fd);
        }
        std::atexit([] { std::filesystem::remove_all(journalDirName); });
        return d;
    }();
    return dir;
}

void BM_GetLogFiles(benchmark::State &state)
{
    kv::bench::startFrame("jrnscan_bench");
    const kv::String dir(journalDir().c_str());
    const kv::String pattern("^jrn[0-9]*\\.jnl$");
    for (auto _ : state) {
        kv::StringList closed;
        const kv::String current = kv::getLogFiles(kOwner, dir, pattern, closed);
        if (closed.size() != kJournals / 2 || current) {
            state.SkipWithError("wrong scan result");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kJournals);
}
BENCHMARK(BM_GetLogFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindHead(benchmark::State &state)
{
    const std::string &dir = journalDir();
    const char *argv[] = {"find", dir.c_str(), "-name", "jrn*.jnl", "-exec", "head",
                          "-c",   "80",        "{}",    "+",        nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "find", &fa, nullptr, const_cast<char **>(argv), environ) != 0) {
            state.SkipWithError("cannot run find");
            break;
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    state.SetItemsProcessed(state.iterations() * kJournals);
}
BENCHMARK(BM_FindHead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
