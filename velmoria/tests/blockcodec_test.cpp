// blockcodec_test.cpp
//    The block-sorting format: streams worked out by hand from the format's
//    rules (run-length stage, context sort, move to front, zero runs, the
//    canonical code and the length-table items), damaged streams and the
//    decoder's error codes, the block-size rule, the repeat retries and the
//    output bound, and round trips over fixed and random inputs; inputs
//    that stress the context sort, with the streams the earlier sort made;
//    expandTo handing the output over block by block.
#include "velmoria/compress/blockcodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kv;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes compress(const std::string &in)
{
    int32 len = 16;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
    const int32 res = reduce(in.data(), static_cast<int32>(in.size()), &out, &len, 2);
    EXPECT_EQ(res, len);
    Bytes b(out, out + len);
    std::free(out);
    return b;
}

struct Expanded {
    int32 code;
    std::string out;
};

Expanded decompress(const Bytes &in, int32 maxOut = 1 << 24, int32 initial = 8)
{
    int32 len = initial;
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(len)));
    const int32 res = expand(reinterpret_cast<const char *>(in.data()),
                             static_cast<int32>(in.size()), &out, &len, 2, maxOut);
    Expanded e{res, std::string(out, out + len)};
    std::free(out);
    return e;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// Inputs whose neighbours always differ and never differ by 1 or 2 in the
// low bits that matter: no run-length coding happens.
std::string distinct(size_t n, unsigned seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i + seed) * 37 & 0xff);
    return s;
}

