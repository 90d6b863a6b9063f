// kalloc.cpp
//    The checking allocator: boundary-tagged blocks kept in size bins, memory
//    taken from the system in steps of 32 KB and never given back, merging of
//    free neighbours deferred from free to allocation.
//
// Memory layout (every word is 8 bytes):
//
//   region:  [start fence] [block] [block] ... [block] [end fence]
//   block:   head | data ... | tail
//
//   head   the block size in bytes, tags included, a multiple of 16; bit 0
//          (IN_USE) set while the block is handed out; bit 1 (PREV_IN_USE)
//          set while the block or fence physically in front of it is in use.
//   data   starts 8 bytes after the head.  Heads sit 8 bytes below a 16-byte
//          boundary, so every result is 16-aligned.  A free block keeps its
//          bin links (forward, backward) in its first two data words.
//   tail   the last word of the block holds the complement of the size.  A
//          write past the data changes it, and free() notices.  Storing the
//          complement rather than the size itself means the commonest
//          overrun, a terminating zero byte, can never go unnoticed.
//   fence  one word with IN_USE set and a size (8) that no block can have;
//          merging stops at it, so it never crosses a region boundary.
//
// Invariants, true between any two calls:
//   - every free block is in exactly one list: the bin of its size;
//   - every block's PREV_IN_USE bit tells the state of its physical
//     predecessor, so merging backwards reads a tail only when it belongs to
//     a free block (an in-use block's tail may have been overrun);
//   - a bin whose dirty flag is clear holds no block with a free neighbour
//     that a walk of that bin would have merged;
//   - no bin above maxbin holds a block.
//
// free() is constant time.  malloc() first walks the bin of the request,
// merging small blocks with their free neighbours as it goes; then takes a
// block from a higher bin; then merges every dirty bin; only then grows.
// realloc() grows a block into the free run after it when that run is long
// enough, so a text grown step by step is copied only when its neighbour is
// taken, not at every step.

