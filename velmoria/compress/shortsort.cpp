// shortsort.cpp
//    Two counting passes by the first two bytes, then a three-way quicksort
//    on eight-byte words within each group that starts alike; on a
//    repetitive string most groups are not sorted but copied, bucket by
//    bucket, from the buckets already finished.
#include "velmoria/compress/shortsort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kv {

namespace {

constexpr int32_t WORD = 8;
// Parts up to this size are sorted as keys held beside their starts.
constexpr int32_t SMALL_MAX = 20;
// A small part's key: two words, the last two bytes holding a start.
// Contexts of a text screen start alike for eight to sixteen bytes mostly:
// one word and a half would leave most of them to a second round.
using Key = unsigned __int128;
constexpr int32_t KEY_BYTES = 14;
constexpr uint64_t START_MASK = 0xffff;

class ShortSort {
public:
    // finished and rank, when given, tell which buckets (by first byte)
    // are in their final places and where each of their suffixes is: two
    // suffixes that come to such a bucket at the same depth are in the
    // order of their places there, without reading further.
    ShortSort(const uint8_t *text, int32_t n, int64_t budget, const bool *finished,
              const uint16_t *rank)
        : t_(text), n_(n), budget_(budget), finished_(finished), rank_(rank)
    {}

    // Sorts the n suffixes at a, which start alike in their first d bytes;
    // false when the budget ran out.
    bool sort(int32_t *a, int32_t n, int32_t d)
    {
        for (;;) {
            if (n <= SMALL_MAX)
                return small(a, n, d);
            if ((budget_ -= n) < 0)
                return false;
            if (byRank(a, n, d))
                return true;
            const uint64_t p = median(word(a[0], d), word(a[n / 2], d), word(a[n - 1], d));
            // Smaller ones to the front, then equal ones to the front of
            // the rest: two passes without a branch on the data, which
            // costs less than one with two mispredicted branches a suffix.
            int32_t lt = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = a[i];
                const bool less = word(x, d) < p;
                a[i] = a[lt];
                a[lt] = x;
                lt += less;
            }
            int32_t gt = lt;
            for (int32_t i = lt; i < n; ++i) {
                const int32_t x = a[i];
                const bool equal = word(x, d) == p;
                a[i] = a[gt];
                a[gt] = x;
                gt += equal;
            }
            if (lt == 0 && gt == n) {
                // All alike here too.  When every one has ended they are
                // equal followed by zeros: the shorter first.
                if (p == 0 && allEnded(a, n, d)) {
                    std::sort(a, a + n, [](int32_t x, int32_t y) { return x > y; });
                    return true;
                }
                d += WORD;
                continue;
            }
            // The smaller parts by recursion (each at most half of n, so
            // the depth stays below 17), the largest in this loop.
            struct Part {
                int32_t *a;
                int32_t n;
                int32_t d;
            } parts[3] = {{a, lt, d}, {a + lt, gt - lt, d + WORD}, {a + gt, n - gt, d}};
            int largest = 0;
            for (int k = 1; k < 3; ++k)
                if (parts[k].n > parts[largest].n)
                    largest = k;
            for (int k = 0; k < 3; ++k)
                if (k != largest && parts[k].n > 1 && !sort(parts[k].a, parts[k].n, parts[k].d))
                    return false;
            a = parts[largest].a;
            n = parts[largest].n;
            d = parts[largest].d;
        }
    }

private:
    // The eight bytes of suffix i from its byte d on, zeros past the end.
    uint64_t word(int32_t i, int32_t d) const
    {
        // From the end on, the padding's zeros: no branch to mispredict.
        const int32_t at = std::min(i + d, n_);
        uint64_t w;
        std::memcpy(&w, t_ + at, sizeof w);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        return w;
    }

    // Whether the suffixes d bytes on from x and y are both in one
    // finished bucket.
    bool ranked(int32_t x, int32_t y, int32_t d) const
    {
        return finished_ != nullptr && x + d < n_ && y + d < n_ && t_[x + d] == t_[y + d] &&
               finished_[t_[x + d]];
    }

    // Sorts the n suffixes at a by the places of the suffixes d bytes on,
    // when those are all in one finished bucket; false when not.
    bool byRank(int32_t *a, int32_t n, int32_t d)
    {
        if (finished_ == nullptr)
            return false;
        for (int32_t i = 0; i < n; ++i)
            if (!ranked(a[0], a[i], d))
                return false;
        const uint16_t *const r = rank_ + d;
        std::sort(a, a + n, [r](int32_t x, int32_t y) { return r[x] < r[y]; });
        return true;
    }

