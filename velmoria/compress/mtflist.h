// mtflist.h
//    The move-to-front list of the block codec over the 257 values 0 to 256,
//    initially in ascending order.
//
// The list is kept as the 256 byte values in list order plus the place of
// the end-of-text value 256 among them: a valid block moves 256 only once,
// and a list of bytes is searched and shifted 16 entries at a time.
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

    // The value at the front.
    int front() const { return eot_ == 0 ? EOT : bytes_[0]; }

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
        const int k = find(static_cast<uint8_t>(v));
        toFront(k);
        if (k < eot_)
            return k;
        ++eot_;
        return k + 1;
    }

    // The value at position j (0 to 256); it moves to the front.
    int decode(int j)
    {
        if (j == eot_) {
            eot_ = 0;
            return EOT;
        }
        const int k = j < eot_ ? j : j - 1;
        const int v = bytes_[k];
        toFront(k);
        if (j > eot_)
            ++eot_;
        return v;
    }

private:
    // Index of byte v in bytes_ (it is always there).
    int find(uint8_t v) const
    {
#if defined(__SSE2__)
        const __m128i x = _mm_set1_epi8(static_cast<char>(v));
        for (int i = 0;; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes_ + i));
            const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(b, x));
            if (mask != 0)
                return i + __builtin_ctz(static_cast<unsigned>(mask));
        }
#else
        int i = 0;
        while (bytes_[i] != v)
            ++i;
        return i;
#endif
    }

    // Moves bytes_[k] to the front, the k bytes before it one place back.
    void toFront(int k)
    {
        const uint8_t v = bytes_[k];
#if defined(__SSE2__)
        auto load = [this](int at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes_ + at));
        };
        auto store = [this](int at, __m128i x) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes_ + at), x);
        };
        const __m128i head = load(0);
        if (k < 16) {
            // In one register: bytes 1..k from 0..k-1, the rest kept.
            const __m128i index =
                _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            const __m128i moved = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(k + 1)), index);
            const __m128i r = _mm_or_si128(_mm_and_si128(moved, _mm_slli_si128(head, 1)),
                                           _mm_andnot_si128(moved, head));
            store(0, _mm_or_si128(r, _mm_cvtsi32_si128(v)));
            return;
        }
        // From the top down, 16 bytes at a time; the first 16 last, from the
        // copy taken before anything moved.
        int i = k;
        while (i > 16) {
            i -= 16;
            store(i + 1, load(i));
        }
        store(1, head);
#else
        std::memmove(bytes_ + 1, bytes_, static_cast<size_t>(k));
#endif
        bytes_[0] = v;
    }

    uint8_t bytes_[256];
    int eot_ = 256;
};

}  // namespace kv
