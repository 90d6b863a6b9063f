// longops.h
//    Saturating arithmetic on the 32-bit values that dates, times, time
//    stamps and tagged values are built on.
//
// In those types NULL_LONG (INT32_MIN) is the null value and HIGH_LONG
// (INT32_MAX) the high value.  They are sentinels, not numbers: they pass
// through the operations unchanged (a negative divisor or factor swaps them,
// as it swaps the signs of numbers), and a result that does not fit in 32
// bits becomes the sentinel on its side instead of wrapping.  Nothing here
// traps: every product and quotient is formed in 64 bits.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// a + b.  A null or high operand wins (the first one when both are); two
// positive operands reaching HIGH_LONG give HIGH_LONG, two negative ones
// reaching -HIGH_LONG give NULL_LONG.
int32 add(int32 a, int32 b);

// a * b.  Either factor 0 gives 0; a null or high factor gives the sentinel
// with the sign of the product; an ordinary product beyond 32 bits gives the
// sentinel on its side.
int32 mult(int32 a, int32 b);

// a / b truncated towards zero.  b == 0 gives NULL_LONG for a negative (or
// null) a and HIGH_LONG otherwise; null or high divided by an ordinary value
// keeps (or, for a negative divisor, swaps) the sentinel; an ordinary value
// divided by a sentinel is 0; two sentinels give 1 (same) or -1 (opposite);
// NULL_LONG / -1 is HIGH_LONG.
int32 div(int32 a, int32 b);

}  // namespace kv
