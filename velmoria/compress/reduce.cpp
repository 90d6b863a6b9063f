// reduce.cpp
//    The block-sorting compressor: run-length stage, context sort, move to
//    front, zero-run coding and the canonical prefix code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "velmoria/compress/blockcodec.h"

namespace kv {

namespace {

constexpr int32 EOT = 256;           // end-of-text value of the sort output
constexpr int32 BLOCK_SLACK = 50;    // a block takes no new byte once it holds n - 50 values
constexpr int32 QQS_STACK = 33;
// A block must stay countable in the decoder's 23-bit entry field.
constexpr int64_t MAX_WORK = 8000000;

// Bits to an X_Stream, most significant first.
class BitWriter {
public:
    explicit BitWriter(X_Stream &out) : out_(out) {}

    // The len (1..24) low bits of code.
    void put(uint32 code, int len)
    {
        acc_ = (acc_ << len) | (code & ((1u << len) - 1));
        bits_ += len;
        while (bits_ >= 8) {
            bits_ -= 8;
            byte(static_cast<int>((acc_ >> bits_) & 0xff));
        }
        acc_ &= (uint64_t(1) << bits_) - 1;
    }
    // Zero bits to the byte boundary, then one zero byte.
    void finishBlock()
    {
        if (bits_ > 0)
            put(0, 8 - bits_);
        byte(0);
    }
    bool ok() const { return ok_; }

private:
    void byte(int b)
    {
        if (out_.putc(b) < 0)
            ok_ = false;
    }

