// reduce.cpp
//    The block-sorting compressor: run-length stage, context sort, move to
//    front, zero-run coding and the canonical prefix code.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "velmoria/compress/blockcodec.h"
#include "velmoria/compress/mtfencode.h"
#include "velmoria/compress/shortsort.h"
#include "velmoria/compress/suffixsort.h"

namespace kv {

namespace {

constexpr int32 BLOCK_SLACK = 50;  // a block takes no new byte once it holds n - 50 values
// Words of context the short sort may read per value before it gives up.
constexpr int32 SHORT_SORT_WORDS = 32;
// Blocks above this many values are too large for the cache: their
// following values are fetched ahead.
constexpr int32 PREFETCH_FROM = 1 << 16;
// A block must stay countable in the decoder's 23-bit entry field.
constexpr int64_t MAX_WORK = 8000000;

// Eight bytes loaded as one word, rearranged so that the byte first in
// memory is the lowest: the scans below count trailing zero bits to find the
// first byte that differs, whatever the host's byte order.
uint64_t firstByteLowest(uint64_t loaded)
{
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap64(loaded);
    return loaded;
}

// Bits straight into the output block, most significant first; the room
// was reserved beforehand.
class BitWriter {
public:
    explicit BitWriter(unsigned char *at) : at_(at) {}

    // The len (1..24) low bits of code.
    void put(uint32 code, int len)
    {
        acc_ = (acc_ << len) | (code & ((1u << len) - 1));
        bits_ += len;
        if (bits_ >= 32) {
            bits_ -= 32;
            const uint32 w = static_cast<uint32>(acc_ >> bits_);
            at_[0] = static_cast<unsigned char>(w >> 24);
            at_[1] = static_cast<unsigned char>(w >> 16);
            at_[2] = static_cast<unsigned char>(w >> 8);
            at_[3] = static_cast<unsigned char>(w);
            at_ += 4;
        }
    }
    // Zero bits to the byte boundary, then one zero byte; the end.
    unsigned char *finishBlock()
    {
        if (bits_ % 8 != 0)
            put(0, 8 - bits_ % 8);
        while (bits_ > 0) {
            bits_ -= 8;
            *at_++ = static_cast<unsigned char>(acc_ >> bits_);
        }
        *at_++ = 0;
        return at_;
    }

private:
    unsigned char *at_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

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

// shell(key, idx, n) on items that carry the key in their high half and
// the index in their low half, so that the comparisons need no load through
// the index: the same comparisons, the same moves, the same order. The
// items start at item[0]; the caller leaves at least (n + 3) / 5 sentinel
// words below it that compare below every item, so that a chain ends
// without a bound check.
void shellItems(int64_t *item, int32 n)
{
    for (int32 h = (n + 3) / 5; h > 0; h = (h + 1) / 3) {
        for (int32 i = 0; i + h < n; ++i) {
            const int64_t x = item[i + h];
            // Above x exactly when its key is above x's key.
            const int64_t above = static_cast<int64_t>(static_cast<uint64_t>(x) | 0xFFFFFFFFu);
            int32 j = i;
            if (item[j] <= above)
                continue;
            do {
                item[j + h] = item[j];
                j -= h;
            } while (item[j] > above);
            item[j + h] = x;
        }
    }
}

}  // namespace

int32 huffgen(int32 *freq, int32 *len, int32 n)
{
    // At most 259 symbols: every table lives on the stack.
    constexpr int32 MAXSYM = 512;
    if (n <= 0 || n > MAXSYM)
        return 0;
    // The list as items (frequency above, symbol below) behind the shell
    // sort's sentinels; once sorted, the symbols go to list and the
    // frequencies, in list order, to weight.
    constexpr int32 SENTINELS = (MAXSYM + 3) / 5 + 1;
    int64_t items[SENTINELS + MAXSYM];
    std::fill_n(items, SENTINELS, INT64_MIN);
    int64_t *const item = items + SENTINELS;
    int32 k = 0;
    int64_t total = 0;
    // The used symbols, highest first, for the codes at the end.
    int32 used[MAXSYM];
    // Every symbol is stored and only a used one kept (k counts on): the
    // used ones lie scattered, which a branch would guess wrong at every turn.
    for (int32 s = n - 1; s >= 0; --s) {
        len[s] = 0;
        item[k] = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32>(freq[s])) << 32 |
                                       static_cast<uint32>(s));
        used[k] = s;
        k += freq[s] != 0;
        total += freq[s];
    }
    if (k == 0)
        return 0;
    shellItems(item, k);
    int32 list[MAXSYM];
    int32 weight[MAXSYM];
    for (int32 i = 0; i < k; ++i) {
        list[i] = static_cast<int32>(static_cast<uint32>(item[i]));
        weight[i] = static_cast<int32>(item[i] >> 32);
    }

