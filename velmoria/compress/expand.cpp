// expand.cpp
//    The block-sorting decompressor.  It is fed bytes from the network, so
//    every table it builds is checked before use and every count it reads
//    is bounded by the input, its work area or its caller's output bound.
//
// Where the time goes, and what keeps it short: the prefix codes decode
// with one table lookup for codes up to TABLE_BITS bits; the move-to-front
// list moves the usual short distances in a register (DecodeMtf); the
// output is written straight into the caller's block, reserved ahead in
// growing steps.  The walk through a block's entries is one dependent load
// per value: a block is walked from both ends at once (BackLinks), so the
// loads of the two chains overlap, and a block too large for the cache is
// walked instead as many short stretches at once (WalkSpace).
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velmoria/compress/blockcodec.h"

namespace kv {

namespace {

constexpr int32 EOT = 256;
constexpr uint32 COUNT_BITS = 23;
constexpr uint32 COUNT_MASK = (1u << COUNT_BITS) - 1;
// Entries of one block: the count part of an entry has 23 bits.
constexpr int64_t MAX_ENTRIES = int64_t(1) << COUNT_BITS;
// The work area expandTo allocates at least, in entries: a block of a
// message of up to 13333 bytes at level 2 needs fewer.
constexpr int64_t MIN_ALLOCATED = 4096;
// Codes up to this many bits decode with one lookup.
constexpr int32 TABLE_BITS = 10;

const char *const errtab[] = {
    "No error",
    "End of file too early ",
    "False decode tables",
    "Blocksize too small",
    "Not exactly one end of text in block",
    "Data wrong, too long",
    "Too many repeats, faulty data else increase option r",
    "Unknown error",
};

// Bits of the input, most significant first.  Peeking past the end reads
// zeros (the end symbol's lookahead may reach past the last byte); taking
// bits past the end fails.  The next bits are kept left-aligned in a word
// that is loaded again only when fewer than 32 bits of input remain in it:
// one test per skip covers both the reload and the end.
class BitReader {
public:
    BitReader(const unsigned char *data, int32 length, int32 bytePos)
        : data_(data), length_(length), bits_(int64_t(length) * 8), pos_(int64_t(bytePos) * 8)
    {
        load();
    }

    // The next n (1..24) bits.
    uint32 peek(int n) const { return static_cast<uint32>(word_ >> (64 - n)); }
    // Skips n & 63 bits (n may carry more above them).
    bool skip(uint32 n)
    {
        const int m = static_cast<int>(n & 63);
        if (m > spare_)
            return skipFar(m);
        spare_ -= m;
        pos_ += m;
        word_ <<= n & 63;
        return true;
    }
    // Reads n bits into v; false at the end of input.
    bool get(int n, uint32 &v)
    {
        v = peek(n);
        return skip(n);
    }
    // To the next byte boundary, then over zero bytes; false at the end.
    bool nextBlock()
    {
        int64_t byte = (pos_ + 7) >> 3;
        while (byte < length_ && data_[byte] == 0)
            ++byte;
        pos_ = byte * 8;
        load();
        return byte < length_;
    }
    int32 bytePos() const { return static_cast<int32>((pos_ + 7) >> 3); }
    int64_t bitPos() const { return pos_; }
    void setBitPos(int64_t pos)
    {
        pos_ = pos;
        load();
    }

private:
    __attribute__((always_inline)) bool skipFar(int m)
    {
        if (pos_ + m > bits_)
            return false;
        pos_ += m;
        load();
        return true;
    }
    // The word from the position on: 57 bits or more, zeros past the end.
    __attribute__((always_inline)) void load()
    {
        const int64_t byte = pos_ >> 3;
        uint64_t w;
        if (byte + 8 <= length_) {
            std::memcpy(&w, data_ + byte, sizeof w);
            if constexpr (std::endian::native == std::endian::little)
                w = __builtin_bswap64(w);
        } else {
            w = 0;
            for (int64_t i = 0; i < 8; ++i)
                w = (w << 8) | (byte + i < length_ ? data_[byte + i] : 0u);
        }
        word_ = w << (pos_ & 7);
        spare_ = static_cast<int>(std::min<int64_t>(64 - (pos_ & 7), bits_ - pos_)) - 32;
    }

    const unsigned char *data_;
    int64_t length_;
    int64_t bits_;
    int64_t pos_;
    uint64_t word_ = 0;
    int spare_ = 0;  // bits of input in word_ beyond 32
};

// The decoding tables of one block.
struct DecodeTables {
    int32 maxLen = 0;
    int32 count[XP_MAX_CODELEN + 1] = {};
    uint32 first[XP_MAX_CODELEN + 1] = {};
    uint32 leftFirst[XP_MAX_CODELEN + 2] = {};  // first[L] << (maxLen - L)
    int32 base[XP_MAX_CODELEN + 1] = {};        // index of length L's first symbol in symbols
    // By code: each length from maxLen down; zeros after the last, which
    // the table's stores of eight may read.
    int32 symbols[XP_SYMBOLS + 8];
    // The next TABLE_BITS bits -> symbol << 6 | length, 0 for a longer
    // code: the entry itself is the count to shift the bits by.  Spare
    // entries at the end for stores of eight.
    uint16_t fast[(1 << TABLE_BITS) + 8];
};

// A block's code lengths as runs of consecutive symbols of one length (0
// for unused): a table of mostly runs is read, counted and sorted a run at
// a time instead of a symbol at a time.
struct LengthRuns {
    struct Run {
        int32 first;   // its first symbol
        int32 n;       // symbols in it
        int32 length;  // 0 to XP_MAX_CODELEN, -1 for none
    };
    // The runs are runs[1] to runs[count]; runs[0] is room for the none
    // before the first (see add).
    int32 count = 0;
    Run runs[XP_SYMBOLS + 1];

