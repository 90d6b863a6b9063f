// mtfencode.h
//    The compressor's move-to-front stage and zero-run coding over a whole
//    block: each value of the sort output replaced by its position in the
//    list of the 257 values 0 to 256 (initially ascending) and moved to the
//    front, exactly as MtfList::encode does one value at a time; then runs
//    of position 0 as zero-run digits and the other positions as symbols,
//    as the format writes them.
//
// The block's output holds the end-of-text value 256 exactly once, so the
// values come as bytes plus the index of that one value.
//
// Where the processor can permute bytes across 64-byte registers (x86
// AVX-512 VBMI, detected at run time), the list is kept as the rank of each
// byte in four registers and every value costs the same few instructions,
// whatever its position; elsewhere MtfList searches and shifts the list,
// which is quick for the small positions of redundant data and slow for
// the large ones of random data.  Both give the same symbols.
#pragma once

#include <cstdint>

namespace kv {

// The symbols of the values in[0..count), the value at index eotAt (one
// index, or none when outside 0..count-1) being 256 instead: a zero run of
// length r as its digits r = d0 + 2 d1 + 4 d2 ... (digit 1 as symbol 0,
// digit 2 as symbol 1), position j of 1..256 as symbol j + 1.  Writes them
// to sym (at most count of them), adds one to freq[s] (259 entries) for
// each symbol s written, and returns their number; the end symbol is the
// caller's.  in and sym do not overlap.
int32_t mtfSymbols(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *sym, int32_t *freq);

// The same with the portable method only, whatever the processor.
int32_t mtfSymbolsPortable(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *sym,
                           int32_t *freq);

// The same over the rows of a block sort, with the value of row i fetched
// as it is needed: vals[rows[i] - 1], or 256 where rows[i] is 0 (the one
// end-of-text row).  Each symbol is written after the rows it stands for
// were read, so sym may be rows itself.
int32_t mtfRowSymbols(const uint8_t *vals, const uint32_t *rows, int32_t count, uint32_t *sym,
                      int32_t *freq);

// The same with the portable method only.
int32_t mtfRowSymbolsPortable(const uint8_t *vals, const uint32_t *rows, int32_t count,
                              uint32_t *sym, int32_t *freq);

// Whether mtfSymbols takes the wide method on this processor.
bool mtfSymbolsAreWide();

}  // namespace kv