    X_Stream &out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool ok_ = true;
};

inline uint32 keyAt(const uint32 *keys, int64_t i)
{
    return i > 0 ? keys[i] : 0;
}

// Whether position a's context is above position b's, from offset d on;
// equal contexts (only possible once both run out) are not above.
bool contextAbove(const uint32 *keys, uint32 a, uint32 b, int64_t d, int32 step)
{
    for (;;) {
        const uint32 ka = keyAt(keys, int64_t(a) - d);
        const uint32 kb = keyAt(keys, int64_t(b) - d);
        if (ka != kb)
            return ka > kb;
        if (int64_t(a) - d <= 0 && int64_t(b) - d <= 0)
            return false;
        d += step;
    }
}

// The length table of one block (items as in blockcodec.h).
void writeLengthTable(BitWriter &bw, const int32 *len)
{
    int32 current = 1;
    int32 equalRun = 0;
    int32 unusedRun = 0;
    auto flushRun = [&bw](int32 &count, int32 base) {
        for (int32 c = count; c > 0; c /= 4) {
            --c;
            bw.put(static_cast<uint32>(base + (c & 3)), 4);
        }
        count = 0;
    };
    for (int32 s = 0; s < XP_SYMBOLS; ++s) {
        const int32 l = len[s];
        if (l == 0) {
            flushRun(equalRun, 8);
            ++unusedRun;
            continue;
        }
        flushRun(unusedRun, 12);
        if (l == current) {
            ++equalRun;
            continue;
        }
        flushRun(equalRun, 8);
        int32 x = l - current + 3;
        if (x < 0)
            x += 23;
        else if (x > 22)
            x -= 23;
        if (x <= 6) {
            bw.put(static_cast<uint32>(x + 1), 4);
        } else {
            bw.put(4, 4);
            bw.put(static_cast<uint32>(x - 7), 4);
        }
        current = l;
    }
    flushRun(equalRun, 8);
}

}  // namespace

void shell(const int32 *key, int32 *idx, int32 n)
{
    for (int32 h = (n + 3) / 5; h > 0; h = (h + 1) / 3) {
        for (int32 i = 0; i + h < n; ++i) {
            const int32 x = idx[i + h];
            int32 j = i;
            while (j >= 0 && key[idx[j]] > key[x]) {
                idx[j + h] = idx[j];
                j -= h;
            }
            idx[j + h] = x;
        }
    }
}

namespace {

// QQS from the given offset on: a split at the average of two different
// key words, the larger part stacked and the smaller done next, so the stack
// holds at most log2(positions) ranges.
void qqsFrom(uint32 *lo, uint32 *hi, const uint32 *keys, int32 step, int64_t depth)
{
    struct Range {
        uint32 *lo;
        uint32 *hi;
        int64_t depth;
    };
    Range stack[QQS_STACK];
    int sp = 0;
    for (;;) {
        const int64_t n = hi - lo + 1;
        if (n == 2) {
            if (contextAbove(keys, lo[0], lo[1], depth, step))
                std::swap(lo[0], lo[1]);
        } else if (n > 2) {
            const uint32 a = keyAt(keys, int64_t(*lo) - depth);
            uint32 b = keyAt(keys, int64_t(*hi) - depth);
            if (a == b) {
                uint32 *p = lo + 1;
                while (p < hi && keyAt(keys, int64_t(*p) - depth) == a)
                    ++p;
                if (p == hi) {
                    // All equal here: compare further left, unless every
                    // context has run out (equal contexts keep their order).
                    uint32 maxPos = 0;
                    for (uint32 *q = lo; q <= hi; ++q)
                        maxPos = std::max(maxPos, *q);
                    if (int64_t(maxPos) - depth > 0) {
                        depth += step;
                        continue;
                    }
                    goto next;
                }
                b = keyAt(keys, int64_t(*p) - depth);
            }
            {
                // The average of two different keys splits the range into
                // two non-empty parts.
                const uint32 pivot = static_cast<uint32>((uint64_t(a) + b) / 2);
                uint32 *i = lo;
                uint32 *j = hi;
                while (i <= j) {
                    while (i <= j && keyAt(keys, int64_t(*i) - depth) <= pivot)
                        ++i;
                    while (i <= j && keyAt(keys, int64_t(*j) - depth) > pivot)
                        --j;
                    if (i < j) {
                        std::swap(*i, *j);
                        ++i;
                        --j;
                    }
                }
                // [lo, i) not above the pivot, [i, hi] above it.
                Range left {lo, i - 1, depth};
                Range right {i, hi, depth};
                if (left.hi - left.lo > right.hi - right.lo)
                    std::swap(left, right);
                if (sp < QQS_STACK)
                    stack[sp++] = right;
                else
                    qqsFrom(right.lo, right.hi, keys, step, right.depth);   // not below 2^33 positions
                lo = left.lo;
                hi = left.hi;
                depth = left.depth;
                continue;
            }
        }
    next:
        if (sp == 0)
            return;
        --sp;
        lo = stack[sp].lo;
        hi = stack[sp].hi;
        depth = stack[sp].depth;
    }
}

}  // namespace

void QQS(uint32 *lo, uint32 *hi, const uint32 *keys, int32 step)
{
    qqsFrom(lo, hi, keys, step, 1);
}

int32 huffgen(int32 *freq, int32 *len, int32 n)
{
    // At most 259 symbols: every table lives on the stack.
    constexpr int32 MAXSYM = 512;
    if (n <= 0 || n > MAXSYM)
        return 0;
    int32 list[MAXSYM];
    int32 weight[MAXSYM];
    int32 k = 0;
    int64_t total = 0;
    for (int32 s = n - 1; s >= 0; --s) {
        len[s] = 0;
        weight[s] = freq[s];
        if (freq[s] != 0) {
            list[k++] = s;
            total += freq[s];
        }
    }
    if (k == 0)
        return 0;
    shell(weight, list, k);

    if (k == 1) {
        len[list[0]] = 1;
    } else {
        constexpr int32 UNMADE = 0x7000000;
        int32 nodeWeight[MAXSYM];
        int32 child[MAXSYM][2];   // leaves as 0..k-1, internal nodes as k + index
        int32 depth[2 * MAXSYM];
        for (int shift = 22;; --shift) {
            int32 leaf = 0;
            int32 next = 0;   // next internal node to consume
            int32 made = 0;
            auto internal = [&](int32 i) { return i < made ? nodeWeight[i] : UNMADE; };
            while (made < k - 1) {
                int32 a, b;
                if (k - leaf >= 2 && internal(next) >= weight[list[leaf + 1]]) {
                    a = leaf++;
                    b = leaf++;
                } else if (leaf == k || internal(next + 1) < weight[list[leaf]]) {
                    a = k + next++;
                    b = k + next++;
                } else {
                    a = leaf++;
                    b = k + next++;
                }
                auto w = [&](int32 node) {
                    return node < k ? weight[list[node]] : nodeWeight[node - k];
                };
                nodeWeight[made] = w(a) + w(b);
                child[made][0] = a;
                child[made][1] = b;
                ++made;
            }
            depth[k + made - 1] = 0;
            for (int32 i = made - 1; i >= 0; --i) {
                depth[child[i][0]] = depth[k + i] + 1;
                depth[child[i][1]] = depth[k + i] + 1;
            }
            for (int32 i = 0; i < k; ++i)
                len[list[i]] = depth[i];
            if (len[list[0]] <= XP_MAX_CODELEN || shift < 0)
                break;
            // Too deep: raise the smallest frequencies to a floor, taking
            // the difference from the first one above it, and build again.
            const int32 least = static_cast<int32>((total >> shift) + 1);
            int64_t sum = 0;
            for (int32 i = 0; i < k; ++i) {
                const int32 old = weight[list[i]];
                const int64_t change = int64_t(least) - old;
                if (sum + change < 0) {
                    weight[list[i]] = static_cast<int32>(old - sum);
                    break;
                }
                weight[list[i]] = least;
                sum += change;
            }
        }
    }

    int64_t bits = 0;
    for (int32 i = 0; i < k; ++i)
        bits += int64_t(freq[list[i]]) * len[list[i]];

    constexpr int32 LENGTHS = 50;
    int32 count[LENGTHS] = {};
    int32 first[LENGTHS];
    for (int32 i = 0; i < k; ++i)
        ++count[std::min(len[list[i]], LENGTHS - 1)];
    int32 running = 0;
    for (int32 l = LENGTHS - 1; l >= 0; --l) {
        first[l] = running;
        running = (running + count[l]) / 2;
    }
    for (int32 s = n - 1; s >= 0; --s)
        freq[s] = len[s] != 0 ? first[len[s]]++ : 0;
    return static_cast<int32>(std::min<int64_t>(bits, INT32_MAX));
}

int32 _reduce(X_Stream &in, X_Stream &out, uint32 *work, int32 n)
{
    uint32 *const keys = work;       // keys[p]: T[p] T[p-1] T[p-2] T[p-3], position 0 is 0
    uint32 *const rows = work + n;   // sorted positions, then move-to-front output, then symbols
    const int32 limit = n - BLOCK_SLACK;
    const int32 start = out.length();
    BitWriter bw(out);

    do {
        // Run-length stage.
        int32 m = 0;
        keys[0] = 0;
        auto append = [&](uint32 v) {
            ++m;
            keys[m] = (v << 24) | (keys[m - 1] >> 8);
        };
        int prev = -1;
        for (;;) {
            const int c = in.getc();
            if (c < 0)
                break;
            if (m >= limit) {
                in.ungetc(c);
                break;
            }
            append(static_cast<uint32>(c));
            if (c != prev) {
                prev = c;
                continue;
            }
            uint32 more = 0;
            int d;
            while ((d = in.getc()) == prev)
                ++more;
            while (more > 0) {
                --more;
                append(static_cast<uint32>(prev ^ static_cast<int>(more & 1)));
                more /= 2;
            }
            if (d < 0 || d == (prev ^ 1) || d == (prev ^ 2))
                append(static_cast<uint32>(prev ^ 2));
            if (d < 0)
                break;
            append(static_cast<uint32>(d));
            prev = d;
        }

        // Bucket sort by each position's own value; position 0 first.
        int32 count[256] = {};
        for (int32 p = 1; p <= m; ++p)
            ++count[keys[p] >> 24];
        int32 bucketStart[257];
        bucketStart[0] = 1;
        for (int v = 0; v < 256; ++v)
            bucketStart[v + 1] = bucketStart[v] + count[v];
        {
            int32 fill[256];
            std::memcpy(fill, bucketStart, sizeof fill);
            rows[0] = 0;
            for (int32 p = 1; p <= m; ++p)
                rows[fill[keys[p] >> 24]++] = static_cast<uint32>(p);
        }
        // The leading zero values have equal (all-zero) contexts: they stay
        // first in bucket 0, in position order, and are not sorted.
        int32 leadingZeros = 0;
        while (leadingZeros < m && (keys[leadingZeros + 1] >> 24) == 0)
            ++leadingZeros;
        int32 sortFrom[256];
        int32 sortSize[256];
        int32 order[256];
        int32 buckets = 0;
        for (int v = 0; v < 256; ++v) {
            sortFrom[v] = bucketStart[v] + (v == 0 ? leadingZeros : 0);
            sortSize[v] = bucketStart[v + 1] - sortFrom[v];
            if (sortSize[v] > 1)
                order[buckets++] = v;
        }
        // Smaller buckets first; each sorted bucket's keys become ranks, so
        // later comparisons that reach them end at once.
        shell(sortSize, order, buckets);
        for (int32 b = 0; b < buckets; ++b) {
            const int v = order[b];
            uint32 *const lo = rows + sortFrom[v];
            QQS(lo, lo + sortSize[v] - 1, keys, 4);
            for (int32 i = 0; i < sortSize[v]; ++i)
                keys[lo[i]] = (keys[lo[i]] & 0xFF000000u) | static_cast<uint32>(i + 32);
        }

        // Sort output through move to front, then symbols, in place.
        uint16_t mtf[257];
        for (int v = 0; v < 257; ++v)
            mtf[v] = static_cast<uint16_t>(v);
        for (int32 i = 0; i <= m; ++i) {
            const uint32 s = rows[i];
            const int v = s == static_cast<uint32>(m) ? EOT : static_cast<int>(keys[s + 1] >> 24);
            int j = 0;
            while (mtf[j] != v)
                ++j;
            std::memmove(mtf + 1, mtf, static_cast<size_t>(j) * sizeof mtf[0]);
            mtf[0] = static_cast<uint16_t>(v);
            rows[i] = static_cast<uint32>(j);
        }
        int32 freq[XP_SYMBOLS] = {};
        int32 nsym = 0;
        uint32 zeros = 0;
        auto flushZeros = [&]() {
            while (zeros > 0) {
                --zeros;
                const uint32 digit = zeros & 1;
                rows[nsym++] = digit;
                ++freq[digit];
                zeros /= 2;
            }
        };
        for (int32 i = 0; i <= m; ++i) {
            const uint32 j = rows[i];
            if (j == 0) {
                ++zeros;
                continue;
            }
            flushZeros();
            rows[nsym++] = j + 1;
            ++freq[j + 1];
        }
        flushZeros();
        rows[nsym++] = XP_END_SYMBOL;
        freq[XP_END_SYMBOL] = 1;

        int32 len[XP_SYMBOLS];
        huffgen(freq, len, XP_SYMBOLS);   // freq now holds the codes
        writeLengthTable(bw, len);
        for (int32 i = 0; i < nsym; ++i)
            bw.put(static_cast<uint32>(freq[rows[i]]), len[rows[i]]);
        bw.finishBlock();
        if (!bw.ok())
            return -1;
    } while (in.position() < in.length());
    return out.length() - start;
}

int32 reduce(const char *in, int32 inLen, char **out, int32 *outLen, unsigned char level)
{
    if (inLen < 0 || out == nullptr || outLen == nullptr)
        return -1;
    int64_t n = (int64_t(level) + 1) * inLen / 40;
    n = n + 1000 - n % 1000;
    n = std::min(n, MAX_WORK);
    X_Stream input(inLen, const_cast<char *>(in), inLen);
    X_Stream output(*outLen, *out, 0);
    auto *work = static_cast<uint32 *>(std::malloc(static_cast<size_t>(2 * n) * sizeof(uint32)));
    if (work == nullptr)
        return -1;
    const int32 res = _reduce(input, output, work, static_cast<int32>(n));
    std::free(work);
    *out = output.block();
    *outLen = output.length();
    return res;
}

}  // namespace kv