    // Symbols first to first + n - 1 have the length.  Whether it goes on
    // the open run or starts a new one follows no pattern in a table of
    // varied lengths, so both take one way: the open run is stored where
    // the next one goes, and that place moves on only when a new one
    // starts.
    void add(int32 first, int32 n, int32 length)
    {
        const bool same = length == open_.length;
        runs[count] = open_;
        count += same ? 0 : 1;
        open_.first = same ? open_.first : first;
        open_.n = same ? open_.n + n : n;
        open_.length = length;
    }
    // After the last add.
    void close() { runs[count] = open_; }

private:
    Run open_{0, 0, -1};
};

// Reads the length table; XP_OK, XP_EOF or XP_BADTABLE.
int32 readLengths(BitReader &bits, LengthRuns &lr)
{
    // The reader's state in locals: the runs' stores cannot alias them.
    BitReader br = bits;
    auto done = [&](int32 res) {
        bits = br;
        return res;
    };
    int32 current = 1;
    int32 sym = 0;
    int lastGroup = 0;  // 8 or 12 while a run of that group's items goes on
    int64_t power = 1;  // 4^k of the run
    while (sym < XP_SYMBOLS) {
        uint32 item;
        if (!br.get(4, item))
            return done(XP_EOF);
        if (item >= 8) {
            const int group = item >= 12 ? 12 : 8;
            if (group != lastGroup) {
                lastGroup = group;
                power = 1;
            }
            const int64_t n = int64_t(item - group + 1) * power;
            if (n > XP_SYMBOLS - sym)
                return done(XP_BADTABLE);  // runs past symbol 258
            lr.add(sym, static_cast<int32>(n), group == 8 ? current : 0);
            sym += static_cast<int32>(n);
            power *= 4;
            continue;
        }
        lastGroup = 0;
        int32 l;
        if (item == 4) {
            uint32 extra;
            if (!br.get(4, extra))
                return done(XP_EOF);
            l = current + static_cast<int32>(extra) + 4;
        } else {
            l = current + static_cast<int32>(item) - 4;
        }
        if (l > XP_MAX_CODELEN)
            l -= XP_MAX_CODELEN;
        else if (l <= 0)
            l += XP_MAX_CODELEN;
        lr.add(sym++, 1, l);
        current = l;
    }
    lr.close();
    return done(XP_OK);
}

// Builds the tables from the lengths: a complete prefix code whose longest
// code is the end symbol's, or XP_BADTABLE.
int32 buildTables(const LengthRuns &lr, DecodeTables &t)
{
    // The end symbol is the last of the last run.
    t.maxLen = lr.runs[lr.count].length;
    if (t.maxLen < 1)
        return XP_BADTABLE;
    for (int32 r = 1; r <= lr.count; ++r) {
        const LengthRuns::Run &run = lr.runs[r];
        if (run.length > t.maxLen)
            return XP_BADTABLE;
        t.count[run.length] += run.n;
    }
    // Nodes per level from the deepest up: even at every level and exactly
    // one root, or the code is over-subscribed or incomplete.
    uint32 running = 0;
    for (int32 l = t.maxLen; l >= 1; --l) {
        if (running & 1)
            return XP_BADTABLE;
        running /= 2;
        t.first[l] = running;
        running += static_cast<uint32>(t.count[l]);
    }
    if (running != 2)
        return XP_BADTABLE;
    // Symbols by code: lengths from the longest down, each from the highest
    // symbol down.
    int32 next[XP_MAX_CODELEN + 1];
    int32 idx = 0;
    for (int32 l = t.maxLen; l >= 1; --l) {
        t.base[l] = idx;
        next[l] = idx;
        t.leftFirst[l] = t.first[l] << (t.maxLen - l);
        idx += t.count[l];
    }
    for (int32 r = lr.count; r >= 1; --r) {
        const LengthRuns::Run &run = lr.runs[r];
        if (run.length == 0)
            continue;
        int32 *to = t.symbols + next[run.length];
        for (int32 s = run.first + run.n - 1; s >= run.first; --s)
            *to++ = s;
        next[run.length] += run.n;
    }

    // Always TABLE_BITS wide, so that the look-up shifts by a constant;
    // a code of fewer bits fills all of it.  The codes of each length
    // follow those of the next longer one, from 0 up, so the table fills in
    // order: first the part of the codes longer than it (entries 0), then
    // each length's entries from the longest down.  A store may reach past
    // a length's part; the next length's part, stored after it, or the
    // table's spare entries take that.
    const int32 tableBits = std::min<int32>(TABLE_BITS, t.maxLen);
    for (int32 l = 1; l <= tableBits; ++l) {
        if (t.first[l] + static_cast<uint32>(t.count[l]) > (1u << l))
            return XP_BADTABLE;
    }
    std::memset(t.symbols + idx, 0, sizeof t.symbols - sizeof(int32) * static_cast<size_t>(idx));
    uint16_t *to = t.fast;
    std::memset(to, 0, sizeof(uint16_t) * (t.first[tableBits] << (TABLE_BITS - tableBits)));
    to += t.first[tableBits] << (TABLE_BITS - tableBits);
    for (int32 l = tableBits; l >= 1; --l) {
        const int32 *sym = t.symbols + t.base[l];
        const int32 n = t.count[l];
        const int32 shift = TABLE_BITS - l;
#if defined(__SSE2__)
        // Entries are below 1 << 15, so they pack as signed words.
        const __m128i len = _mm_set1_epi32(l);
        if (shift == 0) {
            for (int32 i = 0; i < n; i += 8) {
                const __m128i a = _mm_or_si128(
                    _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i)), 6),
                    len);
                const __m128i b = _mm_or_si128(
                    _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i + 4)),
                                   6),
                    len);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), _mm_packs_epi32(a, b));
            }
            to += n;
            continue;
        }
        if (shift == 1) {
            for (int32 i = 0; i < n; i += 4) {
                const __m128i a = _mm_or_si128(
                    _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + i)), 6),
                    len);
                const __m128i w = _mm_packs_epi32(a, a);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 2 * i), _mm_unpacklo_epi16(w, w));
            }
            to += 2 * n;
            continue;
        }
        if (shift >= 3) {
            // The short codes of a small block fill most of the table:
            // eight entries a store.
            const uint32 span = 1u << shift;
            for (int32 i = 0; i < n; ++i) {
                const __m128i eight = _mm_set1_epi16(static_cast<short>(sym[i] << 6 | l));
                for (uint32 e = 0; e < span; e += 8)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + e), eight);
                to += span;
            }
            continue;
        }
