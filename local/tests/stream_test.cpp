// stream_test.cpp
//    The buffered streams: output operators, line and word input, the
//    in-memory input, push-back, stored forms, descriptor streams on slow and
//    failing descriptors, the pause prompts at the end of input, and the file
//    streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "kfound/itypes/date.h"
#include "kfound/itypes/ktime.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/fdstream.h"
#include "local/osfile/filestream.h"
#include "local/osfile/instring.h"
#include "local/tests/file_testenv.h"

namespace {

using kv::InputString;
using kv::OutputFdFile;
using kv::String;
using kv::testing::TempDir;

// Each test gets its own TempDir; written() runs a writer against a descriptor stream on a
// truncated file in that directory and returns what the file holds afterwards.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override { kv::testing::startFrameOnce("filetest"); }

    // What write() puts on a descriptor stream (through a small buffer, so
    // that the buffer fills and flushes in between).
    std::string written(const std::function<void(kv::OutputStream &)> &write)
    {
        const std::string name = dir / "out";
        // O_TRUNC empties the file on each call, so every case in a table is compared against only
        // its own output.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        {
            // A 7-byte buffer makes even the short cases cross at least one flush, e.g. "(high
            // value)" is 12 characters.
            OutputFdFile out(static_cast<short>(fd), 7);
            // The inner scope ends the stream before ::close. Cases never flush, yet expect all
            // their text in the file, so whatever the stream still holds must reach the descriptor
            // while it is open.
            write(out);
        }
        ::close(fd);
        return dir.read("out");
    }

    TempDir dir;
};

