// mtfencode.cpp
//    Move to front and zero runs of a block: the portable method through
//    MtfList, and on x86 processors with AVX-512 VBMI one that keeps the
//    list as ranks in registers, chosen once at run time (the build itself
//    targets the base instruction set, so only the function below uses the
//    wider one).
//
// Both decide between a zero and a position once per value, in the same
// loop that moves the value: a second loop deciding it again would miss its
// guess on redundant data as often as the first.
#include "velmoria/compress/mtfencode.h"

#include "velmoria/compress/mtflist.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define KV_MTF_WIDE 1
#include <immintrin.h>
#endif

namespace kv {

namespace {

// The symbols of the positions as they come: zeros counted into runs, each
// run written in bijective base 2 (digit 1 as symbol 0, digit 2 as symbol
// 1, least significant first) before the next position j, symbol j + 1.
class SymbolWriter {
public:
    SymbolWriter(uint32_t *sym, int32_t *freq) : sym_(sym), freq_(freq) {}

    void zero() { ++zeros_; }
    void position(uint32_t j)
    {
        flush();
        sym_[n_++] = j + 1;
        ++freq_[j + 1];
    }
    // The pending run; the number of symbols written.
    int32_t finish()
    {
        flush();
        return n_;
    }

private:
    void flush()
    {
        for (uint32_t z = zeros_; z > 0; z /= 2) {
            --z;
            const uint32_t digit = z & 1;
            sym_[n_++] = digit;
            ++freq_[digit];
        }
        zeros_ = 0;
    }

    uint32_t *sym_;
    int32_t *freq_;
    int32_t n_ = 0;
    uint32_t zeros_ = 0;
};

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

// Values given by at(i): the byte, or a negative number for 256.
template <class Values>
KV_MTF_WIDE_TARGET inline __attribute__((always_inline)) int32_t
mtfWide(Values at, int32_t count, uint32_t *sym, int32_t *freq)
{
    SymbolWriter out(sym, freq);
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
        const int value = at(i);
        if (value < 0) {
            if (eot == 0)
                out.zero();
            else
                out.position(static_cast<uint32_t>(eot));
            eot = 0;
            continue;
        }
        const auto v = static_cast<unsigned>(value);
        if (v == front && eot != 0) {
            // The byte in front again, as after the sort most of redundant
            // data: the list stays.
            out.zero();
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
        // Its position in the full list counts 256 when that stands before
        // it; it is not 0, since v is not in front or 256 is.
        const int32_t j = _mm512_cvtsi512_si32(k) & 0xff;
        if (j < eot) {
            out.position(static_cast<uint32_t>(j));
        } else {
            out.position(static_cast<uint32_t>(j + 1));
            ++eot;
        }
    }
    return out.finish();
}

KV_MTF_WIDE_TARGET int32_t mtfSymbolsWide(const uint8_t *in, int32_t count, int32_t eotAt,
                                          uint32_t *sym, int32_t *freq)
{
    return mtfWide([=](int32_t i) { return i == eotAt ? -1 : int{in[i]}; }, count, sym, freq);
}

KV_MTF_WIDE_TARGET int32_t mtfRowSymbolsWide(const uint8_t *vals, const uint32_t *rows,
                                             int32_t count, uint32_t *sym, int32_t *freq)
{
    return mtfWide([=](int32_t i) { return rows[i] == 0 ? -1 : int{vals[rows[i] - 1]}; }, count,
                   sym, freq);
}

bool wideSupported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
#endif

}  // namespace

int32_t mtfSymbolsPortable(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *sym,
                           int32_t *freq)
{
    SymbolWriter out(sym, freq);
    MtfList mtf;
    for (int32_t i = 0; i < count; ++i) {
        const int j = mtf.encode(i == eotAt ? MtfList::EOT : in[i]);
        if (j == 0)
            out.zero();
        else
            out.position(static_cast<uint32_t>(j));
    }
    return out.finish();
}

int32_t mtfRowSymbolsPortable(const uint8_t *vals, const uint32_t *rows, int32_t count,
                              uint32_t *sym, int32_t *freq)
{
    SymbolWriter out(sym, freq);
    MtfList mtf;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t r = rows[i];
        const int j = mtf.encode(r == 0 ? MtfList::EOT : vals[r - 1]);
        if (j == 0)
            out.zero();
        else
            out.position(static_cast<uint32_t>(j));
    }
    return out.finish();
}

bool mtfSymbolsAreWide()
{
#if KV_MTF_WIDE
    static const bool wide = wideSupported();
    return wide;
#else
    return false;
#endif
}

int32_t mtfSymbols(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *sym, int32_t *freq)
{
#if KV_MTF_WIDE
    if (mtfSymbolsAreWide())
        return mtfSymbolsWide(in, count, eotAt, sym, freq);
#endif
    return mtfSymbolsPortable(in, count, eotAt, sym, freq);
}

int32_t mtfRowSymbols(const uint8_t *vals, const uint32_t *rows, int32_t count, uint32_t *sym,
                      int32_t *freq)
{
#if KV_MTF_WIDE
    if (mtfSymbolsAreWide())
        return mtfRowSymbolsWide(vals, rows, count, sym, freq);
#endif
    return mtfRowSymbolsPortable(vals, rows, count, sym, freq);
}

}  // namespace kv