#endif
        const uint32 span = 1u << shift;
        for (int32 i = 0; i < n; ++i) {
            const uint16_t entry = static_cast<uint16_t>(sym[i] << 6 | l);
            if (shift >= 2) {
                // Four entries at a time: a part is a multiple of four.
                const uint64_t four = entry * 0x0001000100010001u;
                for (uint32 e = 0; e < span; e += 4)
                    std::memcpy(to + e, &four, sizeof four);
            } else {
                for (uint32 e = 0; e < span; ++e)
                    to[e] = entry;
            }
            to += span;
        }
    }
    return XP_OK;
}

// The next symbol, or a negative code.
inline int32 decodeSymbol(BitReader &br, const DecodeTables &t)
{
    const uint32 f = t.fast[br.peek(TABLE_BITS)];
    int32 l;
    int32 sym;
    if (f != 0) {
        l = static_cast<int32>(f);  // skip() takes the low six bits
        sym = static_cast<int32>(f >> 6);
    } else {
        const uint32 v = br.peek(t.maxLen);
        l = TABLE_BITS + 1;
        while (l <= t.maxLen && t.leftFirst[l] > v)
            ++l;
        if (l > t.maxLen)
            return XP_BADTABLE;
        const int64_t i = int64_t(v >> (t.maxLen - l)) - t.first[l];
        if (i < 0 || i >= t.count[l])
            return XP_BADTABLE;
        sym = t.symbols[t.base[l] + i];
    }
    if (!br.skip(l))
        return XP_EOF;
    return sym;
}

// The decoder's move-to-front list over the 257 values 0 to 256: the 256
// byte values in list order plus the place of the end-of-text value among
// them, as the encoder's list keeps them (mtflist.h).
class DecodeMtf {
public:
    DecodeMtf()
    {
        for (int v = 0; v < 256; ++v)
            bytes_[v] = static_cast<uint8_t>(v);
    }

    // The value at the front.
    int front() const { return eot_ == 0 ? EOT : bytes_[0]; }

    // The value at position j (0 to 256); it moves to the front.
    int decode(int j)
    {
        if (j == eot_) {
            eot_ = 0;
            return EOT;
        }
        const int k = j < eot_ ? j : j - 1;
        if (j > eot_)
            ++eot_;
        return moveToFront(k);
    }

private:
    // Moves the byte at index k to the front, the bytes before it one
    // place back; returns it.
    int moveToFront(int k)
    {
        const uint8_t v = bytes_[k];
#if defined(__SSE2__)
        if (k < 16) {
            // In the first chunk, in a register: the next look-up reads the
            // bytes from the one aligned store, which the store buffer
            // hands on at once.
            auto *const chunk = reinterpret_cast<__m128i *>(bytes_);
            const __m128i cur = _mm_load_si128(chunk);
            const __m128i shifted = _mm_or_si128(_mm_slli_si128(cur, 1), _mm_cvtsi32_si128(v));
            const __m128i index =
                _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            const __m128i moved = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(k + 1)), index);
            _mm_store_si128(
                chunk, _mm_or_si128(_mm_and_si128(moved, shifted), _mm_andnot_si128(moved, cur)));
            return v;
        }
#endif
        std::memmove(bytes_ + 1, bytes_, static_cast<size_t>(k));
        bytes_[0] = v;
        return v;
    }

    alignas(16) uint8_t bytes_[256];
    int eot_ = 256;
};

// The output: bytes go straight into the stream's block, which is grown
// ahead in proportional steps; sync() hands the count back to the stream.
class Output {
public:
    Output(X_Stream &out, int32 maxOut)
        : out_(out), block_(out.block()), at_(out.position()), capacity_(out.capacity()),
          maxOut_(maxOut)
    {}

    int32 length() const { return at_; }
    // Room for n more bytes.
    int32 room() const { return maxOut_ - at_; }

