// osfile_test.cpp
//    OsFile and its part files: open modes, names, positioned transfer,
//    offsets outside a part, sync, and the descriptor pool under a small
//    descriptor limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local/osfile/phyfile.h"
#include "local/tests/file_testenv.h"

namespace {

using kv::OsFile;
using kv::String;
using kv::testing::AriRecorder;
using kv::testing::TempDir;

// Each test starts the shared "filetest" frame first and works in a TempDir of its own, so the
// short file names the tests use ("m", "ex", "data") are not shared between tests.
class OsFileTest : public ::testing::Test {
protected:
    void SetUp() override { kv::testing::startFrameOnce("filetest"); }
    TempDir dir;
};

// Opens a file with each mode value and reads the descriptor's flags back with fcntl. It checks
// the access mode, checks that O_APPEND is set exactly when the mode has OSF_APPEND, and checks
// that close-on-exec is set on every descriptor.
TEST_F(OsFileTest, ModeBitsGiveTheOpenFlags)
{
    struct Case {
        const char *what;
        kv::int32 mode;
        int access;
        bool creates;  // the file need not exist before
    };
    const Case cases[] = {
        {"no access bit: read only", 0, O_RDONLY, false},
        {"write bit alone: write only", 0x2, O_WRONLY, false},
        {"both: read-write", 0x3, O_RDWR, false},
        {"exclusive without create: no O_EXCL", 0x420, O_RDONLY, false},
        {"create and exclusive", 0x412, O_WRONLY, true},
        {"append", 0x212, O_WRONLY, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same name is reused by every case, so it is unlinked first: a create-and-exclusive
        // case must find no file, and a case without create starts from a fresh one-byte file.
        const std::string name = dir / "m";
        ::unlink(name.c_str());
        if (!c.creates)
            dir.write("m", "x");
        OsFile f(String(name.c_str()), c.mode);
        // The descriptor is asked for at once, so for the modes here the open must already have
        // happened; a negative value stops the case before fcntl is called on it.
        const int fd = f.getFd();
        ASSERT_GE(fd, 0);
        const int fl = ::fcntl(fd, F_GETFL);
        EXPECT_EQ(fl & O_ACCMODE, c.access);
        EXPECT_EQ((fl & O_APPEND) != 0, (c.mode & kv::OSF_APPEND) != 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    // 0x410: O_CREAT | O_EXCL, so an existing file is refused.
    dir.write("ex", "x");
    // Installed before the open so that any question would be recorded; with OSF_CHECK the refused
    // open must show only in errNo and ask nothing.
    AriRecorder ari;
    OsFile ex(String((dir / "ex").c_str()), 0x410 | kv::OSF_CHECK);
    EXPECT_EQ(ex.errNo(), EEXIST);
    EXPECT_TRUE(ari.texts().empty());
}

// The first open is refused at once: it returns false, sets ENOENT and asks nothing. With mode 0x1
// the open returns true for the missing file, and the failure shows up only at the first read, as
// one question.
TEST_F(OsFileTest, MissingFileWithCheckIsQuietWithoutCheckAskedAtFirstRead)
{
    const String name((dir / "none").c_str());
    AriRecorder ari;
    OsFile quiet;
    EXPECT_FALSE(quiet.open(String(), name, String(), 0x41));
    EXPECT_EQ(quiet.errNo(), ENOENT);
    EXPECT_TRUE(ari.texts().empty());

    OsFile later;
    EXPECT_TRUE(later.open(String(), name, String(), 0x1));
    EXPECT_TRUE(ari.texts().empty());
    char b[4];
    EXPECT_EQ(later.read(b, 0, 4), -1);
    EXPECT_EQ(later.errNo(), ENOENT);
    ASSERT_EQ(ari.texts().size(), 1u);
    // The question names the operation, then two blanks and the error number in parentheses, then
    // a tab-indented line giving the OsFile's full name.
    EXPECT_EQ(ari.texts()[0], "read:  (2)\n\tOsFile: " + dir / "none" + "\n");
    EXPECT_FALSE(later.ok());
}

// close() drops the descriptor the way the pool does, and the next transfer opens the file again.
// The exclusive and truncating bits take effect only at the first open: otherwise the reopen would
// fail with EEXIST, or the "12" written before the close would be lost.
TEST_F(OsFileTest, ReopenAfterCloseKeepsTheFileItCreatedAndTruncated)
{
    const String name((dir / "once").c_str());
    {
        OsFile f(name, kv::OSF_READ | kv::OSF_WRITE | kv::OSF_CREATE | kv::OSF_EXCL);
        ASSERT_EQ(f.write("abcdef", 0, 6), 6);
        f.close();  // as the pool does
        EXPECT_FALSE(f.isOpen());
        AriRecorder ari;
        ASSERT_EQ(f.write("XY", 6, 2), 2);  // reopened: no EEXIST
        EXPECT_TRUE(ari.texts().empty());
    }
    {
        // TRUNC empties the "abcdefXY" left by the first block, and CHECK makes the open happen at
        // once, so ok() can be checked before any transfer.
        OsFile f(name, kv::OSF_READ | kv::OSF_WRITE | kv::OSF_TRUNC | kv::OSF_CHECK);
        ASSERT_TRUE(f.ok());
        ASSERT_EQ(f.write("12", 0, 2), 2);
        f.close();
        // The buffer holds 8 bytes but the file holds only the 2 written after the truncation. A
        // read returning 2 shows that the reopen after close() did not truncate the file again.
        char b[8] = {};
        ASSERT_EQ(f.read(b, 0, 8), 2);  // not truncated a second time
        EXPECT_EQ(std::string(b, 2), "12");
    }
}

// nameExt joins the name and the extension with a dot, and only when there is an extension.
// fullName puts the directory (relative or absolute) and a slash before that. The static
// PhysFile::fullName must give the same text, and a file opened without a layout has one part and
// is not packed.
TEST_F(OsFileTest, NamesOfFileAndParts)
{
    struct Case {
        const char *dir, *name, *ext;
        const char *nameExt, *fullName;
    };
    const Case cases[] = {
        {nullptr, "j", nullptr, "j", "j"},
        {nullptr, "j", "log", "j.log", "j.log"},
        {"/var/x", "j", "log", "j.log", "/var/x/j.log"},
        {"rel", "j", nullptr, "j", "rel/j"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nameExt);
        OsFile f;
        f.open(String(c.dir), String(c.name), String(c.ext), 0);
        EXPECT_EQ(f.nameExt(), c.nameExt);
        EXPECT_EQ(f.fullName(), c.fullName);
        EXPECT_EQ(kv::PhysFile::fullName(String(c.dir), String(c.name), String(c.ext)), c.fullName);
        EXPECT_EQ(f.nparts(), 1);
        EXPECT_FALSE(f.isPacked());
    }
}

// The first write at offset 100 makes the file 105 bytes long. The second write replaces only the
// first two of those bytes, giving "HEllo". A 16-byte read at 100 returns just the 5 bytes up to
// the end of the file.
TEST_F(OsFileTest, PositionedTransferAndQueries)
{
    const String name((dir / "data").c_str());
    OsFile f(name, 0x53);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.write("hello", 100, 5), 5);
    EXPECT_EQ(f.write("HE", 100, 2), 2);
    EXPECT_EQ(f.size(), 105);
    char b[16] = {};
    EXPECT_EQ(f.read(b, 100, 16), 5);
    EXPECT_EQ(std::string(b, 5), "HEllo");
    EXPECT_EQ(f.read(b, 105, 16), 0);  // end of file
    // The counters count calls, not bytes: the read that hit the end of the file and returned 0 is
    // counted too.
    EXPECT_EQ(f.nObjReads(), 2);
    EXPECT_EQ(f.nObjWrites(), 2);
    EXPECT_EQ(f.owner(), static_cast<kv::int32>(::getuid()));
    EXPECT_FALSE(f.mtime().isNull());
    EXPECT_EQ(f.sync(), 0);
    EXPECT_EQ(f.pfiles(0).nWrites(), 0);  // zeroed by the sync
}

// Part offsets are checked on the 64-bit value before any narrowing. The transfer must also end
// inside the part: 0x7FFFFFFE plus 4 bytes crosses 2^31. Each refusal sets EFBIG and asks one
// question.
TEST_F(OsFileTest, OffsetsOutsideAPartAreRefusedWithEfbig)
{
    const String name((dir / "big").c_str());
    OsFile f(name, 0x53);
    struct Case {
        const char *what;
        kv::int64 offset;
        kv::int32 n;
        bool write;
    };
    const Case cases[] = {
        {"write at 2^31", 0x80000000LL, 1, true},
        {"write at 2^32 (would be 0 in 32 bits)", 0x100000000LL, 4, true},
        {"write across 2^31", 0x7FFFFFFELL, 4, true},
        {"negative offset", -1, 1, true},
        {"read at 2^31", 0x80000000LL, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AriRecorder ari;
        char b[4] = {'a', 'b', 'c', 'd'};
        // One file serves both directions; for a write, b supplies the four bytes.
        const kv::int32 r = c.write ? f.write(b, c.offset, c.n) : f.read(b, c.offset, c.n);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(f.errNo(), EFBIG);
        ASSERT_EQ(ari.texts().size(), 1u);
        EXPECT_NE(ari.texts()[0].find("(27)"), std::string::npos);
    }
    // The file is still empty afterwards, so no refused write put any of its bytes anywhere, not
    // even the part below 2^31 in the crossing case.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // nothing was written anywhere
}

// Writing one byte at PART_OFFSET_MAX - 1 gives a size of INT32_MAX, so the last byte a part
// accepts lies at PART_OFFSET_MAX. Writing there makes the file 2^31 bytes long, one more than an
// int32 size can hold.
TEST_F(OsFileTest, WriteUpToTheLastByteOfAPart)
{
    const String name((dir / "sparse").c_str());
    OsFile f(name, 0x53);
    EXPECT_EQ(f.write("y", kv::PART_OFFSET_MAX - 1, 1), 1);
    EXPECT_EQ(f.size(), INT32_MAX);
    EXPECT_EQ(f.write("z", kv::PART_OFFSET_MAX, 1), 1);
    char b[8] = {};
    EXPECT_EQ(f.read(b, kv::PART_OFFSET_MAX - 1, 8), 2);
    EXPECT_EQ(std::string(b, 2), "yz");
    // 2^31 bytes: a size that does not fit is an error, never a wrapped value.
    AriRecorder ari;
    EXPECT_EQ(f.size(), -1);
    EXPECT_EQ(f.errNo(), EOVERFLOW);
}

// ---- the descriptor pool, in a process with a small descriptor limit ------

// Sets the descriptor limit so that exactly `parts` descriptors are left for
// parts: the free numbers below the highest one in use are filled first (the
// system hands out the lowest free number).
bool limitTo(int parts)
{
    // F_GETFD fails on a closed descriptor, so this finds the highest open number among the first
    // 4096.
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            highest = fd;
    // Each gap below the highest open number gets a /dev/null descriptor that stays open. After
    // this loop every number from 0 to highest is in use.
    for (int fd = 0; fd < highest; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDONLY) < 0)
            return false;
    // The limit is one more than the highest allowed descriptor number. For example, with highest
    // 5 and parts 3, the limit is 9, which leaves descriptors 6, 7 and 8 for parts.
    const auto n = static_cast<rlim_t>(highest + 1 + parts);
    const rlimit rl{n, n};
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Runs one child for each limit, so each limit and the pool's learned state start fresh. The
// twelve objects are created before the limit is set. Then three rounds of one-byte writes over
// all twelve force the pool to close and reopen parts, and no question may be asked. The exit
// codes 1 to 5 name the check that failed, and 90 means the limit could not be set.
TEST_F(OsFileTest, PoolLearnsTheLimitAndGoesOn)
{
    const std::string d = dir.path();
    for (const int limit : {6, 3, 2}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(kv::testing::inChild([&] {
                      constexpr int N = 12;
                      std::unique_ptr<OsFile> f[N];
                      for (int i = 0; i < N; ++i)
                          f[i] = std::make_unique<OsFile>(
                              String((d + "/p" + std::to_string(i)).c_str()), 0x13);
                      if (!limitTo(limit))
                          return 90;
                      AriRecorder ari;
                      for (int round = 0; round < 3; ++round)
                          for (int i = 0; i < N; ++i) {
                              const char c = static_cast<char>('a' + i);
                              if (f[i]->write(&c, round, 1) != 1)
                                  return 1;
                          }
                      if (!ari.texts().empty())
                          return 2;
                      // Limit learned at the first EMFILE: two below the parts
                      // held then, never below one.
                      if (kv::PhysFile::maxFiles() != std::max(1, limit - 2))
                          return 3;
                      if (kv::PhysFile::openFiles() > limit)
                          return 4;
                      for (int i = 0; i < N; ++i) {
                          char b[4] = {};
                          // Each file got one byte per round at offsets 0, 1 and 2, all the same
                          // letter, so a 4-byte read must return 3.
                          if (f[i]->read(b, 0, 4) != 3 || b[0] != 'a' + i || b[2] != 'a' + i)
                              return 5;
                      }
                      return 0;
                  }),
                  0);
    }
}

// Two objects open the same file, and only holder takes the lock. A limit of 4 with ten other
// files to write forces the pool to close descriptors. Even so, holder and second must keep
// theirs, and second holds no lock itself.
TEST_F(OsFileTest, PoolNeverClosesAPartOfALockedFile)
{
    const std::string d = dir.path();
    EXPECT_EQ(kv::testing::inChild([&] {
                  const String locked((d + "/locked").c_str());
                  OsFile holder(locked, 0x53);
                  OsFile second(locked, 0x53);  // a second part on the same file
                  // lock returns 1 when the lock is taken. getFd must give second a descriptor
                  // now, so that it is one of the parts the pool later has to keep.
                  if (holder.lock(kv::OSF_LOCK) != 1 || second.getFd() < 0)
                      return 1;
                  constexpr int N = 10;
                  std::unique_ptr<OsFile> f[N];
                  for (int i = 0; i < N; ++i)
                      f[i] = std::make_unique<OsFile>(
                          String((d + "/q" + std::to_string(i)).c_str()), 0x13);
                  if (!limitTo(4))
                      return 90;
                  AriRecorder ari;
                  for (int i = 0; i < N; ++i)
                      if (f[i]->write("x", 0, 1) != 1)
                          return 2;
                  // Both parts of the locked file kept their descriptors: closing
                  // either would have dropped the lock.
                  if (!holder.isOpen() || !second.isOpen() || holder.pfiles(0).nLocks() != 1)
                      return 3;
                  if (!ari.texts().empty())
                      return 4;
                  return 0;
              }),
              0);
}

// Six files under a limit of 4 teach the pool a limit of 2. The two parts still open then take
// locks, so the next open has no part it may close. It asks one question, which the recorder
// answers with ignore, and the write still succeeds.
TEST_F(OsFileTest, PoolWithEveryPartLockedAsksWithEnolck)
{
    const std::string d = dir.path();
    EXPECT_EQ(kv::testing::inChild([&] {
                  constexpr int N = 6;
                  std::unique_ptr<OsFile> f[N];
                  for (int i = 0; i < N; ++i)
                      f[i] = std::make_unique<OsFile>(
                          String((d + "/r" + std::to_string(i)).c_str()), 0x13);
                  if (!limitTo(4))
                      return 90;
                  AriRecorder ari;
                  // Learn the limit (2) with unlocked parts.
                  for (int i = 0; i < N; ++i)
                      if (f[i]->write("x", 0, 1) != 1)
                          return 1;
                  if (kv::PhysFile::maxFiles() != 2 || !ari.texts().empty())
                      return 2;
                  // The two open parts take locks; the next open finds nothing to
                  // close and asks, then goes on (the limit keeps a reserve).
                  int lockedNow = 0;
                  // isOpen is true only for the parts the pool kept open after the first pass.
                  // With a learned limit of 2 exactly two must be open and must take their locks.
                  for (int i = 0; i < N; ++i)
                      if (f[i]->isOpen() && f[i]->lock(kv::OSF_LOCK) == 1)
                          ++lockedNow;
                  if (lockedNow != 2)
                      return 3;
                  // Only the first closed file is written; one open past the learned limit is
                  // enough to raise the question.
                  for (int i = 0; i < N; ++i)
                      if (!f[i]->isOpen()) {
                          if (f[i]->write("y", 1, 1) != 1)
                              return 4;
                          break;
                      }
                  // find(...) != 0 requires the text to begin with the operation and error number,
                  // not merely contain them.
                  if (ari.texts().size() != 1 || ari.texts()[0].find("write:  (37)") != 0)
                      return 5;
                  return 0;
              }),
              0);
}

// limitTo(0) leaves no descriptor for parts, and this one file has no open part the pool could
// close. The write then fails plainly: it returns -1 with EMFILE after one question, which is
// answered with ignore.
TEST_F(OsFileTest, EmfileWithNothingToCloseIsAnOrdinaryFailure)
{
    const std::string d = dir.path();
    EXPECT_EQ(kv::testing::inChild([&] {
                  OsFile f(String((d + "/s").c_str()), 0x13);
                  if (!limitTo(0))
                      return 90;
                  AriRecorder ari;
                  if (f.write("x", 0, 1) != -1 || f.errNo() != EMFILE)
                      return 1;
                  if (ari.texts().size() != 1 || ari.texts()[0].find("write:  (24)") != 0)
                      return 2;
                  return 0;
              }),
              0);
}

}  // namespace
