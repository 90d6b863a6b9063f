// suffixsort.cpp
//    Induced suffix sorting (SA-IS) with a virtual end marker below every
//    value, over bytes and, in the recursion, over the names of the sorted
//    substrings.
//
// Terms: a suffix is S-type when it is smaller than the suffix after it,
// L-type when larger (the last suffix is L-type: the end marker after it is
// smaller).  An LMS position is an S-type position whose predecessor is
// L-type; the end marker counts as one.  Sorting the LMS suffixes is enough:
// one left-to-right scan then places every L-type suffix behind a smaller
// one in its first value's bucket, one right-to-left scan every S-type
// suffix.
//
// Scratch is a stack: the type bits of each level stay until that level
// ends, its bucket array only while it is being used (it is given back
// before the recursion and taken again after it), so the deepest need is the
// bits of every level plus one bucket array of at most n / 2 words.
#include "velmoria/compress/suffixsort.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

constexpr int32_t EMPTY = -1;
constexpr int32_t BYTE_VALUES = 256;
// Levels of recursion: each at most halves the length.
constexpr size_t MAX_LEVELS = 34;

// A bump allocator over the caller's scratch, given back in reverse order.
class Arena {
public:
    // The caller's scratch may start anywhere: the words start at the first
    // multiple of 8 in it.
    explicit Arena(void *base)
        : base_(reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(base) + 7) &
                                                  ~uintptr_t(7)))
    {}

    template <class T>
    T *take(size_t count)
    {
        used_ = (used_ + 7) & ~size_t(7);
        T *p = reinterpret_cast<T *>(base_ + used_);
        used_ += count * sizeof(T);
        return p;
    }
    size_t mark() const { return used_; }
    void release(size_t mark) { used_ = mark; }

private:
    unsigned char *base_;
    size_t used_ = 0;
};

class TypeBits {
public:
    // Classifies the n positions of T, from the end: the last is L-type, and
    // equal neighbours share a type.
    template <class C>
    TypeBits(uint64_t *words, const C *T, int32_t n) : w_(words), n_(n)
    {
        int32_t k = words64(n) - 1;
        uint64_t word = 0;
        bool next = false;  // the type of i + 1
        for (int32_t i = n - 2; i >= 0; --i) {
            if ((i & 63) == 63) {
                w_[k--] = word;
                word = 0;
            }
            const auto a = T[i];
            const auto b = T[i + 1];
            next = (a < b) | ((a == b) & next);
            word |= uint64_t(next) << (i & 63);
        }
        if (n >= 1)
            w_[k] = word;  // position n - 1 stays L-type when it starts a word
    }
    static int32_t words64(int32_t n) { return (n + 63) / 64; }

    bool s(int32_t i) const { return (w_[i >> 6] >> (i & 63)) & 1; }
    // S-type with an L-type predecessor; position 0 has none.
    bool lms(int32_t i) const { return i > 0 && s(i) && !s(i - 1); }

    // Calls f(i) for each LMS position i, ascending.
    template <class F>
    void forEachLms(F f) const
    {
        uint64_t before = uint64_t(1) << 63;  // position -1 counts as S-type: 0 is never LMS
        for (int32_t k = 0, words = words64(n_); k < words; ++k) {
            const uint64_t w = w_[k];
            uint64_t lms = w & ~((w << 1) | (before >> 63));
            before = w;
            while (lms != 0) {
                f(k * 64 + __builtin_ctzll(lms));
                lms &= lms - 1;
            }
        }
    }

private:
    uint64_t *w_;
    int32_t n_;
};

// The bucket heads and ends of a byte string, worked out once per string.
struct ByteBuckets {
    int32_t heads[BYTE_VALUES];
    int32_t ends[BYTE_VALUES];
};

// Bucket heads (end false) or ends (end true) of the K values of T: those
// of a byte string copied, those of a name string counted again.
template <class C>
void buckets(const C *T, int32_t n, int32_t *bkt, int32_t K, const ByteBuckets *known, bool end)
{
    if (known != nullptr) {
        std::memcpy(bkt, end ? known->ends : known->heads, sizeof known->heads);
        return;
    }
    std::fill(bkt, bkt + K, 0);
    for (int32_t i = 0; i < n; ++i)
        ++bkt[T[i]];
    int32_t sum = 0;
    for (int32_t c = 0; c < K; ++c) {
        const int32_t x = bkt[c];
        sum += x;
        bkt[c] = end ? sum : sum - x;
    }
}

