// suffixsort.h
//    The suffix sort behind the compressor's context sort: the order of the
//    suffixes of a byte string, in time linear in its length whatever its
//    contents (long runs and short periods included).
//
// Order: suffixes compare byte by byte as unsigned numbers; a suffix that is
// a prefix of a longer one comes first (as if the string ended in a value
// below every byte).  No two suffixes are equal, so the order is complete.
//
// The compressor sorts each block's values by their own value and then by
// their left context, nearest byte first, with zeros past the block's start
// and equal contexts in position order.  That is exactly the order of the
// suffixes of the block read backwards: position p of the block (1-based)
// is the suffix starting at m - p of the reversed block of m values; a
// context that runs out before another behaves like the shorter suffix,
// since with zeros past the start the two are either decided by the first
// non-zero value of the longer one or equal, and then the nearer position,
// the shorter suffix, comes first.
//
// The method is induced sorting (SA-IS): the suffixes whose successor is
// larger and predecessor smaller are sorted first, by recursion on their
// names when two of them start alike, and every other suffix is placed by
// two scans from them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// Bytes of scratch suffixSort needs for a string of n bytes.
size_t suffixSortScratch(int32_t n);

// Stores in sa[0..n) the start of each suffix of text[0..n), smallest
// first.  scratch holds suffixSortScratch(n) bytes (any alignment); text,
// sa and scratch do not overlap.
void suffixSort(const uint8_t *text, int32_t *sa, int32_t n, void *scratch);

}  // namespace kv
