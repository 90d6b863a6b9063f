// jrnarchive_bench.cpp
//    A whole `jrnarchive -r -p` run over a journal directory of N closed
//    journals of 4 KiB and the current one, beside `tar cf` of the same names
//    as a whole process.  jrnarchive runs the same tar command line through
//    its template ("tar cf %D --no-unquote -T %F"), so the difference is what
//    jrnarchive adds: its start, the server's checkpoint and backup
//    information, the scan, the list file, the shell, the copy of the current
//    journal and the release.  With -p every journal stays, so every run
//    sees the same directory (its headers carry the archived bit from the
//    first run on, which changes no work).
//
// BM_SafetyCalls is the floor under the archiver's own work: the system calls
// its scan and release make for each journal to stay safe beside the server
// and the other consumers - and nothing else - made by this process over the
// same directory.  Scan: open (no link followed, no blocking), fstat (the
// file's identity), lock, lstat (the name still leads to it), read of the
// header, unlock; the descriptor stays open.  Release: lock, lstat, read of
// the header again (another consumer's mark), write of the marked header,
// close.  A journal beyond the descriptor limit's share is closed by the scan
// and examined again by name in the release, as the archiver does.  Set
// beside BM_TarList it says how close to tar the archiver can come.
//
// Each count has its own velserver (a scratch installation whose journal
// directory is the bench's), started on first use and stopped at exit.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchpeer.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kJournalBytes = 4096;
const char *const kCommand = "tar cf %D --no-unquote -T %F";