// How far ahead the scans fetch the text and bucket entries they will use:
// the entries of SA are read in order, the text and the buckets at random.
constexpr int32_t AHEAD = 32;

template <class C>
inline void prefetchAhead(const C *T, const int32_t *SA, int32_t n, int32_t i, int32_t step,
                          const int32_t *bkt)
{
    const int64_t far = int64_t(i) + int64_t(step) * 2 * AHEAD;
    if (far >= 0 && far < n && SA[far] > 0)
        __builtin_prefetch(&T[SA[far] - 1]);
    if constexpr (sizeof(C) > 1) {
        const int64_t near = int64_t(i) + int64_t(step) * AHEAD;
        if (near >= 0 && near < n && SA[near] > 0)
            __builtin_prefetch(&bkt[T[SA[near] - 1]]);
    }
}

// Places the L-type suffixes from the sorted ones already in SA; the
// suffix in front of the end marker comes first in its bucket.  Only
// L-type suffixes and LMS suffixes are in SA during this scan, so the
// suffix before SA[i] is L-type exactly when its value is not below
// SA[i]'s (before an LMS suffix it is larger; before an L-type one, equal
// values share the type).
template <class C>
void induceL(const C *T, int32_t *SA, int32_t n, int32_t *bkt, int32_t K, const ByteBuckets *counts)
{
    buckets(T, n, bkt, K, counts, false);
    SA[bkt[T[n - 1]]++] = n - 1;
    for (int32_t i = 0; i < n; ++i) {
        prefetchAhead(T, SA, n, i, 1, bkt);
        const int32_t j = SA[i] - 1;
        if (j >= 0 && T[j] >= T[j + 1])
            SA[bkt[T[j]]++] = j;
    }
}

// Places the S-type suffixes from the right, each in front of the larger
// suffixes of its bucket.  The suffix before SA[i] is S-type when its value
// is below SA[i]'s, or equal to it with SA[i] S-type; and SA[i] is S-type
// exactly when this scan placed it, that is when i is at or above the
// current end of SA[i]'s bucket (the S-type suffixes of a bucket fill it
// from its end down, below them are the L-type ones).
template <class C>
void induceS(const C *T, int32_t *SA, int32_t n, int32_t *bkt, int32_t K, const ByteBuckets *counts)
{
    buckets(T, n, bkt, K, counts, true);
    for (int32_t i = n - 1; i >= 0; --i) {
        prefetchAhead(T, SA, n, i, -1, bkt);
        const int32_t j = SA[i] - 1;
        if (j < 0)
            continue;
        const auto c0 = T[j];
        const auto c1 = T[j + 1];
        if (c0 < c1 || (c0 == c1 && i >= bkt[c1]))
            SA[--bkt[c0]] = j;
    }
}