    if (k == 1) {
        len[list[0]] = 1;
    } else {
        constexpr int32 UNMADE = 0x7000000;
        int32 nodeWeight[MAXSYM];
        int32 child[MAXSYM][2];  // leaves as 0..k-1, internal nodes as k + index
        int32 depth[2 * MAXSYM];
        for (int shift = 22;; --shift) {
            int32 leaf = 0;
            int32 next = 0;  // next internal node to consume
            int32 made = 0;
            auto internal = [&](int32 i) { return i < made ? nodeWeight[i] : UNMADE; };
            while (made < k - 1) {
                int32 a, b;
                if (k - leaf >= 2 && internal(next) >= weight[leaf + 1]) {
                    a = leaf++;
                    b = leaf++;
                } else if (leaf == k || internal(next + 1) < weight[leaf]) {
                    a = k + next++;
                    b = k + next++;
                } else {
                    a = leaf++;
                    b = k + next++;
                }
                auto w = [&](int32 node) { return node < k ? weight[node] : nodeWeight[node - k]; };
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
                const int32 old = weight[i];
                const int64_t change = int64_t(least) - old;
                if (sum + change < 0) {
                    weight[i] = static_cast<int32>(old - sum);
                    break;
                }
                weight[i] = least;
                sum += change;
            }
        }
    }

    // Alike lengths come in long runs: two count tables (and, below, two
    // symbols per step) keep each increment from waiting on the previous one.
    constexpr int32 LENGTHS = 50;
    int32 count[2][LENGTHS] = {};
    int64_t bits = 0;
    for (int32 i = 0; i < k; ++i) {
        const int32 l = len[list[i]];
        bits += int64_t(freq[list[i]]) * l;
        ++count[i & 1][std::min(l, LENGTHS - 1)];
    }
    int32 first[LENGTHS];
    int32 running = 0;
    for (int32 l = LENGTHS - 1; l >= 0; --l) {
        first[l] = running;
        running = (running + count[0][l] + count[1][l]) / 2;
    }
    // Codes from the highest used symbol down; of a pair of the same length
    // the lower symbol takes the next code.  An unused symbol's code is 0,
    // its frequency already: only the used ones are visited, since a step
    // for each unused one would wait on the one before through the same
    // counter.
    int32 u = 0;
    for (; u + 1 < k; u += 2) {
        const int32 sa = used[u];
        const int32 sb = used[u + 1];
        const int32 la = len[sa];
        const int32 lb = len[sb];
        const int32 ca = first[la];
        const int32 cb = first[lb] + (la == lb);
        first[la] = ca + 1;
        first[lb] = cb + 1;
        freq[sa] = ca;
        freq[sb] = cb;
    }
    if (u < k)
        freq[used[u]] = first[len[used[u]]];
    return static_cast<int32>(std::min<int64_t>(bits, INT32_MAX));
}

