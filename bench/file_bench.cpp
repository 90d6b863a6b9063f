// file_bench.cpp
//    The file streams against their references on the same file system:
//
//   BM_WriteOutputFile / BM_WriteStdio
//       64 MiB written as 100-byte records, through OutputFile (a String
//       record per store) and through fwrite on a FILE with a buffer of the
//       same size; the file is created, written and closed in each
//       iteration.  Goal: OutputFile at most 1.0x the time of stdio.
//   BM_ReadInputFile / BM_ReadSyscall
//       a 256 MiB file read to its end, every byte taken one at a time
//       (folded into a hash, as a parser would), through InputFile and
//       through a plain read(2) loop with the same buffer size.  Goal:
//       InputFile at least 0.9x the throughput of read(2).
//
// The files live in $BENCH_DIR (default /tmp) and are removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "local/osfile/filestream.h"

namespace {

constexpr std::size_t WRITE_BYTES = 64u << 20;
constexpr std::size_t READ_BYTES = 256u << 20;
constexpr int RECORD = 100;
constexpr short BUFFER = 32000;  // the largest round size a stream buffer takes

std::string benchDir()
{
    const char *d = std::getenv("BENCH_DIR");
    return d != nullptr && *d != '\0' ? d : "/tmp";
}

std::string fileName(const char *what)
{
    return benchDir() + "/file_bench." + std::to_string(::getpid()) + "." + what;
}

std::string record()
{
    std::string r;
    for (int i = 0; i < RECORD - 1; ++i)
        r += static_cast<char>('a' + i % 26);
    return r + "\n";
}

void BM_WriteOutputFile(benchmark::State &state)
{
    const std::string name = fileName("w1");
    const kv::String rec(record().c_str());
    for (auto _ : state) {
        kv::OutputFile out(kv::String(name.c_str()), kv::String(), 0, BUFFER);
        for (std::size_t n = 0; n < WRITE_BYTES; n += RECORD)
            out << rec;
        out.flush();
        if (!out.ok())
            state.SkipWithError("write failed");
    }
    ::unlink(name.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WRITE_BYTES));
}
BENCHMARK(BM_WriteOutputFile)->Unit(benchmark::kMillisecond);

void BM_WriteStdio(benchmark::State &state)
{
    const std::string name = fileName("w2");
    const std::string rec = record();
    std::vector<char> buf(BUFFER);
    for (auto _ : state) {
        std::FILE *f = std::fopen(name.c_str(), "w");
        std::setvbuf(f, buf.data(), _IOFBF, buf.size());
        for (std::size_t n = 0; n < WRITE_BYTES; n += RECORD)
            std::fwrite(rec.data(), 1, RECORD, f);
        if (std::fclose(f) != 0)
            state.SkipWithError("write failed");
    }
    ::unlink(name.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WRITE_BYTES));
}
BENCHMARK(BM_WriteStdio)->Unit(benchmark::kMillisecond);

// The 256 MiB input, made once for both read benchmarks.
const std::string &readFile()
{
    static const std::string name = [] {
        const std::string n = fileName("r");
        std::FILE *f = std::fopen(n.c_str(), "w");
        const std::string rec = record();
        for (std::size_t done = 0; done < READ_BYTES; done += RECORD)
            std::fwrite(rec.data(), 1, RECORD, f);
        std::fclose(f);
        std::atexit([] { ::unlink(fileName("r").c_str()); });
        return n;
    }();
    return name;
}

void BM_ReadInputFile(benchmark::State &state)
{
    const std::string &name = readFile();
    for (auto _ : state) {
        kv::InputFile in(kv::String(name.c_str()), kv::String(), BUFFER);
        std::uint32_t h = 0;
        std::size_t n = 0;
        for (;;) {
            const int c = in.get();
            if (c == 0 && (in.eof() || in.withError()))
                break;
            h = h * 31 + static_cast<std::uint32_t>(c);
            ++n;
        }
        benchmark::DoNotOptimize(h);
        if (n < READ_BYTES)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * READ_BYTES));
}
BENCHMARK(BM_ReadInputFile)->Unit(benchmark::kMillisecond);

void BM_ReadSyscall(benchmark::State &state)
{
    const std::string &name = readFile();
    std::vector<unsigned char> buf(BUFFER);
    for (auto _ : state) {
        const int fd = ::open(name.c_str(), O_RDONLY);
        std::uint32_t h = 0;
        std::size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                h = h * 31 + buf[static_cast<std::size_t>(i)];
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(h);
        if (total < READ_BYTES)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * READ_BYTES));
}
BENCHMARK(BM_ReadSyscall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
