// suffixsort_test.cpp
//    The compressor's suffix sort against plain reference sorts: the suffix
//    order of many random, periodic and repetitive strings, and the block's
//    context order as the format defines it (own value, then the values to
//    the left, nearest first, zeros past the start, equal contexts in
//    position order), which the compressor takes from the suffix order of
//    the block read backwards.  The short blocks' sort against the same
//    references, and its giving up on long repeats.
#include "velmoria/compress/shortsort.h"
#include "velmoria/compress/suffixsort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace kv;

namespace {

std::vector<int32_t> sortSuffixes(const std::string &text)
{
    const auto n = static_cast<int32_t>(text.size());
    std::vector<int32_t> sa(text.size());
    // Scratch of any alignment will do: this one starts one byte off.
    std::vector<unsigned char> scratch(suffixSortScratch(n) + 1);
    suffixSort(reinterpret_cast<const uint8_t *>(text.data()), sa.data(), n, scratch.data() + 1);
    return sa;
}

// The short sort of text, or nothing when it gave up within budget words.
std::optional<std::vector<int32_t>> shortSortSuffixes(const std::string &text, int64_t budget)
{
    const auto n = static_cast<int32_t>(text.size());
    std::vector<uint8_t> padded(text.begin(), text.end());
    padded.resize(text.size() + SHORT_SORT_PAD, 0);
    std::vector<int32_t> sa(text.size());
    std::vector<unsigned char> scratch(shortSuffixSortScratch(n));
    if (!shortSuffixSort(padded.data(), sa.data(), n, scratch.data(), budget))
        return std::nullopt;
    return sa;
}

// Suffixes compared as strings: bytes unsigned, a prefix first.
std::vector<int32_t> referenceSuffixOrder(const std::string &text)
{
    std::vector<int32_t> sa(text.size());
    std::iota(sa.begin(), sa.end(), 0);
    const std::string_view s(text);
    std::sort(sa.begin(), sa.end(),
              [&](int32_t a, int32_t b) { return s.substr(a) < s.substr(b); });
    return sa;
}

// Positions 1..m of the block t (t[p - 1] is the value at position p) in
// the context order of the format, straight from its definition.
std::vector<int32_t> referenceContextOrder(const std::string &t)
{
    auto at = [&](int64_t p) { return p >= 1 ? static_cast<unsigned char>(t[p - 1]) : 0; };
    std::vector<int32_t> rows(t.size());
    std::iota(rows.begin(), rows.end(), 1);
    std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
        for (int64_t d = 0; a - d > 0 || b - d > 0; ++d)
            if (at(a - d) != at(b - d))
                return at(a - d) < at(b - d);
        return false;
    });
    return rows;
}

