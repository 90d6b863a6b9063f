// expand_replay_test.cpp
//    Replays the decompressor's fuzz corpus (tests/data/expand_corpus): the
//    inputs that once found faults and a spread of valid and damaged
//    streams.  The fuzz target aborts on any fault it sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(ExpandReplay, EveryCorpusInputEndsCleanly)
{
    const std::filesystem::path dir = std::filesystem::path(KV_TEST_DATA) / "expand_corpus";
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    bool any = false;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        any = true;
    }
    EXPECT_TRUE(any);
}