TEST_F(StreamTest, OutputOperators)
{
    struct Case {
        const char *what;
        std::function<void(kv::OutputStream &)> write;
        std::string text;
    };
    // Null C texts and null Strings write nothing, while high values print "(high value)". A
    // pointer is expected as hex padded with spaces to ten characters, with no prefix. Dates come
    // out day, month, year with slashes, and a null date writes nothing.
    const Case cases[] = {
        {"high C text", [](auto &o) { o << kv::HIGH_CHARPTR; }, "(high value)"},
        {"null C text", [](auto &o) { o << static_cast<const char *>(nullptr) << "x"; }, "x"},
        {"high String", [](auto &o) { o << String::high(); }, "(high value)"},
        {"null String", [](auto &o) { o << String() << String("ab"); }, "ab"},
        {"pointer 0x1234", [](auto &o) { o << reinterpret_cast<const void *>(0x1234); },
         "      1234"},
        {"numbers",
         [](auto &o) { o << 42 << ' ' << -7 << ' ' << INT32_MIN << ' ' << 5000000000LL; },
         "42 -7 -2147483648 5000000000"},
        {"bools", [](auto &o) { o << true << false; }, "truefalse"},
        {"date and time", [](auto &o) { o << kv::Date(24, 12, 2026) << ' ' << kv::Time(13, 5, 9); },
         "24/12/2026 13:05:09"},
        {"null date writes nothing", [](auto &o) { o << kv::Date() << '|'; }, "|"},
        {"endl and endMsg", [](auto &o) { o << "a" << kv::endl
                                            << "b" << kv::endMsg; }, "a\nb\n"},
        {"text longer than the buffer",
         [](auto &o) { o << "abcdefghijklmnopqrstuvwxyz" << '!' << "0123456789"; },
         "abcdefghijklmnopqrstuvwxyz!0123456789"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(written(c.write), c.text);
    }
}

// Everything an InputString delivers: the words or lines of get(s, delim)
// until the end, joined by "|".
std::string readAll(kv::InputStream &in, char delim)
{
    std::string out;
    // The cap of 100 rounds ends the loop even if a stream never reports its end.
    for (int i = 0; i < 100; ++i) {
        String s;
        in.get(s, delim);
        // A null part before the end is kept as an empty entry. With delimiter 0, "de  f9" yields
        // "de||f9|": the first space ends "de", and the second ends an empty word. A last line
        // without a break arrives together with eof and is still kept.
        if (in.eof() && s.isNull())
            break;
        out += std::string(s.isNull() ? "" : toCharPtr(s)) + "|";
    }
    return out;
}

TEST_F(StreamTest, LinesAndWords)
{
    const std::string line600(600, 'q');
    struct Case {
        const char *what;
        std::string text;
        char delim;
        std::string parts;
    };
    // The 600-byte line is expected back as one part, however get assembles it.
    const Case cases[] = {
        {"carriage return before the line end", "ab\r\ncd\n", '\n', "ab|cd|"},
        {"last line without a line break", "ab\nc", '\n', "ab|c|"},
        {"delimiter 0 stops at a non-alphanumeric byte", "abc,de  f9", '\0', "abc|de||f9|"},
        {"accented letters are letters", "caf\xE9 ok", '\0', "caf\xE9|ok|"},
        {"a 600-character line in three chunks", line600 + "\nz", '\n', line600 + "|z|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InputString in(c.text.c_str());
        EXPECT_EQ(readAll(in, c.delim), c.parts);
    }
}

TEST_F(StreamTest, LineVectorEndsEachTextWithALineBreak)
{
    char one[] = "one", two[] = "two";
    char *lines[] = {one, two, nullptr};
    InputString in(lines);
    std::string got;
    // eof is tested after each get, so the value returned by the call that reaches the end is
    // never appended.
    for (int c = in.get(); !in.eof(); c = in.get())
        got += static_cast<char>(c);
    EXPECT_EQ(got, "one\ntwo\n");

    // A vector holding only the terminating nullptr is at its end on the first get.
    char *none[] = {nullptr};
    InputString empty(none);
    empty.get();
    EXPECT_TRUE(empty.eof());
}

TEST_F(StreamTest, UngetNeverWritesIntoTheCallersText)
{
    const char text[] = "abc";
    InputString in(text);
    EXPECT_EQ(in.get(), 'a');
    // The pushed-back 'X' is held by the stream. The test checks that the caller's array still
    // reads "abc".
    in.unget('X');
    EXPECT_EQ(std::string(text), "abc");
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.get(), 'X');
    EXPECT_EQ(in.get(), 'b');
    in.unget('Y');
    EXPECT_EQ(in.get(), 'Y');
    in.unget('Y');  // the byte kept aside was read again: its place is free
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.get(), 'Y');
    EXPECT_EQ(in.get(), 'c');
    // Two pushes with no get between them: the second one puts the stream into error.
    in.unget('c');
    in.unget('Z');  // only one byte is kept aside
    EXPECT_TRUE(in.withError());

    String shared("hello");
    // The copy's unget must leave the shared String unchanged.
    InputString copy(shared);
    EXPECT_EQ(copy.get(), 'h');
    copy.unget('J');
    EXPECT_EQ(shared, "hello");
    EXPECT_EQ(copy.get(), 'J');
    EXPECT_EQ(copy.get(), 'e');
}

TEST_F(StreamTest, TextsBeyondTheSixteenBitCountAreRefused)
{
    // 40000 is above 32767, the largest signed 16-bit count. The stream starts in error, and get
    // gives 0.
    const std::string big(40000, 'b');
    InputString in(big.c_str());
    EXPECT_TRUE(in.withError());
    EXPECT_EQ(in.get(), 0);

    // 32767 bytes is exactly at the limit, so every byte must be delivered.
    const std::string fits(32767, 'f');
    InputString ok(fits.c_str());
    std::size_t n = 0;
    // The comma operator calls get and then tests eof, so the call that meets the end is not
    // counted.
    while (ok.get(), !ok.eof())
        ++n;
    EXPECT_EQ(n, fits.size());
}

