// expand_fuzz.cpp
//    Fuzz target for the decompressor, which is fed bytes from the network:
//    any input must end in a result code, within the output bound, without
//    touching memory it does not own; a stream that decodes must compress
//    again to one that decodes to the same bytes.  Built for libFuzzer with
//    clang (KV_FUZZ), and into expand_replay_test over the corpus kept in
//    tests/data/expand_corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velmoria/compress/blockcodec.h"

namespace {

constexpr kv::int32 MAX_OUT = 64 * 1024;

[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "expand_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kv;
    if (size > 1 << 20)
        return 0;
    int32 len = 64;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
    const int32 res = expand(reinterpret_cast<const char *>(data), static_cast<int32>(size), &out,
                             &len, 2, MAX_OUT);
    if (res > 0 || res < XP_REPEATS)
        fault("result outside the table");
    if (len < 0 || len > MAX_OUT)
        fault("output past the bound");
    if (res == XP_OK) {
        int32 zlen = 64;
        char *z = static_cast<char *>(std::malloc(static_cast<size_t>(zlen)));
        if (reduce(out, len, &z, &zlen, 2) <= 0)
            fault("compression failed");
        int32 back = 64;
        char *again = static_cast<char *>(std::malloc(static_cast<size_t>(back)));
        if (expand(z, zlen, &again, &back, 2, MAX_OUT) != XP_OK || back != len ||
            std::memcmp(again, out, static_cast<size_t>(len)) != 0)
            fault("round trip differs");
        std::free(again);
        std::free(z);
    }
    std::free(out);
    return 0;
}
