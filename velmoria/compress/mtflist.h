// mtflist.h
//    The compressor's move-to-front list over the 257 values 0 to 256,
//    initially in ascending order (the decompressor keeps its own, shaped
//    for positions rather than values: expand.cpp).
//
// The list is kept as the 256 byte values in list order plus the place of
// the end-of-text value 256 among them: a valid block moves 256 only once,
// and a list of bytes is searched and shifted many entries at a time.
// Invariant: bytes_ holds each of 0..255 once; the full list is bytes_
// with 256 inserted before bytes_[eot_].
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

class MtfList {
public:
    static constexpr int EOT = 256;

    MtfList()
    {
        for (int v = 0; v < 256; ++v)
            bytes_[v] = static_cast<uint8_t>(v);
    }

    // The position (0 to 256) of v (0 to 256); v moves to the front.
    int encode(int v)
    {
        if (v == EOT) {
            const int j = eot_;
            eot_ = 0;
            return j;
        }
        if (v == bytes_[0] && eot_ != 0)
            return 0;  // the usual case after the sort: a run of one value
        const int k = moveToFront(static_cast<uint8_t>(v));
        if (k < eot_)
            return k;
        ++eot_;
        return k + 1;
    }

private:
    // Moves byte v (always in the list) to the front, the bytes before it
    // one place back; returns its former index.  One pass from the front,
    // 16 bytes at a time, each chunk shifted up by one byte with the last
    // byte of the chunk before it carried in, up to the chunk that holds v;
    // loads and stores stay aligned, so no store has to be forwarded to a
    // load that straddles it.
    int moveToFront(uint8_t v)
    {
#if defined(__SSE2__)
        const __m128i x = _mm_set1_epi8(static_cast<char>(v));
        __m128i before = _mm_setzero_si128();
        for (int at = 0;; at += 16) {
            auto *const chunk = reinterpret_cast<__m128i *>(bytes_ + at);
            const __m128i cur = _mm_load_si128(chunk);
            const __m128i shifted =
                _mm_or_si128(_mm_slli_si128(cur, 1), _mm_srli_si128(before, 15));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(cur, x));
            if (mask != 0) {
                const int j = __builtin_ctz(static_cast<unsigned>(mask));
                // Bytes up to v's place come shifted, those after it stay.
                const __m128i index =
                    _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
                const __m128i moved =
                    _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(j + 1)), index);
                _mm_store_si128(chunk, _mm_or_si128(_mm_and_si128(moved, shifted),
                                                    _mm_andnot_si128(moved, cur)));
                bytes_[0] = v;
                return at + j;
            }
            _mm_store_si128(chunk, shifted);
            before = cur;
        }
#else
        const auto *at = static_cast<const uint8_t *>(std::memchr(bytes_, v, sizeof bytes_));
        const int k = static_cast<int>(at - bytes_);
        moveToFrontAt(k);
        return k;
#endif
    }

    // moveToFront of the byte at index k, whose place is known: the C
    // library's memmove uses the widest vectors of the machine at hand and
    // moves the at most 255 bytes with a few loads and stores.
    void moveToFrontAt(int k)
    {
        const uint8_t v = bytes_[k];
        std::memmove(bytes_ + 1, bytes_, static_cast<size_t>(k));
        bytes_[0] = v;
    }

    alignas(16) uint8_t bytes_[256];
    int eot_ = 256;
};

}  // namespace kv
