// cnames.cpp
//    The C library's allocation family, every member routed to the checking
//    allocator.
//
// A program links this file whole-archive (kv_program(... CHECKING_ALLOC)),
// and the C library, the C++ run time and every other library then allocate
// through it.  All ten names are replaced together: a block from an allocator
// left in place would reach our free() as a "never malloc'ed" pointer, and one
// of ours would corrupt the other's heap.

#include "kfound/kalloc/kalloc.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

std::size_t pageSize() noexcept
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

}  // namespace

extern "C" {

void *malloc(std::size_t n) noexcept { return kv::kalloc_malloc(n); }

void free(void *p) noexcept { kv::kalloc_free(p); }

void *calloc(std::size_t n, std::size_t size) noexcept { return kv::kalloc_calloc(n, size); }

void *realloc(void *p, std::size_t n) noexcept { return kv::kalloc_realloc(p, n); }

void *memalign(std::size_t align, std::size_t n) noexcept { return kv::kalloc_memalign(align, n); }

void *aligned_alloc(std::size_t align, std::size_t n) noexcept
{
    return kv::kalloc_memalign(align, n);
}

int posix_memalign(void **out, std::size_t align, std::size_t n) noexcept
{
    if (align < sizeof(void *) || (align & (align - 1)) != 0) {
        return EINVAL;
    }
    // Reports through its result, never through errno.
    const int saved = errno;
    void *p = kv::kalloc_memalign(align, n);
    errno = saved;
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void *valloc(std::size_t n) noexcept { return kv::kalloc_memalign(pageSize(), n); }

void *pvalloc(std::size_t n) noexcept
{
    const std::size_t page = pageSize();
    if (n > SIZE_MAX - page) {
        errno = ENOMEM;
        return nullptr;
    }
    const std::size_t rounded = n == 0 ? page : (n + page - 1) / page * page;
    return kv::kalloc_memalign(page, rounded);
}

std::size_t malloc_usable_size(void *p) noexcept { return kv::kalloc_usable_size(p); }

}  // extern "C"
