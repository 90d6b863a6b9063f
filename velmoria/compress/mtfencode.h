// mtfencode.h
//    The compressor's move-to-front stage over a whole block: each value of
//    the sort output replaced by its position in the list of the 257 values
//    0 to 256 (initially ascending), and moved to the front, exactly as
//    MtfList::encode does one value at a time.
//
// The block's output holds the end-of-text value 256 exactly once, so the
// values come as bytes plus the index of that one value.
//
// Where the processor can permute bytes across 64-byte registers (x86
// AVX-512 VBMI, detected at run time), the list is kept as the rank of each
// byte in four registers and every value costs the same few instructions,
// whatever its position; elsewhere MtfList searches and shifts the list,
// which is quick for the small positions of redundant data and slow for
// the large ones of random data.  Both give the same positions.
#pragma once

#include <cstdint>

namespace kv {

// out[i] := the position of value i: in[i] for i other than eotAt, 256 for
// i == eotAt (one index, or none when outside 0..count-1); the values move
// to the front in turn.  in and out do not overlap.
void mtfEncode(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *out);

// The same with the portable method only, whatever the processor.
void mtfEncodePortable(const uint8_t *in, int32_t count, int32_t eotAt, uint32_t *out);

// Whether mtfEncode takes the wide method on this processor.
bool mtfEncodeIsWide();

}  // namespace kv
