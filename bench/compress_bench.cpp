// compress_bench.cpp
//    The block-sorting codec of the front-end connection on messages like
//    the window requests it carries (text screens, parameter blocks, random
//    bytes; 128 B, 1 KiB, 4 KiB and 16 KiB), beside libbz2 at block size 1
//    and zlib at level 1 in the same run.  Each benchmark reports the bytes
//    it consumed per second and the compressed size as a counter ("out",
//    bytes; "ratio", compressed / original).
//
//    The Text cases are a whole file's worth (8 MiB of journal-list text,
//    one block of the format per 3 / 40 of it) beside libbz2 at block size
//    9, as `velpack` runs against `bzip2 -9`.
//
//    The references allocate their state on every call, as reduce and
//    expand do; the allocator is told to serve such blocks from its heap,
//    as it does in a long-running process, so that no case times the first
//    touch of freshly mapped pages.
#include <benchmark/benchmark.h>

#include <bzlib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "velmoria/compress/blockcodec.h"

namespace {

// The three body kinds of makeMessage; the values 0, 1 and 2 are what sizes() passes as the
// benchmark's first argument.
enum Kind { SCREEN, PARAMS, RANDOM };

// A message of n bytes: the 12-byte header, then a body of the kind.
std::string makeMessage(Kind kind, size_t n)
{
    // Ten fixed header bytes, then two bytes holding the body length n - 12.
    std::string m = std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x00\x1d", 10);
    // Low byte of the body length, then bits 8 to 13 of it: for n = 1024 the body is 1012 = 0x3F4,
    // so these two bytes are 0xF4 and 0x03.
    m += static_cast<char>((n - 12) & 0xff);
    m += static_cast<char>((n - 12) >> 8 & 0x3f);
    // Seeded from the size and the kind, so each (kind, bytes) case gets the same message on every
    // run: n = 128 with PARAMS gives 128 * 7 + 1 = 897.
    std::mt19937 rng(static_cast<unsigned>(n) * 7 + kind);
    static const char *const words[] = {"Journal", "archived", "0004",       "Tuner",
                                        "Cache",   "pages",    "Checkpoint", "12:04:33",
                                        "Monitor", "Locks",    "users",      "OK"};
    switch (kind) {
    case SCREEN:
        // Rows of 80 columns: a few words at fixed columns, blanks between.
        while (m.size() < n) {
            std::string row(80, ' ');
            // Words start at column 2 and step 14 to 19 columns; col + 12 < 80 keeps the last
            // start at 67 or less, so even the 10-letter word ends inside the 80-column row.
            for (size_t col = 2; col + 12 < 80; col += 14 + rng() % 6) {
                const char *w = words[rng() % 12];
                std::memcpy(&row[col], w, std::strlen(w));
            }
            // Whole rows are appended and may run past n; the resize after the switch cuts the
            // excess.
            m += row;
        }
        break;
    case PARAMS:
        // (parameter number, value) words and short names, as the tuner sends.
        for (int32_t i = 0; m.size() < n; ++i) {
            // Every third parameter takes a value below 65536, the rest a value below 100, so the
            // bytes repeat the way small numbers do.
            const int32_t pair[2] = {i, static_cast<int32_t>(rng() % (i % 3 == 0 ? 65536 : 100))};
            m.append(reinterpret_cast<const char *>(pair), sizeof pair);
            const char *w = words[static_cast<size_t>(i) % 12];
            // The word goes in with its terminating NUL, then zeros pad to a multiple of 4; since
            // the header is 12 bytes, each pair starts on a 4-byte boundary of the message.
            m.append(w, std::strlen(w) + 1);
            while (m.size() % 4 != 0)
                m += '\0';
        }
        break;
    case RANDOM:
        while (m.size() < n)
            m += static_cast<char>(rng());
        break;
    }
    // Trims the last row, record or byte run that went past n, so the message is exactly n bytes.
    m.resize(n);
    return m;
}

// Throughput counts the input bytes of every iteration; "out" and "ratio" come from the size left
// by the last call.
void report(benchmark::State &state, size_t in, size_t out)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
    state.counters["out"] = static_cast<double>(out);
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
}

void BM_reduce(benchmark::State &state)
{
    const std::string msg =
        makeMessage(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
    // One 32 KiB output buffer for every size, the largest message being 16 KiB.
    int32_t cap = 32768;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(cap)));
    int32_t len = 0;
    for (auto _ : state) {
        // Reset before each call because the call leaves the compressed size in len, which report
        // takes after the loop.
        len = cap;
        kv::reduce(msg.data(), static_cast<int32_t>(msg.size()), &out, &len, 2);
        benchmark::DoNotOptimize(out);
    }
    report(state, msg.size(), static_cast<size_t>(len));
    std::free(out);
}

