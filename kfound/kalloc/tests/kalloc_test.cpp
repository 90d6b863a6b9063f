// kalloc_test.cpp
//    The checking allocator as the process's malloc: this executable is
//    linked with it whole-archive, so GoogleTest itself runs on it too.

#include "kfound/kalloc/kalloc.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

bool aligned(const void *p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; }

// A death-test pattern that matches exactly this text and nothing more.
std::string exactly(const std::string &text)
{
    std::string re = "^";
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

// Hides a value from the compiler, which would otherwise reject (or drop)
// the bad calls these tests make on purpose.
template <class T>
T opaque(T v)
{
    asm volatile("" : "+r"(v));
    return v;
}

// A pointer after its block was freed, as a value the compiler cannot trace.
void *stale(std::uintptr_t address) { return reinterpret_cast<void *>(opaque(address)); }
std::uintptr_t addressOf(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(KallocTest, SizeTableAndAlignment)
{
    struct Case {
        std::size_t n;
        std::size_t usable;
    };
    const Case cases[] = {
        {0, 16},  {8, 16},    {9, 16},        {16, 16},
        {17, 32}, {100, 112}, {40000, 40000}, {1 << 20, 1 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        auto *p = static_cast<unsigned char *>(opaque(std::malloc(c.n)));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned(p, 16));
        EXPECT_TRUE(kv::kalloc_owns(p));
        // A free block whose rest would be too small to stand alone is handed
        // out whole, so the size class is a lower bound: at most one
        // unsplittable rest (under 32 bytes) more, depending on the heap's state.
        const std::size_t usable = malloc_usable_size(p);
        EXPECT_GE(usable, c.usable);
        EXPECT_LT(usable, c.usable + 32);
        EXPECT_EQ(usable % 16, 0u);
        std::memset(p, 0xA5, usable);  // the whole usable size, tags untouched
        const std::uintptr_t was = addressOf(p);
        std::free(p);
        EXPECT_FALSE(kv::kalloc_owns(stale(was)));
        EXPECT_EQ(malloc_usable_size(stale(was)), 0u);
    }
}

TEST(KallocTest, OverflowingSizesFailWithEnomem)
{
    const std::size_t huge = SIZE_MAX;
    const std::size_t half = SIZE_MAX / 2 + 1;
    struct Case {
        const char *what;
        void *(*call)(std::size_t);
    };
    const Case cases[] = {
        {"malloc", [](std::size_t n) { return std::malloc(n); }},
        {"calloc n", [](std::size_t n) { return std::calloc(n, 1); }},
        {"calloc n x 3", [](std::size_t n) { return std::calloc(n / 2, 3); }},
        {"realloc null", [](std::size_t n) { return std::realloc(nullptr, n); }},
        {"memalign", [](std::size_t n) { return memalign(64, n); }},
        {"aligned_alloc", [](std::size_t n) { return aligned_alloc(4096, n); }},
        {"valloc", [](std::size_t n) { return valloc(n); }},
        {"pvalloc", [](std::size_t n) { return pvalloc(n); }},
    };
    for (const Case &c : cases) {
        for (std::size_t n : {huge, half, huge - 15}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(n));
            errno = 0;
            EXPECT_EQ(c.call(opaque(n)), nullptr);
            EXPECT_EQ(errno, ENOMEM);
        }
    }
    // calloc's product overflows although each factor is small.
    errno = 0;
    EXPECT_EQ(std::calloc(opaque(std::size_t{1} << 33), opaque(std::size_t{1} << 33)), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    void *out = nullptr;
    EXPECT_EQ(posix_memalign(&out, 64, opaque(huge)), ENOMEM);
    EXPECT_EQ(out, nullptr);
}

TEST(KallocTest, FailedReallocKeepsTheOldBlock)
{
    auto *p = static_cast<char *>(std::malloc(40));
    std::strcpy(p, "still here");
    errno = 0;
    EXPECT_EQ(std::realloc(opaque(p), opaque(SIZE_MAX)), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(kv::kalloc_owns(p));
    EXPECT_STREQ(p, "still here");
    std::free(p);
}

TEST(KallocTest, AlignedFamily)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t align : {std::size_t{16}, std::size_t{32}, std::size_t{64}, std::size_t{256},
                              std::size_t{4096}, std::size_t{65536}}) {
        for (std::size_t n :
             {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{70000}}) {
            SCOPED_TRACE(std::to_string(align) + " / " + std::to_string(n));
            void *got[3] = {memalign(align, n), aligned_alloc(align, n), nullptr};
            ASSERT_EQ(posix_memalign(&got[2], align, n), 0);
            for (void *p : got) {
                ASSERT_NE(p, nullptr);
                EXPECT_TRUE(aligned(p, align));
                EXPECT_TRUE(kv::kalloc_owns(p));
                EXPECT_GE(malloc_usable_size(p), n);
                std::memset(p, 0x5A, malloc_usable_size(p));
            }
            for (void *p : got) {
                std::free(p);
            }
        }
    }
    void *v = valloc(10);
    void *pv = pvalloc(10);
    EXPECT_TRUE(aligned(v, page));
    EXPECT_TRUE(aligned(pv, page));
    EXPECT_GE(malloc_usable_size(pv), page);
    std::free(v);
    std::free(pv);
}

TEST(KallocTest, BadAlignmentIsEinval)
{
    void *out = nullptr;
    // Through opaque(): the compiler would refuse the constant alignments.
    EXPECT_EQ(posix_memalign(&out, opaque<std::size_t>(24), 8), EINVAL);
    EXPECT_EQ(posix_memalign(&out, 4, 8), EINVAL);  // below the size of a pointer
    EXPECT_EQ(out, nullptr);
    errno = 0;
    EXPECT_EQ(opaque(aligned_alloc(opaque<std::size_t>(48), 96)), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(opaque(memalign(opaque<std::size_t>(0), 8)), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

constexpr char PATTERN[] = "0123456789abcdefghi";

// A block whose contents are PATTERN, in n bytes.
char *patterned(std::size_t n)
{
    auto *p = static_cast<char *>(std::malloc(n));
    std::memcpy(p, PATTERN, sizeof PATTERN);
    return p;
}

// Two in-use blocks, the second right after the first (its data begins
// past the first one's data and the two tags between them).
std::pair<char *, char *> adjacentBlocks(std::vector<void *> &spare)
{
    for (int i = 0; i < 100; ++i) {
        char *p = patterned(100);
        auto *q = static_cast<char *>(std::malloc(100));
        if (addressOf(q) == addressOf(p) + malloc_usable_size(p) + 16) {
            return {p, q};
        }
        spare.push_back(p);
        spare.push_back(q);
    }
    return {nullptr, nullptr};
}

TEST(KallocTest, ReallocResizesInPlaceOrMovesAndKeepsContents)
{
    // In place: a smaller size, and a larger one that the free space right
    // after the block can hold.  Shrinking first leaves exactly that space.
    char *p = patterned(200);
    const std::uintptr_t was = addressOf(p);
    for (std::size_t n : {std::size_t{20}, std::size_t{200}, std::size_t{0}, std::size_t{200}}) {
        SCOPED_TRACE(n);
        auto *q = static_cast<char *>(std::realloc(p, n));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(addressOf(q), was);
        EXPECT_TRUE(kv::kalloc_owns(q));
        EXPECT_GE(malloc_usable_size(q), n);
        EXPECT_EQ(std::memcmp(q, PATTERN, std::min<std::size_t>(n == 0 ? 16 : n, 16)), 0);
        p = q;
    }
    std::free(p);

    // Moved: the block after it is in use.
    std::vector<void *> spare;
    auto [a, b] = adjacentBlocks(spare);
    ASSERT_NE(a, nullptr) << "no two blocks side by side";
    const std::uintptr_t aWas = addressOf(a);
    auto *moved = static_cast<char *>(std::realloc(a, 5000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(addressOf(moved), aWas);
    EXPECT_FALSE(kv::kalloc_owns(stale(aWas)));
    EXPECT_TRUE(kv::kalloc_owns(moved));
    EXPECT_TRUE(kv::kalloc_owns(b));
    EXPECT_STREQ(moved, PATTERN);
    std::free(moved);
    std::free(b);
    for (void *x : spare) {
        std::free(x);
    }
}

TEST(KallocTest, CallocZeroesReusedMemory)
{
    for (int round = 0; round < 4; ++round) {
        auto *dirty = static_cast<unsigned char *>(std::malloc(300));
        std::memset(dirty, 0xFF, 300);
        std::free(dirty);
        auto *clean = static_cast<unsigned char *>(std::calloc(30, 10));
        ASSERT_NE(clean, nullptr);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(clean[i], 0) << "byte " << i;
        }
        std::free(clean);
    }
}

TEST(KallocTest, GrowsInSteps32K)
{
    // Larger than any free block this process can have: the heap must grow,
    // by the smallest multiple of 32 KB that holds the block and its fences.
    const kv::KallocStats before = kv::kalloc_stats();
    void *p = opaque(std::malloc(3000000));
    const kv::KallocStats after = kv::kalloc_stats();
    const std::size_t grown = after.systemBytes - before.systemBytes;
    EXPECT_EQ(grown % 32768, 0u);
    EXPECT_GE(grown, 3000000u + 32);
    EXPECT_LT(grown, 3000000u + 32 + 32768);
    std::free(p);
    // Given back to the bins, not to the system: the same request is served
    // without growing.
    p = opaque(std::malloc(3000000));
    EXPECT_EQ(kv::kalloc_stats().systemBytes, after.systemBytes);
    std::free(p);
}

TEST(KallocTest, FreedNeighboursMergeForALargerRequest)
{
    // A run of small blocks freed one by one must serve one large request
    // without growing the heap: merging happens on allocation.
    const std::size_t big = 48 * 1024;
    void *room = opaque(std::malloc(big * 2));  // make sure a contiguous stretch exists
    std::free(room);
    std::vector<void *> small;
    std::size_t carved = 0;
    while (carved < big * 2) {
        small.push_back(std::malloc(1000));
        carved += malloc_usable_size(small.back()) + 16;
    }
    const std::size_t system = kv::kalloc_stats().systemBytes;
    for (void *p : small) {
        std::free(p);
    }
    void *p = opaque(std::malloc(big));
    EXPECT_EQ(kv::kalloc_stats().systemBytes, system);
    std::free(p);
}

TEST(KallocTest, RandomWorkloadKeepsEveryBlockIntact)
{
    // Each live block carries a pattern made from its serial number; any
    // overlap of two blocks or damage by the allocator's own bookkeeping shows
    // as a changed pattern.
    struct Live {
        unsigned char *p;
        std::size_t n;
        unsigned char mark;
    };
    std::mt19937 rng(12345);
    std::vector<Live> live;
    std::size_t liveBytes = 0;
    std::size_t peakLive = 0;
    const std::size_t system0 = kv::kalloc_stats().systemBytes;
    auto check = [](const Live &l) {
        for (std::size_t i = 0; i < l.n; ++i) {
            if (l.p[i] != static_cast<unsigned char>(l.mark + i)) {
                return false;
            }
        }
        return true;
    };
    for (int op = 0; op < 200000; ++op) {
        const unsigned r = rng();
        if (live.empty() || r % 100 < 55) {
            std::size_t n = (r >> 8) % 8 == 0 ? (r >> 12) % 20000 : (r >> 12) % 200;
            unsigned char *p;
            switch ((r >> 4) % 4) {
            case 0: p = static_cast<unsigned char *>(std::calloc(1, n)); break;
            case 1: p = static_cast<unsigned char *>(aligned_alloc(64, n)); break;
            default: p = static_cast<unsigned char *>(std::malloc(n)); break;
            }
            ASSERT_NE(p, nullptr);
            Live l{p, n, static_cast<unsigned char>(op)};
            for (std::size_t i = 0; i < n; ++i) {
                p[i] = static_cast<unsigned char>(l.mark + i);
            }
            live.push_back(l);
            liveBytes += n;
        } else {
            const std::size_t k = (r >> 8) % live.size();
            Live l = live[k];
            ASSERT_TRUE(check(l)) << "block damaged at op " << op;
            if (r % 100 < 70) {
                // realloc keeps the pattern up to the smaller size
                const std::size_t n = (r >> 16) % 3000;
                auto *q = static_cast<unsigned char *>(std::realloc(l.p, n));
                ASSERT_NE(q, nullptr);
                for (std::size_t i = 0; i < std::min(n, l.n); ++i) {
                    ASSERT_EQ(q[i], static_cast<unsigned char>(l.mark + i));
                }
                for (std::size_t i = std::min(n, l.n); i < n; ++i) {
                    q[i] = static_cast<unsigned char>(l.mark + i);
                }
                liveBytes = liveBytes - l.n + n;
                live[k] = Live{q, n, l.mark};
            } else {
                std::free(l.p);
                liveBytes -= l.n;
                live[k] = live.back();
                live.pop_back();
            }
        }
        peakLive = std::max(peakLive, liveBytes);
    }
    for (const Live &l : live) {
        ASSERT_TRUE(check(l));
        std::free(l.p);
    }
    // Merging keeps fragmentation bounded: the heap stays within a small
    // multiple of what was ever live at once.
    EXPECT_LT(kv::kalloc_stats().systemBytes - system0, 4 * peakLive + (1u << 20));
}

// ---- the checks that end the process ----------------------------------------

using KallocDeathTest = ::testing::Test;

TEST(KallocDeathTest, BadFreeAndReallocAbortWithTheirText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(16) static char notFromMalloc[64];
    struct Case {
        const char *what;
        void (*run)();
        const char *text;
    };
    const Case cases[] = {
        {"double free",
         [] {
             const std::uintptr_t p = addressOf(std::malloc(40));
             std::free(stale(p));
             std::free(stale(p));
         },
         "free: memory block already freed (or never malloc'ed).\n"},
        {"free of a static array", [] { std::free(opaque(notFromMalloc + 16)); },
         "free: memory block already freed (or never malloc'ed).\n"},
        {"free of a pointer into a block",
         [] {
             auto *p = static_cast<char *>(std::calloc(1, 100));
             std::free(opaque(p + 16));
         },
         "free: memory block already freed (or never malloc'ed).\n"},
        {"one byte written past the end",
         [] {
             auto *p = static_cast<volatile char *>(std::malloc(24));
             p[malloc_usable_size(const_cast<char *>(p))] = 'x';
             std::free(opaque(const_cast<char *>(p)));
         },
         "free: clobbered space detected.\n"},
        {"terminating zero written past the end",
         [] {
             auto *p = static_cast<volatile char *>(std::malloc(240));
             p[malloc_usable_size(const_cast<char *>(p))] = '\0';
             std::free(opaque(const_cast<char *>(p)));
         },
         "free: clobbered space detected.\n"},
        {"realloc of a freed block",
         [] {
             const std::uintptr_t p = addressOf(std::malloc(40));
             std::free(stale(p));
             std::free(std::realloc(stale(p), 80));
         },
         "malloc: memory block already freed (or never malloc'ed).\n"},
        {"old and new pointer of a block resized in place both freed",
         [] {
             const std::uintptr_t p = addressOf(std::malloc(200));
             void *q = std::realloc(stale(p), 20);
             std::free(q);
             std::free(stale(p));
         },
         "free: memory block already freed (or never malloc'ed).\n"},
        {"one byte written past a block grown in place",
         [] {
             auto *p = static_cast<char *>(std::malloc(200));
             p = static_cast<char *>(std::realloc(opaque(p), 20));
             auto *q = static_cast<volatile char *>(std::realloc(opaque(p), 200));
             q[malloc_usable_size(const_cast<char *>(q))] = 'x';
             std::free(opaque(const_cast<char *>(q)));
         },
         "free: clobbered space detected.\n"},
        {"realloc of an overrun block",
         [] {
             auto *p = static_cast<volatile char *>(std::malloc(40));
             p[malloc_usable_size(const_cast<char *>(p))] = 'x';
             std::free(std::realloc(opaque(const_cast<char *>(p)), 80));
         },
         "malloc: clobbered space detected.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.run(), ::testing::KilledBySignal(SIGABRT), exactly(c.text));
    }
}

// ---- interposition: every allocation of the process comes here -----------

TEST(KallocTest, WholeProcessAllocatesHere)
{
    const std::string cmd = std::string(KV_TESTBIN_DIR) + "/kalloc_interpose_prog 2>&1";
    FILE *out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out) != nullptr) {
        text += buf;
    }
    const int status = pclose(out);
    EXPECT_EQ(text, "strdup ok\niostreams ok\ngetpwuid ok\naligned new ok\nstdio ok\n");
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