TEST_F(StreamTest, StoredFormsAreBigEndianWords)
{
    const std::string bytes = written([](kv::OutputStream &o) {
        kv::store(o, static_cast<kv::int16>(0x0102));
        kv::store(o, static_cast<kv::int32>(-2));
        kv::store(o, static_cast<kv::int32>(0x0A0B0C0D));
        kv::store(o, 'z');
        kv::store(o, 1.5);
    });
    double d = 1.5;
    char host[8];
    std::memcpy(host, &d, 8);
    // The integers are stored most significant byte first, and -2 becomes FF FF FF FE. The char
    // takes one byte. The double is expected as its 8 host-order bytes, copied with memcpy, not
    // byte-swapped.
    EXPECT_EQ(bytes,
              std::string("\x01\x02\xFF\xFF\xFF\xFE\x0A\x0B\x0C\x0Dz", 11) + std::string(host, 8));

    // The String is built with an explicit length because the stored double contains zero bytes.
    InputString in(String(static_cast<kv::int32>(bytes.size()), bytes.data()));
    kv::int16 s = 0;
    kv::int32 a = 0, b = 0;
    char c = 0;
    double e = 0;
    kv::load(in, s);
    in >> a;
    kv::load(in, b);
    kv::load(in, c);
    kv::load(in, e);
    EXPECT_EQ(s, 0x0102);
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 0x0A0B0C0D);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(e, 1.5);
}