#include "kfound/kalloc/kalloc.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace kv {
namespace {

constexpr std::size_t WORD = sizeof(std::size_t);
constexpr std::size_t ALIGN = 16;
constexpr std::size_t TAGS = 2 * WORD;  // head + tail
constexpr std::size_t MIN_BLOCK = 32;   // tags + two links
constexpr std::size_t IN_USE = 1;
constexpr std::size_t PREV_IN_USE = 2;
constexpr std::size_t SIZE_MASK = ~(ALIGN - 1);
constexpr std::size_t FENCE = WORD | IN_USE;
constexpr std::size_t SYS_STEP = 32768;
// Larger blocks are refused outright: no arithmetic on a block size below
// this bound can overflow, and no system could give that much anyway.
constexpr std::size_t MAX_BLOCK = std::size_t{1} << 62;

static_assert(WORD == 8, "the block layout assumes 8-byte words");

// Four bins for each power-of-two range of sizes, starting at 32..63.
constexpr unsigned binOf(std::size_t s)
{
    const unsigned level = static_cast<unsigned>(std::bit_width(s)) - 6;
    return 4 * level + static_cast<unsigned>(((s >> level) - 32) / 8);
}
constexpr unsigned NBINS = binOf(~std::size_t{0}) + 1;
static_assert(binOf(32) == 0 && binOf(63) == 3 && binOf(64) == 4 && binOf(127) == 7);

// A block seen through its first three words; a bin's list head has the
// same shape, so list code treats both alike.
struct Node {
    std::size_t head;
    Node *fwd;
    Node *bwd;
};

struct Heap {
    Node bins[NBINS];
    bool dirty[NBINS];
    unsigned maxbin;
    bool ready;
    bool breakAligned;
    std::byte *endFence;    // end fence of the region the break last grew
    std::uintptr_t lo, hi;  // span of every region, for pointer checks
    std::size_t systemBytes;
    std::size_t inUse;
    std::size_t peak;
};

constinit Heap heap{};

// ---- words and blocks ---------------------------------------------------

std::byte *raw(Node *b) { return reinterpret_cast<std::byte *>(b); }
Node *nodeAt(std::byte *p) { return reinterpret_cast<Node *>(p); }
std::size_t &wordAt(std::byte *p) { return *reinterpret_cast<std::size_t *>(p); }

std::size_t sizeOf(const Node *b) { return b->head & SIZE_MASK; }
std::size_t &tailOf(Node *b) { return wordAt(raw(b) + sizeOf(b) - WORD); }
void setTail(Node *b) { tailOf(b) = ~sizeOf(b); }
Node *after(Node *b) { return nodeAt(raw(b) + sizeOf(b)); }
void *dataOf(Node *b) { return raw(b) + WORD; }
Node *blockOf(const void *p)
{
    return nodeAt(static_cast<std::byte *>(const_cast<void *>(p)) - WORD);
}

// The free block in front of b (only when b's PREV_IN_USE is clear), or null
// when its tags disagree: a write into freed memory must not send merging
// off into arbitrary addresses.
Node *freeBefore(Node *b)
{
    const std::size_t size = ~wordAt(raw(b) - WORD);
    const auto addr = reinterpret_cast<std::uintptr_t>(b);
    if (size < MIN_BLOCK || size % ALIGN != 0 || size > addr - heap.lo) {
        return nullptr;
    }
    Node *p = nodeAt(raw(b) - size);
    if ((p->head & IN_USE) || sizeOf(p) != size) {
        return nullptr;
    }
    return p;
}

// ---- bin lists ----------------------------------------------------------

bool isEmpty(const Node *bin) { return bin->fwd == bin; }

void unlink(Node *b)
{
    b->bwd->fwd = b->fwd;
    b->fwd->bwd = b->bwd;
}

// Takes b out of its list; a walk whose next stop was b moves past it.
void detach(Node *b, Node *&cursor)
{
    if (cursor == b) {
        cursor = b->fwd;
    }
    unlink(b);
}

unsigned fileBlock(Node *b, bool atFront)
{
    const unsigned i = binOf(sizeOf(b));
    Node *bin = &heap.bins[i];
    if (atFront) {
        b->fwd = bin->fwd;
        b->bwd = bin;
        bin->fwd->bwd = b;
        bin->fwd = b;
    } else {
        b->bwd = bin->bwd;
        b->fwd = bin;
        bin->bwd->fwd = b;
        bin->bwd = b;
    }
    heap.maxbin = std::max(heap.maxbin, i);
    return i;
}

void setUp()
{
    for (Node &bin : heap.bins) {
        bin.fwd = bin.bwd = &bin;
    }
    heap.ready = true;
}

// ---- merging ------------------------------------------------------------

bool hasFreeNeighbour(Node *b) { return !(b->head & PREV_IN_USE) || !(after(b)->head & IN_USE); }

// Merges the free block b (in no list) with every free block around it; the
// neighbours leave their lists.  Returns the merged block, tags written.
Node *mergeNeighbours(Node *b, Node *&cursor)
{
    std::size_t size = sizeOf(b);
    while (!(b->head & PREV_IN_USE)) {
        Node *p = freeBefore(b);
        if (p == nullptr) {
            break;
        }
        detach(p, cursor);
        size += sizeOf(p);
        b = p;
    }
    for (Node *n = nodeAt(raw(b) + size); !(n->head & IN_USE); n = nodeAt(raw(b) + size)) {
        detach(n, cursor);
        size += sizeOf(n);
    }
    b->head = size | (b->head & PREV_IN_USE);
    setTail(b);
    return b;
}

// Walks one bin, merging every block that has free neighbours.  The first
// block of at least s bytes (any block when takeUnmerged, else only a merged
// one) leaves its list and is returned.  Merged blocks still too small go to
// the back of their own bin; a block with nothing to merge stays in place.
Node *walkBin(unsigned i, std::size_t s, bool takeUnmerged)
{
    Node *bin = &heap.bins[i];
    for (Node *cursor = bin->fwd; cursor != bin;) {
        Node *b = cursor;
        cursor = b->fwd;
        if (takeUnmerged && sizeOf(b) >= s) {
            unlink(b);
            return b;
        }
        if (!hasFreeNeighbour(b)) {
            continue;
        }
        unlink(b);
        b = mergeNeighbours(b, cursor);
        if (sizeOf(b) >= s) {
            return b;
        }
        fileBlock(b, false);
    }
    heap.dirty[i] = false;
    return nullptr;
}

// ---- memory from the system --------------------------------------------

void grewSpan(std::byte *from, std::byte *to)
{
    const auto a = reinterpret_cast<std::uintptr_t>(from);
    const auto z = reinterpret_cast<std::uintptr_t>(to);
    if (heap.lo == 0 || a < heap.lo) {
        heap.lo = a;
    }
    heap.hi = std::max(heap.hi, z);
}

// A free block (in no list) of at least s bytes made of new memory, merged
// with the free block that ends the heap when the break grew contiguously.
Node *fromSystem(std::size_t s)
{
    if (!heap.breakAligned) {
        // Everything after this step moves the break in multiples of 32 KB, so
        // aligning it once keeps every later region exactly contiguous.
        const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
        const std::size_t pad = (ALIGN - brk % ALIGN) % ALIGN;
        if (pad == 0 || sbrk(static_cast<intptr_t>(pad)) != reinterpret_cast<void *>(-1)) {
            heap.breakAligned = true;
        }
    }
    const auto cur = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::size_t pad = (ALIGN - cur % ALIGN) % ALIGN;
    const std::size_t inc = (s + TAGS + pad + SYS_STEP - 1) / SYS_STEP * SYS_STEP;

    bool fromBreak = true;
    void *got = sbrk(static_cast<intptr_t>(inc));
    if (got == reinterpret_cast<void *>(-1)) {
        // The break cannot grow (another mapping sits above it): a mapping of
        // its own becomes a separate region.
        fromBreak = false;
        got = mmap(nullptr, inc, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (got == MAP_FAILED) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    heap.systemBytes += inc;
    std::byte *mem = static_cast<std::byte *>(got);
    std::byte *memEnd = mem + inc;

    if (fromBreak && heap.endFence != nullptr && mem == heap.endFence + WORD) {
        // The old end fence becomes the head of a block over the new memory.
        Node *b = nodeAt(heap.endFence);
        b->head = inc | (b->head & PREV_IN_USE);
        setTail(b);
        heap.endFence = raw(b) + inc;
        wordAt(heap.endFence) = FENCE;
        grewSpan(mem, memEnd);
        Node *none = nullptr;
        return mergeNeighbours(b, none);
    }

    std::byte *base = mem + (ALIGN - reinterpret_cast<std::uintptr_t>(mem) % ALIGN) % ALIGN;
    wordAt(base) = FENCE | PREV_IN_USE;
    Node *b = nodeAt(base + WORD);
    const std::size_t size = static_cast<std::size_t>(memEnd - (base + TAGS)) & SIZE_MASK;
    b->head = size | PREV_IN_USE;
    setTail(b);
    wordAt(raw(b) + size) = FENCE;
    if (fromBreak) {
        heap.endFence = raw(b) + size;
    }
    grewSpan(base, raw(b) + size + WORD);
    return b;
}

// ---- taking and giving back --------------------------------------------

// A free block of at least s bytes, out of every list (malloc steps 2 to 5).
Node *findBlock(std::size_t s)
{
    const unsigned want = binOf(s);
    Node *b = walkBin(want, s, true);
    if (b != nullptr) {
        return b;
    }
    for (unsigned i = want + 1; i <= heap.maxbin; ++i) {
        Node *bin = &heap.bins[i];
        if (!isEmpty(bin)) {
            b = bin->bwd;
            unlink(b);
            return b;
        }
    }
    while (heap.maxbin > 0 && isEmpty(&heap.bins[heap.maxbin])) {
        heap.dirty[heap.maxbin] = false;
        --heap.maxbin;
    }
    for (unsigned i = heap.maxbin + 1; i-- > 0;) {
        if (heap.dirty[i] && (b = walkBin(i, s, true)) != nullptr) {
            return b;
        }
    }
    return fromSystem(s);
}

// Hands out the free block b (in no list) for a block size of s: the rest
// beyond s, when it can make a block, goes back to its bin.
void *handOut(Node *b, std::size_t s)
{
    std::size_t total = sizeOf(b);
    const std::size_t prev = b->head & PREV_IN_USE;
    if (total - s >= MIN_BLOCK) {
        Node *rest = nodeAt(raw(b) + s);
        rest->head = (total - s) | PREV_IN_USE;
        setTail(rest);
        fileBlock(rest, false);
        total = s;
    } else {
        after(b)->head |= PREV_IN_USE;
    }
    b->head = total | IN_USE | prev;
    setTail(b);
    heap.inUse += total;
    heap.peak = std::max(heap.peak, heap.inUse);
    return dataOf(b);
}

// Gives back the in-use block b: no merging here, only a mark that its bin
// has something to merge.
void release(Node *b)
{
    b->head &= ~IN_USE;
    after(b)->head &= ~PREV_IN_USE;
    const unsigned i = fileBlock(b, true);
    heap.dirty[i] = true;
    heap.inUse -= sizeOf(b);
}

// The block size for a request of n bytes, or 0 when it cannot exist.
std::size_t blockSize(std::size_t n)
{
    if (n > MAX_BLOCK - TAGS - ALIGN) {
        return 0;
    }
    return std::max((n + TAGS + ALIGN - 1) & SIZE_MASK, MIN_BLOCK);
}

// n when it is a free block whose tags agree, else null: a write into freed
// memory must not make a block grow over whatever its damaged size says.
Node *freeAt(Node *n)
{
    if (n->head & IN_USE) {
        return nullptr;
    }
    const std::size_t size = sizeOf(n);
    if (size < MIN_BLOCK || size > heap.hi - reinterpret_cast<std::uintptr_t>(n) ||
        tailOf(n) != ~size) {
        return nullptr;
    }
    return n;
}

// Makes the in-use block b a block of s bytes where it stands, when it can:
// a smaller size gives its end back; a larger one takes the run of free
// blocks right after it.  The tags are written at the new end, so the checks
// hold for the block as for any other.  False (nothing changed) when the
// free run after b is too short.
bool resizeInPlace(Node *b, std::size_t s)
{
    const std::size_t size = sizeOf(b);
    std::size_t total = size;
    if (s > size) {
        // The whole run, not only what s needs: the rest left over then has
        // no free neighbour, as after a merge.
        while (Node *n = freeAt(nodeAt(raw(b) + total))) {
            total += sizeOf(n);
        }
        if (total < s) {
            return false;
        }
        for (std::size_t at = size; at < total;) {
            Node *n = nodeAt(raw(b) + at);
            at += sizeOf(n);
            unlink(n);
        }
    }
    if (total - s >= MIN_BLOCK) {
        Node *rest = nodeAt(raw(b) + s);
        rest->head = (total - s) | PREV_IN_USE;
        setTail(rest);
        Node *next = after(rest);
        next->head &= ~PREV_IN_USE;
        const unsigned i = fileBlock(rest, false);
        if (!(next->head & IN_USE)) {
            heap.dirty[i] = true;
        }
        total = s;
    } else {
        nodeAt(raw(b) + total)->head |= PREV_IN_USE;
    }
    b->head = total | IN_USE | (b->head & PREV_IN_USE);
    setTail(b);
    heap.inUse = heap.inUse - size + total;
    heap.peak = std::max(heap.peak, heap.inUse);
    return true;
}

// ---- checks -------------------------------------------------------------

struct Texts {
    const char *notInUse;
    const char *clobbered;
};
constexpr Texts FREE_TEXTS{"free: memory block already freed (or never malloc'ed).\n",
                           "free: clobbered space detected.\n"};
constexpr Texts REALLOC_TEXTS{"malloc: memory block already freed (or never malloc'ed).\n",
                              "malloc: clobbered space detected.\n"};

enum class State { Valid, NotInUse, Clobbered };

State stateOf(const void *p)
{
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    if (a % ALIGN != 0 || a < heap.lo + TAGS || a >= heap.hi) {
        return State::NotInUse;
    }
    Node *b = blockOf(p);
    if (!(b->head & IN_USE)) {
        return State::NotInUse;
    }
    const std::size_t size = sizeOf(b);
    if (size < MIN_BLOCK || size > heap.hi - (a - WORD) || tailOf(b) != ~size) {
        return State::Clobbered;
    }
    return State::Valid;
}

// Nothing after a damaged heap can be trusted, not even stdio: one write
// call, then a core dump for the post-mortem.
[[noreturn]] void die(const char *text)
{
    if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
        // Nowhere left to report to; the abort below still tells.
    }
    std::abort();
}

Node *checkedBlock(const void *p, const Texts &texts)
{
    switch (stateOf(p)) {
    case State::NotInUse: die(texts.notInUse);
    case State::Clobbered: die(texts.clobbered);
    case State::Valid: break;
    }
    return blockOf(p);
}

}  // namespace

// ---- the interface --------------------------------------------------------

void *kalloc_malloc(std::size_t n) noexcept
{
    const std::size_t s = blockSize(n);
    if (s == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!heap.ready) {
        setUp();
    }
    Node *b = findBlock(s);
    return b == nullptr ? nullptr : handOut(b, s);
}

void kalloc_free(void *p) noexcept
{
    if (p != nullptr) {
        release(checkedBlock(p, FREE_TEXTS));
    }
}

void *kalloc_realloc(void *p, std::size_t n) noexcept
{
    if (p == nullptr) {
        return kalloc_malloc(n);
    }
    Node *old = checkedBlock(p, REALLOC_TEXTS);
    const std::size_t s = blockSize(n);
    if (s == 0) {
        errno = ENOMEM;
        return nullptr;
    }
    if (resizeInPlace(old, s)) {
        return p;
    }
    void *q = kalloc_malloc(n);
    if (q == nullptr) {
        return nullptr;
    }
    std::memcpy(q, p, std::min(sizeOf(old), sizeOf(blockOf(q))) - TAGS);
    release(old);
    return q;
}

void *kalloc_calloc(std::size_t n, std::size_t size) noexcept
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(n, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = kalloc_malloc(total);
    if (p != nullptr) {
        std::memset(p, 0, total);
    }
    return p;
}

void *kalloc_memalign(std::size_t align, std::size_t n) noexcept
{
    if (align == 0 || (align & (align - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (align <= ALIGN) {
        return kalloc_malloc(n);
    }
    const std::size_t s = blockSize(n);
    if (s == 0 || align > MAX_BLOCK / 4 || s > MAX_BLOCK - align - MIN_BLOCK) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!heap.ready) {
        setUp();
    }
    // Room to move the start up to the next aligned address while leaving a
    // whole free block in front.
    const std::size_t outer = s + align + MIN_BLOCK;
    Node *b = findBlock(outer);
    if (b == nullptr) {
        return nullptr;
    }
    const auto u = reinterpret_cast<std::uintptr_t>(handOut(b, outer));
    if (u % align != 0) {
        const std::size_t lead = ((u + MIN_BLOCK + align - 1) & ~(align - 1)) - u;
        const std::size_t total = sizeOf(b);
        Node *aligned = nodeAt(raw(b) + lead);
        aligned->head = (total - lead) | IN_USE | PREV_IN_USE;
        setTail(aligned);
        b->head = lead | IN_USE | (b->head & PREV_IN_USE);
        setTail(b);
        release(b);
        b = aligned;
    }
    const std::size_t total = sizeOf(b);
    if (total - s >= MIN_BLOCK) {
        Node *rest = nodeAt(raw(b) + s);
        rest->head = (total - s) | IN_USE | PREV_IN_USE;
        setTail(rest);
        b->head = s | (b->head & (IN_USE | PREV_IN_USE));
        setTail(b);
        release(rest);
    }
    return dataOf(b);
}

std::size_t kalloc_usable_size(const void *p) noexcept
{
    if (p == nullptr || stateOf(p) != State::Valid) {
        return 0;
    }
    return sizeOf(blockOf(p)) - TAGS;
}

bool kalloc_owns(const void *p) noexcept { return p != nullptr && stateOf(p) == State::Valid; }

KallocStats kalloc_stats() noexcept { return {heap.systemBytes, heap.inUse, heap.peak}; }

}  // namespace kv