    // n copies of v: XP_TOOLONG past the bound, XP_EOF when the block
    // could not grow.
    int32 put(int v, int64_t n)
    {
        if (n > int64_t(maxOut_) - at_)
            return XP_TOOLONG;
        if (n > capacity_ - at_ && !grow(static_cast<int32>(n)))
            return XP_EOF;
        if (n == 1)
            block_[at_] = static_cast<char>(v);
        else
            std::memset(block_ + at_, v, static_cast<size_t>(n));
        at_ += static_cast<int32>(n);
        return XP_OK;
    }
    void sync() { out_.wrote(at_ - out_.position()); }

    // For a writer that keeps the position in a register while it stores
    // bytes straight into data(): below fastEnd() a byte needs no check;
    // setLength() hands the position back before put() is called again.
    char *data() const { return block_; }
    int32 fastEnd() const { return std::min(capacity_, maxOut_); }
    void setLength(int32 at) { at_ = at; }
    // One byte when there is room without growing; false otherwise (put()
    // then decides).
    bool putOne(int v)
    {
        if (at_ >= capacity_ || at_ >= maxOut_)
            return false;
        block_[at_++] = static_cast<char>(v);
        return true;
    }

private:
    bool grow(int32 n)
    {
        sync();
        if (!out_.reserve(n))
            return false;
        block_ = out_.block();
        capacity_ = out_.capacity();
        return true;
    }

    X_Stream &out_;
    char *block_;
    int32 at_;
    int32 capacity_;
    const int32 maxOut_;
};

// Writes the run-length-coded values of the walk to the output.
class RunUndo {
public:
    RunUndo(Output &out, int64_t repeatLimit) : out_(out), repeatLimit_(repeatLimit) {}

    int32 value(int v)
    {
        // Most values are single bytes that start no pair.
        if (!pair_ && v != prev_ && out_.putOne(v)) {
            prev_ = v;
            return XP_OK;
        }
        return slowValue(v);
    }

    // value() of each of count values.
    int32 values(const uint8_t *v, int32 count)
    {
        for (int32 i = 0; i < count; ++i) {
            const int32 res = value(v[i]);
            if (res != XP_OK)
                return res;
        }
        return XP_OK;
    }
    // At the end of the block's values: no repeat count may be open.
    int32 end() const { return pair_ ? XP_TOOLONG : XP_OK; }

private:
    int32 slowValue(int v)
    {
        if (pair_) {
            if (v == prev_ || v == (prev_ ^ 1)) {
                repeat_ += int64_t(v == prev_ ? 1 : 2) << digit_;
                ++digit_;
                if (blockRepeats_ + repeat_ > repeatLimit_)
                    return XP_REPEATS;
                return XP_OK;
            }
            pair_ = false;
            blockRepeats_ += repeat_;
            const int32 res = out_.put(prev_, repeat_);
            repeat_ = 0;
            digit_ = 0;
            if (res != XP_OK)
                return res;
            if (v == (prev_ ^ 2)) {
                prev_ = -1;
                return XP_OK;
            }
        }
        const int32 res = out_.put(v, 1);
        if (res != XP_OK)
            return res;
        if (v == prev_)
            pair_ = true;
        prev_ = v;
        return XP_OK;
    }

    Output &out_;
    const int64_t repeatLimit_;
    int prev_ = -1;
    bool pair_ = false;
    int64_t repeat_ = 0;
    int digit_ = 0;
    int64_t blockRepeats_ = 0;
};

// Walks a large block as many stretches at once: every SAMPLE-th entry
// starts a stretch that ends before the next such entry (or at the
// end-of-text value).  The stretches are walked side by side, each lane
// fetching its next entry ahead and giving way to the others, so the loads
// of different stretches overlap instead of waiting one for the other.
// Each stretch's values go into pieces of at most PIECE bytes, packed one
// after the other as they fill; a stretch notes its pieces and the stretch
// it leads to.  Following those links from entry 0 gives the values in the
// order of the plain walk; stretches not on that way (only a damaged block
// has them) are never output, as in the plain walk.
class WalkSpace {
public:
    static constexpr int32 SAMPLE_SHIFT = 6;
    static constexpr int32 SAMPLE = 1 << SAMPLE_SHIFT;
    static constexpr int32 PIECE = 64;
    // Below this many entries the block is in the cache and the plain walk
    // is faster.
    static constexpr int32 MIN_ENTRIES = 1 << 16;

    WalkSpace() = default;
    WalkSpace(const WalkSpace &) = delete;
    WalkSpace &operator=(const WalkSpace &) = delete;
    ~WalkSpace()
    {
        std::free(pool_);
        std::free(stretches_);
    }

    // Walks the block; false when no room could be had (the caller walks
    // the plain way then).
    bool walk(const uint32 *work, int32 entries, const int32 *start)
    {
        const int32 count = (entries + SAMPLE - 1) >> SAMPLE_SHIFT;
        if (!room(entries, count))
            return false;
        count_ = count;
        pieces_ = 0;
        used_ = 0;

        constexpr int LANES = 64;
        struct Lane {
            int32 stretch;
            int32 entry;
            int32 held;  // values in staged
            uint8_t staged[PIECE];
        };
        Lane lanes[LANES];
        int active = 0;
        int32 taken = 0;
        auto begin = [&](Lane &lane) {
            if (taken >= count)
                return false;
            lane.stretch = taken++;
            lane.entry = lane.stretch << SAMPLE_SHIFT;
            lane.held = 0;
            stretches_[lane.stretch].first = -1;
            stretches_[lane.stretch].last = -1;
            __builtin_prefetch(&work[lane.entry]);
            return true;
        };
        while (active < LANES && begin(lanes[active]))
            ++active;
        while (active > 0) {
            for (int i = 0; i < active;) {
                Lane &lane = lanes[i];
                const uint32 e = work[lane.entry];
                const int v = static_cast<int>(e >> COUNT_BITS);
                int32 next = -1;
                if (v != EOT) {
                    lane.staged[lane.held++] = static_cast<uint8_t>(v);
                    if (lane.held == PIECE)
                        flush(lane.stretch, lane.staged, lane.held);
                    const int32 to = start[v] + static_cast<int32>(e & COUNT_MASK);
                    if ((to & (SAMPLE - 1)) != 0) {
                        lane.entry = to;
                        __builtin_prefetch(&work[to]);
                        ++i;
                        continue;
                    }
                    next = to >> SAMPLE_SHIFT;
                }
                if (lane.held > 0)
                    flush(lane.stretch, lane.staged, lane.held);
                stretches_[lane.stretch].next = next;
                if (!begin(lane))
                    lane = lanes[--active];
            }
        }
        return true;
    }