// Each stream was worked out by hand: values of the run-length stage, rows
// of the sort, move-to-front positions, symbols, the code built from their
// frequencies, the length-table items, codes and padding.
TEST(BlockCodecGolden, HandWorkedStreams)
{
    struct Case {
        const char *what;
        std::string input;
        Bytes stream;
    } cases[] = {
        // 257 unused symbols (C F E E), symbols 257 and 258 of length 1 (9),
        // codes 1 and 0, padding.
        {"empty input", "", {0xCF, 0xEE, 0x98, 0x00}},
        // Values a a a a^2: one repeat digit and the separator at the end.
        {"three equal bytes", "aaa", {0xC5, 0xFE, 0xCC, 0x8C, 0x8F, 0xDC, 0xD5, 0x8B, 0x48, 0x00}},
        // Values a a a^2 a^1: the separator keeps a^1 from reading as a digit.
        {"x x x^1", "aa`", {0xD5, 0xEE, 0xCC, 0x8C, 0x58, 0xED, 0xCD, 0x98, 0xE9, 0x80, 0x00}},
        // Values 0 0, nine digits for 998 repeats, separator 2: twelve
        // values, the first two a leading zero run that is not sorted.
        {"1000 zero bytes",
         std::string(1000, '\0'),
         {0x56, 0x17, 0xCE, 0xEE, 0x93, 0xBA, 0xE4, 0x20, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hex(compress(c.input)), hex(c.stream));
        const Expanded e = decompress(c.stream);
        EXPECT_EQ(e.code, XP_OK);
        EXPECT_EQ(e.out, c.input);
    }
}

TEST(BlockCodecGolden, DamagedStreamsGiveTheirCodes)
{
    const Bytes aaa = {0xC5, 0xFE, 0xCC, 0x8C, 0x8F, 0xDC, 0xD5, 0x8B, 0x48, 0x00};
    struct Case {
        const char *what;
        Bytes stream;
        int32 code;
        std::string out;
    } cases[] = {
        {"no blocks at all", {}, XP_OK, ""},
        {"only zero bytes", {0, 0, 0}, XP_OK, ""},
        {"zero bytes after the last block",
         {0xC5, 0xFE, 0xCC, 0x8C, 0x8F, 0xDC, 0xD5, 0x8B, 0x48, 0, 0, 0, 0},
         XP_OK,
         "aaa"},
        {"zero bytes before and between blocks",
         {0, 0xC5, 0xFE, 0xCC, 0x8C, 0x8F, 0xDC, 0xD5, 0x8B, 0x48, 0, 0, 0xCF, 0xEE, 0x98, 0},
         XP_OK,
         "aaa"},
        {"ends inside the codes", Bytes(aaa.begin(), aaa.begin() + 8), XP_EOF, ""},
        {"ends inside the length table", Bytes(aaa.begin(), aaa.begin() + 3), XP_EOF, ""},
        // 256 unused symbols (F E E E), then three symbols of length 1 (A):
        // the running code turns odd.
        {"three codes of length 1", {0xFE, 0xEE, 0xA0, 0x00}, XP_BADTABLE, ""},
        // 255 unused (E E E E), four of length 1 (B): even all the way up,
        // but two codes too many.
        {"four codes of length 1", {0xEE, 0xEE, 0xB0, 0x00}, XP_BADTABLE, ""},
        // 256 unused, symbol 256 of length 2 (5), 257 the same (8), 258 of
        // length 1 (3): a code longer than the end symbol's.
        {"code longer than the end symbol's", {0xFE, 0xEE, 0x58, 0x30, 0x00}, XP_BADTABLE, ""},
        // 256 unused, then a run of four (B) ends past symbol 258.
        {"length run past symbol 258", {0xFE, 0xEE, 0xB0, 0x00}, XP_BADTABLE, ""},
        // 256 unused, then a run of 16 unused that overshoots.
        {"unused run past symbol 258", {0xFE, 0xEE, 0xF0, 0x00}, XP_BADTABLE, ""},
        // Symbols 2 and 258 of length 1; the block holds position 1 and no
        // end-of-text value.
        {"no end-of-text value", {0xD8, 0xEE, 0xEE, 0x88, 0x00}, XP_NOTONEEOT, ""},
        // The block of a a without the separator: the walk ends while a
        // repeat count is open.
        {"repeat count open at the end",
         {0x5C, 0xFC, 0xC8, 0xDE, 0xCD, 0x9B, 0x40, 0x00},
         XP_TOOLONG,
         "aa"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Expanded e = decompress(c.stream);
        EXPECT_EQ(e.code, c.code) << expand_err(e.code);
        if (c.code == XP_OK || !c.out.empty()) {
            EXPECT_EQ(e.out, c.out);
        }
    }
}

// One block whose sort output (the value of each row, 256 once) is given
// as it stands, valid or not: move to front, zero runs and a fixed code
// (symbols 0 to 252 of length 8, 253 to 258 of length 9, the items 4 3,
// 11 9 10 10, 5, 8 8).
Bytes blockOf(const std::vector<int> &rows)
{
    Bytes out;
    uint32_t acc = 0;
    int held = 0;
    auto bits = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = acc << 1 | (v >> i & 1);
            if (++held == 8) {
                out.push_back(static_cast<unsigned char>(acc));
                acc = 0;
                held = 0;
            }
        }
    };
    for (uint32_t item : {4, 3, 11, 9, 10, 10, 5, 8, 8})
        bits(item, 4);
    auto symbol = [&](int s) {
        if (s <= 252)
            bits(static_cast<uint32_t>(3 + 252 - s), 8);
        else
            bits(static_cast<uint32_t>(258 - s), 9);
    };
    std::vector<int> list(257);
    for (int v = 0; v < 257; ++v)
        list[static_cast<size_t>(v)] = v;
    int zeros = 0;
    auto flush = [&] {
        for (; zeros > 0; zeros /= 2) {
            --zeros;
            symbol(zeros & 1);
        }
    };
    for (int v : rows) {
        size_t j = 0;
        while (list[j] != v)
            ++j;
        list.erase(list.begin() + static_cast<long>(j));
        list.insert(list.begin(), v);
        if (j == 0) {
            ++zeros;
            continue;
        }
        flush();
        symbol(static_cast<int>(j) + 1);
    }
    flush();
    symbol(258);
    if (held > 0)
        bits(0, 8 - held);
    out.push_back(0);
    return out;
}

// A block whose rows each hold a different byte: row r leads to row 1 +
// its byte.  Rows 0 to m - 1 hold 0 to m - 1 and row m the end-of-text
// value, so the walk from row 0 gives the bytes 0 to m - 1; the rows after
// m form a cycle of their own, which a damaged block may hold and which is
// never output.  The walk that meets it is long enough to be walked from
// both ends (m = 200: the end's chain never meets the first) and short
// (m = 100: the first reaches the end-of-text value within its half).
TEST(BlockCodecGolden, WalkFromRowZeroOnlyWhenTheBlockHoldsMore)
{
    for (int m : {1, 100, 128, 129, 200, 255, 256}) {
        SCOPED_TRACE(m);
        std::vector<int> rows(257);
        std::string expected;
        for (int r = 0; r < m; ++r) {
            rows[static_cast<size_t>(r)] = r;
            expected += static_cast<char>(r);
        }
        rows[static_cast<size_t>(m)] = 256;
        for (int r = m + 1; r <= 256; ++r)
            rows[static_cast<size_t>(r)] = m + (r - m) % (256 - m);
        const Expanded e = decompress(blockOf(rows));
        EXPECT_EQ(e.code, XP_OK) << expand_err(e.code);
        EXPECT_EQ(e.out, expected);
    }
}

