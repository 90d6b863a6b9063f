// oserror_test.cpp
//    The error policy of part files: the question's text, retry and ignore,
//    the hook and its stop, a never-opened file, and a full device or file
//    size limit that must end as a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "local/osfile/filestream.h"
#include "local/osfile/phyfile.h"
#include "local/tests/file_testenv.h"

namespace {

using kv::OsFile;
using kv::String;
using kv::testing::AriRecorder;
using kv::testing::TempDir;

class OsErrorTest : public ::testing::Test {
protected:
    void SetUp() override { kv::testing::startFrameOnce("filetest"); }
    TempDir dir;
};

TEST_F(OsErrorTest, BadDescriptorQuestionNamesThePartTwiceRetryAndIgnore)
{
    dir.write("f", "0123456789");
    const std::string full = dir / "f";
    OsFile f(String(full.c_str()), 0x41);
    const int fd = f.getFd();
    ASSERT_GE(fd, 0);
    const int keep = ::dup(fd);
    ::close(fd);  // the part's descriptor is now bad

    char b[4] = {};
    {
        // Retry: the handler repairs the descriptor, the read is repeated.
        AriRecorder ari({kv::ARI_RETRY});
        ari.onQuestion = [&] { ::dup2(keep, fd); };
        EXPECT_EQ(f.read(b, 2, 4), 4);
        EXPECT_EQ(std::string(b, 4), "2345");
        ASSERT_EQ(ari.texts().size(), 1u);
        const std::string &t = ari.texts()[0];
        const std::string call =
            full + ": read(" + std::to_string(reinterpret_cast<std::intptr_t>(b)) + ", 2, 4)";
        EXPECT_EQ(t, call + ":  (9)\n\tOsFile: " + full + "\n");
    }
    ::close(fd);
    {
        AriRecorder ari({kv::ARI_IGNORE});
        EXPECT_EQ(f.read(b, 0, 4), -1);
        EXPECT_EQ(f.errNo(), EBADF);
        EXPECT_EQ(ari.texts().size(), 1u);
    }
    ::dup2(keep, fd);
    ::close(keep);
}

int hookCalls = 0;
int hookWrite = -1;

int countingHook(const char *, int osError)
{
    ++hookCalls;
    const char c = static_cast<char>(osError);
    (void)!::write(hookWrite, &c, 1);
    return hookCalls <= 3 ? 0 : 1;
}

TEST_F(OsErrorTest, HookRetriesOnZeroAndStopsWith255)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string full = dir / "never";
    const int status = kv::testing::inChild([&] {
        ::close(p[0]);
        hookWrite = p[1];
        OsFile::setHandler(countingHook);
        OsFile f(String(full.c_str()), 0x1);  // missing: fails at the read
        char b[1];
        f.read(b, 0, 1);
        return 0;  // not reached: the hook's 1 stops the process
    });
    ::close(p[1]);
    std::string seen;
    char c;
    while (::read(p[0], &c, 1) == 1)
        seen += c;
    ::close(p[0]);
    EXPECT_EQ(status, 255);
    EXPECT_EQ(seen, std::string(4, static_cast<char>(ENOENT)));  // four failing opens
}

TEST_F(OsErrorTest, NeverOpenedFileReportsEbadfWithTheOperation)
{
    struct Case {
        const char *op;
        std::function<void(OsFile &)> call;
    };
    char b[4];
    const Case cases[] = {
        {"read", [&](OsFile &f) { EXPECT_EQ(f.read(b, 0, 4), -1); }},
        {"write", [&](OsFile &f) { EXPECT_EQ(f.write(b, 0, 4), -1); }},
        {"size", [](OsFile &f) { EXPECT_EQ(f.size(), -1); }},
        {"lock", [](OsFile &f) { EXPECT_EQ(f.lock(kv::OSF_LOCK), -2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        OsFile f;
        AriRecorder ari;
        c.call(f);
        EXPECT_EQ(f.errNo(), EBADF);
        ASSERT_FALSE(ari.texts().empty());
        EXPECT_EQ(ari.texts()[0].rfind(std::string(c.op) + ":  (9)", 0), 0u) << ari.texts()[0];
    }
}

TEST_F(OsErrorTest, FullDeviceIsAFailureNeverSuccess)
{
    {
        AriRecorder ari;
        OsFile f(String("/dev/full"), kv::OSF_WRITE);
        EXPECT_EQ(f.write("abc", 0, 3), -1);
        EXPECT_EQ(f.errNo(), ENOSPC);
        EXPECT_EQ(ari.texts().size(), 1u);
    }
    {
        AriRecorder ari;
        OsFile f(String("/dev/full"), kv::OSF_WRITE);
        kv::OutputFile out(f, 64);
        for (int i = 0; i < 100; ++i)
            out << "a line that will not fit\n";
        out.flush();
        EXPECT_FALSE(out.ok());
        EXPECT_EQ(out.sync(), -1);
    }
}

TEST_F(OsErrorTest, FileSizeLimitIsAFailure)
{
    const std::string full = dir / "limited";
    EXPECT_EQ(kv::testing::inChild([&] {
                  ::signal(SIGXFSZ, SIG_IGN);
                  const rlimit rl{100, 100};
                  if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                      return 90;
                  AriRecorder ari;
                  kv::OutputFile out(String(full.c_str()), String(), 0, 64);
                  for (int i = 0; i < 10; ++i)
                      out << "0123456789012345678901234567890123456789\n";
                  out.flush();
                  if (out.ok())
                      return 1;
                  if (ari.texts().empty() || ari.texts()[0].find("(27)") == std::string::npos)
                      return 2;
                  return 0;
              }),
              0);
}

// The default question takes its answers from standard input, a pipe as
// well as a terminal, one line each, and reads nothing past the answer that
// ended it.  (A program whose input carries data, as jrnreceive's carries a
// journal, installs its own hook instead.)
TEST_F(OsErrorTest, DefaultQuestionReadsItsAnswersFromAPipe)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "r\nr\ni\nrest\n", 11), 11);
    ::close(p[1]);
    const std::string full = dir / "missing";
    const int status = kv::testing::inChild([&] {
        ::dup2(p[0], 0);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        OsFile f(String(full.c_str()), 0x1);
        char b[1];
        // Two retries, then ignore: the read gives up with the open's error.
        return f.read(b, 0, 1) == -1 && f.errNo() == ENOENT ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    char rest[8];
    EXPECT_EQ(::read(p[0], rest, sizeof rest), 5);  // "rest\n" is left
    ::close(p[0]);
}

}  // namespace
