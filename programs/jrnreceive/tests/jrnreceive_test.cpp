// jrnreceive_test.cpp
//    jrnreceive against a real velserver (the mirror host's server): the
//    bytes written at the offset, the completed header, the answer line,
//    transfers that bring fewer or more bytes than announced, and every
//    refusal, each of which must leave the journal directory as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/remote.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

// An 80-byte header (big-endian fields) followed by data.
std::string journalBytes(int32_t owner, int32_t closed, int32_t mask, const std::string &next,
                         const std::string &data)
{
    std::string h(80, '\0');
    const auto put = [&h](int at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            h[static_cast<size_t>(at + i)] =
                static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xff);
    };
    put(0, 0x0a0b0c0d);
    put(4, owner);
    put(8, closed);
    put(12, mask);
    h.replace(16, next.size(), next);
    return h + data;
}

int32_t wordAt(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<int32_t>(v);
}

std::string nextField(const std::string &bytes) { return std::string(bytes.c_str() + 16); }

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return s;
}

// Names and contents of every entry of a directory (links as "->target").
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> all;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (e.is_symlink())
            all[name] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            all[name] = "<directory>";
        else
            all[name] = readFile(e.path());
    }
    return all;
}

ServerSetup named(const std::string &name, const std::string &keys = "")
{
    ServerSetup s;
    s.name = name;
    s.extraKeys = keys;
    return s;
}

class JrnReceive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.ready()) << server_.lastLine();
        jdir_ = server_.dir() + "/mirror/journal";
        // The mirror's own journals are not what these tests write.
        for (const auto &e : fs::directory_iterator(jdir_))
            fs::remove(e.path());
    }

    // Runs jrnreceive with input on its standard input: the file itself, or
    // a pipe that the shell command through fills from it.
    RunResult receive(const std::vector<std::string> &args, const std::string &input,
                      const std::string &through = "")
    {
        const std::string in = input_ / "in";
        std::ofstream(in, std::ios::binary) << input;
        const std::string run = through.empty() ? "exec \"$0\" \"$@\" < " + in
                                                : through + " < " + in + " | exec \"$0\" \"$@\"";
        std::vector<std::string> argv = {"-c", run, std::string(KV_BIN_DIR) + "/jrnreceive", "-b"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram("/bin/sh", argv, suiteEnv(server_, "mirror"));
    }

    std::string journal(const std::string &name) { return readFile(jdir_ + "/" + name); }
    void put(const std::string &name, const std::string &bytes)
    {
        std::ofstream(jdir_ + "/" + name, std::ios::binary) << bytes;
    }

    ServerProcess server_{named("mirror")};
    TempDir input_{"jrnreceive-in"};
    std::string jdir_;
};