TEST(BlockCodecGolden, ErrorTexts)
{
    EXPECT_STREQ(expand_err(0), "No error");
    EXPECT_STREQ(expand_err(XP_EOF), "End of file too early ");
    EXPECT_STREQ(expand_err(XP_BADTABLE), "False decode tables");
    EXPECT_STREQ(expand_err(XP_REPEATS), "Too many repeats, faulty data else increase option r");
    EXPECT_STREQ(expand_err(-7), "Unknown error");
    EXPECT_STREQ(expand_err(42), "Unknown error");
    EXPECT_STREQ(expand_err(INT32_MIN), "Unknown error");
}

// A block takes no new byte once it holds n - 50 values (950 at level 2 for
// inputs up to 13333 bytes); the rest starts a block with its own table and
// move-to-front list, i.e. exactly the stream of the rest on its own.
TEST(BlockCodecBlocks, SecondBlockStartsAfter950Values)
{
    const std::string in = distinct(960);
    Bytes expected = compress(in.substr(0, 950));
    const Bytes second = compress(in.substr(950));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(hex(compress(in)), hex(expected));
    EXPECT_TRUE(decompress(compress(in)).out == in);

    // 950 values exactly still make one block.
    const std::string one = distinct(950);
    const Bytes single = compress(one);
    EXPECT_TRUE(decompress(single).out == one);
    EXPECT_EQ(hex(compress(one + std::string())), hex(single));
}

TEST(BlockCodecBlocks, RunBegunBeforeTheLimitStaysInTheBlock)
{
    // 948 values, then a pair at values 949 and 950: its digits, the byte
    // after it and nothing more still go into the first block.
    const std::string head = distinct(948) + std::string(100, 'Q') + "R";
    const std::string tail = distinct(20, 3);
    Bytes expected = compress(head);
    const Bytes second = compress(tail);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(hex(compress(head + tail)), hex(expected));
    EXPECT_TRUE(decompress(compress(head + tail)).out == head + tail);
}

TEST(BlockCodecBlocks, BlockSizeRuleAcross13333Bytes)
{
    // Up to 13333 bytes the work area is 1000 (blocks of 950 values), from
    // 13334 on 2000 (blocks of 1950): the stream starts with the block
    // _reduce makes of that many bytes alone.
    struct Case {
        size_t size;
        int32 work;
        size_t firstBlock;
    } cases[] = {{13333, 1000, 950}, {13334, 2000, 1950}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string in = distinct(c.size);
        const Bytes whole = compress(in);
        EXPECT_TRUE(decompress(whole).out == in);

        X_Stream head(static_cast<int32>(c.firstBlock), const_cast<char *>(in.data()),
                      static_cast<int32>(c.firstBlock));
        X_Stream out(-1, X_Stream::allocateBlock(), 0);
        std::vector<uint32> work(2 * static_cast<size_t>(c.work));
        const int32 n = _reduce(head, out, work.data(), c.work);
        ASSERT_GT(n, 0);
        ASSERT_GT(whole.size(), static_cast<size_t>(n));
        EXPECT_EQ(hex(Bytes(whole.begin(), whole.begin() + n)),
                  hex(Bytes(out.block(), out.block() + n)));
    }
}

// 100000 equal bytes make a short stream whose one repeat count exceeds the
// first allowance (work area * 2): expand doubles the repeat factor until it
// fits.
TEST(BlockCodecRepeats, RetriesUntilTheRepeatsFit)
{
    const std::string in(100000, 'z');
    const Bytes z = compress(in);
    EXPECT_LT(z.size(), 24u);

    X_Stream input(static_cast<int32>(z.size()),
                   reinterpret_cast<char *>(const_cast<unsigned char *>(z.data())),
                   static_cast<int32>(z.size()));
    X_Stream output(-1, X_Stream::allocateBlock(), 0);
    std::vector<uint32> work(1016);
    EXPECT_EQ(_expand(input, output, 1016, work.data(), 2, 1 << 20), XP_REPEATS);

    const Expanded e = decompress(z);
    EXPECT_EQ(e.code, XP_OK);
    EXPECT_EQ(e.out, in);
}