template <class C>
void sais(const C *T, int32_t *SA, int32_t n, int32_t K, Arena &arena)
{
    if (n <= 1) {
        if (n == 1)
            SA[0] = 0;
        return;
    }
    const TypeBits t(arena.take<uint64_t>(static_cast<size_t>(TypeBits::words64(n))), T, n);

    [[maybe_unused]] ByteBuckets byteBuckets;
    const ByteBuckets *counts = nullptr;
    if constexpr (sizeof(C) == 1) {
        int32_t count[BYTE_VALUES] = {};
        for (int32_t i = 0; i < n; ++i)
            ++count[T[i]];
        int32_t sum = 0;
        for (int32_t c = 0; c < BYTE_VALUES; ++c) {
            byteBuckets.heads[c] = sum;
            sum += count[c];
            byteBuckets.ends[c] = sum;
        }
        counts = &byteBuckets;
    }
    const size_t bucketMark = arena.mark();
    int32_t *bkt = arena.take<int32_t>(static_cast<size_t>(K));

    // Stage 1: the LMS suffixes sorted by their substrings up to the next
    // LMS position.
    std::fill(SA, SA + n, EMPTY);
    buckets(T, n, bkt, K, counts, true);
    t.forEachLms([&](int32_t i) { SA[--bkt[T[i]]] = i; });
    induceL(T, SA, n, bkt, K, counts);
    induceS(T, SA, n, bkt, K, counts);

    int32_t n1 = 0;
    for (int32_t i = 0; i < n; ++i)
        if (t.lms(SA[i]))
            SA[n1++] = SA[i];

    // Names: equal substrings (same values up to and including the next
    // LMS position, which makes their types equal too) share one; the last
    // one, which reaches the end marker, is unlike every other.  LMS
    // positions are at least 2 apart, so SA[n1 + pos / 2] holds first each
    // substring's length (0 for the last one) and then its name.
    std::fill(SA + n1, SA + n, EMPTY);
    {
        int32_t before = -1;
        t.forEachLms([&](int32_t i) {
            if (before >= 0)
                SA[n1 + before / 2] = i - before + 1;
            before = i;
        });
        if (before >= 0)
            SA[n1 + before / 2] = 0;
    }
    int32_t names = 0;
    int32_t prev = -1;
    int32_t prevLength = 0;
    for (int32_t i = 0; i < n1; ++i) {
        if (i + AHEAD < n1) {
            __builtin_prefetch(&T[SA[i + AHEAD]]);
            __builtin_prefetch(&SA[n1 + SA[i + AHEAD] / 2]);
        }
        const int32_t pos = SA[i];
        const int32_t length = SA[n1 + pos / 2];
        if (length == 0 || length != prevLength ||
            std::memcmp(T + pos, T + prev, static_cast<size_t>(length) * sizeof(C)) != 0) {
            ++names;
            prev = pos;
            prevLength = length;
        }
        SA[n1 + pos / 2] = names - 1;
    }
    for (int32_t i = n - 1, j = n - 1; i >= n1; --i) {
        const int32_t name = SA[i];
        SA[j] = name;
        j -= name >= 0;
    }

    // Stage 2: the order of the LMS suffixes, by recursion on the string of
    // names while two substrings share a name.
    int32_t *const s1 = SA + n - n1;
    arena.release(bucketMark);
    if (names < n1) {
        sais(static_cast<const int32_t *>(s1), SA, n1, names, arena);
    } else {
        for (int32_t i = 0; i < n1; ++i)
            SA[s1[i]] = i;
    }
    bkt = arena.take<int32_t>(static_cast<size_t>(K));

    // Stage 3: the sorted LMS suffixes at the ends of their buckets, the
    // rest induced from them.
    int32_t lmsCount = 0;
    t.forEachLms([&](int32_t i) { s1[lmsCount++] = i; });
    for (int32_t i = 0; i < n1; ++i) {
        if (i + AHEAD < n1)
            __builtin_prefetch(&s1[SA[i + AHEAD]]);
        SA[i] = s1[SA[i]];
    }
    std::fill(SA + n1, SA + n, EMPTY);
    buckets(T, n, bkt, K, counts, true);
    for (int32_t i = n1 - 1; i >= 0; --i) {
        const int32_t j = SA[i];
        SA[i] = EMPTY;
        SA[--bkt[T[j]]] = j;
    }
    induceL(T, SA, n, bkt, K, counts);
    induceS(T, SA, n, bkt, K, counts);
    arena.release(bucketMark);
}

}  // namespace

size_t suffixSortScratch(int32_t n)
{
    // Type bits of every level (each at most half the one before, 8 bytes
    // of rounding and alignment each), plus the largest bucket array: 256
    // words at the top, at most n / 2 names below it.
    const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t bits = len / 4 + 16 * MAX_LEVELS;
    const size_t bucket = std::max<size_t>(BYTE_VALUES, len / 2) * sizeof(int32_t) + 8;
    return bits + bucket + 7;  // + the start's alignment
}

void suffixSort(const uint8_t *text, int32_t *sa, int32_t n, void *scratch)
{
    Arena arena(scratch);
    sais(text, sa, n, BYTE_VALUES, arena);
}

}  // namespace kv