TEST_F(JrnReceive, WholeJournalIntoAMissingFile)
{
    const std::string bytes = journalBytes(77, 0, 0, "", pattern(2500 - 80, 1));
    RunResult r = receive({"-f", "jrn000001.jnl", "-o", "0"}, bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 2500\n");
    const std::string got = journal("jrn000001.jnl");
    ASSERT_EQ(got.size(), 2500u);
    // Without -c the journal is closed (1); without -n the sender's next
    // name stays; every other byte is the sender's.
    EXPECT_EQ(wordAt(got, 8), 1);
    std::string expected = bytes;
    expected[11] = 1;
    EXPECT_EQ(got, expected);
    struct stat st;
    ASSERT_EQ(::stat((jdir_ + "/jrn000001.jnl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(JrnReceive, EmptyInputStillCompletesTheHeader)
{
    put("jrn000002.jnl", journalBytes(77, 0, 3, "keep.jnl", "data"));
    RunResult r =
        receive({"-f", "jrn000002.jnl", "-o", "84", "-c", "5", "-n", "jrn000003.jnl"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 84\n");
    const std::string got = journal("jrn000002.jnl");
    EXPECT_EQ(got.size(), 84u);
    EXPECT_EQ(wordAt(got, 4), 77);
    EXPECT_EQ(wordAt(got, 8), 5);
    EXPECT_EQ(wordAt(got, 12), 3);
    EXPECT_EQ(nextField(got), "jrn000003.jnl");
    // The rest of the field is cleared: no tail of the old name is left.
    EXPECT_EQ(got.substr(16 + 13, 64 - 13), std::string(64 - 13, '\0'));
    EXPECT_EQ(got.substr(80), "data");

    // The same with the length announced: none.
    put("jrn000004.jnl", journalBytes(77, 0, 3, "", "data"));
    r = receive({"-f", "jrn000004.jnl", "-o", "84", "-l", "0", "-n", "jrn000005.jnl"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 84\n");
    EXPECT_EQ(journal("jrn000004.jnl"), journalBytes(77, 1, 3, "jrn000005.jnl", "data"));
}

TEST_F(JrnReceive, InputShorterThanAHeaderLeavesNoFile)
{
    // A copy that would not hold a whole header is no journal: a file made
    // for it goes again, an existing one is not written.
    put("tiny.jnl", "0123456789");
    struct Case {
        std::vector<std::string> args;
        std::string input, says;
    };
    const std::string header = journalBytes(7, 1, 0, "", "");
    const std::vector<Case> cases = {
        {{"-f", "new.jnl"},
         "",
         "'" + jdir_ + "/new.jnl' would hold 0 bytes, fewer than its 80-byte header"},
        {{"-f", "new.jnl"}, header.substr(0, 79), "would hold 79 bytes"},
        {{"-f", "new.jnl", "-l", "79"}, header.substr(0, 79), "would hold 79 bytes"},
        {{"-f", "new.jnl", "-l", "80"}, header.substr(0, 79), "Only 79 of the 80 bytes announced"},
        {{"-f", "new.jnl", "-l", "5000"}, "", "Only 0 of the 5000 bytes announced"},
        {{"-f", "tiny.jnl", "-o", "10"}, "abc", "would hold 13 bytes"},
        {{"-f", "tiny.jnl", "-o", "10", "-l", "69"}, std::string(69, 'x'), "would hold 79 bytes"},
    };
    const auto before = snapshot(jdir_);
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " '" + a + "'";
        for (const char *through : {"", "cat"}) {
            RunResult r = receive(c.args, c.input, through);
            EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
            EXPECT_EQ(r.out, "") << shown;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << "\n" << r.err;
            EXPECT_EQ(snapshot(jdir_), before) << shown;
        }
    }
    // Exactly a header is a journal.
    RunResult r = receive({"-f", "new.jnl", "-l", "80", "-c", "0"}, header);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 80\n");
    EXPECT_EQ(journal("new.jnl"), journalBytes(7, 0, 0, "", ""));
}

TEST_F(JrnReceive, AnnouncedLengthCompletesOnlyAWholeTransfer)
{
    // The sender's journal: closed, with a next name in its own header.
    const std::string source = journalBytes(9, 1, 0, "jrn000008.jnl", pattern(3000, 5));
    // What the copy holds before the run (absent: no file), the arguments
    // besides -f, the bytes that arrive, and then the copy, the answer (""
    // for a failure) and the error expected.
    struct Case {
        const char *what;
        std::optional<std::string> before;
        std::vector<std::string> args;
        std::string input;
        std::string after, answer, says;
    };
    // The first 1000 bytes with the closed flag and the next name not
    // (yet) taken: the copy of the journal while it was current, and what
    // a transfer from offset 0 cut at 1000 leaves.
    std::string part = source.substr(0, 1000);
    part.replace(8, 4, std::string(4, '\0'));
    part.replace(16, 64, std::string(64, '\0'));
    const std::string stale = journalBytes(9, 1, 3, "old.jnl", pattern(6000, 6));
    const std::vector<std::string> whole = {"-o", "0", "-l", "3080",
                                            "-c", "1", "-n", "jrn000008.jnl"};
    const std::vector<std::string> rest = {"-o", "1000", "-l", "2080",
                                           "-c", "1",    "-n", "jrn000008.jnl"};
    const std::string tail = source.substr(1000);
    std::string archived = source;
    archived[15] = 1;
    // A closed copy of another journal of that name, changed by a transfer
    // cut at 1000: current again, with its old next name.
    std::string reopened = source.substr(0, 1000);
    reopened.replace(8, 4, std::string(4, '\0'));
    reopened.replace(16, 64, stale.substr(16, 64));
    reopened += stale.substr(1000);
    // The longest next name the header's 64-byte field holds with its NUL
    // (63 characters) is taken whole, in place of the sender's (one more is
    // among the refusals).
    const std::string longest = std::string(63 - 4, 'n') + ".jnl";
    std::vector<std::string> wholeLongest = whole;
    wholeLongest.back() = longest;
    const std::vector<Case> cases = {
        {"whole, into a missing file", std::nullopt, whole, source, source, "OK 3080\n", ""},
        {"whole, with the longest next name", std::nullopt, wholeLongest, source,
         journalBytes(9, 1, 0, longest, pattern(3000, 5)), "OK 3080\n", ""},
        {"the rest of a current journal", part, rest, tail, source, "OK 3080\n", ""},
        {"a stale longer copy, sent whole", stale, whole, source, source, "OK 3080\n", ""},
        {"a stale longer copy, an increment", part + stale.substr(1000), rest, tail, source,
         "OK 3080\n", ""},
        {"cut short after the header", std::nullopt, whole, source.substr(0, 1000), part, "",
         "Only 1000 of the 3080 bytes announced"},
        {"cut short in the header", part, whole, stale.substr(0, 12),
         stale.substr(0, 8) + part.substr(8), "", "Only 12 of the 3080 bytes announced"},
        {"a closed copy of another journal, cut short", stale, whole, source.substr(0, 1000),
         reopened, "", "Only 1000 of the 3080 bytes announced"},
        {"a closed copy of this journal, cut short", archived, whole, source.substr(0, 1000),
         source, "", "Only 1000 of the 3080 bytes announced"},
        {"the rest, cut short", part, rest, tail.substr(0, 700), part + tail.substr(0, 700), "",
         "Only 700 of the 2080 bytes"},
        {"the rest, nothing of it", part + stale.substr(1000), rest, "", part + stale.substr(1000),
         "", "Only 0 of the 2080 bytes"},
        {"more bytes than announced", part, rest, tail + "more", part + tail, "",
         "More than the 2080 bytes announced for the journal"},
        // Transfers of the journal while it was current that waited for the
        // lock until its whole transfer had been answered (the sender may
        // have released it since): the complete copy stays as it is, also
        // when it was archived on the sender's host in between (its mask).
        {"a late first transfer",
         archived,
         {"-o", "0", "-l", "1000", "-c", "0"},
         part,
         archived,
         "",
         "already holds these bytes"},
        {"a late increment",
         archived,
         {"-o", "1000", "-l", "1500", "-c", "0"},
         source.substr(1000, 1500),
         archived,
         "",
         "already holds these bytes"},
        {"a late increment up to the copy's end",
         archived,
         {"-o", "1000", "-l", "2080", "-c", "0"},
         tail,
         archived,
         "",
         "already holds these bytes"},
        // A journal of that name begun anew replaces the copy: closed with
        // nothing but its header; current, once it holds a byte the old one
        // did not (until then it cannot be told from a late transfer).
        {"begun anew, closed",
         archived,
         {"-o", "0", "-l", "80", "-c", "1", "-n", "jrn000009.jnl"},
         source.substr(0, 80),
         journalBytes(9, 1, 0, "jrn000009.jnl", ""),
         "OK 80\n",
         ""},
        {"begun anew, current",
         archived,
         {"-o", "0", "-l", "81", "-c", "0"},
         part.substr(0, 80) + "x",
         part.substr(0, 80) + "x",
         "OK 81\n",
         ""},
        {"begun anew, current, a beginning of the old",
         archived,
         {"-o", "0", "-l", "80", "-c", "0"},
         part.substr(0, 80),
         archived,
         "",
         "already holds these bytes"},
        {"cut short of the largest length",
         std::nullopt,
         {"-o", "0", "-l", "2147483647", "-c", "1", "-n", "jrn000008.jnl"},
         source.substr(0, 1000),
         part,
         "",
         "Only 1000 of the 2147483647 bytes announced"},
    };
    for (const Case &c : cases) {
        for (const char *through : {"", "dd bs=333 status=none"}) {
            const std::string name = "jrn000007.jnl";
            std::error_code ec;
            fs::remove(jdir_ + "/" + name, ec);
            if (c.before)
                put(name, *c.before);
            std::vector<std::string> args = {"-f", name};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunResult r = receive(args, c.input, through);
            const std::string label =
                std::string(c.what) + (*through != '\0' ? " (through a pipe)" : "");
            EXPECT_EQ(r.status, c.answer.empty() ? 1 : 0) << label << "\n" << r.err;
            EXPECT_EQ(r.out, c.answer) << label;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << label << "\n" << r.err;
            EXPECT_TRUE(journal(name) == c.after) << label;
        }
    }
}

TEST_F(JrnReceive, IncrementsGrowTheCopy)
{
    // The sender's current journal in three passes: whole, then its new
    // bytes twice, the last one with the closed flag and the next name.
    const std::string all = journalBytes(9, 0, 0, "", pattern(5000, 2));
    RunResult r = receive({"-f", "j.jnl", "-o", "0", "-c", "0"}, all.substr(0, 1000));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 1000\n");
    r = receive({"-f", "j.jnl", "-o", "1000", "-c", "0"}, all.substr(1000, 3000));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 4000\n");
    EXPECT_EQ(journal("j.jnl"), all.substr(0, 4000));
    r = receive({"-f", "j.jnl", "-o", "4000", "-c", "1", "-n", "k.jnl"}, all.substr(4000));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 5080\n");
    const std::string got = journal("j.jnl");
    EXPECT_EQ(got.substr(80), all.substr(80));
    EXPECT_EQ(wordAt(got, 8), 1);
    EXPECT_EQ(nextField(got), "k.jnl");

    // From offset 0 again (a restarted sender): overwritten, not cut.
    r = receive({"-f", "j.jnl", "-c", "0"}, all.substr(0, 100));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal("j.jnl").size(), all.size());
}

TEST_F(JrnReceive, LongInputThroughAPipe)
{
    // Many pieces, arriving in writes whose size has nothing to do with the
    // piece: a whole number of MiB from the start, and a tail from an odd
    // offset after bytes already mirrored.
    struct Case {
        size_t size;
        size_t from;
    };
    for (const Case c : {Case{size_t{1} << 20, 0}, Case{(size_t{1} << 20) + 4321, 1000}}) {
        for (const bool announced : {false, true}) {
            const std::string name = "long" + std::to_string(c.size) + ".jnl";
            fs::remove(jdir_ + "/" + name);
            const std::string bytes = journalBytes(5, 0, 0, "", pattern(c.size - 80, 3));
            if (c.from > 0)
                put(name, bytes.substr(0, c.from));
            std::vector<std::string> args = {"-f", name, "-o", std::to_string(c.from),
                                             "-c", "0",  "-n", "next.jnl"};
            if (announced)
                args.insert(args.end(), {"-l", std::to_string(c.size - c.from)});
            RunResult r = receive(args, bytes.substr(c.from), "dd bs=4000 status=none");
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "OK " + std::to_string(c.size) + "\n");
            std::string expected = bytes;
            expected.replace(16, 8, "next.jnl");
            EXPECT_TRUE(journal(name) == expected) << name;
        }
    }

    // Cut short after the first piece: every byte that came is written,
    // the header is the old one.
    const std::string old = journalBytes(5, 0, 0, "", pattern(920, 4));
    const std::string bytes = journalBytes(5, 1, 0, "n.jnl", pattern((size_t{3} << 20) - 80, 5));
    put("cut.jnl", old);
    const size_t got = (size_t{1} << 20) + 12345;
    RunResult r = receive({"-f", "cut.jnl", "-l", std::to_string(bytes.size()), "-n", "n.jnl"},
                          bytes.substr(0, got), "dd bs=4000 status=none");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string says = "Only " + std::to_string(got) + " of the " +
                             std::to_string(bytes.size()) + " bytes announced for the journal '" +
                             jdir_ + "/cut.jnl' arrived: its header was not completed.";
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    const std::string copy = journal("cut.jnl");
    EXPECT_EQ(copy.size(), got);
    // The sender's header bytes, but the closed flag and the next name as
    // they were.
    std::string header = bytes.substr(0, 80);
    header.replace(8, 4, old.substr(8, 4));
    header.replace(16, 64, old.substr(16, 64));
    EXPECT_EQ(copy.substr(0, 80), header);
    EXPECT_TRUE(copy.substr(80) == bytes.substr(80, got - 80));
}

TEST_F(JrnReceive, JournalEndsAt2GiB)
{
    // A sparse journal just below the largest size: the bytes that reach
    // it exactly are taken, one more byte is refused and nothing goes past.
    constexpr int64_t MAX = INT32_MAX;
    const std::string tail = pattern(70000, 4);
    const int64_t from = MAX - static_cast<int64_t>(tail.size());
    const std::string path = jdir_ + "/big.jnl";
    put("big.jnl", "");
    fs::resize_file(path, static_cast<uintmax_t>(from));

    RunResult r = receive({"-f", "big.jnl", "-o", std::to_string(from), "-c", "0"}, tail + "x");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("would grow beyond 2147483647 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("OK"), std::string::npos);
    EXPECT_LE(fs::file_size(path), static_cast<uintmax_t>(MAX));

    r = receive({"-f", "big.jnl", "-o", std::to_string(from), "-c", "0"}, tail);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 2147483647\n");
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(MAX));
    std::ifstream f(path, std::ios::binary);
    f.seekg(from);
    std::string got(tail.size(), '\0');
    f.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_TRUE(got == tail);
}

TEST_F(JrnReceive, RefusalsWriteNothing)
{
    put("short.jnl", journalBytes(9, 0, 0, "", "0123456789"));
    fs::create_directory(input_ / "outside");
    std::ofstream(input_ / "outside/target") << "untouched";
    fs::create_symlink(input_ / "outside/target", jdir_ + "/link.jnl");
    fs::create_directory(jdir_ + "/sub.jnl");

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string long64(64, 'n');
    const std::vector<Case> cases = {
        {{"-o", "0"}, "is not a plain file name"},
        {{"-f", ""}, "is not a plain file name"},
        {{"-f", "a/b.jnl"}, "'a/b.jnl' is not a plain file name"},
        {{"-f", "../escape.jnl"}, "is not a plain file name"},
        {{"-f", "."}, "'.' is not a plain file name"},
        {{"-f", ".."}, "'..' is not a plain file name"},
        {{"-f", "x.jnl", "-n", "../y"}, "next journal name '../y' is not a plain file name"},
        {{"-f", "x.jnl", "-n", ".."}, "is not a plain file name"},
        {{"-f", "short.jnl", "-n", ""}, "next journal name '' is not a plain file name"},
        {{"-f", "x.jnl", "-n", long64}, "is longer than 63 characters"},
        {{"-f", "x.jnl", "-o", "-1"}, "The offset -1 is negative"},
        {{"-f", "x.jnl", "-o", "-2147483648"}, "The offset -2147483648 is negative"},
        {{"-f", "x.jnl", "-o", "3000000000"}, ""},
        {{"-f", "short.jnl", "-o", "91"},
         "holds 90 bytes; bytes from offset 91 on would leave a gap"},
        {{"-f", "short.jnl", "-o", "2147483647"},
         "holds 90 bytes; bytes from offset 2147483647 on would leave a gap"},
        {{"-f", "x.jnl", "-o", "1"}, "holds 0 bytes"},
        {{"-f", "x.jnl", "-o", "1", "-l", "100"}, "holds 0 bytes"},
        {{"-f", "short.jnl", "-l", "-5"}, "The length -5 is negative"},
        {{"-f", "short.jnl", "-l", "-2147483648"}, "The length -2147483648 is negative"},
        {{"-f", "short.jnl", "-o", "90", "-l", "2147483600"}, "would grow beyond 2147483647 bytes"},
        {{"-f", "short.jnl", "-l", "x"}, "argument not valid"},
        {{"-f", "link.jnl"}, "is a symbolic link"},
        {{"-f", "sub.jnl"}, ""},
        {{"-f", "x.jnl", "extra"}, "usage: jrnreceive"},
    };
    const auto before = snapshot(jdir_);
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += " '" + a + "'";
        RunResult r = receive(c.args, journalBytes(9, 1, 0, "", "payload"));
        EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
        EXPECT_EQ(r.out.find("OK"), std::string::npos) << shown;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
        EXPECT_EQ(snapshot(jdir_), before) << shown;
        // A missing journal stays missing (x.jnl would be created).
    }
    EXPECT_EQ(readFile(input_ / "outside/target"), "untouched");
}

// Started with its standard input closed (by hand, "<&-") it has no bytes
// to read: the descriptor must not pass to a file the program opens itself
// (its message file), whose bytes would go into the journal as the
// sender's and be answered with OK.  Nor is an empty journal file left
// behind, as for input that ends before a header.
TEST_F(JrnReceive, ClosedInputIsAnErrorAndWritesNoBytes)
{
    const auto before = snapshot(jdir_);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-b", "-f", "x.jnl"}, {"-b", "-f", "x.jnl", "-l", "100"}}) {
        const RunResult r = runRedirected(std::string(KV_BIN_DIR) + "/jrnreceive", args, "<&-",
                                          suiteEnv(server_, "mirror"));
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Cannot read the journal bytes from standard input: Bad file "
                             "descriptor"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(jdir_), before);
    }
}

TEST_F(JrnReceive, ServerWithoutJournals)
{
    ServerProcess bare(named("bare", "JournalDir\tnone\n"));
    ASSERT_TRUE(bare.ready()) << bare.lastLine();
    const std::string in = input_ / "in";
    std::ofstream(in) << "bytes";
    RunResult r = runProgram("/bin/sh",
                             {"-c", "exec \"$0\" \"$@\" < " + in,
                              std::string(KV_BIN_DIR) + "/jrnreceive", "-b", "-f", "x.jnl"},
                             suiteEnv(bare, "bare"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("keeps no journals"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// On the mirror host the receiver's standard output and error are both the
// connection, and the sender takes nothing but the answer line.  A receiver
// that waits for the journal's lock (another receiver of the same journal
// holds it) must add nothing to it, however long it waits.  Meanwhile
// another file may take the journal's name: what the receiver then locks is
// no longer the copy under that name, so it writes nothing, answers
// nothing, and fails.
TEST_F(JrnReceive, AReceiverThatWaitsForTheJournalsLock)
{
    const std::string bytes = journalBytes(9, 1, 0, "jrn000002.jnl", pattern(420, 6));
    const std::string other = bytes.substr(0, 100);
    const std::string in = input_ / "in";
    std::ofstream(in, std::ios::binary) << bytes.substr(200);
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the name replaced meanwhile" : "the lock held long");
        put("jrn000001.jnl", bytes.substr(0, 200));

        // The other receiver: this process, holding the whole-file lock.
        const int held = ::open((jdir_ + "/jrn000001.jnl").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(held, F_SETLK, &fl), 0);

        Child receiver("/bin/sh",
                       {"-c", "exec \"$0\" \"$@\" < " + in + " 2>&1",
                        std::string(KV_BIN_DIR) + "/jrnreceive", "-b", "-f", "jrn000001.jnl", "-o",
                        "200", "-l", std::to_string(bytes.size() - 200), "-n", "jrn000002.jnl"},
                       suiteEnv(server_, "mirror"));
        const std::string syscall = "/proc/" + std::to_string(receiver.pid()) + "/syscall";
        const auto inFcntl = [&] {
            std::ifstream f(syscall);
            long nr = -1;
            return f >> nr && nr == SYS_fcntl;
        };
        ASSERT_TRUE(waitUntil(inFcntl, 60.0)) << "the receiver waits for the lock";
        if (replaced) {
            put("other", other);
            fs::rename(jdir_ + "/other", jdir_ + "/jrn000001.jnl");
        } else {
            // The file library notes a wait after three seconds: the lock is
            // held past that.
            const double since = nowSeconds();
            waitUntil([&] { return nowSeconds() - since > 4.0; }, 30.0);
            EXPECT_TRUE(inFcntl()) << "the receiver still waits";
        }
        ::close(held);

        const RunResult r = receiver.finish();
        if (replaced) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_EQ(r.out.find("OK "), std::string::npos) << r.out;
            EXPECT_EQ(journal("jrn000001.jnl"), other);
        } else {
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "OK " + std::to_string(bytes.size()) + "\n");
            EXPECT_EQ(journal("jrn000001.jnl"), bytes);
        }
    }
}

// A receiver that made a new journal's file and gives up before its first
// byte (its sender went silent or sent less than a header, a signal) takes
// the empty file away again.  A receiver of the same journal that waited
// for its lock meanwhile (the sender's next pass) must still write the
// journal, and the first one's stop must not take away the file the second
// one makes anew.  The first one's report is held up (its standard error
// full) until the second one holds its new file and waits for its bytes.
TEST_F(JrnReceive, AWaitingReceiverOutlivesTheEmptyFileOfOneThatGaveUp)
{
    const std::string bytes = journalBytes(9, 1, 0, "jrn000002.jnl", pattern(420, 8));
    const std::string path = jdir_ + "/jrn000001.jnl";
    const std::vector<std::string> args = {
        "-b", "-f", "jrn000001.jnl", "-l", std::to_string(bytes.size()), "-n", "jrn000002.jnl"};
    const auto lockedBy = [&](pid_t pid) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_pid == pid;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    const auto inSyscall = [](pid_t pid, long wanted) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
        long nr = -1;
        return f >> nr && nr == wanted;
    };
    struct Case {
        const char *name;
        bool signal;  // else its input ends before a header
    };
    for (const Case &c : {Case{"stopped by a signal", true}, Case{"input too short", false}}) {
        SCOPED_TRACE(c.name);
        for (const auto &e : fs::directory_iterator(jdir_))
            fs::remove(e.path());
        // Input that stays open and empty until written here.
        const auto silent = [&](const std::string &name) {
            const std::string fifo = input_ / name;
            fs::remove(fifo);
            EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            return std::make_pair(fifo, ::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        };
        const auto [firstIn, firstFeed] = silent("first");
        const auto [secondIn, secondFeed] = silent("second");
        ASSERT_GE(firstFeed, 0);
        ASSERT_GE(secondFeed, 0);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
        while (::write(report[1], "x", 1) == 1) {}
        ::fcntl(report[1], F_SETFL, 0);
        const auto receiver = [&](const std::string &input, int err) {
            std::vector<std::string> argv = {"-c", "exec \"$0\" \"$@\" < " + input,
                                             std::string(KV_BIN_DIR) + "/jrnreceive"};
            argv.insert(argv.end(), args.begin(), args.end());
            return std::make_unique<Child>("/bin/sh", argv, suiteEnv(server_, "mirror"), err);
        };

        const auto first = receiver(firstIn, report[1]);
        ::close(report[1]);
        ASSERT_TRUE(waitUntil([&] { return lockedBy(first->pid()); }, 60.0));
        const auto second = receiver(secondIn, -1);
        ASSERT_TRUE(waitUntil([&] { return inSyscall(second->pid(), SYS_fcntl); }, 60.0))
            << "the second receiver waits for the lock";

        if (c.signal) {
            ::kill(first->pid(), SIGTERM);
        } else {
            ASSERT_EQ(::write(firstFeed, "short", 5), 5);
            ::close(firstFeed);
        }
        waitUntil([&] { return lockedBy(second->pid()) || !second->running(); }, 60.0);
        ASSERT_TRUE(lockedBy(second->pid())) << second->finish().err;
        char drained[4096];
        EXPECT_TRUE(waitUntil(
            [&] {
                while (::read(report[0], drained, sizeof drained) > 0) {}
                return !first->running();
            },
            60.0));
        ::close(report[0]);
        EXPECT_NE(first->finish().status, 0);
        if (c.signal)
            ::close(firstFeed);

        ASSERT_EQ(::write(secondFeed, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        ::close(secondFeed);
        const RunResult r = second->finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "OK " + std::to_string(bytes.size()) + "\n");
        EXPECT_EQ(journal("jrn000001.jnl"), bytes);
    }
}

TEST_F(JrnReceive, AFailedWriteNamesTheJournalAndTheReason)
{
    // A file-size limit on the mirror host stops the write part of the way;
    // the report names the journal and says why, above the file library's
    // own text.
    const std::string in = input_ / "in";
    std::ofstream(in, std::ios::binary) << journalBytes(9, 0, 0, "", pattern(60000, 7));
    const RunResult r = runProgram("/bin/sh",
                                   {"-c", "ulimit -f 16 && exec \"$0\" \"$@\" < " + in,
                                    std::string(KV_BIN_DIR) + "/jrnreceive", "-b", "-f", "big.jnl"},
                                   suiteEnv(server_, "mirror"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    const std::string says = "Reading or writing the journal '" + jdir_ +
                             "/big.jnl' failed: " + std::strerror(EFBIG) + ".";
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\tOsFile: " + jdir_ + "/big.jnl"), std::string::npos) << r.err;
}

TEST_F(JrnReceive, AFailedWriteLeavesNoClosedCopy)
{
    // A closed copy of an old journal of that name, replaced by a longer
    // one: the file-size limit (a full disk alike) stops the write past the
    // old copy's end, and what is left must not look like a whole journal.
    put("big.jnl", journalBytes(9, 1, 3, "old.jnl", pattern(8000, 1)));
    const std::string in = input_ / "in";
    const std::string sent = journalBytes(9, 1, 0, "", pattern(60000, 7));
    std::ofstream(in, std::ios::binary) << sent;
    const RunResult r = runProgram("/bin/sh",
                                   {"-c", "ulimit -f 16 && exec \"$0\" \"$@\" < " + in,
                                    std::string(KV_BIN_DIR) + "/jrnreceive", "-b", "-f", "big.jnl",
                                    "-l", std::to_string(sent.size()), "-n", "next.jnl"},
                                   suiteEnv(server_, "mirror"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string left = journal("big.jnl");
    ASSERT_GE(left.size(), 80u);
    EXPECT_EQ(wordAt(left, 8), 0) << "a copy cut short looks closed";
    EXPECT_EQ(left.substr(80, 1000), sent.substr(80, 1000));
}

TEST_F(JrnReceive, OptionVelmoriaAndServerName)
{
    // The installation comes from -E alone, the server from -s.
    const std::string in = input_ / "in";
    std::ofstream(in) << journalBytes(1, 0, 0, "", "abc");
    Env env = {{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}, {"SERVERS", "other;mirror"}};
    RunResult r =
        runProgram("/bin/sh",
                   {"-c", "exec \"$0\" \"$@\" < " + in, std::string(KV_BIN_DIR) + "/jrnreceive",
                    "-b", "-E", server_.dir(), "-s", "mirror", "-f", "e.jnl"},
                   env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK 83\n");
    EXPECT_EQ(journal("e.jnl").size(), 83u);
}

}  // namespace
}  // namespace kv::testing
