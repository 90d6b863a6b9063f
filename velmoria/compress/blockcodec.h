// blockcodec.h
//    The block-sorting compressor and decompressor of the front-end message
//    connection: reduce() and expand(), and the stages they are built from.
//    The front end on the other side decodes exactly this format, so every
//    choice below that decides a bit of the output is part of the format.
//
// A compressed stream is a sequence of blocks, each starting at a byte
// boundary; no stream header, length or check value.  Zero bytes between
// and after blocks are skipped by the reader (a block never starts with
// one).  Bits are packed most significant first.
//
// Block, in bit order:
//    1. length table: the code lengths (1..23, 0 = unused) of the 259
//       symbols in 4-bit items, with a current length that starts at 1:
//          0..3    next symbol := current + item - 4
//          4, n    next symbol := current + n + 4      (n a second item)
//          5..7    next symbol := current + item - 4
//          8..11   the next (item-7)*4^k symbols get the current length
//          12..15  the next (item-11)*4^k symbols are unused
//       (k counts the directly preceding items of the same group; lengths
//       wrap modulo 23 into 1..23; unused symbols leave the current length;
//       the writer never writes item 0);
//    2. the codes of the block's symbols, then the code of symbol 258;
//    3. zero bits to the byte boundary, then one zero byte.
//
// Symbols: 0 and 1 are zero-run digits of value 1 and 2 (bijective base 2,
// least significant first), 2..257 move-to-front positions 1..256, 258 the
// end of the block.  The prefix code is canonical with the longest codes
// numerically smallest: first[maxLen] = 0, first[L] = (first[L+1] +
// count[L+1]) / 2, and within one length the highest symbol takes first[L].
// The end symbol has the block's longest code.
//
// What the symbols encode: a run-length stage turns the block's bytes into
// values 0..255 (a pair of equal bytes v is followed by the count of
// further repeats in bijective base 2, digit 1 = v, digit 2 = v^1, and by
// the separator v^2 when the next byte is v^1 or v^2 or the input ends);
// the values are sorted by their own value and then by their left context
// (nearest byte first, zeros before the block's start); the sort's output
// is the value following each sorted position, 256 for the last position,
// and goes through move-to-front over the 257 values 0..256.
//
// Invariants the decoder keeps: every code-length table is checked to be a
// complete prefix code before use; nothing is stored outside its tables,
// its work area or the output bound its caller gave; every loop over input
// is bounded by the input, the work area or that bound.
#pragma once

#include <cstdint>

#include "kfound/basic/kvtypes.h"
#include "velmoria/compress/xstream.h"

namespace kv {

// Result codes of the decompressor (0 none).
enum : int32 {
    XP_OK = 0,
    XP_EOF = -1,        // input ends inside a block (also: no memory)
    XP_BADTABLE = -2,   // code lengths that make no valid prefix code
    XP_CAPACITY = -3,   // a block has more values than the work area
    XP_NOTONEEOT = -4,  // not exactly one end-of-text value in a block
    XP_TOOLONG = -5,    // run-length data wrong, or the output bound reached
    XP_REPEATS = -6,    // repeat counts beyond the allowance
};

// Symbols of the prefix code and the largest code length.
inline constexpr int32 XP_SYMBOLS = 259;
inline constexpr int32 XP_END_SYMBOL = 258;
inline constexpr int32 XP_MAX_CODELEN = 23;

// Compresses inLen bytes into the malloc'd block *out of *outLen bytes,
// which grows (and may move) as needed, by at least half its size each
// time; the caller keeps owning it.  The level scales the block size.  Returns the
// compressed length (also left in *outLen), or -1 when memory ran out.
int32 reduce(const char *in, int32 inLen, char **out, int32 *outLen, unsigned char level);

// Restores the stream of inLen bytes into the malloc'd block *out of
// *outLen bytes (growing it likewise).  The output never grows past maxOut
// bytes: more is XP_TOOLONG.  Returns 0 or a negative code; *out and
// *outLen are the block and the bytes restored either way.
int32 expand(const char *in, int32 inLen, char **out, int32 *outLen, unsigned char level,
             int32 maxOut);

// Receives the bytes of each block that expandTo restored; false stops the
// expansion (expandTo then returns XP_EOF).
using ExpandDrain = bool (*)(void *context, const char *data, int32 n);

// expand into the stream out (at its position), handing each complete
// block to drain, when given, and emptying out after it, so that a long
// stream needs room for one block only.  maxOut bounds all blocks
// together.  After an error out holds what of the failing block was
// restored (after the blocks before it when there is no drain).
int32 expandTo(const char *in, int32 inLen, X_Stream &out, unsigned char level, int32 maxOut,
               ExpandDrain drain, void *context);

// The text of a result code.
const char *expand_err(int code);

// Compresses the whole input stream, block after block, with a work area of
// 2 * n words (n at least 1000); returns the bytes written, -1 when the
// output could not grow.  The context sort is a suffix sort of each block
// read backwards (suffixsort.h), which gives exactly the order above in
// linear time, whatever the input.
int32 _reduce(X_Stream &in, X_Stream &out, uint32 *work, int32 n);

// Restores every block of the input stream; work has capacity entries
// (fewer than 2^23).  The repeat counts of one block may add up to
// capacity * repeatFactor.  Returns 0 or a negative code.
int32 _expand(X_Stream &in, X_Stream &out, int32 capacity, uint32 *work, int64_t repeatFactor,
              int32 maxOut);

// Code lengths (at most 23) of the n symbols from their frequencies into
// len, and their canonical codes into freq; the end symbol (the last one,
// given the smallest frequency) gets the longest code.  Returns the number
// of code bits of the frequencies given.
int32 huffgen(int32 *freq, int32 *len, int32 n);

// Sorts idx[0..n) ascending by key[idx[i]] (a shell sort whose order of
// equal keys is part of the format).
void shell(const int32 *key, int32 *idx, int32 n);

}  // namespace kv
