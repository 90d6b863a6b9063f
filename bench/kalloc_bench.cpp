// kalloc_bench.cpp
//    The checking allocator against the C library's malloc on the suite's
//    typical load: many small texts made, replaced and dropped.
//
// The checking allocator runs under its own names (kv::kalloc_malloc ...)
// beside the C library's malloc in this one process; each keeps its own heap.
//
//   BM_SmallTexts    a working set of 20000 texts of 1 to 80 bytes (most
//                    short); each iteration drops one at random and makes a
//                    new one: one free + one malloc + the copy.  Time is per
//                    iteration.  Counters: live_KiB, the bytes asked for at
//                    the end of the run; peak_KiB, what the allocator holds
//                    from the system at that point.  The checking allocator
//                    never gives memory back, so its figure is the high-water
//                    mark of the process; run one benchmark alone
//                    (--benchmark_filter) for a clean comparison.
//   BM_GrowingText   one text grown by appending 8 bytes at a time up to
//                    4 KB through realloc, then freed: the cost of growing a
//                    block step by step.  Time is per iteration (a whole
//                    text); per_realloc is the time per realloc.

#include "kfound/kalloc/kalloc.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Glibc {
    static void *alloc(std::size_t n) { return std::malloc(n); }
    static void release(void *p) { std::free(p); }
    static void *grow(void *p, std::size_t n) { return std::realloc(p, n); }
    static std::size_t held()
    {
        const struct mallinfo2 m = mallinfo2();
        return m.arena + m.hblkhd;
    }
};

struct Kalloc {
    static void *alloc(std::size_t n) { return kv::kalloc_malloc(n); }
    static void release(void *p) { kv::kalloc_free(p); }
    static void *grow(void *p, std::size_t n) { return kv::kalloc_realloc(p, n); }
    static std::size_t held() { return kv::kalloc_stats().systemBytes; }
};

constexpr std::size_t WORKING_SET = 20000;
constexpr char TEXT[] =
    "Journal file /var/velmoria/jrn/000123.jrn archived to /dev/nst0 at 12:00:00; "
    "next";

// Text lengths as the suite makes them: mostly names and short messages.
std::size_t textLength(std::uint32_t r)
{
    return (r % 4 == 0) ? 1 + (r >> 2) % 80 : 1 + (r >> 2) % 24;
}

template <class A>
char *makeText(std::size_t n)
{
    auto *p = static_cast<char *>(A::alloc(n + 1));
    std::memcpy(p, TEXT, n);
    p[n] = '\0';
    return p;
}

template <class A>
void BM_SmallTexts(benchmark::State &state)
{
    std::mt19937 rng(2026);
    std::vector<char *> texts(WORKING_SET);
    std::vector<std::size_t> lengths(WORKING_SET);
    std::size_t live = 0;
    for (std::size_t i = 0; i < WORKING_SET; ++i) {
        lengths[i] = textLength(rng());
        texts[i] = makeText<A>(lengths[i]);
        live += lengths[i] + 1;
    }
    for (auto _ : state) {
        const std::uint32_t r = rng();
        const std::size_t k = r % WORKING_SET;
        A::release(texts[k]);
        const std::size_t n = textLength(r >> 15 | r << 17);
        texts[k] = makeText<A>(n);
        benchmark::DoNotOptimize(texts[k]);
        live = live - lengths[k] + n;
        lengths[k] = n;
    }
    state.counters["live_KiB"] = static_cast<double>(live) / 1024;
    state.counters["peak_KiB"] = static_cast<double>(A::held()) / 1024;
    for (char *p : texts) {
        A::release(p);
    }
}

template <class A>
void BM_GrowingText(benchmark::State &state)
{
    std::size_t steps = 0;
    for (auto _ : state) {
        char *p = nullptr;
        for (std::size_t n = 8; n <= 4096; n += 8) {
            p = static_cast<char *>(A::grow(p, n));
            std::memcpy(p + n - 8, "appended", 8);
            ++steps;
        }
        benchmark::DoNotOptimize(p);
        A::release(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(steps));
    state.counters["per_realloc"] = benchmark::Counter(
        static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SmallTexts<Glibc>);
BENCHMARK(BM_SmallTexts<Kalloc>);
BENCHMARK(BM_GrowingText<Glibc>);
BENCHMARK(BM_GrowingText<Kalloc>);

}  // namespace

BENCHMARK_MAIN();
