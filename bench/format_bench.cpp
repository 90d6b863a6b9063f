// format_bench.cpp
//    The suite's format engine beside the C library's snprintf, on the kind
//    of short report line the programs build, and the cost of a message
//    look-up (cache hit) beside a plain positional read of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "kfound/expr/format.h"
#include "kfound/msgtable/msgfile.h"

namespace {

// The count i changes the number fields on each pass, so the output is not the same string every
// time.
void BM_kvSprintf(benchmark::State &state)
{
    // 128 bytes is well over the roughly 50 characters this line takes; kv::sprintf gets no size.
    char buf[128];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kv::sprintf(buf, "%s: journal %5d at %08x, %-8s|", "jrnarchive", i, i * 7, "done"));
        ++i;
    }
}
BENCHMARK(BM_kvSprintf);

void BM_glibcSnprintf(benchmark::State &state)
{
    char buf[128];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%s: journal %5d at %08x, %-8s|",
                                               "jrnarchive", i, i * 7, "done"));
        ++i;
    }
}
BENCHMARK(BM_glibcSnprintf);

// Typical report formats, each beside the C library on the same arguments.
void BM_kvMessage(benchmark::State &state)
{
    char buf[128];
    // The suite's side passes a kv::int32 under %ld, the C library's side an int under %d.
    kv::int32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kv::sprintf(buf, "%s: cannot open %s (%ld)", "jrnarchive", "/var/kv/jrn.0001", i));
        ++i;
    }
}
BENCHMARK(BM_kvMessage);

void BM_glibcMessage(benchmark::State &state)
{
    char buf[128];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%s: cannot open %s (%d)",
                                               "jrnarchive", "/var/kv/jrn.0001", i));
        ++i;
    }
}
BENCHMARK(BM_glibcMessage);

void BM_kvPaddedNumber(benchmark::State &state)
{
    char buf[32];
    kv::int32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::sprintf(buf, "%010ld", i));
        ++i;
    }
}
BENCHMARK(BM_kvPaddedNumber);

void BM_glibcPaddedNumber(benchmark::State &state)
{
    char buf[32];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%010d", i));
        ++i;
    }
}
BENCHMARK(BM_glibcPaddedNumber);

void BM_kvDate(benchmark::State &state)
{
    char buf[32];
    kv::int32 i = 0;
    for (auto _ : state) {
        // Day 1 to 28, month 1 to 12 and year 1984 to 2083, ten characters at most in a 32-byte
        // buffer.
        benchmark::DoNotOptimize(
            kv::sprintf(buf, "%02ld/%02ld/%04ld", i % 28 + 1, i % 12 + 1, 1984 + i % 100));
        ++i;
    }
}
BENCHMARK(BM_kvDate);

void BM_glibcDate(benchmark::State &state)
{
    char buf[32];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", i % 28 + 1,
                                               i % 12 + 1, 1984 + i % 100));
        ++i;
    }
}
BENCHMARK(BM_glibcDate);

void BM_libMsgCached(benchmark::State &state)
{
    // Set before the table is made so that it reads its message file from the benchmark data
    // directory.
    setenv("DATADIR", KV_BENCH_DATA_DIR, 1);
    // The table is made once outside the loop, so every pass after the first looks up a key it
    // already holds.
    kv::MsgTable t(kv::String("lib"));
    const kv::String key("CANTCONNECT");
    for (auto _ : state)
        benchmark::DoNotOptimize(t.find(key));
}
BENCHMARK(BM_libMsgCached);

void BM_preadReference(benchmark::State &state)
{
    // The reference reads 64 bytes at offset 16 of the English library message file on every pass.
    const std::string path = std::string(KV_BENCH_DATA_DIR) + "/english/lib.msg";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(::pread(fd, buf, sizeof buf, 16));
    // When the open failed, every pread returned -1 and there is nothing to close.
    if (fd >= 0)
        ::close(fd);
}
BENCHMARK(BM_preadReference);

}  // namespace

BENCHMARK_MAIN();
