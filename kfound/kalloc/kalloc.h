// kalloc.h
//    The checking allocator under its own names.
//
// Five programs of the suite replace the C library's whole allocation family
// with this allocator (see cnames.cpp, linked whole-archive), so that a block
// freed twice or written past its end stops the process at the free instead
// of corrupting memory silently.  The same core is callable under the names
// below without replacing malloc, which lets a benchmark run it beside the
// C library's allocator in one process.
//
// Every function here behaves like its C library namesake, with these
// guarantees:
//   - results are aligned to 16 bytes (kalloc_memalign: to the asked power
//     of two);
//   - a size whose block would not fit in the address space returns null with
//     errno ENOMEM; nothing here ever calls an out-of-memory handler, so no
//     exception can unwind through a C caller;
//   - kalloc_free and kalloc_realloc of a block that is not in use, or whose
//     boundary tag behind the data was overwritten, write one fixed line to
//     standard error and abort();
//   - kalloc_realloc resizes the block where it stands when it can (a
//     smaller size, or free space right after the block), else moves it;
//     either way the resized block is checked at its free like any other.
//
// Not thread-safe: every program of the suite is single-threaded.
#pragma once

#include <cstddef>

namespace kv {

void *kalloc_malloc(std::size_t n) noexcept;
void kalloc_free(void *p) noexcept;
void *kalloc_realloc(void *p, std::size_t n) noexcept;
void *kalloc_calloc(std::size_t n, std::size_t size) noexcept;

// align must be a power of two (else null with EINVAL); alignments up to 16
// are what kalloc_malloc gives anyway.
void *kalloc_memalign(std::size_t align, std::size_t n) noexcept;

// Bytes the caller may use in the block at p: its size minus the two
// boundary tags.  0 for null, a free block or a block whose tail tag does not
// match (written past its end), and for a pointer outside the heap.
std::size_t kalloc_usable_size(const void *p) noexcept;

// Whether p is the start of a valid in-use block of this heap.  Lets a test
// prove that a pointer handed out by the C library came from here.
bool kalloc_owns(const void *p) noexcept;

struct KallocStats {
    std::size_t systemBytes;  // taken from the system so far (never returned)
    std::size_t inUseBytes;   // block bytes handed out and not yet freed
    std::size_t peakInUse;    // highest inUseBytes so far
};
KallocStats kalloc_stats() noexcept;

}  // namespace kv