TEST_F(StreamTest, SlowPipeReaderLosesNoByte)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Non-blocking: the writer sees short writes and EAGAIN.
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    std::string got;
    std::thread reader([&] {
        char b[1000];
        for (int i = 0;; ++i) {
            // read returns 0 only after the write end is closed and the pipe is drained, which
            // ends the thread.
            const ssize_t n = ::read(p[0], b, sizeof b);
            if (n <= 0)
                break;
            got.append(b, static_cast<std::size_t>(n));
            // Slow on purpose: the writer must meet a full pipe.
            if (i % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string sent;
    {
        // The 30000-byte buffer is flushed many times, since the 40000 records total 228890 bytes.
        OutputFdFile out(static_cast<short>(p[1]), 30000);
        for (int i = 0; i < 40000; ++i) {
            const std::string rec = std::to_string(i) + "\n";
            out << rec.c_str();
            sent += rec;
        }
        out.flush();
        EXPECT_TRUE(out.ok());
    }
    ::close(p[1]);
    // join also makes the reader's got visible to this thread before the comparison.
    reader.join();
    ::close(p[0]);
    // Sizes are compared first, so a failure reports how many bytes were lost or added.
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

TEST_F(StreamTest, FailedDescriptorStreamStaysInErrorAndWritesNothing)
{
    // Writes to /dev/full fail with ENOSPC. The first flush of the 64-byte buffer, reached within
    // the 100 'a's, puts the stream into error.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    {
        OutputFdFile out(static_cast<short>(full), 64);
        for (int i = 0; i < 100; ++i)
            out << 'a';
        EXPECT_FALSE(out.ok());
        for (int i = 0; i < 5000; ++i)
            out << 'b';
        // A text larger than the buffer must not bypass the error state either.
        out << std::string(5000, 'c').c_str();
        EXPECT_FALSE(out.ok());
    }
    ::close(full);

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        OutputFdFile out(static_cast<short>(p[1]), 64);
        // Setting the error state by hand before any write must keep every later byte, and the
        // explicit flush, away from the pipe.
        out.addState(kv::STREAM_ERROR);
        for (int i = 0; i < 5000; ++i)
            out << 'b';
        out.flush();
    }
    ::close(p[1]);
    char b;
    // The write end is already closed, so read returns 0 at once instead of blocking. 0 means no
    // byte was ever written.
    EXPECT_EQ(::read(p[0], &b, 1), 0);  // nothing reached the pipe
    ::close(p[0]);
}

// Standard input replaced for the life of the object.
class StdinFrom {
public:
    // The saved copy lets the destructor put the original standard input back. The caller may
    // close fd after construction, since descriptor 0 holds its own reference.
    explicit StdinFrom(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
    ~StdinFrom()
    {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST_F(StreamTest, PauseAtTheEndOfInputNeverWaits)
{
    const int null = ::open("/dev/null", O_RDONLY);
    // /dev/null makes standard input end at once, so neither pause call can block.
    StdinFrom in(null);
    ::close(null);
    int yesNo = -5, any = -5;
    const std::string shown = written([&](kv::OutputStream &o) {
        yesNo = o.pause(String("Yes"), String("No"));
        any = o.pause();
    });
    // At the end of input, the two-answer pause gives 1, the "no" answer, and the plain pause
    // gives -1. Both prompts are written to the stream, each followed by a line break.
    EXPECT_EQ(yesNo, 1);  // "no"
    EXPECT_EQ(any, -1);
    EXPECT_EQ(shown, "Yes No\n" + std::string(toCharPtr(kv::libMsg("HITANY"))) + "\n");
}

TEST_F(StreamTest, PauseWithAccentedAnswers)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // 'x' matches neither answer. The expected 0 shows pause reads on to 0xC9, the first byte of
    // the yes answer. The writer is closed before pause runs, so the pipe cannot block the read.
    ASSERT_EQ(::write(p[1], "x\xC9", 2), 2);
    ::close(p[1]);
    StdinFrom in(p[0]);
    ::close(p[0]);
    int answer = -5;
    written([&](kv::OutputStream &o) { answer = o.pause(String("\xC9gal"), String("\xD6nne")); });
    EXPECT_EQ(answer, 0);  // the yes key
}

TEST_F(StreamTest, FileStreamsWriteSeekAndRead)
{
    const String name((dir / "rec").c_str());
    {
        // The third argument is 0 here and 1 below. With 1 the file opens positioned at its end,
        // as tell shows before any write.
        kv::OutputFile out(name, String("txt"), 0, 16);
        ASSERT_TRUE(out.ok());
        for (int i = 0; i < 100; ++i)
            out << "line " << i << "\n";
        EXPECT_EQ(out.tell(), 790);
        out.seek(0);
        // "LINE" overwrites "line" with the same number of bytes, so the file length stays 790.
        out << "LINE";
        EXPECT_EQ(out.sync(), 0);
        EXPECT_TRUE(out.ok());
    }
    {
        kv::OutputFile more(name, String("txt"), 1, 16);
        EXPECT_EQ(more.tell(), 790);
        more << "end\n";
    }
    kv::InputFile in(name, String("txt"), 32);
    ASSERT_TRUE(in.ok());
    String s;
    in >> s;
    EXPECT_EQ(s, "LINE 0");
    EXPECT_EQ(in.tell(), 7);
    EXPECT_EQ(in.seek(7 * 10 + 8 * 5), 110);  // outside the buffer
    in >> s;
    EXPECT_EQ(s, "line 15");
    // The buffer now starts at 110, so 112 lies inside it, and the read skips "li".
    EXPECT_EQ(in.seek(112), 112);  // inside the buffer
    in >> s;
    EXPECT_EQ(s, "ne 15");
    // The "end\n" appended by the second writer starts at 790.
    in.seek(790);
    in >> s;
    EXPECT_EQ(s, "end");
    in >> s;
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.mtime().isNull());
}

TEST_F(StreamTest, LinesThatArriveAfterTheEndAreReadWhole)
{
    // Read to the end, then more comes: through a pipe, and in a file that
    // grows behind an open InputFile.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    kv::InputFdFile pipeIn(static_cast<short>(p[0]), 16);
    const std::string fileName = dir / "grows";
    const int fileFd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fileFd, 0);
    // "ab\n" is written before the InputFile opens, and the rest only after it has reached its
    // end.
    ASSERT_EQ(::write(fileFd, "ab\n", 3), 3);
    kv::InputFile fileIn(String(fileName.c_str()), String(), 16);
    ASSERT_TRUE(fileIn.ok());
    ASSERT_EQ(::write(p[1], "ab\n", 3), 3);
    ::close(p[1]);  // the pipe's end; more comes through a new writer below

    struct Case {
        const char *what;
        kv::InputStream &in;
        std::function<void()> more;
    };
    int again[2] = {-1, -1};
    const Case cases[] = {
        {"a file that grows", fileIn, [&] { ASSERT_EQ(::write(fileFd, "cd\nef\n", 6), 6); }},
        {"a pipe read again", pipeIn,
         [&] {
             // The same descriptor number on a new pipe stands for more input
             // arriving on a descriptor that had reached its end.
             ASSERT_EQ(::pipe(again), 0);
             // dup2 moves the new pipe's read end onto the number that pipeIn already reads from.
             // Closing again[1] afterwards gives a second end after "ef".
             ASSERT_EQ(::dup2(again[0], p[0]), p[0]);
             ::close(again[0]);
             ASSERT_EQ(::write(again[1], "cd\nef\n", 6), 6);
             ::close(again[1]);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        String s;
        c.in >> s;
        EXPECT_EQ(s, "ab");
        c.in >> s;
        // The read at the end must leave s null and set eof. The next read after more input must
        // clear eof and return "cd".
        EXPECT_TRUE(c.in.eof());
        EXPECT_TRUE(s.isNull());
        c.more();
        c.in >> s;
        EXPECT_EQ(s, "cd");
        EXPECT_FALSE(c.in.eof());
        c.in >> s;
        EXPECT_EQ(s, "ef");
        c.in >> s;
        EXPECT_TRUE(c.in.eof());
    }
    ::close(fileFd);
    ::close(p[0]);
}

TEST_F(StreamTest, InputFileSearchesTheDirectoryList)
{
    std::filesystem::create_directory(dir / "b");
    dir.write("b/conf.x", "found\n");
    // The list is colon-separated and includes an empty entry, a missing directory and an empty
    // directory a. Only b holds the file, which is found under name conf and extension x.
    const String path(("/nonexistent::" + dir / "a" + ":" + dir / "b").c_str());
    kv::InputFile in(path, String("conf"), String("x"), 64);
    ASSERT_TRUE(in.ok());
    String s;
    in >> s;
    EXPECT_EQ(s, "found");

    kv::InputFile none(path, String("other"), String("x"), 64);
    EXPECT_TRUE(none.withError());
    // A missing file leaves the stream in error, and get returns 0.
    kv::InputFile missing(String((dir / "nope").c_str()), String(), 64);
    EXPECT_TRUE(missing.withError());
    EXPECT_EQ(missing.get(), 0);
}

TEST_F(StreamTest, CaptureMakesADescriptorReferToTheFile)
{
    kv::OutputFile out(String((dir / "cap").c_str()), String(), 0, 64);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(out.capture(static_cast<short>(p[1])), 0);
    // The write goes through p[1] straight to the file, bypassing out's buffer, so the file holds
    // it before out is closed.
    ASSERT_EQ(::write(p[1], "via dup\n", 8), 8);
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_EQ(dir.read("cap"), "via dup\n");
    kv::OutputFile none(64);
    // A stream built with only a buffer size has no file, so capture gives -1.
    EXPECT_EQ(none.capture(9), -1);
}

TEST_F(StreamTest, ProcessWideStreamsAreFlushedAtExit)
{
    const std::string outName = dir / "o", errName = dir / "e";
    EXPECT_EQ(kv::testing::inChild([&] {
                  ::dup2(::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
                  ::dup2(::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
                  kv::stdOut << "to out";
                  *kv::stdMsg_address << "to err";
                  // std::exit runs exit-time handlers, unlike _exit. Neither text was flushed, so
                  // both files depend on those handlers. The return statement is never reached and
                  // only gives the lambda its return type.
                  std::exit(0);
                  return 0;
              }),
              0);
    EXPECT_EQ(dir.read("o"), "to out");
    EXPECT_EQ(dir.read("e"), "to err");
}

}  // namespace