// "ab" repeated compresses to a few bytes, so the first work area (from the
// compressed length) holds 1016 entries, while each block holds 14950: the
// work area doubles four times inside the first block, past what expand
// allocates at first.  The output bound caps the work area (about two
// entries per byte): below the block's entries the block fails as too large.
TEST(BlockCodecCapacity, WorkAreaGrowsInsideABlockUpToItsLimit)
{
    std::string in;
    for (int i = 0; i < 100000; ++i)
        in += "ab";
    const Bytes z = compress(in);
    ASSERT_LT(z.size(), 400u);

    X_Stream input(static_cast<int32>(z.size()),
                   reinterpret_cast<char *>(const_cast<unsigned char *>(z.data())),
                   static_cast<int32>(z.size()));
    X_Stream output(-1, X_Stream::allocateBlock(), 0);
    std::vector<uint32> work(1016);
    EXPECT_EQ(_expand(input, output, 1016, work.data(), 2, 1 << 20), XP_CAPACITY);

    const Expanded e = decompress(z);
    EXPECT_EQ(e.code, XP_OK);
    EXPECT_TRUE(e.out == in);
    const Expanded capped = decompress(z, 5000);
    EXPECT_EQ(capped.code, XP_CAPACITY);
    EXPECT_TRUE(capped.out.empty());
}

TEST(BlockCodecRepeats, OutputNeverPassesTheCallersBound)
{
    const std::string in(100000, 'z');
    const Bytes z = compress(in);
    for (int32 bound : {0, 1, 99999}) {
        const Expanded e = decompress(z, bound);
        EXPECT_EQ(e.code, XP_TOOLONG) << bound;
        EXPECT_LE(e.out.size(), static_cast<size_t>(bound));
    }
    EXPECT_EQ(decompress(z, 100000).code, XP_OK);
    // A block of many small values is bounded the same way.
    const std::string text = distinct(5000);
    EXPECT_EQ(decompress(compress(text), 4999).code, XP_TOOLONG);
    EXPECT_TRUE(decompress(compress(text), 5000).out == text);
}

TEST(BlockCodecRoundTrip, FixedInputs)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    std::mt19937 rng(1);
    std::string random(20000, '\0');
    for (auto &c : random)
        c = static_cast<char>(rng());
    std::string text;
    while (text.size() < 30000)
        text += "SELECT name, size FROM journal WHERE archived = 0 ORDER BY name;\n";
    std::string runs;
    for (int i = 0; i < 200; ++i)
        runs += std::string(static_cast<size_t>(rng() % 700), static_cast<char>(rng() % 4));
    std::string mib(1 << 20, '\0');
    for (size_t i = 0; i < mib.size(); ++i)
        mib[i] =
            static_cast<char>(i % 251 < 200 ? text[i % text.size()] : static_cast<char>(rng()));
    // Byte values of geometric frequencies: codes of nearly every length,
    // from one bit to past the decoder's one-look-up width.
    std::string skewed(40000, '\0');
    for (auto &c : skewed) {
        int v = 0;
        while (v < 255 && rng() % 4 != 0)
            ++v;
        c = static_cast<char>(v * 37);
    }
    std::string pairs;  // every value followed by its XOR-1 and XOR-2 neighbours
    for (int c = 0; c < 256; ++c)
        pairs += std::string(2, static_cast<char>(c)) + static_cast<char>(c ^ 1) +
                 std::string(3, static_cast<char>(c)) + static_cast<char>(c ^ 2);

    struct Case {
        const char *what;
        std::string in;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"one zero byte", std::string(1, '\0')},
        {"two equal bytes", "xx"},
        {"all byte values", all},
        {"all byte values backwards", std::string(all.rbegin(), all.rend())},
        {"text", text},
        {"random", random},
        {"long runs", runs},
        {"runs next to their digit values", pairs},
        {"geometric byte values", skewed},
        {"leading zeros", std::string(3000, '\0') + text.substr(0, 500)},
        {"13333 bytes", text.substr(0, 13333)},
        {"13334 bytes", text.substr(0, 13334)},
        {"1 MiB", mib},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Expanded e = decompress(compress(c.in), 1 << 24);
        EXPECT_EQ(e.code, XP_OK) << expand_err(e.code);
        EXPECT_TRUE(e.out == c.in);
    }
}

