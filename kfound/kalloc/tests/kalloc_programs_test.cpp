// kalloc_programs_test.cpp
//    Which programs of the suite run on the checking allocator: the five
//    that keep journals and server parameters safe replace the C library's
//    allocation family, the other five keep it.  A program replaces it by
//    exporting the names from its executable, where the C library and the
//    C++ run time bind to them before their own.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

// The allocation functions the executable exports to the shared libraries.
std::set<std::string> exportedAllocators(const std::string &program)
{
    const std::string cmd = "nm -D --defined-only " + program + " 2>/dev/null";
    std::FILE *p = ::popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    std::set<std::string> names;
    if (p == nullptr)
        return names;
    const std::set<std::string> family = {
        "malloc",   "free",          "calloc",         "realloc",
        "memalign", "aligned_alloc", "posix_memalign", "malloc_usable_size"};
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::istringstream in(line);
        std::string address, type, name;
        if (!(in >> address >> type >> name))
            continue;
        const std::string bare = name.substr(0, name.find('@'));
        if (type == "T" && family.count(bare) != 0)
            names.insert(bare);
    }
    EXPECT_EQ(::pclose(p), 0) << cmd;
    return names;
}

TEST(KallocProgramsTest, TheFiveProgramsReplaceTheAllocator)
{
    const std::set<std::string> all = {
        "malloc",   "free",          "calloc",         "realloc",
        "memalign", "aligned_alloc", "posix_memalign", "malloc_usable_size"};
    const struct {
        const char *program;
        bool checking;
    } programs[] = {
        {"srvconsole", true},  {"paramedit", true},   {"jrnarchive", true}, {"jrnreplicate", true},
        {"fullarchive", true}, {"syncmark", false},   {"srvstop", false},   {"srvtrace", false},
        {"stateview", false},  {"jrnreceive", false},
    };
    for (const auto &p : programs) {
        SCOPED_TRACE(p.program);
        const std::string path = std::string(KV_BIN_DIR) + "/" + p.program;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(exportedAllocators(path), p.checking ? all : std::set<std::string>{});
    }
}

}  // namespace