    static uint64_t median(uint64_t a, uint64_t b, uint64_t c)
    {
        if (a > b)
            std::swap(a, b);
        return c <= a ? a : (c >= b ? b : c);
    }

    bool allEnded(const int32_t *a, int32_t n, int32_t d) const
    {
        for (int32_t i = 0; i < n; ++i)
            if (a[i] + d < n_)
                return false;
        return true;
    }

    // Sorts the n (at most SMALL_MAX) suffixes at a, alike in their first
    // d bytes.  Each becomes one integer, its key above its start (16 bits),
    // and the integers are sorted by insertion, which reads no text.  The
    // key is the place of the suffix d bytes on when every one of those is
    // placed (see keyByPlace), else its next KEY_BYTES bytes; suffixes alike
    // in those too go on that far further, the largest such run in this
    // loop, the others (at most half each) by recursion.
    bool small(int32_t *a, int32_t n, int32_t d)
    {
        Key k[SMALL_MAX];
        for (;;) {
            if (n <= 1)
                return budget_ >= 0;
            if ((budget_ -= n) < 0)
                return false;
            if (keyByPlace(a, n, d, k)) {
                insertion(k, n);
                for (int32_t j = 0; j < n; ++j)
                    a[j] = static_cast<int32_t>(k[j] & START_MASK);
                return true;
            }
            for (int32_t j = 0; j < n; ++j)
                k[j] = Key{word(a[j], d)} << 64 |
                       ((word(a[j], d + WORD) & ~START_MASK) | static_cast<uint64_t>(a[j]));
            insertion(k, n);
            for (int32_t j = 0; j < n; ++j)
                a[j] = static_cast<int32_t>(k[j] & START_MASK);
            int32_t runFrom = 0;
            int32_t runN = 0;
            for (int32_t j = 0; j < n;) {
                int32_t e = j + 1;
                while (e < n && (k[e] ^ k[j]) <= START_MASK)
                    ++e;
                if (e - j > 1) {
                    if (a[j] + d + KEY_BYTES >= n_) {
                        // The longest has ended within the key: all are
                        // equal followed by zeros, the shorter first.
                        std::reverse(a + j, a + e);
                    } else if (e - j <= runN) {
                        if (!small(a + j, e - j, d + KEY_BYTES))
                            return false;
                    } else {
                        if (runN > 1 && !small(a + runFrom, runN, d + KEY_BYTES))
                            return false;
                        runFrom = j;
                        runN = e - j;
                    }
                }
                j = e;
            }
            a += runFrom;
            n = runN;
            d += KEY_BYTES;
        }
    }

    // Keys k for the n suffixes at a, when each one's suffix d bytes on is
    // placed: in a finished bucket, where its place orders it against every
    // other placed one, or past the end (those come first, the shorter
    // first); false when not.
    bool keyByPlace(const int32_t *a, int32_t n, int32_t d, Key *k) const
    {
        if (finished_ == nullptr)
            return false;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t at = a[j] + d;
            uint64_t key;
            if (at >= n_)
                key = static_cast<uint64_t>(n_ + d - at);
            else if (finished_[t_[at]])
                key = static_cast<uint64_t>(rank_[at]) + static_cast<uint64_t>(d) + 1;
            else
                return false;
            k[j] = key << 16 | static_cast<uint64_t>(a[j]);
        }
        return true;
    }

    static void insertion(Key *k, int32_t n)
    {
        for (int32_t i = 1; i < n; ++i) {
            const Key x = k[i];
            int32_t j = i;
            for (; j > 0 && k[j - 1] > x; --j)
                k[j] = k[j - 1];
            k[j] = x;
        }
    }

    const uint8_t *t_;
    const int32_t n_;
    int64_t budget_;
    const bool *finished_;
    const uint16_t *rank_;
};

}  // namespace

size_t shortSuffixSortScratch(int32_t n)
{
    return (n > 0 ? static_cast<size_t>(n) : 0) * sizeof(uint16_t) + alignof(uint16_t);
}