TEST(BlockCodecRoundTrip, RandomInputsUpTo64KiB)
{
    std::mt19937 rng(20261214);
    for (int round = 0; round < 150; ++round) {
        const size_t n = rng() % (64 * 1024 + 1);
        const int alphabet = 1 << (rng() % 9);  // 1 to 256 values
        const int runChance = static_cast<int>(rng() % 100);
        std::string in(n, '\0');
        for (size_t i = 0; i < n; ++i)
            in[i] = i > 0 && static_cast<int>(rng() % 100) < runChance
                        ? in[i - 1]
                        : static_cast<char>(rng() % static_cast<unsigned>(alphabet));
        const Expanded e = decompress(compress(in), static_cast<int32>(n));
        ASSERT_EQ(e.code, XP_OK) << "round " << round << " size " << n;
        ASSERT_TRUE(e.out == in) << "round " << round << " size " << n;
    }
}

// Inputs that take the context sort through its hard cases: short periods
// over a megabyte (every context equal to many others for thousands of
// values), a period of zero values at the block's start, the Fibonacci
// word's nested repeats, long runs, random bytes (blocks walked in
// stretches when expanded), and periodic blocks that end right at, before
// and after the n - 50 limit.  The expected lengths and FNV-1a hashes are
// those of the streams the earlier implementation made with a quicksort on
// context words, an independent way to the same order (it needed up to 25
// seconds for some of these).
uint64_t fnv1a(const Bytes &b)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : b) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string periodic(const std::string &unit, size_t n)
{
    std::string s;
    while (s.size() < n)
        s += unit;
    s.resize(n);
    return s;
}