    // Calls f(values, n) for the pieces on the way from entry 0, in order,
    // until f returns other than XP_OK; that result, or XP_OK.
    template <class F>
    int32 forEachPiece(F f) const
    {
        int32 hops = 0;
        for (int32 s = 0; s >= 0 && hops < count_; s = stretches_[s].next, ++hops) {
            for (int32 p = stretches_[s].first; p >= 0; p = pieceList_[p].next) {
                const int32 res = f(pool_ + pieceList_[p].at, pieceList_[p].length);
                if (res != XP_OK)
                    return res;
            }
        }
        return XP_OK;
    }

private:
    struct Stretch {
        int32 next;   // stretch reached at the end, -1 at the end-of-text value
        int32 first;  // its first and last piece, -1 for none
        int32 last;
    };
    struct Piece {
        int32 at;  // in the pool
        int32 length;
        int32 next;  // next piece of the same stretch, -1 for none
    };

    // Moves the staged values of a stretch into the pool as its next piece.
    void flush(int32 stretch, const uint8_t *staged, int32 &held)
    {
        std::memcpy(pool_ + used_, staged, static_cast<size_t>(held));
        Piece &p = pieceList_[pieces_];
        p.at = used_;
        p.length = held;
        p.next = -1;
        Stretch &s = stretches_[stretch];
        if (s.last >= 0)
            pieceList_[s.last].next = pieces_;
        else
            s.first = pieces_;
        s.last = pieces_++;
        used_ += held;
        held = 0;
    }

    // Every entry's value is staged at most once, and a stretch of n values
    // makes at most n / PIECE + 1 pieces.
    bool room(int32 entries, int32 count)
    {
        const int64_t pieces = int64_t(count) + entries / PIECE + 1;
        if (entries <= poolSize_ && count <= stretchSize_)
            return true;
        std::free(pool_);
        std::free(stretches_);
        pool_ = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(entries)));
        stretches_ =
            static_cast<Stretch *>(std::malloc(static_cast<size_t>(count) * sizeof(Stretch) +
                                               static_cast<size_t>(pieces) * sizeof(Piece)));
        if (pool_ == nullptr || stretches_ == nullptr) {
            std::free(pool_);
            std::free(stretches_);
            pool_ = nullptr;
            stretches_ = nullptr;
            poolSize_ = stretchSize_ = 0;
            return false;
        }
        pieceList_ = reinterpret_cast<Piece *>(stretches_ + count);
        poolSize_ = entries;
        stretchSize_ = count;
        return true;
    }

    uint8_t *pool_ = nullptr;
    Stretch *stretches_ = nullptr;
    Piece *pieceList_ = nullptr;
    int32 poolSize_ = 0;
    int32 stretchSize_ = 0;
    int32 count_ = 0;
    int32 pieces_ = 0;
    int32 used_ = 0;
};

// The second chain of a block's walk: for each entry but 0, the entry that
// leads to it and that entry's value, so the block can also be walked from
// its end-of-text value back towards entry 0.  Held by the caller for all
// blocks of a stream.
class BackLinks {
public:
    // Below this many entries a second chain does not pay for its setup.
    static constexpr int32 MIN_ENTRIES = 256;

    BackLinks() = default;
    BackLinks(const BackLinks &) = delete;
    BackLinks &operator=(const BackLinks &) = delete;
    ~BackLinks() { std::free(links_); }

    // Room for a block of entries; false when none could be had.
    bool room(int32 entries)
    {
        if (entries <= size_)
            return true;
        std::free(links_);
        // The links, then a byte per entry for the values walked back.
        links_ = static_cast<uint32 *>(std::malloc(static_cast<size_t>(entries) * 5));
        size_ = links_ == nullptr ? 0 : entries;
        return links_ != nullptr;
    }
    uint32 *links() const { return links_; }
    uint8_t *values() const { return reinterpret_cast<uint8_t *>(links_ + size_); }

private:
    uint32 *links_ = nullptr;
    int32 size_ = 0;
};

