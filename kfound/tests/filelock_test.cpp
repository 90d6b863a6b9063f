// filelock_test.cpp
//    lockFile / freeFile / fdLockOwner between two processes (fcntl locks
//    never conflict within one process, so the other side is a child).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kfound/basic/filelock.h"

namespace {

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each process gets its own 10-byte file, so the byte ranges locked below all lie inside
        // it.
        path = "/tmp/filelock_test." + std::to_string(getpid());
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "0123456789", 10), 10);
    }
    void TearDown() override
    {
        close(fd);
        unlink(path.c_str());
    }

    // Runs check in a child on its own descriptor of the file; the child's
    // exit status is the number of the first failed step (0: all passed).
    int inChild(int (*check)(int fd))
    {
        pid_t pid = fork();
        if (pid == 0) {
            // The child opens the file again: fcntl locks belong to the process, so only another
            // process sees the parent's locks as conflicts; _exit leaves without running the
            // parent's exit handlers.
            int own = open(path.c_str(), O_RDWR);
            _exit(own < 0 ? 99 : check(own));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // 99 means the child could not open the file and 100 that it did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }

    std::string path;
    int fd = -1;
};

TEST_F(FileLockTest, NeitherLockNorTestDoesNothing)
{
    // With neither a lock nor a test asked for, the call returns 0 without touching the
    // descriptor.
    EXPECT_EQ(kv::lockFile(-1, false, false, 0, 0), 0);  // not even a bad descriptor fails
}

TEST_F(FileLockTest, LockedRegionConflictsOnlyWhereItOverlaps)
{
    ASSERT_EQ(kv::lockFile(fd, true, false, 2, 3), 0);  // bytes 2..4
    // Static, so the captureless lambda can read it; set before the fork, so the child's copy
    // holds the parent's pid.
    static pid_t parent;
    parent = getpid();
    EXPECT_EQ(inChild([](int own) {
                  errno = 0;
                  // Length 0 reaches to the end of the file, so testing 0..end meets the parent's
                  // bytes 2..4 and fails with EACCES.
                  if (kv::lockFile(own, false, true, 0, 0) != -1 || errno != EACCES)
                      return 1;
                  // Byte 4 is the last byte the parent holds, so locking it fails.
                  if (kv::lockFile(own, true, true, 4, 1) != -1)
                      return 2;
                  // fdLockOwner gives the pid of the process holding the region.
                  if (kv::fdLockOwner(own, 0, 0) != parent)
                      return 3;
                  if (kv::lockFile(own, false, true, 5, 5) != 0)
                      return 4;  // free region
                  // A free region has owner 0.
                  if (kv::fdLockOwner(own, 5, 0) != 0)
                      return 5;
                  // Bytes 0..1 only adjoin the parent's range, so this lock succeeds.
                  if (kv::lockFile(own, true, true, 0, 2) != 0)
                      return 6;
                  return 0;
              }),
              0);
    // Once the parent frees its bytes, the child can lock the whole file.
    ASSERT_EQ(kv::freeFile(fd, 2, 3), 0);
    EXPECT_EQ(inChild([](int own) { return kv::lockFile(own, true, true, 0, 0) == 0 ? 0 : 1; }), 0);
}

TEST_F(FileLockTest, OffsetMinusOneStartsAtCurrentPosition)
{
    ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);
    // Offset -1 starts at the current position 6.
    ASSERT_EQ(kv::lockFile(fd, true, true, -1, 2), 0);  // bytes 6..7
    EXPECT_EQ(inChild([](int own) {
                  // Byte 5 is free, byte 7 is locked, and from byte 8 to the end is free again.
                  if (kv::lockFile(own, false, true, 5, 1) != 0)
                      return 1;
                  if (kv::lockFile(own, false, true, 7, 1) != -1)
                      return 2;
                  if (kv::lockFile(own, false, true, 8, 0) != 0)
                      return 3;
                  return 0;
              }),
              0);
}

TEST_F(FileLockTest, BadDescriptorFailsWithItsError)
{
    errno = 0;
    EXPECT_EQ(kv::lockFile(-1, true, true, 0, 0), -1);
    // A bad descriptor makes lockFile return -1 with errno EBADF.
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(kv::fdLockOwner(-1, 0, 0), -1);
    EXPECT_EQ(kv::freeFile(-1, 0, 0), -1);
}

}  // namespace
