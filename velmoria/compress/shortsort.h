// shortsort.h
//    The suffix sort of the compressor's short blocks (those of a message):
//    the same order as suffixSort (suffixsort.h), found by comparing eight
//    bytes at a time, which on such blocks is several times quicker than
//    induced sorting.
//
// Method: the suffixes are put in order by their first two bytes with two
// counting passes; each group that starts alike is then sorted by a
// three-way quicksort on the next eight bytes read as one big-endian word,
// the part equal to the pivot going on eight bytes further, and small parts
// by insertion of 128-bit integers that hold fourteen bytes above the
// suffix's start.  The string counts as followed by zeros, and suffixes
// that compare equal that way (a prefix of the other followed only by
// zeros) are put shorter first, which is the order of suffixSort.
//
// Comparing words costs time in proportion to how far suffixes start alike:
// on long repeats that is quadratic, so the sort counts the words it reads
// and gives up beyond a budget; the caller then sorts the string with
// suffixSort, which takes linear time whatever the string.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// The longest string shortSuffixSort takes (its positions fit 16 bits).
inline constexpr int32_t SHORT_SORT_MAX = 65535;
// Zero bytes the string must be followed by.
inline constexpr int32_t SHORT_SORT_PAD = 8;

// Bytes of scratch shortSuffixSort needs for a string of n bytes.
size_t shortSuffixSortScratch(int32_t n);

// Stores in sa[0..n) the start of each suffix of text[0..n), smallest
// first, as suffixSort does, and returns true; n is at most SHORT_SORT_MAX
// and text[n..n + SHORT_SORT_PAD) are zero bytes.  Returns false, leaving
// sa and scratch spoilt, once its work passes budget: each round over a
// range of suffixes counts their number once (a round reads each of their
// words at most twice).  scratch holds shortSuffixSortScratch(n) bytes
// (any alignment); text, sa and scratch do not overlap.
bool shortSuffixSort(const uint8_t *text, int32_t *sa, int32_t n, void *scratch, int64_t budget);

}  // namespace kv