void BM_bzip2(benchmark::State &state)
{
    std::string msg =
        makeMessage(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
    // Twice the message plus 600 bytes, more than libbz2's own bound of the input plus 1% plus
    // 600.
    std::vector<char> out(msg.size() * 2 + 600);
    unsigned len = 0;
    for (auto _ : state) {
        len = static_cast<unsigned>(out.size());
        // Block size 1, verbosity 0 and work factor 0 (the library's default).
        BZ2_bzBuffToBuffCompress(out.data(), &len, msg.data(), static_cast<unsigned>(msg.size()), 1,
                                 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, msg.size(), len);
}

void BM_zlib(benchmark::State &state)
{
    const std::string msg =
        makeMessage(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
    // compressBound is zlib's worst-case output size, so compress2 at level 1 cannot run out of
    // room.
    std::vector<Bytef> out(compressBound(msg.size()));
    uLongf len = 0;
    for (auto _ : state) {
        len = out.size();
        compress2(out.data(), &len, reinterpret_cast<const Bytef *>(msg.data()), msg.size(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, msg.size(), len);
}

void BM_expand(benchmark::State &state)
{
    const std::string msg =
        makeMessage(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
    int32_t zlen = 32768;
    char *z = static_cast<char *>(std::malloc(static_cast<size_t>(zlen)));
    // Compressed once before the loop, so only expansion is timed; the ratio reported is the same
    // as BM_reduce's for the case.
    kv::reduce(msg.data(), static_cast<int32_t>(msg.size()), &z, &zlen, 2);
    const int32_t cap = 32768;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(cap)));
    for (auto _ : state) {
        int32_t len = cap;
        // len is reset to the buffer's size before each call, as in BM_reduce; a non-zero result
        // ends the case with an error.
        if (kv::expand(z, zlen, &out, &len, 2, cap) != 0)
            state.SkipWithError("expand failed");
        benchmark::DoNotOptimize(out);
    }
    // Reports the compressed size, so "out" and "ratio" match BM_reduce for the same case.
    report(state, msg.size(), static_cast<size_t>(zlen));
    std::free(out);
    std::free(z);
}

void BM_bunzip2(benchmark::State &state)
{
    std::string msg =
        makeMessage(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
    std::vector<char> z(msg.size() * 2 + 600);
    unsigned zlen = static_cast<unsigned>(z.size());
    BZ2_bzBuffToBuffCompress(z.data(), &zlen, msg.data(), static_cast<unsigned>(msg.size()), 1, 0,
                             0);
    // Sized to the original message exactly, which is what the compressed stream expands to.
    std::vector<char> out(msg.size());
    for (auto _ : state) {
        unsigned len = static_cast<unsigned>(out.size());
        // The 0, 0 arguments select the library's normal (not small-memory) decompressor and no
        // verbosity.
        if (BZ2_bzBuffToBuffDecompress(out.data(), &len, z.data(), zlen, 0, 0) != BZ_OK)
            state.SkipWithError("bunzip2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    report(state, msg.size(), zlen);
}

void BM_inflate(benchmark::State &state)
{
    const std::string msg =
        makeMessage(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
    std::vector<Bytef> z(compressBound(msg.size()));
    uLongf zlen = z.size();
    // Compressed once at level 1 before the loop, so only uncompress is timed.
    compress2(z.data(), &zlen, reinterpret_cast<const Bytef *>(msg.data()), msg.size(), 1);
    std::vector<Bytef> out(msg.size());
    for (auto _ : state) {
        uLongf len = out.size();
        if (uncompress(out.data(), &len, z.data(), zlen) != Z_OK)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    report(state, msg.size(), zlen);
}

// Twelve runs per benchmark: each of the three kinds at each of the four sizes, labelled "kind"
// and "bytes".
void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kind", "bytes"});
    for (int kind : {SCREEN, PARAMS, RANDOM})
        for (int bytes : {128, 1024, 4096, 16384})
            b->Args({kind, bytes});
}

// Text like a listing of journal files, lines of 30 to 60 bytes.
const std::string &journalText()
{
    // Built once on the first call and shared by all four Text benchmarks.
    static const std::string text = [] {
        static const char *const words[] = {"journal", "archived", "copied", "released",
                                            "00041",   "node",     "tuner",  "12:04:33",
                                            "OK",      "pending",  "/var/db"};
        // Fixed seed, so the text is the same on every run.
        std::mt19937 rng(41);
        std::string t;
        // Stops at the first line that reaches 8 MiB, so the text ends a little past it.
        while (t.size() < (8u << 20)) {
            t += "jrn" + std::to_string(rng() % 100000) + ":";
            // Two to six words after the "jrnNNNNN:" tag.
            for (int w = 2 + static_cast<int>(rng() % 5); w > 0; --w)
                t += std::string(" ") + words[rng() % 11];
            t += '\n';
        }
        return t;
    }();
    return text;
}

void BM_reduceText(benchmark::State &state)
{
    const std::string &text = journalText();
    int32_t len = 0;
    for (auto _ : state) {
        // The output buffer is allocated and freed in each iteration, so the timing includes that
        // work, as the references' per-call state does.
        len = 1 << 20;
        char *out = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
        kv::reduce(text.data(), static_cast<int32_t>(text.size()), &out, &len, 2);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    report(state, text.size(), static_cast<size_t>(len));
}

void BM_bzip2Text(benchmark::State &state)
{
    // A copy of the shared text; the timed loop reads only from it.
    std::string text = journalText();
    // The input plus 1% plus 600 bytes: libbz2's bound for a compressed buffer.
    std::vector<char> out(text.size() + text.size() / 100 + 600);
    unsigned len = 0;
    for (auto _ : state) {
        len = static_cast<unsigned>(out.size());
        BZ2_bzBuffToBuffCompress(out.data(), &len, text.data(), static_cast<unsigned>(text.size()),
                                 9, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, text.size(), len);
}

void BM_expandText(benchmark::State &state)
{
    const std::string &text = journalText();
    // The 8 MiB text compressed once, into a 1 MiB buffer, before the loop.
    int32_t zlen = 1 << 20;
    char *z = static_cast<char *>(std::malloc(static_cast<size_t>(zlen)));
    kv::reduce(text.data(), static_cast<int32_t>(text.size()), &z, &zlen, 2);
    for (auto _ : state) {
        int32_t len = 1 << 20;
        char *out = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
        // Fails also when the expanded length differs from the text's, so a short result is
        // reported rather than timed.
        if (kv::expand(z, zlen, &out, &len, 2, INT32_MAX) != 0 ||
            len != static_cast<int32_t>(text.size()))
            state.SkipWithError("expand failed");
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    report(state, text.size(), static_cast<size_t>(zlen));
    std::free(z);
}

void BM_bunzip2Text(benchmark::State &state)
{
    std::string text = journalText();
    // The same bound as BM_bzip2Text, here at block size 9 to match the timed decompression.
    std::vector<char> z(text.size() + text.size() / 100 + 600);
    unsigned zlen = static_cast<unsigned>(z.size());
    BZ2_bzBuffToBuffCompress(z.data(), &zlen, text.data(), static_cast<unsigned>(text.size()), 9, 0,
                             0);
    // Sized to the text exactly, the length the stream expands to.
    std::vector<char> out(text.size());
    for (auto _ : state) {
        unsigned len = static_cast<unsigned>(out.size());
        if (BZ2_bzBuffToBuffDecompress(out.data(), &len, z.data(), zlen, 0, 0) != BZ_OK)
            state.SkipWithError("bunzip2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    report(state, text.size(), zlen);
}

}  // namespace

// Message cases, each over the twelve (kind, bytes) pairs.
BENCHMARK(BM_reduce)->Apply(sizes);
BENCHMARK(BM_bzip2)->Apply(sizes);
BENCHMARK(BM_zlib)->Apply(sizes);
BENCHMARK(BM_expand)->Apply(sizes);
BENCHMARK(BM_bunzip2)->Apply(sizes);
BENCHMARK(BM_inflate)->Apply(sizes);
// Whole-text cases, one run each, in milliseconds.
BENCHMARK(BM_reduceText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bzip2Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_expandText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bunzip2Text)->Unit(benchmark::kMillisecond);

// Written out instead of the stock benchmark main so the allocator settings take effect before any
// benchmark runs.
int main(int argc, char **argv)
{
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // Blocks below 64 MiB come from the heap rather than fresh mappings, and up to 128 MiB of
    // freed heap stays with the process, so repeated allocations reuse pages already touched.
    benchmark::Initialize(&argc, argv);
    // Leftover command-line arguments end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
