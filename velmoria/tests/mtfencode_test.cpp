// mtfencode_test.cpp
//    The block move to front and zero runs against a plain list of the 257
//    values and the digits worked out one by one, for both methods: the
//    portable one always, the one this processor dispatches to (the wide one
//    where it has the instructions) on the same inputs; the end-of-text
//    value first, last, in between and absent.  The row-wise entry point
//    gets the same values through rows of a shuffled block, with its
//    symbols written over the rows as the compressor does.
#include "velmoria/compress/mtfencode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace kv;

namespace {

struct Symbols {
    std::vector<uint32_t> sym;
    std::vector<int32_t> freq = std::vector<int32_t>(259, 0);
};

Symbols reference(const std::vector<uint8_t> &in, int32_t eotAt)
{
    std::vector<int> list(257);
    for (int v = 0; v < 257; ++v)
        list[static_cast<size_t>(v)] = v;
    Symbols out;
    uint32_t zeros = 0;
    auto put = [&](uint32_t s) {
        out.sym.push_back(s);
        ++out.freq[s];
    };
    auto flush = [&] {
        // Digits of value 1 or 2, least significant first.
        while (zeros > 0) {
            const uint32_t digit = zeros % 2 == 1 ? 1 : 2;
            put(digit - 1);
            zeros = (zeros - digit) / 2;
        }
    };
    for (int32_t i = 0; i < static_cast<int32_t>(in.size()); ++i) {
        const int v = i == eotAt ? 256 : in[static_cast<size_t>(i)];
        const auto at = std::find(list.begin(), list.end(), v);
        const auto j = static_cast<uint32_t>(at - list.begin());
        list.erase(at);
        list.insert(list.begin(), v);
        if (j == 0) {
            ++zeros;
        } else {
            flush();
            put(j + 1);
        }
    }
    flush();
    return out;
}

struct Case {
    std::string name;
    std::vector<uint8_t> values;
    int32_t eotAt;
};

std::vector<Case> cases()
{
    std::mt19937 rng(41);
    auto random = [&](size_t n, int spread) {
        std::vector<uint8_t> v(n);
        for (auto &x : v)
            x = static_cast<uint8_t>(rng() % static_cast<unsigned>(spread));
        return v;
    };
    std::vector<Case> all;
    all.push_back({"empty", {}, -1});
    all.push_back({"only end of text", {0}, 0});
    all.push_back({"end of text among repeats", {0, 0, 5, 5, 0}, 1});
    // Every byte from the back of the list, then all again in reverse:
    // positions up to 256 and the bytes at the edges of the four registers.
    std::vector<uint8_t> sweep;
    for (int v = 255; v >= 0; --v)
        sweep.push_back(static_cast<uint8_t>(v));
    for (int v = 0; v < 256; ++v)
        sweep.push_back(static_cast<uint8_t>(v));
    all.push_back({"sweep, end of text first", sweep, 0});
    all.push_back({"sweep, end of text in between", sweep, 300});
    all.push_back({"sweep, end of text last", sweep, static_cast<int32_t>(sweep.size()) - 1});
    all.push_back({"sweep, no end of text", sweep, -1});
    all.push_back({"one value repeated", std::vector<uint8_t>(500, 200), 250});
    // Byte 0 stands in front at the start; after 256 it stands second.
    all.push_back({"zeros from the start", {0, 0, 0, 1, 0}, -1});
    all.push_back({"zeros after the end of text", {0, 0, 0, 1, 0}, 0});
    std::vector<uint8_t> runs;
    for (int length = 1; length <= 70; ++length)
        runs.insert(runs.end(), static_cast<size_t>(length), static_cast<uint8_t>(length * 7));
    all.push_back({"runs of every length", runs, 100});
    all.push_back(
        {"edges 63 64 127 128 191 192", {63, 64, 127, 128, 191, 192, 0, 255, 64, 128, 63}, 6});
    for (int spread : {2, 4, 16, 100, 256})
        for (size_t n : {size_t(1), size_t(17), size_t(1951), size_t(20000)})
            for (int32_t eot : {0, static_cast<int32_t>(n / 2), static_cast<int32_t>(n) - 1})
                all.push_back({"random of " + std::to_string(spread) + ", " + std::to_string(n) +
                                   " values, end of text at " + std::to_string(eot),
                               random(n, spread), eot});
    return all;
}

TEST(MtfSymbols, BothMethodsMatchAPlainList)
{
    RecordProperty("method", mtfSymbolsAreWide() ? "wide" : "portable only");
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<int32_t>(c.values.size());
        const Symbols want = reference(c.values, c.eotAt);
        for (bool portable : {true, false}) {
            SCOPED_TRACE(portable ? "portable" : "dispatched");
            // One entry more than the values, which stays untouched.
            Symbols got;
            got.sym.assign(c.values.size() + 1, 0xdeadbeef);
            const int32_t count =
                portable ? mtfSymbolsPortable(c.values.data(), n, c.eotAt, got.sym.data(),
                                              got.freq.data())
                         : mtfSymbols(c.values.data(), n, c.eotAt, got.sym.data(), got.freq.data());
            ASSERT_GE(count, 0);
            ASSERT_LE(count, n);
            EXPECT_EQ(got.sym[static_cast<size_t>(n)], 0xdeadbeefu);
            got.sym.resize(static_cast<size_t>(count));
            EXPECT_EQ(got.sym, want.sym);
            EXPECT_EQ(got.freq, want.freq);
        }
    }
}

// The values as the compressor holds them: row i names position rows[i] of
// a block whose values, shuffled, are at vals[position - 1]; the end of
// text is the row of position 0.
TEST(MtfSymbols, RowsGiveTheSymbolsOfTheirValues)
{
    std::mt19937 rng(7);
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<int32_t>(c.values.size());
        const Symbols want = reference(c.values, c.eotAt);
        std::vector<uint32_t> rows(c.values.size());
        std::vector<uint8_t> vals;
        std::vector<uint32_t> order;  // the rows other than the end of text
        for (int32_t i = 0; i < n; ++i)
            if (i != c.eotAt)
                order.push_back(static_cast<uint32_t>(i));
        std::shuffle(order.begin(), order.end(), rng);
        for (uint32_t i : order) {
            vals.push_back(c.values[i]);
            rows[i] = static_cast<uint32_t>(vals.size());
        }
        if (c.eotAt >= 0 && c.eotAt < n)
            rows[static_cast<size_t>(c.eotAt)] = 0;
        for (bool portable : {true, false}) {
            SCOPED_TRACE(portable ? "portable" : "dispatched");
            for (bool inPlace : {true, false}) {
                SCOPED_TRACE(inPlace ? "over the rows" : "apart");
                Symbols got;
                std::vector<uint32_t> sym = rows;
                sym.push_back(0xdeadbeef);
                got.sym.assign(c.values.size() + 1, 0xdeadbeef);
                uint32_t *const to = inPlace ? sym.data() : got.sym.data();
                const int32_t count =
                    portable
                        ? mtfRowSymbolsPortable(vals.data(), sym.data(), n, to, got.freq.data())
                        : mtfRowSymbols(vals.data(), sym.data(), n, to, got.freq.data());
                ASSERT_GE(count, 0);
                ASSERT_LE(count, n);
                if (inPlace)
                    got.sym = sym;
                EXPECT_EQ(got.sym[static_cast<size_t>(n)], 0xdeadbeefu);
                got.sym.resize(static_cast<size_t>(count));
                EXPECT_EQ(got.sym, want.sym);
                EXPECT_EQ(got.freq, want.freq);
            }
        }
    }
}

}  // namespace
