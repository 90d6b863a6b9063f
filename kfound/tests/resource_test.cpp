// resource_test.cpp
//    Reference counting of Resource, def_Alloc with its out-of-memory hook,
//    and the tracing stubs.

#include "kfound/resource.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The out-of-memory tests ask for impossible sizes; the sanitizer must answer
// them with null, as the C library does, instead of stopping.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Counts its own destructions, so a test sees exactly when unRef deletes.
class Counted : public kv::Resource {
public:
    explicit Counted(int *deaths) : deaths_(deaths) {}
    Counted(const Counted &) = default;
    Counted &operator=(const Counted &) = default;
    ~Counted() override { ++*deaths_; }

private:
    int *deaths_;
};

TEST(ResourceTest, LastUnRefDeletes)
{
    int deaths = 0;
    auto *r = new Counted(&deaths);
    EXPECT_EQ(r->count(), 0);
    r->ref();
    kv::Resource::ref(r);
    EXPECT_EQ(r->count(), 2);
    r->unRef();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(r->count(), 1);
    kv::Resource::unRef(r);
    EXPECT_EQ(deaths, 1);
}

TEST(ResourceTest, NullIsIgnored)
{
    kv::Resource::ref(nullptr);
    kv::Resource::unRef(nullptr);
}

TEST(ResourceTest, CopyIsANewUnheldObject)
{
    int deaths = 0;
    Counted original(&deaths);
    original.ref();
    original.ref();
    Counted copy(original);
    EXPECT_EQ(copy.count(), 0);  // the original's holders do not hold the copy
    EXPECT_EQ(original.count(), 2);
    Counted assigned(&deaths);
    assigned.ref();
    assigned = original;
    EXPECT_EQ(assigned.count(), 1);  // its own holder, not the original's two
}

TEST(ResourceDeathTest, UnRefOfUnheldObjectIsAnAssertion)
{
    int deaths = 0;
    Counted r(&deaths);
    EXPECT_EXIT(r.unRef(), ::testing::ExitedWithCode(1),
                "Assertion failed \\(refcount > 0\\)\\.\n");
}

// ---- def_Alloc ---------------------------------------------------------------

struct Seen {
    std::string file;
    int line = 0;
    std::size_t size = 0;
    int calls = 0;
};
Seen seen;

void recordingHandler(const char *file, int line, std::size_t size)
{
    seen.file = file;
    seen.line = line;
    seen.size = size;
    ++seen.calls;
}

// Installs a handler for one test and puts the previous one back.
class AllocHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Seen{};
        previous_ = kv::SetAllocHandler(recordingHandler);
    }
    void TearDown() override { kv::SetAllocHandler(previous_); }

private:
    kv::AllocHandler previous_ = nullptr;
};

// Beyond anything the C library's allocator will give.
constexpr std::size_t IMPOSSIBLE = SIZE_MAX / 2;

TEST_F(AllocHandlerTest, BlocksAreZeroFilled)
{
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{70000}}) {
        SCOPED_TRACE(n);
        auto *p = static_cast<unsigned char *>(kv::def_Alloc(n, __FILE__, __LINE__));
        ASSERT_NE(p, nullptr);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(p[i], 0) << "byte " << i;
        }
        kv::def_Free(p);
    }
    kv::def_Free(nullptr);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(AllocHandlerTest, ExhaustionCallsTheHandlerWithThePosition)
{
    EXPECT_EQ(kv::def_Alloc(IMPOSSIBLE, "panel.cpp", 42), nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.file, "panel.cpp");
    EXPECT_EQ(seen.line, 42);
    EXPECT_EQ(seen.size, IMPOSSIBLE);
}

TEST_F(AllocHandlerTest, SetAllocHandlerReturnsThePreviousOne)
{
    EXPECT_EQ(kv::SetAllocHandler(nullptr), &recordingHandler);
    EXPECT_EQ(kv::SetAllocHandler(recordingHandler), &kv::alloc_default);
}

// Runs def_Alloc into exhaustion with the default handler, the message files
// looked for in dataDir only and an empty standard input: the handler waits
// for one character, and must not wait on the terminal of whoever runs the
// tests.
void exhaustWithDefaultHandler(const char *dataDir)
{
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    setenv("DATADIR", dataDir, 1);
    setenv("TOLL_MARSH", dataDir, 1);
    setenv("KALVIRE", dataDir, 1);
    unsetenv("LANGUAGE");
    kv::SetAllocHandler(nullptr);
    kv::def_Alloc(IMPOSSIBLE, "monitor.cpp", 7);
}

TEST(AllocDeathTest, DefaultHandlerReportsAndStops)
{
    // Without a message file: the built-in text.
    EXPECT_EXIT(exhaustWithDefaultHandler("/nonexistent"), ::testing::ExitedWithCode(1),
                "(^|\n)monitor\\.cpp\\(7\\) : No more memory\\.  Need " +
                    std::to_string(IMPOSSIBLE) + " bytes\n$");
    // With the library's messages: their text, filled with position and size.
    EXPECT_EXIT(exhaustWithDefaultHandler(KV_DATA_DIR), ::testing::ExitedWithCode(1),
                "(^|\n)monitor\\.cpp\\(7\\)[^\n]*" + std::to_string(IMPOSSIBLE) + "[^\n]*\n$");
}

void reentrantHandler(const char *, int, std::size_t)
{
    // Memory is gone; a handler that needs more must not start the hook again.
    kv::def_Alloc(16, "handler.cpp", 99);
    std::_Exit(3);
}

TEST(AllocDeathTest, AllocationFromTheHandlerGoesToTheDefault)
{
    EXPECT_EXIT(
        {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            setenv("DATADIR", "/nonexistent", 1);
            kv::SetAllocHandler(reentrantHandler);
            kv::def_Alloc(IMPOSSIBLE, "panel.cpp", 1);
        },
        ::testing::ExitedWithCode(1),
        "(^|\n)handler\\.cpp\\(99\\) : No more memory\\.  Need 16 bytes\n$");
}

// ---- SetAlloc and the tracing stubs --------------------------------------------

TEST(AllocLogTest, OpensTheLogInTheWorkingDirectory)
{
    char dir[] = "/tmp/resource_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char *old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir), 0);
    kv::SetAlloc(true);
    EXPECT_TRUE(kv::allocLogOn());
    EXPECT_EQ(access("alloc.log", W_OK), 0);
    kv::SetAlloc(false);
    EXPECT_FALSE(kv::allocLogOn());
    EXPECT_EQ(chdir(old), 0);
    std::free(old);
    unlink((std::string(dir) + "/alloc.log").c_str());
    rmdir(dir);
}

TEST(TracingTest, StubsSayTracingIsNotBuilt)
{
    const std::string text = "must compile trmalloc with TRACE_MEMORY\n";
    EXPECT_EQ(kv::tr_type_name(), text);
    for (void (*call)() : {kv::tr_mem_check, kv::tr_mem_used_list}) {
        ::testing::internal::CaptureStderr();
        call();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), text);
    }
    void *p = kv::_tr_malloc("x.cpp", 1, 24);
    ASSERT_NE(p, nullptr);
    std::free(p);
    auto *s = new ("x.cpp", 2) std::string("traced");
    EXPECT_EQ(*s, "traced");
    delete s;
}

}  // namespace
