// phylayout_test.cpp
//    Physical layouts: the offset mapping of each entry kind, size texts,
//    loading and storing the layout file (also when a store fails or is
//    killed half-way), and multi-part OsFile objects over real directories.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/phyfile.h"
#include "local/osfile/phylayout.h"
#include "local/tests/file_testenv.h"

namespace {

using kv::LRegExp;
using kv::OsFile;
using kv::PhysLayout;
using kv::String;
using kv::testing::TempDir;

// The same setup as the OsFile tests: the shared frame, and a TempDir of its own for the layout
// files and part directories.
class PhysLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { kv::testing::startFrameOnce("filetest"); }
    TempDir dir;
};

// ---- fatal reports in a child ------------------------------------------------

int fatalPipe = -1;

// Writes the report text to the pipe unframed and returns 0. The parent reads up to end of file,
// so whatever the child wrote in total becomes fatalOf's result.
int recordFatal(int, const char *, const char *text)
{
    const std::string t = text != nullptr ? text : "";
    (void)!::write(fatalPipe, t.data(), t.size());
    return 0;
}

// Runs body in a child whose fatal reports are captured: the text of the
// first fatal report, or "=" and what body returned when there was none.
std::string fatalOf(const std::function<std::string()> &body)
{
    // One pipe carries both a report text and, on a normal end, "=" followed by body's result. The
    // leading "=" tells the two apart in the expected strings.
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // The child's exit status is not used; only what came through the pipe is compared.
    kv::testing::inChild([&] {
        ::close(p[0]);
        fatalPipe = p[1];
        kv::fatalErrorHandler(recordFatal);
        const std::string r = "=" + body();
        (void)!::write(p[1], r.data(), r.size());
        return 0;
    });
    ::close(p[1]);
    std::string out;
    char b[512];
    for (ssize_t n; (n = ::read(p[0], b, sizeof b)) > 0;)
        out.append(b, static_cast<std::size_t>(n));
    ::close(p[0]);
    return out;
}

// Builds the text the library message key gives with these arguments, to compare with what fatalOf
// captured.
template <class... A>
std::string msg(const char *key, const A &...args)
{
    return toCharPtr(kv::doFormat(kv::libMsg(key), args...));
}

// ---- mapping -----------------------------------------------------------------