int32 _reduce(X_Stream &in, X_Stream &out, uint32 *work, int32 n)
{
    // Work area: the block's values in its first n bytes (reversed for the
    // sort, and followed by the short sort's zero bytes: a block stays 17
    // values below n), the sorts' scratch in the rest of the first half,
    // the sorted rows in the second half (then move-to-front output, then
    // symbols, in place).
    const size_t scratchBytes = size_t(3) * static_cast<size_t>(n);
    if (n <= BLOCK_SLACK || suffixSortScratch(n) > scratchBytes ||
        shortSuffixSortScratch(n) > scratchBytes)
        return -1;
    auto *const vals = reinterpret_cast<uint8_t *>(work);
    void *const scratch = vals + n;
    uint32 *const rows = work + n;
    const int32 limit = n - BLOCK_SLACK;
    const int32 start = out.length();
    const auto *const src = reinterpret_cast<const unsigned char *>(in.block());
    const int32 inEnd = in.length();
    int32 pos = in.position();

    do {
        // Run-length stage, its values written from the top of their area
        // down, so that they stand reversed for the sort once moved down.
        // Once eight bytes in a row were unlike the one before them, as in
        // data that repeats little, such bytes go through eight at a time.
        uint8_t *const top = vals + n;
        uint8_t *const full = top - limit;  // w at or below: the block takes no byte
        uint8_t *w = top;                   // the values are [w, top)
        int prev = -1;                      // once a byte is read, the one before pos
        int32 distinct = 0;                 // bytes in a row unlike the one before them
        while (pos < inEnd && w > full) {
            if (distinct >= 8 && inEnd - pos >= 8 && w - full >= 8) {
                uint64_t next;
                uint64_t before;
                std::memcpy(&next, src + pos, 8);
                std::memcpy(&before, src + pos - 1, 8);
                // The lowest zero byte of the difference is the first byte
                // equal to the one before it (bytes above may be marked
                // wrongly, never one below).
                const uint64_t diff = firstByteLowest(next ^ before);
                const uint64_t equal = (diff - 0x0101010101010101u) & ~diff & 0x8080808080808080u;
                const int32 take = equal == 0 ? 8 : __builtin_ctzll(equal) / 8;
                const uint64_t reversed = __builtin_bswap64(next);
                std::memcpy(w - 8, &reversed, 8);
                w -= take;
                pos += take;
                prev = src[pos - 1];
                if (take == 8)
                    continue;
            }
            const int c = src[pos++];
            *--w = static_cast<uint8_t>(c);
            if (c != prev) {
                prev = c;
                ++distinct;
                continue;
            }
            distinct = 0;
            // The run's end, eight bytes at a time: rows of blanks make
            // long runs, and a byte loop pays a compare for each.
            const int32 runStart = pos;
            const uint64_t repeated = 0x0101010101010101u * static_cast<uint8_t>(c);
            while (inEnd - pos >= 8) {
                uint64_t next;
                std::memcpy(&next, src + pos, 8);
                const uint64_t diff = firstByteLowest(next ^ repeated);
                if (diff != 0) {
                    pos += __builtin_ctzll(diff) / 8;
                    break;
                }
                pos += 8;
            }
            while (pos < inEnd && src[pos] == c)
                ++pos;
            for (uint32 more = static_cast<uint32>(pos - runStart); more > 0; more /= 2) {
                --more;
                *--w = static_cast<uint8_t>(c ^ static_cast<int>(more & 1));
            }
            const int d = pos < inEnd ? src[pos++] : -1;
            if (d < 0 || d == (c ^ 1) || d == (c ^ 2))
                *--w = static_cast<uint8_t>(c ^ 2);
            if (d < 0)
                break;
            *--w = static_cast<uint8_t>(d);
            prev = d;
        }
        const auto m = static_cast<int32>(top - w);

        // Context sort: the suffixes of the values read backwards (see
        // suffixsort.h); a short block by words while that is quick.  Row
        // 0 is position 0, the empty suffix m; row k + 1 holds suffix
        // sa[k], position m - sa[k], whose following value is the one
        // before the suffix, 256 for suffix 0.
        std::memmove(vals, top - m, static_cast<size_t>(m));
        auto *const sa = reinterpret_cast<int32_t *>(rows + 1);
        bool sorted = false;
        if (m <= SHORT_SORT_MAX) {
            std::memset(vals + m, 0, SHORT_SORT_PAD);
            sorted = shortSuffixSort(vals, sa, m, scratch, int64_t(SHORT_SORT_WORDS) * m + 4096);
        }
        if (!sorted)
            suffixSort(vals, sa, m, scratch);
        rows[0] = static_cast<uint32>(m);

        // The symbols of the move-to-front positions of each row's
        // following value (the one before its suffix).  A block that fits
        // the cache fetches them as the list moves; a larger one first
        // gathers them into the scratch (the sort is done with it) while
        // fetching ahead.
        int32 freq[XP_SYMBOLS] = {};
        int32 nsym;
        if (m <= PREFETCH_FROM) {
            nsym = mtfRowSymbols(vals, rows, m + 1, rows, freq);
        } else {
            auto *const follow = static_cast<uint8_t *>(scratch);
            int32 eotRow = -1;
            constexpr int32 AHEAD = 64;  // rows ahead whose value is fetched early
            for (int32 i = 0; i <= m; ++i) {
                if (i + AHEAD <= m)
                    __builtin_prefetch(&vals[rows[i + AHEAD]]);
                const uint32 r = rows[i];
                if (r == 0)
                    eotRow = i;
                follow[i] = r == 0 ? 0 : vals[r - 1];
            }
            nsym = mtfSymbols(follow, m + 1, eotRow, rows, freq);
        }
        rows[nsym++] = XP_END_SYMBOL;
        freq[XP_END_SYMBOL] = 1;

        int32 len[XP_SYMBOLS];
        const int32 codeBits = huffgen(freq, len, XP_SYMBOLS);  // freq now holds the codes
        // The length table takes at most 8 bits a symbol.
        const int64_t bytes = (int64_t(XP_SYMBOLS) * 8 + codeBits) / 8 + 16;
        if (bytes > INT32_MAX || !out.reserve(static_cast<int32>(bytes)))
            return -1;
        auto *const begin = reinterpret_cast<unsigned char *>(out.block()) + out.position();
        BitWriter bw(begin);
        writeLengthTable(bw, len);
        for (int32 i = 0; i < nsym; ++i)
            bw.put(static_cast<uint32>(freq[rows[i]]), len[rows[i]]);
        out.wrote(static_cast<int32>(bw.finishBlock() - begin));
    } while (pos < inEnd);
    in.seek(pos);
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
