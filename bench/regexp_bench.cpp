// regexp_bench.cpp
//    Selecting journal files by name: RegExp against regexec(3) with the same
//    basic pattern, and LRegExp against fnmatch(3) with the same wildcard
//    pattern, over 100,000 generated directory names (about a third of them
//    journals).
#include <benchmark/benchmark.h>

#include <fnmatch.h>
#include <regex.h>

#include <random>
#include <string>
#include <vector>

#include "kfound/expr/regexp.h"

namespace {

// Also the per-iteration item count, so it must equal the number of names that names() builds.
constexpr int kNames = 100000;
// The digit run sits between the anchors, so "velmoria.42.jrn" matches, while
// "velmoria.42.jrn.old" and "db42.dat" do not.
const char kPattern[] = "^velmoria\\.[0-9][0-9]*\\.jrn$";
// With fnmatch flags 0, * also crosses dots, but every generated velmoria name has only digits
// there, so it selects the same names as kPattern.
const char kWildcard[] = "velmoria.*.jrn";

const std::vector<std::string> &names()
{
    // Built once, on the first call; the fixed seed gives the same names in every run.
    static const std::vector<std::string> all = [] {
        std::mt19937 rng(2026);
        std::vector<std::string> v;
        v.reserve(kNames);
        for (int i = 0; i < kNames; ++i) {
            const unsigned n = rng() % 1000000;
            // The remainder modulo 3 picks the kind: with n = 42, case 0 gives "velmoria.42.jrn",
            // case 1 "velmoria.42.jrn.old", others "db42.dat".
            switch (rng() % 3) {
            case 0: v.push_back("velmoria." + std::to_string(n) + ".jrn"); break;
            case 1: v.push_back("velmoria." + std::to_string(n) + ".jrn.old"); break;
            default: v.push_back("db" + std::to_string(n) + ".dat"); break;
            }
        }
        return v;
    }();
    return all;
}

const std::vector<kv::String> &stringNames()
{
    // Converted once, outside any timed loop, so the conversion cost is not measured.
    static const std::vector<kv::String> all = [] {
        std::vector<kv::String> v;
        for (const std::string &n : names())
            v.emplace_back(n.c_str());
        return v;
    }();
    return all;
}

// The suite's matcher (RegExp or LRegExp) over every name.
template <class Re>
void matchEveryName(benchmark::State &state, Re &re)
{
    const auto &v = stringNames();
    for (auto _ : state) {
        int hits = 0;
        for (const kv::String &n : v)
            hits += re.match(n, 0);
        // Uses the count, so the compiler cannot drop the matching loop.
        benchmark::DoNotOptimize(hits);
    }
    // Reports names per second rather than passes.
    state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_RegExpMatch(benchmark::State &state)
{
    kv::RegExp re(kPattern);
    matchEveryName(state, re);
}
BENCHMARK(BM_RegExpMatch)->Unit(benchmark::kMillisecond);

void BM_Regexec(benchmark::State &state)
{
    const auto &v = names();
    regex_t re;
    // REG_NOSUB: only match or no match is needed; compiling stays outside the timed loop.
    if (regcomp(&re, kPattern, REG_NOSUB) != 0) {
        state.SkipWithError("regcomp failed");
        return;
    }
    for (auto _ : state) {
        int hits = 0;
        for (const std::string &n : v)
            hits += regexec(&re, n.c_str(), 0, nullptr, 0) == 0;
        benchmark::DoNotOptimize(hits);
    }
    regfree(&re);
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_Regexec)->Unit(benchmark::kMillisecond);

void BM_LRegExpMatch(benchmark::State &state)
{
    kv::LRegExp re(kWildcard);
    matchEveryName(state, re);
}
BENCHMARK(BM_LRegExpMatch)->Unit(benchmark::kMillisecond);

void BM_Fnmatch(benchmark::State &state)
{
    const auto &v = names();
    for (auto _ : state) {
        int hits = 0;
        for (const std::string &n : v)
            hits += fnmatch(kWildcard, n.c_str(), 0) == 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_Fnmatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