void be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// A velserver whose journal directory holds `count` closed journals of the
// server and its current one, and the list of their names in directory
// order (as jrnarchive hands them on) for tar.
class Installation : public kv::bench::ServerInstallation {
public:
    explicit Installation(int count) : ServerInstallation("/tmp/kv-jrnarchive-bench.XXXXXX")
    {
        if (dir().empty())
            return;
        journals_ = dir() + "/journal";
        fs::create_directories(dir() + "/servers");
        fs::create_directories(journals_);
        // A key base of this process's own, and one per installation.
        static uint32_t made = 0;
        const uint32_t id =
            0x5c000000u | ((static_cast<uint32_t>(::getpid()) & 0xffff) << 4) | (++made & 0xf);
        std::ofstream(dir() + "/servers/bench.sv") << "ServerId\t0x" << std::hex << id << std::dec
                                                   << "\nJournalDir\t" << journals_ << "\n";
        std::vector<unsigned char> block(kJournalBytes, 'j');
        for (int i = 1; i <= count + 1; ++i) {
            std::fill(block.begin(), block.begin() + 80, 0);
            be32(block.data(), static_cast<uint32_t>(i));
            be32(block.data() + 4, id);
            be32(block.data() + 8, i <= count ? 1 : 0);  // the last one is current
            char name[32];
            std::snprintf(name, sizeof name, "/jrn%06d.jnl", i);
            const int fd = ::open((journals_ + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
            if (fd < 0 || ::write(fd, block.data(), block.size()) != kJournalBytes)
                std::abort();
            ::close(fd);
        }
        // The new files on disk before any run: the write-back of thousands
        // of fresh files would otherwise fall into the first runs and make a
        // header write wait for its page.
        if (const int d = ::open(journals_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
            ::syncfs(d);
            ::close(d);
        }
        std::ofstream list(dir() + "/list");
        if (DIR *d = ::opendir(journals_.c_str())) {
            while (const dirent *e = ::readdir(d))
                if (e->d_name[0] != '.')
                    list << journals_ << '/' << e->d_name << '\n';
            ::closedir(d);
        }
        list.close();
        startServer(KV_BIN_DIR, KV_DATA_DIR);
    }
    const std::string &journals() const { return journals_; }

private:
    std::string journals_;
};

// Made on first use; removed (servers stopped) at exit, before the static
// objects they use are gone.
std::map<int, std::unique_ptr<Installation>> *installations;

Installation &installation(int count)
{
    if (installations == nullptr) {
        installations = new std::map<int, std::unique_ptr<Installation>>;
        std::atexit([] {
            delete installations;
            installations = nullptr;
        });
    }
    auto &slot = (*installations)[count];
    if (!slot)
        slot = std::make_unique<Installation>(count);
    return *slot;
}

enum class Run { ARCHIVER, TAR, TAR_SYNCED };

// fsync of the file or directory name; false when it failed.
bool syncName(const std::string &name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void runCase(benchmark::State &state, Run run)
{
    const bool jrnarchive = run == Run::ARCHIVER;
    const int count = static_cast<int>(state.range(0));
    Installation &inst = installation(count);
    if (!inst.ready()) {
        state.SkipWithError("velserver did not start");
        return;
    }
    const std::string target = inst.dir() + "/archive";
    // jrnarchive -r writes target.1 (the first free number).
    const std::string written = jrnarchive ? target + ".1" : target;
    const std::vector<std::string> argv =
        jrnarchive ? std::vector<std::string>{KV_BIN_DIR "/jrnarchive",
                                              "-r",
                                              "-p",
                                              "-d",
                                              target,
                                              "-c",
                                              kCommand}
                   : std::vector<std::string>{"/usr/bin/tar", "cf", target,
                                              "--no-unquote", "-T", inst.dir() + "/list"};
    const auto expected = static_cast<std::uintmax_t>(count + 1) * (kJournalBytes + 512);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(written.c_str());
        state.ResumeTiming();
        if (kv::bench::runProcess(argv, inst.env(), cpu) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        if (run == Run::TAR_SYNCED && (!syncName(written) || !syncName(inst.dir()))) {
            state.SkipWithError("the sync failed");
            break;
        }
        state.PauseTiming();
        std::error_code ec;
        // Every journal in the archive (a header and 4 KiB each, and the
        // archive's end blocks).
        if (fs::file_size(written, ec) < expected) {
            state.SkipWithError("the archive is short");
            break;
        }
        state.ResumeTiming();
    }
    ::unlink(written.c_str());
    state.SetItemsProcessed(state.iterations() * count);
    // Milliseconds of processor time per run.
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

bool lockWhole(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &fl) == 0;
}

// The descriptors a scan may keep: the archiver's rule (its limit less 1024,
// or half a smaller limit).
std::size_t keepLimit()
{
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 0;
    const std::size_t max = rl.rlim_cur == RLIM_INFINITY ? 1 << 20 : rl.rlim_cur;
    return max > 2048 ? max - 1024 : max / 2;
}

bool same(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens name as the archiver opens a journal and checks that the descriptor
// holds (held: its identity) the file the name leads to under the lock; -1
// (nothing left open) when not.
int openLocked(const std::string &name, struct stat &held)
{
    const int fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat named {};
    if (::fstat(fd, &held) != 0 || !lockWhole(fd, F_WRLCK) || ::lstat(name.c_str(), &named) != 0 ||
        !same(named, held)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_SafetyCalls(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    Installation &inst = installation(count);
    if (!inst.ready()) {
        state.SkipWithError("velserver did not start");
        return;
    }
    const std::size_t keep = keepLimit();
    double cpu = 0;
    for (auto _ : state) {
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        struct Listed {
            std::string name;
            int fd;
            struct stat held;
        };
        std::vector<Listed> listed;
        std::size_t open = 0;
        const char *failed = nullptr;
        DIR *d = ::opendir(inst.journals().c_str());
        if (d == nullptr) {
            state.SkipWithError("no journal directory");
            return;
        }
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string name = inst.journals() + '/' + e->d_name;
            struct stat held {};
            const int fd = openLocked(name, held);
            unsigned char h[80];
            if (fd < 0 || ::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
                if (fd >= 0)
                    ::close(fd);
                failed = "a journal did not open";
                break;
            }
            lockWhole(fd, F_UNLCK);
            const bool kept = open < keep;
            if (kept)
                ++open;
            else
                ::close(fd);
            listed.push_back({std::move(name), kept ? fd : -1, held});
        }
        ::closedir(d);
        for (const Listed &j : listed) {
            int fd = j.fd;
            if (failed != nullptr) {
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            struct stat named {};
            struct stat held {};
            if (fd >= 0) {
                if (!lockWhole(fd, F_WRLCK) || ::lstat(j.name.c_str(), &named) != 0 ||
                    !same(named, j.held))
                    failed = "a journal could not be locked again";
            } else if (::lstat(j.name.c_str(), &named) != 0 ||
                       (fd = openLocked(j.name, held)) < 0 || !same(held, j.held)) {
                failed = "a journal did not open again";
            }
            unsigned char h[80];
            if (failed == nullptr &&
                ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                (h[8] | h[9] | h[10] | h[11]) != 0) {
                h[15] |= 1;  // the archived bit, as jrnarchive -p leaves it
                if (::pwrite(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
                    failed = "a header was not written";
            }
            if (fd >= 0)
                ::close(fd);
        }
        if (failed != nullptr) {
            state.SkipWithError(failed);
            break;
        }
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
        cpu += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
               seconds(before.ru_stime);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_JrnArchive(benchmark::State &state) { runCase(state, Run::ARCHIVER); }
void BM_TarList(benchmark::State &state) { runCase(state, Run::TAR); }
void BM_TarListSynced(benchmark::State &state) { runCase(state, Run::TAR_SYNCED); }

// Side by side, count by count.
BENCHMARK(BM_JrnArchive)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarList)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarListSynced)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SafetyCalls)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JrnArchive)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarList)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarListSynced)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SafetyCalls)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