TEST_F(PhysLayoutTest, OffsetsMapToPartAndInnerOffset)
{
    const kv::PackedEntry packed(LRegExp("*"), String("/p"));
    // A stripe given as a bare number counts in kilobytes (see SizeTexts), so "1" is a 1024-byte
    // stripe.
    const kv::RoundRobinEntry rr1k(LRegExp("*"), String("a,b"), String("1"));
    const kv::RoundRobinEntry rr10k(LRegExp("*"), String("a,b,c"), String("10K"));
    const kv::RangedEntry ranged2k(LRegExp("*"), String("a:2K,b"));
    const kv::RangedEntry ranged3(LRegExp("*"), String("a:1K,b:100,c"));
    const kv::RangedEntry rangedSmall(LRegExp("*"), String("a:4K,b:0.1,c"));
    // part() takes the logical offset by reference, replaces it with the offset inside the chosen
    // part and returns the part index; bs is the block size.
    struct Case {
        const char *what;
        const kv::PhysLayoutEntry &entry;
        kv::int32 bs;
        kv::int64 offset;
        kv::int32 part;
        kv::int64 inner;
    };
    // Round robin with offset 3000 and a 1024-byte stripe: stripe 2, part 2 % 2 = 0, inner offset
    // (2 / 2) * 1024 + 952 = 1976. For 5 GiB with a 10240-byte stripe: stripe 524288, part 524288
    // % 3 = 2, inner offset 174762 * 10240 = 1789562880. In the ranged case, offset 5000 lies past
    // the 2048-byte first range, so it maps to part 1 at offset 2952.
    const Case cases[] = {
        {"packed: part 0, unchanged", packed, 512, 123456789012LL, 0, 123456789012LL},
        {"round robin 1K/512: stripe 1024, offset 3000", rr1k, 512, 3000, 0, 1976},
        {"round robin: first byte of the second stripe", rr1k, 512, 1024, 1, 0},
        {"round robin: last byte of the first stripe", rr1k, 512, 1023, 0, 1023},
        {"round robin: stripe below two blocks is two blocks", rr1k, 4096, 8192, 1, 0},
        {"round robin: 5 GiB in 64 bits", rr10k, 1024, 5368709120LL, 2, 1789562880LL},
        {"ranged 2K/512: below the first range", ranged2k, 512, 2047, 0, 2047},
        {"ranged 2K/512: offset 5000", ranged2k, 512, 5000, 1, 2952},
        {"ranged: first range of two blocks at least", ranged3, 512, 1023, 0, 1023},
        {"ranged: second range begins after the first", ranged3, 512, 1024, 1, 0},
        {"ranged: the unbounded last range", ranged3, 512, 1024 + 102400, 2, 0},
        {"ranged: a range below one block is one block", rangedSmall, 1024, 4096 + 1023, 1, 1023},
        {"ranged: after the one-block range", rangedSmall, 1024, 4096 + 1024, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kv::int64 off = c.offset;
        EXPECT_EQ(c.entry.part(off, c.bs), c.part);
        EXPECT_EQ(off, c.inner);
    }
}

// A bare number counts kilobytes, blanks around it are skipped, and K, M and G are read in either
// case. A fraction of a byte is dropped: 0.3 * 1048576 = 314572.8 gives 314572. The "1e3" case
// shows an exponent is read too: 1000K gives 1024000. 2G (2147483648 bytes), 3000000K and a
// negative amount are each refused with BADAMOUNT.
TEST_F(PhysLayoutTest, SizeTexts)
{
    struct Case {
        const char *text;
        std::string result;  // "=bytes" or the fatal text
    };
    const Case cases[] = {
        {"1", "=1024"},
        {" 3 ", "=3072"},
        {"1K", "=1024"},
        {"2k", "=2048"},
        {"2M", "=2097152"},
        {"0.3M", "=314572"},  // 314572.8: the fraction of a byte dropped
        {"1.5 m", "=1572864"},
        {"1e3", "=1024000"},
        {"1G", "=1073741824"},
        {"1.9999999G", "=2147483540"},
        {"2G", msg("BADAMOUNT", 2147483646)},
        {"3000000", msg("BADAMOUNT", 2147483646)},
        {"-1K", msg("BADAMOUNT", 2147483646)},
        {"1X", msg("BADUNIT", 'X')},
        {"1.2.3K", msg("BADUNIT", '.')},
        {"K", msg("BADUNIT", 'K')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fatalOf([&] { return std::to_string(kv::nBytes(String(c.text))); }), c.result);
    }
    // A null text gives NULL_LONG rather than a fatal report.
    EXPECT_EQ(kv::nBytes(String()), kv::NULL_LONG);
}

// Only the last range may be left without a size. Each of these texts breaks that rule: the last
// range has a size, a middle range has none, or the first has none. Each case reports
// LASTMUSTBENULL with the pattern and the text.
TEST_F(PhysLayoutTest, MisplacedUnboundedRange)
{
    for (const char *ranges : {"a:1K,b:2K", "a:1K,b,c:2K", "a,b"}) {
        SCOPED_TRACE(ranges);
        EXPECT_EQ(fatalOf([&] {
                      kv::RangedEntry e(LRegExp("j*"), String(ranges));
                      return std::string();
                  }),
                  msg("LASTMUSTBENULL", "j*", ranges));
    }
}

// ---- the file ------------------------------------------------------------------

TEST_F(PhysLayoutTest, LoadAndStoreRoundTrip)
{
    // A line holds the pattern, the kind in any case, a stripe size for round robin only, and the
    // directory list, separated by tabs. A "#" starts a comment, and whole-line comments are
    // dropped.
    dir.write("layout",
              "# journal parts\n"
              "jrn*\troundRobin\t64K\t/d1,/d2 # two disks\n"
              "db?.dat\tRanged\t/a:1.5M,/b:10,/c\n"
              "*\tpacked\t/var/rest");  // no line break at the end
    const String name((dir / "layout").c_str());
    {
        PhysLayout l(name);
        ASSERT_TRUE(l.ok());
        ASSERT_EQ(l.nEntries(), 3);
        EXPECT_NE(l.entry(0)->roundRobinEntry(), nullptr);
        EXPECT_EQ(l.entry(0)->nParts(), 2);
        EXPECT_EQ(l.entry(0)->part(1), "/d2 ");  // the comment is cut, the blank stays
        EXPECT_NE(l.entry(1)->rangeEntry(), nullptr);
        EXPECT_EQ(l.entry(1)->part(2), "/c");
        EXPECT_EQ(l.entry(2)->part(0), "/var/rest");
        // Entries are searched in file order. "?" matches one character, so "db10.dat" misses
        // "db?.dat" and falls through to "*". A start index of 1 skips entry 0.
        EXPECT_EQ(l.find(String("jrn00001")), l.entry(0));
        EXPECT_EQ(l.find(String("db1.dat")), l.entry(1));
        EXPECT_EQ(l.find(String("db10.dat")), l.entry(2));
        EXPECT_EQ(l.find(String("jrn00001"), 1), l.entry(2));
        EXPECT_FALSE(l.modified());
        // The entry's part joins the directory with the subdirectory, yet the stored line below
        // holds only "/n". The add and the delete mark the layout as modified, so the destructor
        // writes it back.
        l.addPackedEntry(String("new*"), String("/n"), String("sub"));
        EXPECT_EQ(l.entry(3)->part(0), "/n/sub");
        l.delEntry(2);
    }  // the destructor stores
    EXPECT_EQ(dir.read("layout"), "jrn*\tROUNDROBIN\t64K\t/d1,/d2 \n"
                                  "db?.dat\tRANGED\t/a:1.5M,/b:10,/c\n"
                                  "new*\tPACKED\t/n\n");
    PhysLayout again(name);
    EXPECT_EQ(again.nEntries(), 3);
}

// Every line that loads is written back, after any change to the layout, as
// a line that loads again into the same entry: an empty directory (the
// current one) in a range, and a carriage return ending the last field, are
// data like any other character.
TEST_F(PhysLayoutTest, StoredLinesLoadAgainUnchanged)
{
    struct Case {
        const char *what;
        std::string line;                // as the file holds it
        std::string stored;              // as store() writes it back
        std::vector<std::string> parts;  // the part directories, "" for none
    };
    const Case cases[] = {
        {"lone range of the current directory", "x\tRANGED\t:\n", "x\tRANGED\t:\n", {""}},
        {"lone range, no line break", "x\tRANGED\t:", "x\tRANGED\t:\n", {""}},
        {"bounded range of the current directory",
         "x\tRANGED\t:2K,/b\n",
         "x\tRANGED\t:2K,/b\n",
         {"", "/b"}},
        {"unbounded current directory last",
         "x\tRANGED\t/a:2K,\n",
         "x\tRANGED\t/a:2K,\n",
         {"/a", ""}},
        {"unbounded range written with a colon", "x\tRANGED\t/a:\n", "x\tRANGED\t/a\n", {"/a"}},
        {"carriage return after a packed directory",
         "x\tPACKED\t/d\r\n",
         "x\tPACKED\t/d\r\n",
         {"/d\r"}},
        {"carriage return, no line break", "x\tPACKED\t/d\r", "x\tPACKED\t/d\r\n", {"/d\r"}},
        {"carriage return after the last range",
         "x\tRANGED\t/a:1K,/b\r\n",
         "x\tRANGED\t/a:1K,/b\r\n",
         {"/a", "/b\r"}},
        {"carriage return after the last round-robin directory",
         "x\tROUNDROBIN\t1K\t/a,/b\r\n",
         "x\tROUNDROBIN\t1K\t/a,/b\r\n",
         {"/a", "/b\r"}},
    };
    const std::string name = dir / "layout";
    auto partsOf = [](PhysLayout &l) {
        std::vector<std::string> parts;
        for (kv::int32 i = 0; i < l.entry(0)->nParts(); ++i) {
            const String p = l.entry(0)->part(i);
            parts.push_back(p.isNull() ? "" : toCharPtr(p));
        }
        return parts;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("layout", c.line);
        // Each line is written back twice: after an add that keeps the new entry, and after an add
        // followed by a delete, which leaves only the original entry. Both must give the original
        // line in its stored form.
        for (const bool viaAdd : {true, false}) {
            {
                PhysLayout l{String(name.c_str())};
                ASSERT_EQ(l.nEntries(), 1);
                EXPECT_EQ(partsOf(l), c.parts);
                // Either change marks the layout for writing back.
                l.addPackedEntry(String("new*"), String("/n"), String());
                if (!viaAdd)
                    l.delEntry(1);
            }
            EXPECT_EQ(dir.read("layout"), c.stored + (viaAdd ? "new*\tPACKED\t/n\n" : ""));
            // The stored file is reloaded in a child, so that a stored line that no longer loads
            // shows up as a fatal text instead of ending the test process.
            EXPECT_EQ(fatalOf([&] {
                          PhysLayout again{String(name.c_str())};
                          std::string seen = std::to_string(again.nEntries());
                          for (const std::string &p : partsOf(again))
                              seen += "|" + p;
                          return seen;
                      }),
                      [&] {
                          std::string want = "=" + std::to_string(viaAdd ? 2 : 1);
                          for (const std::string &p : c.parts)
                              want += "|" + p;
                          return want;
                      }());
            // The store replaced the file, so the original line is written again before the second
            // pass reads it.
            dir.write("layout", c.line);
        }
    }
}

TEST_F(PhysLayoutTest, MissingFileIsAnEmptyLayoutAndIsNotCreated)
{
    const String name((dir / "none").c_str());
    {
        PhysLayout l(name);
        EXPECT_TRUE(l.ok());
        EXPECT_EQ(l.nEntries(), 0);
    }
    // Loading and dropping an unmodified layout must not create the file; only the explicit store
    // after an add does.
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    {
        PhysLayout l(name);
        l.addPackedEntry(String("*"), String("/x"), String());
        l.store();
    }
    EXPECT_EQ(dir.read("none"), "*\tPACKED\t/x\n");
}

TEST_F(PhysLayoutTest, MalformedLines)
{
    struct Case {
        const char *what;
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"an empty line", "#c\n*\tPACKED\t/a\n\n*\tPACKED\t/b\n", 3},
        {"unknown kind", "*\tSTRIPED\t/a\n", 1},
        {"packed without directory", "# x\n#y\n*\tPACKED\n", 3},
        {"round robin without directories", "*\tROUNDROBIN\t8K\n", 1},
        {"a line longer than 4095 characters", "*\tPACKED\t/" + std::string(5000, 'd') + "\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("bad", c.text);
        const std::string name = dir / "bad";
        EXPECT_EQ(fatalOf([&] {
                      PhysLayout l(String(name.c_str()));
                      return std::to_string(l.nEntries());
                  }),
                  msg("CNFMALFORMED2", name.c_str(), c.line));
    }
}

TEST_F(PhysLayoutTest, TextsThatCouldNotBeReadBackAreRefused)
{
    const std::string name = dir / "l";
    // A comma, a colon, a "#" or a tab in a directory would split or cut the line when it is
    // loaded again. So the add is refused with BADLAYOUTTEXT at once, and the file is never
    // created.
    for (const char *d : {"/a,b", "/a:b", "/a#b", "/a\tb"}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(fatalOf([&] {
                      PhysLayout l(String(name.c_str()));
                      l.addPackedEntry(String("*"), String(d), String());
                      return std::string("added");
                  }),
                  msg("BADLAYOUTTEXT", name.c_str(), d));
    }
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(PhysLayoutTest, FailedOrKilledStoreLeavesTheOldFileWhole)
{
    const std::string old = "*\tPACKED\t/old\n";
    dir.write("l", old);
    const std::string name = dir / "l";
    // Killed between the write and the rename.
    const int status = kv::testing::inChild([&] {
        // The hook runs after the new text is written and before the rename. Killing the process
        // there must leave the old file unchanged. The test expects inChild to report a SIGKILL
        // death as 1000 plus the signal.
        kv::detail::layoutBeforeRename = [] { ::raise(SIGKILL); };
        PhysLayout l(String(name.c_str()));
        l.addPackedEntry(String("n*"), String("/new"), String());
        l.store();
        return 0;
    });
    EXPECT_EQ(status, 1000 + SIGKILL);
    EXPECT_EQ(dir.read("l"), old);

    // A directory the process may not write in.
    ::chmod(dir.path().c_str(), 0755);
    // The directory, made 0755 just before this, can still be entered and read under a lowered id.
    // A process running as root gives up root first, because root could write into the directory
    // anyway. Any other process makes the directory read-only, so the store cannot open its file
    // and reports CANTOPENFILE.
    EXPECT_EQ(fatalOf([&] {
                  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                      return std::string("cannot drop privileges");
                  if (::geteuid() != 0)
                      ::chmod(dir.path().c_str(), 0555);
                  PhysLayout l(String(name.c_str()));
                  l.addPackedEntry(String("n*"), String("/new"), String());
                  l.store();
                  return std::string("stored");
              }),
              msg("CANTOPENFILE", name.c_str()));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(dir.read("l"), old);
}

// ---- multi-part files ------------------------------------------------------------

TEST_F(PhysLayoutTest, MultiPartFilesOnRealDirectories)
{
    for (const char *d : {"d0", "d1", "d2"})
        std::filesystem::create_directory(dir / d);
    const std::string d0 = dir / "d0", d1 = dir / "d1", d2 = dir / "d2";
    // The stripe "8" is 8K, which is 8192 bytes and also two 4096-byte blocks. The ranged entry
    // puts the first 64K in d0, the next 128K in d1 and the rest in d2.
    dir.write("layout", "rr*\tROUNDROBIN\t8\t" + d0 + "," + d1 + "," + d2 + "\n" + "rg*\tRANGED\t" +
                            d0 + ":64," + d1 + ":128," + d2 + "\n");
    PhysLayout layout(String((dir / "layout").c_str()));
    constexpr kv::int32 BS = 4096;
    constexpr kv::int64 SPAN = 4 << 20;

    // Where the bytes of a logical offset must be, worked out by hand for
    // the two entries: (part, offset inside it).
    auto rrPlace = [](kv::int64 off) {
        const kv::int64 stripe = 8192, k = off / stripe;
        // Offset 30000 lies in stripe 3, so its part is 3 % 3 = 0 and its inner offset is 8192 +
        // 5424 = 13616.
        return std::pair<int, kv::int64>(static_cast<int>(k % 3), (k / 3) * stripe + off % stripe);
    };
    auto rgPlace = [](kv::int64 off) {
        if (off < 65536)
            return std::pair<int, kv::int64>(0, off);
        if (off < 65536 + 131072)
            return std::pair<int, kv::int64>(1, off - 65536);
        return std::pair<int, kv::int64>(2, off - 65536 - 131072);
    };
    struct Case {
        const char *name;
        std::function<std::pair<int, kv::int64>(kv::int64)> place;
    };
    const Case cases[] = {{"rr.jrn", rrPlace}, {"rg.dat", rgPlace}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OsFile f(&layout, String(c.name), String(), 0x13, BS, String());
        ASSERT_EQ(f.nparts(), 3);
        EXPECT_FALSE(f.isPacked());
        std::vector<char> model(SPAN, '\0');
        std::vector<bool> set(SPAN, false);
        // A fixed seed makes the writes the same on every run. The model holds the expected bytes,
        // and set marks which offsets any write touched.
        std::mt19937 rnd(7);
        std::size_t written = 0;
        while (written < (1u << 20)) {
            const kv::int32 n = 1 + static_cast<kv::int32>(rnd() % 20000);
            // Taking the remainder of SPAN - n keeps at + n inside the 4 MiB model.
            const kv::int64 at = rnd() % (SPAN - n);
            std::vector<char> bytes(static_cast<std::size_t>(n));
            for (char &b : bytes)
                b = static_cast<char>('A' + rnd() % 26);
            ASSERT_EQ(f.write(bytes.data(), at, n), n);
            std::memcpy(&model[static_cast<std::size_t>(at)], bytes.data(), bytes.size());
            std::fill(set.begin() + at, set.begin() + at + n, true);
            written += static_cast<std::size_t>(n);
        }
        // Back through the logical file, in pieces that cross the stripes.
        for (kv::int64 at = 0; at < SPAN; at += 30000) {
            std::vector<char> got(30000, '\0');
            const kv::int32 r = f.read(got.data(), at, 30000);
            ASSERT_GE(r, 0);
            // Only the r bytes the read returned are compared, and of those only offsets some
            // write touched.
            for (kv::int32 i = 0; i < r; ++i) {
                if (set[static_cast<std::size_t>(at + i)]) {
                    ASSERT_EQ(got[static_cast<std::size_t>(i)],
                              model[static_cast<std::size_t>(at + i)])
                        << "logical offset " << at + i;
                }
            }
        }
        // And from the part files themselves.
        int fds[3];
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.fullName(i), (dir / ("d" + std::to_string(i))) + "/" + c.name);
            fds[i] = ::open(toCharPtr(f.fullName(i)), O_RDONLY);
            ASSERT_GE(fds[i], 0);
        }
        // Every 997th written offset is checked twice: directly in the part file at the place
        // worked out by hand, and through the OsFile read that takes a part index.
        for (kv::int64 off = 0; off < SPAN; off += 997) {
            if (!set[static_cast<std::size_t>(off)])
                continue;
            const auto [part, inner] = c.place(off);
            char b = 0;
            ASSERT_EQ(::pread(fds[part], &b, 1, inner), 1);
            ASSERT_EQ(b, model[static_cast<std::size_t>(off)]) << "logical offset " << off;
            char viaPart = 0;
            ASSERT_EQ(f.read(part, &viaPart, inner, 1), 1);
            ASSERT_EQ(viaPart, b);
        }
        for (int fd : fds)
            ::close(fd);
    }
}