// Strings that take a suffix sort through its corners: tiny alphabets,
// short periods with and without a flaw, runs, zero bytes, and the
// Fibonacci word's nested repeats.
std::vector<std::string> stressStrings(uint32_t seed, int count, size_t maxLength)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out = {"",
                                    "a",
                                    "aa",
                                    "ab",
                                    "ba",
                                    "aaa",
                                    "aba",
                                    "abab",
                                    "baba",
                                    std::string(5, '\0'),
                                    std::string("\0a\0a", 4),
                                    "\xff\x00\xff"};
    // Short periods that end in a flaw, at lengths around the short sort's
    // key widths: its small parts start alike for the whole key and differ
    // only in their last few bytes.
    for (size_t n = 4; n <= 40; ++n)
        for (const char *unit : {"ab", "abc", "aab"}) {
            std::string s;
            while (s.size() < n)
                s += unit;
            s.resize(n);
            out.push_back(s + 'z');
            out.push_back(s + 'a');
        }
    std::string fib[2] = {"a", "ab"};
    while (fib[1].size() < maxLength) {
        std::string next = fib[1] + fib[0];
        fib[0] = std::move(fib[1]);
        fib[1] = std::move(next);
    }
    for (int i = 0; i < count; ++i) {
        const size_t n = rng() % (maxLength + 1);
        std::string s(n, '\0');
        const unsigned alphabet = 1 + rng() % (i % 3 == 0 ? 256 : 4);
        const size_t period = 1 + rng() % 12;
        switch (i % 5) {
        case 0:  // random over an alphabet of 1 to 256 values
            for (auto &c : s)
                c = static_cast<char>(rng() % alphabet);
            break;
        case 1:  // periodic
        case 2:  // periodic with a few flaws
            for (size_t k = 0; k < n; ++k)
                s[k] = k < period ? static_cast<char>(rng() % alphabet) : s[k - period];
            if (i % 5 == 2)
                for (int f = 0; f < 3 && n > 0; ++f)
                    s[rng() % n] = static_cast<char>(rng());
            break;
        case 3:  // runs
            for (size_t k = 0; k < n; ++k)
                s[k] = k > 0 && rng() % 8 != 0 ? s[k - 1] : static_cast<char>(rng() % alphabet);
            break;
        case 4:  // a piece of the Fibonacci word
            s = fib[1].substr(rng() % (fib[1].size() - n + 1), n);
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

TEST(SuffixSort, MatchesAReferenceSortOnManyStrings)
{
    for (const std::string &s : stressStrings(20261215, 600, 3000)) {
        SCOPED_TRACE("length " + std::to_string(s.size()));
        ASSERT_EQ(sortSuffixes(s), referenceSuffixOrder(s));
    }
}

// Budgets large enough for every string, and small ones: the sort either
// gives the reference order or gives up, never a wrong order.
TEST(ShortSuffixSort, MatchesAReferenceSortOrGivesUp)
{
    int gaveUp = 0;
    for (const std::string &s : stressStrings(20261216, 600, 3000)) {
        SCOPED_TRACE("length " + std::to_string(s.size()));
        const std::vector<int32_t> reference = referenceSuffixOrder(s);
        const auto full = shortSortSuffixes(s, INT64_MAX);
        ASSERT_TRUE(full.has_value());
        ASSERT_EQ(*full, reference);
        const auto tight = shortSortSuffixes(s, int64_t(s.size()) / 2);
        if (tight.has_value())
            ASSERT_EQ(*tight, reference);
        else
            ++gaveUp;
    }
    EXPECT_GT(gaveUp, 0);

    // The longest string it takes: a period, where most of the order is
    // copied from finished buckets, and random bytes.
    std::string period(SHORT_SORT_MAX, '\0');
    std::string random(SHORT_SORT_MAX, '\0');
    std::mt19937 rng(3);
    for (size_t i = 0; i < period.size(); ++i) {
        period[i] = "journal "[i % 8];
        random[i] = static_cast<char>(rng());
    }
    for (const std::string *s : {&period, &random}) {
        const auto sa = shortSortSuffixes(*s, INT64_MAX);
        ASSERT_TRUE(sa.has_value());
        EXPECT_TRUE(*sa == sortSuffixes(*s));
    }
}

// The compressor reads each block backwards and takes position m - sa[k]
// for row k + 1 (row 0 is position 0).
TEST(SuffixSort, GivesTheContextOrderOfABlockReadBackwards)
{
    for (const std::string &t : stressStrings(7, 400, 2000)) {
        SCOPED_TRACE("length " + std::to_string(t.size()));
        const std::string backwards(t.rbegin(), t.rend());
        const std::vector<int32_t> sa = sortSuffixes(backwards);
        std::vector<int32_t> rows;
        for (int32_t start : sa)
            rows.push_back(static_cast<int32_t>(t.size()) - start);
        ASSERT_EQ(rows, referenceContextOrder(t));
    }
}

// A long period makes every level of the recursion repeat itself; a long
// run is one bucket throughout.
TEST(SuffixSort, LongPeriodsAndRunsOfAMegabyte)
{
    std::string period(1 << 20, '\0');
    for (size_t i = 0; i < period.size(); ++i)
        period[i] = "abc"[i % 3];
    // Of two suffixes starting alike one is a prefix of the other: by
    // first letter, then the shorter first.
    std::vector<int32_t> expected;
    for (char c : std::string("abc"))
        for (auto start = static_cast<int32_t>(period.size()) - 1; start >= 0; --start)
            if (period[static_cast<size_t>(start)] == c)
                expected.push_back(start);
    EXPECT_TRUE(sortSuffixes(period) == expected);

    const std::string run(1 << 20, 'x');
    const std::vector<int32_t> runOrder = sortSuffixes(run);
    bool shortestFirst = true;
    for (size_t k = 0; k < run.size(); ++k)
        shortestFirst = shortestFirst && runOrder[k] == static_cast<int32_t>(run.size() - 1 - k);
    EXPECT_TRUE(shortestFirst);
}

}  // namespace
