// num_bench.cpp
//    Num against libmpdec on 28-digit operands: add, multiply, divide, parse
//    and print.  libmpdec runs with a 28-digit context rounding half up, the
//    nearest match to Num's seven groups rounded half away from zero, and
//    its quiet (non-signalling) functions, so both sides do only arithmetic.
//    Both are measured in the same run over the same operand texts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kfound/itypes/num.h"

#ifdef KV_HAVE_MPDEC
#include <mpdecimal.h>
#endif

namespace {

constexpr size_t N = 1024;

// 28 significant digits with the point on a group boundary, so every
// operand fills all seven groups of a Num.
const std::vector<std::string> &texts()
{
    static const std::vector<std::string> t = [] {
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> digit(0, 9);
        std::uniform_int_distribution<int> groups(1, 7);
        std::vector<std::string> v;
        for (size_t i = 0; i < N; ++i) {
            std::string d(1, static_cast<char>('1' + digit(rng) % 9));
            for (int k = 1; k < 28; ++k)
                d += static_cast<char>('0' + digit(rng));
            const size_t intDigits = static_cast<size_t>(groups(rng)) * 4;
            std::string s = (i % 3 == 0 ? "-" : "") + d.substr(0, intDigits);
            if (intDigits < d.size())
                s += "." + d.substr(intDigits);
            v.push_back(s);
        }
        return v;
    }();
    return t;
}

std::vector<kv::Num> nums()
{
    std::vector<kv::Num> v;
    for (const auto &s : texts())
        v.emplace_back(s.c_str());
    return v;
}

template <class Op>
void numBinary(benchmark::State &state, Op op)
{
    const auto a = nums();
    auto b = nums();
    std::rotate(b.begin(), b.begin() + 1, b.end());
    size_t i = 0;
    for (auto _ : state) {
        kv::Num r = a[i];
        op(r, b[i]);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % N;
    }
}

void BM_NumAdd(benchmark::State &s)
{
    numBinary(s, [](kv::Num &r, const kv::Num &b) { r += b; });
}
void BM_NumMul(benchmark::State &s)
{
    numBinary(s, [](kv::Num &r, const kv::Num &b) { r *= b; });
}
void BM_NumDiv(benchmark::State &s)
{
    numBinary(s, [](kv::Num &r, const kv::Num &b) { r /= b; });
}

void BM_NumParse(benchmark::State &state)
{
    const auto &t = texts();
    size_t i = 0;
    kv::Num r;
    for (auto _ : state) {
        kv::StrToNum(t[i].c_str(), &r);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % N;
    }
}

void BM_NumPrint(benchmark::State &state)
{
    const auto a = nums();
    size_t i = 0;
    for (auto _ : state) {
        const char *s = kv::NumToStr(&a[i], 255, kv::HIGH_LONG);
        benchmark::DoNotOptimize(s);
        i = (i + 1) % N;
    }
}

#ifdef KV_HAVE_MPDEC

struct MpdContext {
    mpd_context_t ctx;
    MpdContext()
    {
        mpd_defaultcontext(&ctx);
        ctx.prec = 28;
        ctx.round = MPD_ROUND_HALF_UP;
        ctx.traps = 0;
    }
};

// Owns a set of libmpdec numbers made from the operand texts.
struct MpdSet {
    std::vector<mpd_t *> v;
    explicit MpdSet(mpd_context_t *ctx, size_t rotate = 0)
    {
        for (size_t i = 0; i < N; ++i) {
            mpd_t *x = mpd_qnew();
            uint32_t status = 0;
            mpd_qset_string(x, texts()[(i + rotate) % N].c_str(), ctx, &status);
            v.push_back(x);
        }
    }
    MpdSet(const MpdSet &) = delete;
    MpdSet &operator=(const MpdSet &) = delete;
    ~MpdSet()
    {
        for (mpd_t *x : v)
            mpd_del(x);
    }
};

template <class Op>
void mpdBinary(benchmark::State &state, Op op)
{
    MpdContext c;
    MpdSet a(&c.ctx);
    MpdSet b(&c.ctx, 1);
    mpd_t *r = mpd_qnew();
    size_t i = 0;
    for (auto _ : state) {
        uint32_t status = 0;
        op(r, a.v[i], b.v[i], &c.ctx, &status);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % N;
    }
    mpd_del(r);
}

void BM_MpdAdd(benchmark::State &s) { mpdBinary(s, mpd_qadd); }
void BM_MpdMul(benchmark::State &s) { mpdBinary(s, mpd_qmul); }
void BM_MpdDiv(benchmark::State &s) { mpdBinary(s, mpd_qdiv); }

void BM_MpdParse(benchmark::State &state)
{
    MpdContext c;
    const auto &t = texts();
    mpd_t *r = mpd_qnew();
    size_t i = 0;
    for (auto _ : state) {
        uint32_t status = 0;
        mpd_qset_string(r, t[i].c_str(), &c.ctx, &status);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % N;
    }
    mpd_del(r);
}

// libmpdec's printer returns a fresh allocation; freeing it is part of the
// cost a caller pays.
void BM_MpdPrint(benchmark::State &state)
{
    MpdContext c;
    MpdSet a(&c.ctx);
    size_t i = 0;
    for (auto _ : state) {
        char *s = mpd_to_sci(a.v[i], 0);
        benchmark::DoNotOptimize(s);
        mpd_free(s);
        i = (i + 1) % N;
    }
}

#endif  // KV_HAVE_MPDEC

BENCHMARK(BM_NumAdd);
BENCHMARK(BM_NumMul);
BENCHMARK(BM_NumDiv);
BENCHMARK(BM_NumParse);
BENCHMARK(BM_NumPrint);
#ifdef KV_HAVE_MPDEC
BENCHMARK(BM_MpdAdd);
BENCHMARK(BM_MpdMul);
BENCHMARK(BM_MpdDiv);
BENCHMARK(BM_MpdParse);
BENCHMARK(BM_MpdPrint);
#endif

}  // namespace

BENCHMARK_MAIN();
