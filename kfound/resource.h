// resource.h
//    Reference-counted shared objects, and the zero-filling allocation with
//    an out-of-memory hook.
//
// A Resource is shared by counting its holders: ref() when a holder keeps a
// pointer, unRef() when it lets go; the last unRef() deletes the object.  The
// count starts at 0, so a freshly built object belongs to nobody until its
// first ref().
//
// def_Alloc is the allocation of the full-screen programs: it never returns
// garbage and lets the program decide, through one handler, what running out
// of memory means (by default: say so and stop with exit status 1).
#pragma once

#include <cstddef>

#include "kfound/basic/kvtypes.h"

namespace kv {

class Resource {
public:
    Resource() noexcept = default;
    // A copy is a new object that no holder has taken yet; the original's
    // holders do not hold it.
    Resource(const Resource &) noexcept {}
    // The count belongs to the object, not to its value.
    Resource &operator=(const Resource &) noexcept { return *this; }
    virtual ~Resource();

    void ref() noexcept { ++refs_; }
    // Drops one holder; the last one deletes the object.  A count already at
    // 0 is a fatal assertion failure.
    void unRef();
    int32 count() const noexcept { return refs_; }

    // The same for a pointer that may be null.
    static void ref(Resource *r) noexcept
    {
        if (r != nullptr) {
            r->ref();
        }
    }
    static void unRef(Resource *r)
    {
        if (r != nullptr) {
            r->unRef();
        }
    }

    // Identity hooks for object tracing builds; nothing to do in this suite.
    void idCheck() const noexcept {}
    void idStart() noexcept {}
    void idStop() noexcept {}

private:
    int32 id_ = 0;    // identity word, used only by tracing builds
    int32 refs_ = 0;  // holders; -1 once destroyed
};

// ---- allocation hooks ------------------------------------------------------

// Called by def_Alloc when memory is exhausted, with the caller's source
// position and the size asked for.  It may stop the process or return, in
// which case def_Alloc returns null.
using AllocHandler = void (*)(const char *file, int line, std::size_t size);

// A zero-filled block of size bytes (0 counts as 1), to be released with
// def_Free.  On exhaustion the handler runs; a def_Alloc made from inside the
// handler goes straight to alloc_default, so a handler that needs memory
// itself cannot loop.
void *def_Alloc(std::size_t size, const char *file, int line);
void def_Free(void *p) noexcept;

// Installs the out-of-memory handler; returns the previous one
// (alloc_default when none was set).  Null restores alloc_default.
AllocHandler SetAllocHandler(AllocHandler handler) noexcept;

// The default handler: writes the "NOMEM" text of the library messages with
// file, line and size to standard error, waits for one character on standard
// input (the full-screen programs' screen may be about to vanish) and stops
// abnormally with exit status 1.  Returns only when a stop is already under
// way, like every fatal report.
void alloc_default(const char *file, int line, std::size_t size);

// With on true opens "alloc.log" in the working directory for writing (once)
// and sets the allocation-log flag when it opened; with on false clears the
// flag.  Nothing writes to the file.
void SetAlloc(bool on);
bool allocLogOn() noexcept;

// ---- memory tracing interface ------------------------------------------------
// Kept so that code written for tracing builds still links; this suite has no
// tracing build, so every call reports that or does nothing.

void tr_mem_check();
void tr_mem_used_list();
const char *tr_type_name() noexcept;
void tr_set_mem_id(int32 id) noexcept;
void _tr_called_from(const char *file, int line) noexcept;
void _tr_push(const char *file, int line) noexcept;
void tr_dont_free(const void *p) noexcept;
void *_tr_malloc(const char *file, int line, std::size_t size) noexcept;

}  // namespace kv

// The tracing form of new: the position is not kept.  Throws std::bad_alloc
// like any new.
void *operator new(std::size_t size, const char *file, int line);
void operator delete(void *p, const char *file, int line) noexcept;