// Walks a block's entries (each holding its value and the entry it leads
// to) from entry 0 to the end-of-text value, undoing the run-length stage
// on the way as RunUndo does.  The same steps with the state in local
// variables: the output position stays in a register while bytes are
// stored, and only the output's rare cases (growing the block, the bound)
// go through Output::put.
//
// Each step waits for the load of the step before.  With back links
// (back[j]: the value and the entry leading to entry j; back[0] leads to
// itself), a second chain walks from the end-of-text entry eot towards
// entry 0 in the same loop, its values kept in staged, while the first
// walks the first half: the two loads of a round overlap.  When the chains
// meet, the values of the second follow those of the first, which is then
// at the end-of-text entry, exactly where the walk from entry 0 alone would
// be; when they do not (a damaged block whose walk from entry 0 is
// shorter), the first chain simply walks on.
int32 walkBlock(const uint32 *work, int32 entries, Output &out, int64_t repeatLimit,
                const uint32 *back = nullptr, int32 eot = 0, uint8_t *staged = nullptr)
{
    char *block = out.data();
    int32 at = out.length();
    int32 end = out.fastEnd();
    auto finish = [&](int32 res) {
        out.setLength(at);
        return res;
    };
    // n copies of v.
    auto put = [&](int v, int64_t n) __attribute__((always_inline))
    {
        if (n <= end - at) {
            // Short repeats (blanks between words) with one store when
            // there is room for it: the bytes past the n lie within the
            // bound and are overwritten by the next ones.
            if (n <= 16 && end - at >= 16)
                std::memset(block + at, v, 16);
            else
                std::memset(block + at, v, static_cast<size_t>(n));
            at += static_cast<int32>(n);
            return int32(XP_OK);
        }
        out.setLength(at);
        const int32 res = out.put(v, n);
        block = out.data();
        at = out.length();
        end = out.fastEnd();
        return res;
    };
    int prev = -1;
    bool pair = false;
    int64_t repeat = 0;
    int digit = 0;
    int64_t blockRepeats = 0;
    // One value (not the end-of-text value) of the walk.
    auto value = [&](int v) __attribute__((always_inline))
    {
        int32 res;
        if (!pair) {
            // Most values are single bytes that start no pair.
            if (v != prev && at < end) {
                block[at++] = static_cast<char>(v);
            } else {
                if ((res = put(v, 1)) != XP_OK)
                    return res;
                pair = v == prev;
            }
            prev = v;
        } else if (v == prev || v == (prev ^ 1)) {
            repeat += int64_t(v == prev ? 1 : 2) << digit;
            ++digit;
            if (blockRepeats + repeat > repeatLimit)
                return int32(XP_REPEATS);
        } else {
            pair = false;
            blockRepeats += repeat;
            res = put(prev, repeat);
            repeat = 0;
            digit = 0;
            if (res != XP_OK)
                return res;
            if (v == (prev ^ 2)) {
                prev = -1;
            } else {
                if ((res = put(v, 1)) != XP_OK)
                    return res;
                prev = v;
            }
        }
        return int32(XP_OK);
    };
    int32 res;
    int32 i = 0;
    int32 step = 0;
    if (back != nullptr) {
        // A whole walk has a value for every entry but the end-of-text one:
        // the first chain takes the first half, the second the rest.
        const int32 behind = (entries - 1) / 2;
        const int32 ahead = entries - 1 - behind;
        int32 j = eot;
        for (int32 b = behind; step < behind; ++step) {
            const uint32 e = work[i];
            const uint32 f = back[j];
            j = static_cast<int32>(f & COUNT_MASK);
            staged[--b] = static_cast<uint8_t>(f >> COUNT_BITS);
            const int v = static_cast<int>(e >> COUNT_BITS);
            if (v == EOT)
                return finish(pair ? XP_TOOLONG : XP_OK);
            if ((res = value(v)) != XP_OK)
                return finish(res);
            i = static_cast<int32>(e & COUNT_MASK);
        }
        for (; step < ahead; ++step) {
            const uint32 e = work[i];
            const int v = static_cast<int>(e >> COUNT_BITS);
            if (v == EOT)
                return finish(pair ? XP_TOOLONG : XP_OK);
            if ((res = value(v)) != XP_OK)
                return finish(res);
            i = static_cast<int32>(e & COUNT_MASK);
        }
        if (i == j) {
            for (int32 k = 0; k < behind;) {
#if defined(__SSE2__)
                // Values that start no pair are single bytes stored as they
                // are: up to sixteen at once, as far as the first that
                // equals the one after it (which starts a pair, so the next
                // value takes the way of value()).
                if (!pair && behind - k > 16 && end - at >= 16 && staged[k] != prev) {
                    const __m128i now =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(staged + k));
                    const __m128i next =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(staged + k + 1));
                    const unsigned equal =
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(now, next))) |
                        0x8000u;
                    const int32 n = std::countr_zero(equal) + 1;
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + at), now);
                    at += n;
                    k += n;
                    prev = staged[k - 1];
                    continue;
                }
#endif
                if ((res = value(staged[k++])) != XP_OK)
                    return finish(res);
            }
            step += behind;
            i = eot;
        }
    }
    for (; step < entries; ++step) {
        const uint32 e = work[i];
        const int v = static_cast<int>(e >> COUNT_BITS);
        if (v == EOT)
            return finish(pair ? XP_TOOLONG : XP_OK);
        if ((res = value(v)) != XP_OK)
            return finish(res);
        i = static_cast<int32>(e & COUNT_MASK);
        if (i >= entries)
            return finish(XP_TOOLONG);
    }
    return finish(XP_TOOLONG);
}

// The blocks' work area: capacity entries as the format counts them (a
// block of more fails with XP_CAPACITY), held in an allocation of at least
// that many.  A growable one does what the retries after XP_CAPACITY would,
// doubling the capacity up to a limit, without decoding the block again:
// the symbols decode the same whatever the capacity, and a larger
// allocation lets the decoder go on past the capacity and find the entries
// the block needs.
struct WorkRoom {
    uint32 *work = nullptr;
    int64_t size = 0;  // capacity - 16
    int64_t capacity = 0;
    int64_t allocated = 0;
    int64_t limit = 0;  // the largest capacity
    bool growable = false;
    bool noMemory = false;  // an allocation failed