bool shortSuffixSort(const uint8_t *text, int32_t *sa, int32_t n, void *scratch, int64_t budget)
{
    if (n <= 1) {
        if (n == 1)
            sa[0] = 0;
        return n >= 0;
    }
    if (n > SHORT_SORT_MAX)
        return false;
    auto *const order = reinterpret_cast<uint16_t *>(
        (reinterpret_cast<uintptr_t>(scratch) + alignof(uint16_t) - 1) &
        ~uintptr_t(alignof(uint16_t) - 1));

    // By the second byte, then stably by the first (the byte after the last
    // is a zero of the padding).  The second bytes are the first ones but
    // text[0], and that zero: one count gives both.  The count goes to four
    // tables and each distribution fills from both ends at once, so that a
    // run of equal bytes is not one long chain of increments of one counter.
    // A block holds at most SHORT_SORT_MAX values, so a quarter's count
    // fits 16 bits: half the table to clear and sum, which on a message's
    // short blocks costs as much as the counting itself.
    static_assert(SHORT_SORT_MAX / 4 + 4 <= UINT16_MAX);
    uint16_t part[4][256] = {};
    int32_t i4 = 0;
    for (; i4 + 4 <= n; i4 += 4) {
        ++part[0][text[i4]];
        ++part[1][text[i4 + 1]];
        ++part[2][text[i4 + 2]];
        ++part[3][text[i4 + 3]];
    }
    for (; i4 < n; ++i4)
        ++part[0][text[i4]];
    int32_t first[256];
    int32_t second[256];
    for (int c = 0; c < 256; ++c)
        first[c] = int32_t{part[0][c]} + part[1][c] + part[2][c] + part[3][c];
    std::memcpy(second, first, sizeof second);
    --second[text[0]];
    ++second[0];
    // first and second become the starts of the buckets, firstEnd and
    // secondEnd their ends.
    int32_t start[257];
    start[0] = 0;
    int32_t firstEnd[256];
    int32_t secondEnd[256];
    for (int32_t c = 0, a = 0, b = 0; c < 256; ++c) {
        const int32_t x = first[c];
        const int32_t y = second[c];
        first[c] = a;
        second[c] = b;
        a += x;
        b += y;
        firstEnd[c] = a;
        start[c + 1] = a;
        secondEnd[c] = b;
    }
    const int32_t half = n / 2;
    for (int32_t i = 0, j = n - 1; i < half; ++i, --j) {
        order[second[text[i + 1]]++] = static_cast<uint16_t>(i);
        order[--secondEnd[text[j + 1]]] = static_cast<uint16_t>(j);
    }
    if (n % 2 != 0)
        order[second[text[half + 1]]] = static_cast<uint16_t>(half);
    for (int32_t k = 0, l = n - 1; k < half; ++k, --l) {
        const int32_t i = order[k];
        const int32_t j = order[l];
        sa[first[text[i]]++] = i;
        sa[--firstEnd[text[j]]] = j;
    }
    if (n % 2 != 0) {
        const int32_t i = order[half];
        sa[first[text[i]]] = i;
    }

    // Suffixes that start alike with the one before them; and in order,
    // now free, the start of each suffix's group by its first two bytes.
    auto pair = [text](int32_t i) { return uint32_t(text[i]) << 8 | text[i + 1]; };
    int32_t alike = 0;
    uint32_t key = pair(sa[0]);
    order[sa[0]] = 0;
    for (int32_t k = 1, groupStart = 0; k < n; ++k) {
        const uint32_t next = pair(sa[k]);
        if (next == key)
            ++alike;
        else
            groupStart = k;
        order[sa[k]] = static_cast<uint16_t>(groupStart);
        key = next;
    }

    if (alike < n / 4) {
        // Few: each group on its own.
        ShortSort sorter(text, n, budget, nullptr, nullptr);
        int32_t from = 0;
        key = pair(sa[0]);
        for (int32_t k = 1; k <= n; ++k) {
            const uint32_t next = k < n ? pair(sa[k]) : ~0u;
            if (next == key)
                continue;
            if (k - from > 1 && !sorter.sort(sa + from, k - from, 2))
                return false;
            from = k;
            key = next;
        }
        return true;
    }

    // Many: the buckets by first byte, smallest first, each finished in two
    // steps.  Its groups by second byte are sorted, except the one going on
    // with the bucket's own byte c and those whose second byte's bucket is
    // finished already; then scans of the bucket in order put the suffixes
    // one byte longer that start with c into group (c, c), which finishes
    // the bucket, and those that start with any other byte x of an
    // unfinished bucket into group (x, c), which finishes that group.  The
    // copies sort most of a repetitive text without a comparison.
    //
    // The order by size (ties by byte) comes from one counting pass over
    // the bytes that occur, with sizes of LARGE or more as one class put in
    // order afterwards: a block has few buckets that large.
    constexpr int32_t LARGE = 63;
    auto size = [&start](int c) { return start[c + 1] - start[c]; };
    uint8_t occur[256];
    int used = 0;
    for (int c = 0; c < 256; ++c) {
        occur[used] = static_cast<uint8_t>(c);
        used += size(c) != 0;
    }
    int32_t bySize[LARGE + 1] = {};
    for (int u = 0; u < used; ++u)
        ++bySize[std::min(size(occur[u]), LARGE)];
    for (int32_t s = 0, at = 0; s <= LARGE; ++s) {
        const int32_t count = bySize[s];
        bySize[s] = at;
        at += count;
    }
    uint8_t buckets[256];
    for (int u = 0; u < used; ++u)
        buckets[bySize[std::min(size(occur[u]), LARGE)]++] = occur[u];
    std::sort(buckets + bySize[LARGE - 1], buckets + used,
              [&size](int x, int y) { return size(x) != size(y) ? size(x) < size(y) : x < y; });

    auto next = [text](int32_t i) -> int { return text[i + 1]; };
    bool finished[256] = {};
    // The place of each suffix of a finished bucket; until its bucket is
    // finished, the start of the suffix's group by its first two bytes.
    // Groups keep their places while they are sorted and filled, and a
    // suffix is only placed by its group start while its bucket is
    // unfinished, only ranked once it is finished.
    uint16_t *const rank = order;
    ShortSort sorter(text, n, budget, finished, rank);
    int32_t fill[256];
    int stamp[256];  // the step b for which fill holds
    std::fill(stamp, stamp + 256, -1);
    for (int b = 0; b < used; ++b) {
        const int c = buckets[b];
        const int32_t from = start[c];
        const int32_t to = start[c + 1];
        int32_t ccFrom = to;  // group (c, c)
        int32_t ccTo = to - 1;
        for (int32_t k = from; k < to;) {
            const int g = next(sa[k]);
            int32_t end = k + 1;
            while (end < to && next(sa[end]) == g)
                ++end;
            if (g == c) {
                ccFrom = k;
                ccTo = end - 1;
            } else if (!finished[g] && end - k > 1 && !sorter.sort(sa + k, end - k, 2)) {
                return false;
            }
            k = end;
        }

        if (ccFrom <= ccTo) {
            // The last suffix comes from no longer one, and is the first
            // of its bucket.
            if (c == 0 && text[n - 1] == 0)
                sa[ccFrom++] = n - 1;
            for (int32_t k = from; k < ccFrom; ++k) {
                const int32_t i = sa[k] - 1;
                if (i >= 0 && text[i] == c)
                    sa[ccFrom++] = i;
            }
            for (int32_t k = to - 1; k > ccTo; --k) {
                const int32_t i = sa[k] - 1;
                if (i >= 0 && text[i] == c)
                    sa[ccTo--] = i;
            }
        }
        // Suffix i goes to group (x, c) of bucket x, which starts where
        // the group start table says.  The fill point of the last x stays
        // in a register: a bucket's suffixes mostly follow the same byte,
        // and a count kept in memory would make each store wait for the
        // one before it.
        int lastX = -1;
        int32_t cursor = 0;
        auto place = [&](int x, int32_t i) {
            if (x != lastX) {
                if (lastX >= 0)
                    fill[lastX] = cursor;
                if (stamp[x] != b) {
                    stamp[x] = b;
                    fill[x] = rank[i];
                }
                cursor = fill[x];
                lastX = x;
            }
            sa[cursor++] = i;
        };
        // The same scan ranks the bucket's own suffixes: place only reads
        // the group starts of other buckets, so neither use disturbs the
        // other (after the last bucket the ranks are not read).
        if (c == 0 && text[n - 1] != 0 && !finished[text[n - 1]])
            place(text[n - 1], n - 1);
        for (int32_t k = from; k < to; ++k) {
            const int32_t s = sa[k];
            rank[s] = static_cast<uint16_t>(k);
            const int32_t i = s - 1;
            if (i < 0)
                continue;
            const int x = text[i];
            if (x != c && !finished[x])
                place(x, i);
        }
        finished[c] = true;
    }
    return true;
}

}  // namespace kv
