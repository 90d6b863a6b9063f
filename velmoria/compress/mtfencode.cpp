// mtfencode.cpp
//    Move to front of a block: the portable method through MtfList, and on
//    x86 processors with AVX-512 VBMI one that keeps the list as ranks in
//    registers, chosen once at run time (the build itself targets the base
//    instruction set, so only the function below uses the wider one).
#include "velmoria/compress/mtfencode.h"

#include "velmoria/compress/mtflist.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define KV_MTF_WIDE 1
#include <immintrin.h>
#endif

namespace kv {

namespace {

#if KV_MTF_WIDE
// The list as it is in MtfList: the 256 bytes in list order, with 256
// standing before the byte of index eot.  rank[v] is v's index among the
// bytes, kept in r0..r3 for v in 0..63, 64..127, 128..191, 192..255.  A
// byte of rank k moving to the front raises the ranks below k by one and
// takes rank 0; 256 moving to the front only sets eot to 0.  Every step is
// a fixed sequence of register operations, with no load that waits for the
// store of the step before it.
#define KV_MTF_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The ranks r after the byte of rank k (in every byte of k) moved to the
// front: those below k one higher (k - r saturates to 0 for the others),
// the moving byte itself, whose place `self` tells, 0.  Only arithmetic of
// one cycle follows k; the place mask comes from the value alone.
KV_MTF_WIDE_TARGET inline __attribute__((always_inline)) __m512i
moveRanks(__m512i r, __m512i k, __mmask64 self, __m512i one)
{
    const __m512i below = _mm512_min_epu8(_mm512_subs_epu8(k, r), one);
    return _mm512_maskz_mov_epi8(_knot_mask64(self), _mm512_add_epi8(r, below));
}

KV_MTF_WIDE_TARGET void mtfEncodeWide(const uint8_t *in, int32_t count, int32_t eotAt,
                                      uint32_t *out)
{
    alignas(64) uint8_t iota[256];
    for (int v = 0; v < 256; ++v)
        iota[v] = static_cast<uint8_t>(v);
    // The bytes each rank register stands for, to find v's place by.
    const __m512i b0 = _mm512_load_si512(iota);
    const __m512i b1 = _mm512_load_si512(iota + 64);
    const __m512i b2 = _mm512_load_si512(iota + 128);
    const __m512i b3 = _mm512_load_si512(iota + 192);
    __m512i r0 = b0;
    __m512i r1 = b1;
    __m512i r2 = b2;
    __m512i r3 = b3;
    const __m512i one = _mm512_set1_epi8(1);
    int32_t eot = MtfList::EOT;
    unsigned front = 0;  // the byte of rank 0
    for (int32_t i = 0; i < count; ++i) {
        if (i == eotAt) {
            out[i] = static_cast<uint32_t>(eot);
            eot = 0;
            continue;
        }
        const unsigned v = in[i];
        if (v == front && eot != 0) {
            // The byte in front again, as after the sort most of redundant
            // data: the list stays.
            out[i] = 0;
            continue;
        }
        front = v;
        // rank[v] in every byte: the two permutes pick byte v mod 128 of
        // r0:r1 and of r2:r3, bit 7 of v chooses between them.
        const __m512i idx = _mm512_set1_epi8(static_cast<char>(v));
        const __m512i low = _mm512_permutex2var_epi8(r0, idx, r1);
        const __m512i high = _mm512_permutex2var_epi8(r2, idx, r3);
        const __m512i k =
            _mm512_mask_blend_epi8(_cvtu64_mask64(0 - static_cast<uint64_t>(v >> 7)), low, high);
        r0 = moveRanks(r0, k, _mm512_cmpeq_epi8_mask(b0, idx), one);
        r1 = moveRanks(r1, k, _mm512_cmpeq_epi8_mask(b1, idx), one);
        r2 = moveRanks(r2, k, _mm512_cmpeq_epi8_mask(b2, idx), one);
        r3 = moveRanks(r3, k, _mm512_cmpeq_epi8_mask(b3, idx), one);
        // Its position in the full list counts 256 when that stands before it.
        const int32_t j = _mm512_cvtsi512_si32(k) & 0xff;
        if (j < eot) {
            out[i] = static_cast<uint32_t>(j);
        } else {
            out[i] = static_cast<uint32_t>(j + 1);
            ++eot;
        }
    }
}

bool wideSupported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
#endif

}  // namespace

void mtfEncodePortable(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *out)
{
    MtfList mtf;
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<uint32_t>(mtf.encode(i == eotAt ? MtfList::EOT : in[i]));
}

bool mtfEncodeIsWide()
{
#if KV_MTF_WIDE
    static const bool wide = wideSupported();
    return wide;
#else
    return false;
#endif
}

void mtfEncode(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *out)
{
#if KV_MTF_WIDE
    if (mtfEncodeIsWide()) {
        mtfEncodeWide(in, count, eotAt, out);
        return;
    }
#endif
    mtfEncodePortable(in, count, eotAt, out);
}

}  // namespace kv