// The name "multi" matches "m*", so the file has two parts, and each single-file query here is
// refused with OSFOPERNOTALLOWED, naming the operation and "multi.d".
TEST_F(PhysLayoutTest, SinglePartOperationsAndMissingEntries)
{
    dir.write("layout", "m*\tRANGED\t" + dir.path() + ":1K," + dir.path() + "/x\n");
    const std::string layoutName = dir / "layout";
    struct Case {
        const char *op;
        std::function<void(OsFile &)> call;
    };
    const Case cases[] = {
        {"size", [](OsFile &f) { f.size(); }},
        {"mtime", [](OsFile &f) { f.mtime(); }},
        {"owner", [](OsFile &f) { f.owner(); }},
        {"getFd", [](OsFile &f) { f.getFd(); }},
        {"isOpen", [](OsFile &f) { f.isOpen(); }},
        {"path", [](OsFile &f) { f.path(); }},
        {"fullName", [](OsFile &f) { f.fullName(); }},
        {"lock", [](OsFile &f) { f.lock(kv::OSF_LOCK); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        EXPECT_EQ(fatalOf([&] {
                      PhysLayout l(String(layoutName.c_str()));
                      OsFile f(&l, String("multi"), String("d"), 0x13, 512, String());
                      c.call(f);
                      return std::string("allowed");
                  }),
                  msg("OSFOPERNOTALLOWED", c.op, "multi.d"));
    }
    EXPECT_EQ(fatalOf([&] {
                  PhysLayout l(String(layoutName.c_str()));
                  // "other" matches no entry, so the constructor reports NOPARTS with its last
                  // argument, the extension and the layout file name.
                  OsFile f(&l, String("other"), String("d"), 0x13, 512, String("phys"));
                  return std::string("opened");
              }),
              msg("NOPARTS", "phys", "d", layoutName.c_str()));
}

}  // namespace