    // Grows the capacity to needed entries or more; false when that is
    // beyond the limit or no memory could be had.
    bool cover(int64_t needed)
    {
        int64_t c = capacity;
        int64_t sz = size;
        while (c < needed) {
            if (!growable || c >= limit)
                return false;
            sz = std::min(sz * 2, limit - 16);
            c = sz + 16;
        }
        if (c > allocated) {
            auto *grown =
                static_cast<uint32 *>(std::realloc(work, static_cast<size_t>(c) * sizeof(uint32)));
            if (grown == nullptr) {
                noMemory = true;
                return false;
            }
            work = grown;
            allocated = c;
        }
        size = sz;
        capacity = c;
        return true;
    }
};

// Restores one block, whose first byte is at the reader's position, into
// out, with the entries in room.  The reader ends behind the block.
int32 expandBlock(BitReader &br, Output &out, WorkRoom &room, int64_t repeatFactor,
                  WalkSpace &space, BackLinks &backLinks)
{
    LengthRuns lengths;
    DecodeTables tables;
    int32 res;
    if ((res = readLengths(br, lengths)) != XP_OK || (res = buildTables(lengths, tables)) != XP_OK)
        return res;

    // Symbols to entries: value << 23 | earlier entries of that value.  The
    // entries are checked against the allocation as they come (which grows
    // as the retries would), against the capacity when the block's symbols
    // end: the entries only grow, so that finds what the first check
    // against the capacity on the way would.
    DecodeMtf mtf;
    int32 seen[257] = {};
    int32 entries = 0;
    int32 eot = 0;  // the entry of the end-of-text value
    int64_t run = 0;
    int digit = 0;
    uint32 *work = room.work;
    int64_t allocated = room.allocated;
    auto needRoom = [&](int64_t needed) {
        if (!room.cover(needed))
            return false;
        work = room.work;
        allocated = room.allocated;
        return true;
    };
    // The reader's state in locals: the entries' stores cannot alias them.
    BitReader bits = br;
    for (;;) {
        const int32 sym = decodeSymbol(bits, tables);
        if (sym < 0) {
            br = bits;
            return needRoom(entries + run) ? sym : XP_CAPACITY;
        }
        if (sym <= 1) {
            run += int64_t(sym + 1) << digit;
            ++digit;
            if (run > allocated - entries && !needRoom(entries + run)) {
                br = bits;
                return XP_CAPACITY;
            }
            continue;
        }
        if (run > 0) {
            const int v = mtf.front();
            const uint32 first = uint32(v) << COUNT_BITS | static_cast<uint32>(seen[v]);
            uint32 *const to = work + entries;
            if (run <= 8 && allocated - entries >= 8) {
                // Runs are mostly short: one store of eight, those past the
                // run overwritten next.
                for (uint32 i = 0; i < 8; ++i)
                    to[i] = first + i;
            } else {
                // Long ones (blank stretches of a screen) eight at a time
                // as far as the room allows, the rest one at a time.
                const int32 n = static_cast<int32>(run);
                int32 i = 0;
                if (allocated - entries >= int64_t(n) + 7) {
                    for (; i < n; i += 8)
                        for (uint32 k = 0; k < 8; ++k)
                            to[i + k] = first + static_cast<uint32>(i) + k;
                }
                for (; i < n; ++i)
                    to[i] = first + static_cast<uint32>(i);
            }
            entries += static_cast<int32>(run);
            seen[v] += static_cast<int32>(run);
            run = 0;
            digit = 0;
        }
        if (sym == XP_END_SYMBOL)
            break;
        const int v = mtf.decode(sym - 1);
        if (entries >= allocated && !needRoom(entries + 1)) {
            br = bits;
            return XP_CAPACITY;
        }
        if (v == EOT)
            eot = entries;
        work[entries++] = uint32(v) << COUNT_BITS | static_cast<uint32>(seen[v]++);
    }
    br = bits;
    if (!needRoom(entries))
        return XP_CAPACITY;
    const int64_t capacity = room.capacity;
    if (seen[EOT] != 1)
        return XP_NOTONEEOT;

    // Walk from entry 0 to the end-of-text value, undoing the run-length
    // stage on the way.  Every entry but one has a value below 256, so the
    // entries other than 0 are each reached from exactly one other: the
    // walk from 0 meets no entry twice and ends at the end-of-text value
    // within the block's entries.
    int32 start[257];
    start[0] = 1;
    for (int v = 1; v < 256; ++v)
        start[v] = start[v - 1] + seen[v - 1];
    start[EOT] = 0;  // the end-of-text entry leads nowhere
    RunUndo undo(out, int64_t(capacity) * repeatFactor);
    if (entries >= WalkSpace::MIN_ENTRIES && space.walk(work, entries, start)) {
        res = space.forEachPiece(
            [&undo](const uint8_t *values, int32 n) { return undo.values(values, n); });
        if (res != XP_OK)
            return res;
    } else {
        // Each entry's count becomes the entry it leads to, so that a step
        // of the walk waits for one load instead of two.  The sum stays in
        // the count bits: start[v] plus the count is below entries.
        // The back links and the values walked back go behind the entries
        // when the work area has room for them (a message's blocks leave
        // it), else in memory of their own.
        uint32 *back = nullptr;
        uint8_t *staged = nullptr;
        if (entries >= BackLinks::MIN_ENTRIES) {
            if (allocated - entries >= int64_t(entries) + entries / 8 + 1) {
                back = work + entries;
                staged = reinterpret_cast<uint8_t *>(back + entries);
            } else if (backLinks.room(entries)) {
                back = backLinks.links();
                staged = backLinks.values();
            }
        }
        if (back == nullptr) {
            for (int32 i = 0; i < entries; ++i)
                work[i] += static_cast<uint32>(start[work[i] >> COUNT_BITS]);
            return walkBlock(work, entries, out, int64_t(capacity) * repeatFactor);
        }
        // The same, and each entry noted as the one leading to its link.
        // The end-of-text entry's link is 0, whose back link is itself.
        for (int32 i = 0; i < entries; ++i) {
            const uint32 e = work[i];
            const uint32 l = e + static_cast<uint32>(start[e >> COUNT_BITS]);
            work[i] = l;
            back[l & COUNT_MASK] = (e & ~COUNT_MASK) | static_cast<uint32>(i);
        }
        back[0] = 0;
        return walkBlock(work, entries, out, int64_t(capacity) * repeatFactor, back, eot, staged);
    }
    return undo.end();
}

}  // namespace

