// dirview_bench.cpp
//    Reading a directory of 10,000 files into a directory view sorted by
//    name (what a file menu does when it opens) beside the same work done
//    with the raw calls: readdir, fnmatch, lstat of every entry, a sort of
//    the names.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchframe.h"
#include "winapp/dbrowser/dirview.h"

namespace {

constexpr int kFiles = 10000;

// The directory's name.  A plain array, not a string: a local static string
// made before the exit handler was registered is destroyed before that
// handler runs, which then removed nothing and left 10,000 files per run.
char fileDirName[] = "/tmp/kv-dirview-bench-XXXXXX";

// The directory, made once per run and removed at exit.
const std::string &fileDir()
{
    static const std::string dir = [] {
        if (::mkdtemp(fileDirName) == nullptr)
            std::abort();
        const std::string d = fileDirName;
        // Created in a scrambled order, so the sort has work to do.
        for (int i = 0; i < kFiles; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/f%05d.jnl", d.c_str(), (i * 7919) % kFiles);
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                std::abort();
            ::close(fd);
        }
        std::atexit([] { std::filesystem::remove_all(fileDirName); });
        return d;
    }();
    return dir;
}

void BM_DirViewByName(benchmark::State &state)
{
    kv::bench::startFrame("dirview_bench");
    const kv::String dir(fileDir().c_str());
    kv::DirView view;
    for (auto _ : state) {
        view.reset(dir, kv::String("*.jnl"), kv::DirView::REGULAR, kv::DirView::BY_NAME);
        if (view.nElems() != kFiles) {
            state.SkipWithError("wrong number of entries");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_DirViewByName)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawReaddirLstatSort(benchmark::State &state)
{
    const std::string &dir = fileDir();
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR *d = ::opendir(dir.c_str());
        while (const struct dirent *e = ::readdir(d)) {
            if (::fnmatch("*.jnl", e->d_name, FNM_PERIOD) != 0)
                continue;
            struct stat st;
            const std::string path = dir + "/" + e->d_name;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.emplace_back(e->d_name);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        if (names.size() != kFiles) {
            state.SkipWithError("wrong number of entries");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RawReaddirLstatSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
