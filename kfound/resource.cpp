// resource.cpp
//    Reference counting, def_Alloc with its out-of-memory hook, and the
//    stubs of the memory tracing interface.

#include "kfound/resource.h"

#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/itypes/kstring.h"
#include "kfound/msgtable/msgfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace kv {

// ---- Resource -------------------------------------------------------------------

Resource::~Resource() { refs_ = -1; }

void Resource::unRef()
{
    if (refs_ <= 0) {
        _assert("refcount > 0", __FILE__, __LINE__);
        return;  // only when a stop is already under way
    }
    if (--refs_ == 0) {
        delete this;
    }
}

// ---- def_Alloc ----------------------------------------------------------------------

namespace {

AllocHandler allocHandler = nullptr;
bool inHandler = false;
int allocLogFd = -1;
bool allocLog = false;

// The out-of-memory line must not need memory itself, and its format comes
// from a message file: each conversion of it takes the next of (file, line,
// size) in its natural form, whatever letter it has, so a damaged text can
// never read an argument of the wrong type.  Anything else is copied as it
// stands.
std::size_t fillNoMem(char *out, std::size_t cap, const char *fmt, const char *file, int line,
                      std::size_t size)
{
    std::size_t len = 0;
    auto put = [&](const char *s, std::size_t n) {
        n = std::min(n, cap - 1 - len);
        std::memcpy(out + len, s, n);
        len += n;
    };
    int next = 0;
    for (const char *p = fmt; *p != '\0' && len + 1 < cap; ++p) {
        if (*p != '%') {
            put(p, 1);
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            ++p;
            continue;
        }
        const char *q = p + 1;
        q += std::strspn(q, "-+ #0123456789.lhzjt");
        if (*q == '\0' || std::strchr("sdiu", *q) == nullptr || next > 2) {
            put(p, 1);
            continue;
        }
        char num[32];
        switch (next++) {
        case 0: put(file != nullptr ? file : "", std::strlen(file != nullptr ? file : "")); break;
        case 1:
            put(num, static_cast<std::size_t>(std::snprintf(num, sizeof num, "%d", line)));
            break;
        default:
            put(num, static_cast<std::size_t>(std::snprintf(num, sizeof num, "%zu", size)));
            break;
        }
        p = q;
    }
    out[len] = '\0';
    return len;
}

}  // namespace

void alloc_default(const char *file, int line, std::size_t size)
{
    // A text beginning with "@" asks for the built-in format; so does a
    // missing one (no message file), which would otherwise lose the position
    // and size behind the not-found text.
    char format[512] = "%s(%d) : No more memory.  Need %d bytes";
    const String text = MsgTable(String("lib"), String("gn"), true).find(String("NOMEM"));
    if (text && !text.isHigh() && text[0] != '@') {
        const std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(text.length()), sizeof format - 1);
        std::memcpy(format, toCharPtr(text), n);
        format[n] = '\0';
    }
    char buf[1024];
    std::size_t len = fillNoMem(buf, sizeof buf - 1, format, file, line, size);
    buf[len++] = '\n';
    if (::write(STDERR_FILENO, buf, len) < 0) {
        // Standard error is gone; the exit status still tells.
    }
    char c;
    if (::read(STDIN_FILENO, &c, 1) < 0) {
        // No answer to wait for.
    }
    stop(FATAL_STOP);
}

void *def_Alloc(std::size_t size, const char *file, int line)
{
    if (inHandler) {
        alloc_default(file, line, size);
    }
    void *p = std::calloc(1, size == 0 ? 1 : size);
    if (p == nullptr) {
        struct Guard {
            Guard() { inHandler = true; }
            ~Guard() { inHandler = false; }
        } guard;
        (allocHandler != nullptr ? allocHandler : alloc_default)(file, line, size);
    }
    return p;
}

void def_Free(void *p) noexcept
{
    if (p != nullptr) {
        std::free(p);
    }
}

AllocHandler SetAllocHandler(AllocHandler handler) noexcept
{
    AllocHandler old = allocHandler != nullptr ? allocHandler : alloc_default;
    allocHandler = handler;
    return old;
}

void SetAlloc(bool on)
{
    if (!on) {
        allocLog = false;
        return;
    }
    if (allocLogFd < 0) {
        allocLogFd = ::open("alloc.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    allocLog = allocLogFd >= 0;
}

bool allocLogOn() noexcept { return allocLog; }

// ---- tracing interface ------------------------------------------------------

namespace {
constexpr const char *NO_TRACING = "must compile trmalloc with TRACE_MEMORY\n";
const void *keptFromFree = nullptr;
}  // namespace

void tr_mem_check() { std::fputs(NO_TRACING, stderr); }
void tr_mem_used_list() { std::fputs(NO_TRACING, stderr); }
const char *tr_type_name() noexcept { return NO_TRACING; }
void tr_set_mem_id(int32) noexcept {}
void _tr_called_from(const char *, int) noexcept {}
void _tr_push(const char *, int) noexcept {}
void tr_dont_free(const void *p) noexcept { keptFromFree = p; }
void *_tr_malloc(const char *, int, std::size_t size) noexcept { return std::malloc(size); }

}  // namespace kv

void *operator new(std::size_t size, const char *, int) { return ::operator new(size); }
void operator delete(void *p, const char *, int) noexcept { ::operator delete(p); }