const char *expand_err(int code)
{
    const int64_t a = code < 0 ? -int64_t(code) : int64_t(code);
    return errtab[std::min<int64_t>(a, 7)];
}

int32 _expand(X_Stream &in, X_Stream &out, int32 capacity, uint32 *work, int64_t repeatFactor,
              int32 maxOut)
{
    if (capacity <= 0 || capacity > MAX_ENTRIES)
        return XP_CAPACITY;
    BitReader br(reinterpret_cast<const unsigned char *>(in.block()), in.length(), in.position());
    Output output(out, maxOut);
    WalkSpace space;
    BackLinks backLinks;
    WorkRoom room;
    room.work = work;
    room.capacity = room.allocated = room.limit = capacity;
    int32 res = XP_OK;
    while (br.nextBlock())
        if ((res = expandBlock(br, output, room, repeatFactor, space, backLinks)) != XP_OK)
            break;
    output.sync();
    in.seek(std::min(br.bytePos(), in.length()));
    return res;
}

// A block that needs more entries or more repeats than allowed is tried
// again with twice as many, from its own start: the blocks before it
// restore the same with more room, so this gives what starting the whole
// stream again would, and a block handed to the drain is final.
int32 expandTo(const char *in, int32 inLen, X_Stream &out, unsigned char level, int32 maxOut,
               ExpandDrain drain, void *context)
{
    if (inLen < 0 || (in == nullptr && inLen > 0))
        return XP_EOF;
    maxOut = std::max<int32>(maxOut, 0);
    const int64_t a = int64_t(inLen) * (int64_t(level) + 1) / 10;
    int64_t size = a - a % 1000 + 1000;
    int64_t repeatFactor = 2;
    // A valid block has at most about one and a half entries per output
    // byte, plus its end-of-text value: more work area than this cannot
    // help, and no block may outgrow the entries' count field.
    const int64_t entryLimit = std::min<int64_t>(MAX_ENTRIES - 1, 2 * int64_t(maxOut) + 64);
    size = std::min(size, entryLimit - 16);

    BitReader br(reinterpret_cast<const unsigned char *>(in), inLen, 0);
    WalkSpace space;
    BackLinks backLinks;
    WorkRoom room;
    room.size = size;
    room.capacity = size + 16;
    room.limit = entryLimit;
    room.growable = true;
    // Room for a whole block of a message at once, so that its entries are
    // not decoded twice.
    room.allocated = std::max(room.capacity, std::min<int64_t>(MIN_ALLOCATED, entryLimit));
    room.work =
        static_cast<uint32 *>(std::malloc(static_cast<size_t>(room.allocated) * sizeof(uint32)));
    int32 res = room.work == nullptr ? XP_EOF : XP_OK;
    int64_t drained = 0;
    while (res == XP_OK && br.nextBlock()) {
        const int64_t blockStart = br.bitPos();
        const int32 outStart = out.length();
        for (;;) {
            Output o(out, static_cast<int32>(maxOut - drained));
            res = expandBlock(br, o, room, repeatFactor, space, backLinks);
            o.sync();
            if (out.failed()) {
                res = XP_EOF;
                break;
            }
            if (room.noMemory) {
                out.clear();  // as when no work area could be had at the start
                res = XP_EOF;
                break;
            }
            // Again with more room only while more room could still help.
            if (res == XP_REPEATS && room.capacity * repeatFactor < maxOut) {
                repeatFactor *= 2;
            } else {
                break;
            }
            br.setBitPos(blockStart);
            out.truncate(outStart);
        }
        if (res == XP_OK && drain != nullptr) {
            if (!drain(context, out.block(), out.length()))
                res = XP_EOF;
            drained += out.length();
            out.clear();
        }
    }
    std::free(room.work);
    return res;
}

int32 expand(const char *in, int32 inLen, char **out, int32 *outLen, unsigned char level,
             int32 maxOut)
{
    if (inLen < 0 || out == nullptr || outLen == nullptr)
        return XP_EOF;
    X_Stream output(*outLen, *out, 0);
    const int32 res = expandTo(in, inLen, output, level, maxOut, nullptr, nullptr);
    *out = output.block();
    *outLen = output.length();
    return res;
}

}  // namespace kv
