// expand.cpp
//    The block-sorting decompressor.  It is fed bytes from the network, so
//    every table it builds is checked before use and every count it reads
//    is bounded by the input, its work area or its caller's output bound.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "velmoria/compress/blockcodec.h"

namespace kv {

namespace {

constexpr int32 EOT = 256;
constexpr uint32 COUNT_BITS = 23;
constexpr uint32 COUNT_MASK = (1u << COUNT_BITS) - 1;
// Entries of one block: the count part of an entry has 23 bits.
constexpr int64_t MAX_ENTRIES = int64_t(1) << COUNT_BITS;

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
// bits past the end fails.
class BitReader {
public:
    BitReader(const unsigned char *data, int32 length, int32 bytePos)
        : data_(data), length_(length), bits_(int64_t(length) * 8), pos_(int64_t(bytePos) * 8) {}

    // The next n (1..24) bits.
    uint32 peek(int n) const
    {
        const int64_t byte = pos_ >> 3;
        uint32 w;
        if (byte + 4 <= length_) {
            w = uint32(data_[byte]) << 24 | uint32(data_[byte + 1]) << 16 |
                uint32(data_[byte + 2]) << 8 | uint32(data_[byte + 3]);
        } else {
            w = 0;
            for (int i = 0; i < 4; ++i)
                w = (w << 8) | (byte + i < length_ ? data_[byte + i] : 0u);
        }
        return (w << (pos_ & 7)) >> (32 - n);
    }
    bool skip(int n)
    {
        if (pos_ + n > bits_)
            return false;
        pos_ += n;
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
        return byte < length_;
    }
    int32 bytePos() const { return static_cast<int32>((pos_ + 7) >> 3); }

private:
    const unsigned char *data_;
    int64_t length_;
    int64_t bits_;
    int64_t pos_;
};

// The decoding tables of one block.
struct DecodeTables {
    int32 maxLen = 0;
    int32 count[XP_MAX_CODELEN + 1] = {};
    uint32 first[XP_MAX_CODELEN + 1] = {};
    uint32 leftFirst[XP_MAX_CODELEN + 2] = {};   // first[L] << (maxLen - L)
    int32 base[XP_MAX_CODELEN + 1] = {};         // index of length L's first symbol in symbols
    int32 symbols[XP_SYMBOLS] = {};              // by code: each length from maxLen down
    uint16_t fast[256] = {};                     // next 8 bits -> symbol << 5 | length (0: longer)
};

// Reads the length table into len; XP_OK, XP_EOF or XP_BADTABLE.
int32 readLengths(BitReader &br, int32 *len)
{
    int32 current = 1;
    int32 sym = 0;
    int lastGroup = 0;      // 8 or 12 while a run of that group's items goes on
    int64_t power = 1;      // 4^k of the run
    while (sym < XP_SYMBOLS) {
        uint32 item;
        if (!br.get(4, item))
            return XP_EOF;
        if (item >= 8) {
            const int group = item >= 12 ? 12 : 8;
            if (group != lastGroup) {
                lastGroup = group;
                power = 1;
            }
            const int64_t n = int64_t(item - group + 1) * power;
            if (n > XP_SYMBOLS - sym)
                return XP_BADTABLE;   // runs past symbol 258
            for (int64_t i = 0; i < n; ++i)
                len[sym++] = group == 8 ? current : 0;
            power *= 4;
            continue;
        }
        lastGroup = 0;
        int32 l;
        if (item == 4) {
            uint32 extra;
            if (!br.get(4, extra))
                return XP_EOF;
            l = current + static_cast<int32>(extra) + 4;
        } else {
            l = current + static_cast<int32>(item) - 4;
        }
        if (l > XP_MAX_CODELEN)
            l -= XP_MAX_CODELEN;
        else if (l <= 0)
            l += XP_MAX_CODELEN;
        len[sym++] = l;
        current = l;
    }
    return XP_OK;
}

// Builds the tables from the lengths: a complete prefix code whose longest
// code is the end symbol's, or XP_BADTABLE.
int32 buildTables(const int32 *len, DecodeTables &t)
{
    t.maxLen = len[XP_END_SYMBOL];
    if (t.maxLen < 1)
        return XP_BADTABLE;
    for (int32 s = 0; s < XP_SYMBOLS; ++s) {
        if (len[s] > t.maxLen)
            return XP_BADTABLE;
        ++t.count[len[s]];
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
    int32 idx = 0;
    for (int32 l = t.maxLen; l >= 1; --l) {
        t.base[l] = idx;
        t.leftFirst[l] = t.first[l] << (t.maxLen - l);
        for (int32 s = XP_SYMBOLS - 1; s >= 0; --s)
            if (len[s] == l)
                t.symbols[idx++] = s;
    }
    std::memset(t.fast, 0, sizeof t.fast);
    for (int32 l = 1; l <= std::min<int32>(8, t.maxLen); ++l) {
        for (int32 i = 0; i < t.count[l]; ++i) {
            const uint32 code = t.first[l] + static_cast<uint32>(i);
            if ((code >> l) != 0)
                return XP_BADTABLE;
            const uint32 from = code << (8 - l);
            const uint32 to = from + (1u << (8 - l));
            const uint16_t entry = static_cast<uint16_t>(t.symbols[t.base[l] + i] << 5 | l);
            for (uint32 e = from; e < to; ++e)
                t.fast[e] = entry;
        }
    }
    return XP_OK;
}

// The next symbol, or a negative code.
inline int32 decodeSymbol(BitReader &br, const DecodeTables &t)
{
    const uint16_t f = t.fast[br.peek(8)];
    int32 l;
    int32 sym;
    if (f != 0) {
        l = f & 31;
        sym = f >> 5;
    } else {
        const uint32 v = br.peek(t.maxLen);
        l = 9;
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

// Writes the run-length-coded values of the walk to the output.
class RunUndo {
public:
    RunUndo(X_Stream &out, int64_t repeatLimit, int32 maxOut)
        : out_(out), repeatLimit_(repeatLimit), maxOut_(maxOut) {}

    int32 value(int v)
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
            const int32 res = emit(prev_, repeat_);
            repeat_ = 0;
            digit_ = 0;
            if (res != XP_OK)
                return res;
            if (v == (prev_ ^ 2)) {
                prev_ = -1;
                return XP_OK;
            }
        }
        const int32 res = emit(v, 1);
        if (res != XP_OK)
            return res;
        if (v == prev_)
            pair_ = true;
        prev_ = v;
        return XP_OK;
    }
    // At the end of the block's values: no repeat count may be open.
    int32 end() const { return pair_ ? XP_TOOLONG : XP_OK; }

private:
    int32 emit(int v, int64_t n)
    {
        if (n > int64_t(maxOut_) - out_.length())
            return XP_TOOLONG;
        for (int64_t i = 0; i < n; ++i)
            if (out_.putc(v) < 0)
                return XP_EOF;
        return XP_OK;
    }

    X_Stream &out_;
    const int64_t repeatLimit_;
    const int32 maxOut_;
    int prev_ = -1;
    bool pair_ = false;
    int64_t repeat_ = 0;
    int digit_ = 0;
    int64_t blockRepeats_ = 0;
};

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
    int32 len[XP_SYMBOLS];
    int32 res = XP_OK;
    while (br.nextBlock()) {
        DecodeTables tables;
        if ((res = readLengths(br, len)) != XP_OK || (res = buildTables(len, tables)) != XP_OK)
            break;

        // Symbols to entries: value << 23 | earlier entries of that value.
        uint16_t mtf[257];
        for (int v = 0; v < 257; ++v)
            mtf[v] = static_cast<uint16_t>(v);
        int32 seen[257] = {};
        int32 entries = 0;
        int64_t run = 0;
        int digit = 0;
        for (;;) {
            const int32 sym = decodeSymbol(br, tables);
            if (sym < 0) {
                res = sym;
                break;
            }
            if (sym <= 1) {
                run += int64_t(sym + 1) << digit;
                ++digit;
                if (run > capacity - entries) {
                    res = XP_CAPACITY;
                    break;
                }
                continue;
            }
            if (run > 0) {
                const uint32 v = mtf[0];
                for (int64_t i = 0; i < run; ++i)
                    work[entries++] = v << COUNT_BITS | static_cast<uint32>(seen[v]++);
                run = 0;
                digit = 0;
            }
            if (sym == XP_END_SYMBOL)
                break;
            const int j = sym - 1;
            const uint16_t v = mtf[j];
            std::memmove(mtf + 1, mtf, static_cast<size_t>(j) * sizeof mtf[0]);
            mtf[0] = v;
            if (entries >= capacity) {
                res = XP_CAPACITY;
                break;
            }
            work[entries++] = uint32(v) << COUNT_BITS | static_cast<uint32>(seen[v]++);
        }
        if (res != XP_OK)
            break;
        if (seen[EOT] != 1) {
            res = XP_NOTONEEOT;
            break;
        }

        // Walk from entry 0 to the end-of-text value, undoing the
        // run-length stage on the way; never more steps than entries.
        int32 start[256];
        start[0] = 1;
        for (int v = 1; v < 256; ++v)
            start[v] = start[v - 1] + seen[v - 1];
        RunUndo undo(out, int64_t(capacity) * repeatFactor, maxOut);
        int32 i = 0;
        bool ended = false;
        for (int32 step = 0; step < entries; ++step) {
            const uint32 e = work[i];
            const int v = static_cast<int>(e >> COUNT_BITS);
            if (v == EOT) {
                ended = true;
                break;
            }
            if ((res = undo.value(v)) != XP_OK)
                break;
            i = start[v] + static_cast<int32>(e & COUNT_MASK);
            if (i >= entries) {
                res = XP_TOOLONG;
                break;
            }
        }
        if (res != XP_OK)
            break;
        if (!ended) {
            res = XP_TOOLONG;
            break;
        }
        if ((res = undo.end()) != XP_OK)
            break;
    }
    in.seek(std::min(br.bytePos(), in.length()));
    return res;
}

int32 expand(const char *in, int32 inLen, char **out, int32 *outLen, unsigned char level,
             int32 maxOut)
{
    if (inLen < 0 || out == nullptr || outLen == nullptr)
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

    X_Stream input(inLen, const_cast<char *>(in), inLen);
    X_Stream output(*outLen, *out, 0);
    int32 res;
    for (;;) {
        const int64_t capacity = size + 16;
        auto *work = static_cast<uint32 *>(std::malloc(static_cast<size_t>(capacity) * sizeof(uint32)));
        if (work == nullptr) {
            res = XP_EOF;
            break;
        }
        res = _expand(input, output, static_cast<int32>(capacity), work, repeatFactor, maxOut);
        std::free(work);
        input.rewind();
        if (output.failed()) {
            res = XP_EOF;
            break;
        }
        // Retry with more room only while more room could still help.
        if (res == XP_REPEATS && capacity * repeatFactor < maxOut) {
            repeatFactor *= 2;
        } else if (res == XP_CAPACITY && capacity < entryLimit) {
            size = std::min(size * 2, entryLimit - 16);
        } else {
            break;
        }
        output.clear();
    }
    *out = output.block();
    *outLen = output.length();
    return res;
}

}  // namespace kv