TEST(BlockCodecSortStress, StreamsOfRepeatsRunsAndRandomBytes)
{
    std::string random(1 << 20, '\0');
    uint32_t x = 7;
    for (auto &c : random) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    std::string fib[2] = {"a", "ab"};
    while (fib[1].size() < (1u << 20)) {
        std::string next = fib[1] + fib[0];
        fib[0] = std::move(fib[1]);
        fib[1] = std::move(next);
    }
    fib[1].resize(1 << 20);
    std::string flawed = periodic("journal", 1 << 20);
    flawed[flawed.size() / 2] = 'X';

    struct Case {
        const char *what;
        std::string in;
        int32 length;
        uint64_t hash;
    } cases[] = {
        {"1 MiB with a 3-byte period", periodic("abc", 1 << 20), 276, 0x892abe566042d0ebull},
        {"1 MiB of one byte value", std::string(1 << 20, 'x'), 11, 0xccc9b3ce265227a1ull},
        {"1 MiB of zero bytes", std::string(1 << 20, '\0'), 9, 0x15ecb6b29ad5fd39ull},
        {"1 MiB with a period of 0 0 1", periodic(std::string("\0\0\1", 3), 1 << 20), 308,
         0xc593404dfa893c40ull},
        {"1 MiB of random bytes", random, 1049214, 0xa8a6b98b4ffbe483ull},
        {"1 MiB of the Fibonacci word", fib[1], 425, 0x86a7be23838591e4ull},
        {"1 MiB with a 7-byte period and one flaw", flawed, 502, 0x3f3486ddcf853229ull},
        {"949 values: one block below the limit", periodic("ab", 949), 14, 0x0e42095b8de2c4dfull},
        {"950 values: one block at the limit", periodic("ab", 950), 14, 0xc55567adba81cb64ull},
        {"951 values: a second block of one", periodic("ab", 951), 22, 0x6335408fe5144f21ull},
        {"1950 periodic values: three blocks", periodic("xyz", 1950), 46, 0x0006c40f82fd2f9full},
        {"13333 periodic bytes: blocks of 950", periodic("xyz", 13333), 243, 0x2e1998969e31da90ull},
        {"13334 periodic bytes: blocks of 1950", periodic("xyz", 13334), 118,
         0x1ed2a4721fb14decull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes z = compress(c.in);
        EXPECT_EQ(static_cast<int32>(z.size()), c.length);
        EXPECT_EQ(fnv1a(z), c.hash);
        const Expanded e = decompress(z, 1 << 21);
        EXPECT_EQ(e.code, XP_OK) << expand_err(e.code);
        EXPECT_TRUE(e.out == c.in);
    }

    // At the limit a periodic block is cut like any other: the stream is
    // the first 950 values' stream followed by the rest's.
    Bytes split = compress(periodic("ab", 950));
    const Bytes rest = compress("a");
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(hex(compress(periodic("ab", 951))), hex(split));
}

// expandTo hands each finished block to the drain and keeps only the block
// being restored; the output bound counts all blocks together.
struct Drained {
    std::vector<std::string> blocks;
    size_t refuseAfter = SIZE_MAX;

    static bool take(void *context, const char *data, int32 n)
    {
        auto *self = static_cast<Drained *>(context);
        if (self->blocks.size() >= self->refuseAfter)
            return false;
        self->blocks.emplace_back(data, static_cast<size_t>(n));
        return true;
    }
    std::string all() const
    {
        std::string s;
        for (const std::string &b : blocks)
            s += b;
        return s;
    }
};

TEST(BlockCodecStreams, ExpandToHandsOverOneBlockAtATime)
{
    const std::string in = distinct(5000);  // blocks of 950 values, the last of 250
    const Bytes z = compress(in);
    const auto *data = reinterpret_cast<const char *>(z.data());
    const auto size = static_cast<int32>(z.size());
    {
        Drained sink;
        X_Stream out(-1, X_Stream::allocateBlock(), 0);
        EXPECT_EQ(expandTo(data, size, out, 2, 1 << 20, &Drained::take, &sink), XP_OK);
        ASSERT_EQ(sink.blocks.size(), 6u);
        for (size_t b = 0; b < 5; ++b)
            EXPECT_EQ(sink.blocks[b].size(), 950u);
        EXPECT_TRUE(sink.all() == in);
        EXPECT_EQ(out.length(), 0);
    }
    {
        // The bound falls in the third block: two blocks out, and of the
        // third no more than fits.
        Drained sink;
        X_Stream out(-1, X_Stream::allocateBlock(), 0);
        EXPECT_EQ(expandTo(data, size, out, 2, 2000, &Drained::take, &sink), XP_TOOLONG);
        EXPECT_EQ(sink.blocks.size(), 2u);
        EXPECT_LE(out.length(), 100);
    }
    {
        Drained sink;
        sink.refuseAfter = 1;
        X_Stream out(-1, X_Stream::allocateBlock(), 0);
        EXPECT_EQ(expandTo(data, size, out, 2, 1 << 20, &Drained::take, &sink), XP_EOF);
        EXPECT_EQ(sink.blocks.size(), 1u);
    }
    {
        // A stream cut inside its last block: the blocks before it are out.
        Drained sink;
        X_Stream out(-1, X_Stream::allocateBlock(), 0);
        EXPECT_EQ(expandTo(data, size - 8, out, 2, 1 << 20, &Drained::take, &sink), XP_EOF);
        EXPECT_EQ(sink.blocks.size(), 5u);
        EXPECT_TRUE(sink.all() == in.substr(0, 5 * 950));
    }
    {
        // Without a drain it is expand into the stream.
        X_Stream out(-1, X_Stream::allocateBlock(), 0);
        EXPECT_EQ(expandTo(data, size, out, 2, 1 << 20, nullptr, nullptr), XP_OK);
        EXPECT_TRUE(std::string(out.block(), static_cast<size_t>(out.length())) == in);
    }
}

// Lengths that would pass 23 are flattened; the code stays complete and the
// end symbol (listed first, frequency 1) keeps the longest code.
TEST(BlockCodecHuffgen, FlattensDeepTreesToAValidCode)
{
    std::vector<int32> freq(XP_SYMBOLS, 0);
    int32 a = 1, b = 1;
    for (int32 s = 0; s < 40; ++s) {  // Fibonacci frequencies make a tree 40 deep
        freq[static_cast<size_t>(s)] = a;
        const int32 c = a + b;
        a = b;
        b = c;
    }
    freq[XP_END_SYMBOL] = 1;
    std::vector<int32> len(XP_SYMBOLS);
    huffgen(freq.data(), len.data(), XP_SYMBOLS);
    double kraft = 0;
    for (int32 s = 0; s < XP_SYMBOLS; ++s) {
        EXPECT_LE(len[static_cast<size_t>(s)], XP_MAX_CODELEN);
        EXPECT_LE(len[static_cast<size_t>(s)], len[XP_END_SYMBOL]);
        if (len[static_cast<size_t>(s)] > 0)
            kraft += 1.0 / static_cast<double>(1u << len[static_cast<size_t>(s)]);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // Canonical: the end symbol's code is all zeros.
    EXPECT_EQ(freq[XP_END_SYMBOL], 0);
}

}  // namespace
