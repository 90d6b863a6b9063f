// physlock_test.cpp
//    Record locks of OsFile against another process: refusals, tests, the
//    waiting note, foreign signals during a wait, lock counts, the locked
//    read, and locks the error policy gave up on.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/phyfile.h"
#include "local/tests/file_testenv.h"
#include "testsupport/wait.h"

namespace {

using kv::OsFile;
using kv::String;
using kv::testing::AriRecorder;
using kv::testing::TempDir;

// Another process holding a lock on a region of a file until released.
class Holder {
public:
    Holder(const std::string &path, kv::int64 offset, kv::int32 len)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            OsFile f(String(path.c_str()), 0x53);
            const kv::int32 r = f.lock(offset, len, kv::OSF_LOCK | kv::OSF_NOWAIT);
            const char c = r == 0 ? 'L' : 'x';
            (void)!::write(ready[1], &c, 1);
            for (;;)
                ::pause();  // until released (killed)
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'L');
        ::close(ready[0]);
    }
    ~Holder() { release(); }
    void release()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class PhysLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::testing::startFrameOnce("filetest");
        dir.write("j", std::string(100, '.'));
        path = dir / "j";
    }
    TempDir dir;
    std::string path;
};

TEST_F(PhysLockTest, NoWaitFormsAnswerAtOnce)
{
    Holder other(path, 10, 10);  // bytes 10..19
    OsFile f(String(path.c_str()), 0x43);
    struct Case {
        const char *what;
        kv::int64 offset;
        kv::int32 len;
        kv::int32 flags;
        kv::int32 result;
    };
    const Case cases[] = {
        {"try on the held region", 12, 4, kv::OSF_LOCK | kv::OSF_NOWAIT, 1},
        {"test of the held region", 0, 0, kv::OSF_NOWAIT, 1},
        {"test of a free region", 30, 5, kv::OSF_NOWAIT, 0},
        {"nothing asked", 12, 4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.lock(c.offset, c.len, c.flags), c.result);
        EXPECT_EQ(f.pfiles(0).nLocks(), 0);
    }
    EXPECT_EQ(f.lock(kv::OSF_LOCK | kv::OSF_NOWAIT), -2);
    const pid_t holder = other.pid();
    EXPECT_EQ(f.lockOwner(10, 5), holder);
    char b[4];
    EXPECT_EQ(f.read(b, 15, 4, kv::OSF_LOCK | kv::OSF_NOWAIT), -2);
    EXPECT_EQ(f.nObjReads(), 0);
    other.release();
    EXPECT_EQ(f.lock(kv::OSF_LOCK | kv::OSF_NOWAIT), 1);
    EXPECT_EQ(f.pfiles(0).nLocks(), 1);
}

TEST_F(PhysLockTest, LockCountsFollowRangedAndWholeReleases)
{
    OsFile f(String(path.c_str()), 0x43);
    EXPECT_EQ(f.lock(0, 10, kv::OSF_LOCK), 0);
    EXPECT_EQ(f.lock(20, 10, kv::OSF_LOCK), 0);
    EXPECT_EQ(f.pfiles(0).nLocks(), 2);
    f.free(0, 10);
    EXPECT_EQ(f.pfiles(0).nLocks(), 1);
    f.free(0, 0);
    EXPECT_EQ(f.pfiles(0).nLocks(), 0);
    f.free(0, 10);
    EXPECT_EQ(f.pfiles(0).nLocks(), 0);  // never below 0

    OsFile g(String(path.c_str()), 0x43);
    EXPECT_EQ(g.lock(0), 1);  // nothing asked: no system call, count 1
    EXPECT_EQ(g.pfiles(0).nLocks(), 1);
    EXPECT_EQ(g.lock(kv::OSF_LOCK), 1);
    f.close();  // drops f's locks only
    g.free(0, 0);
    EXPECT_EQ(g.pfiles(0).nLocks(), 0);
}

TEST_F(PhysLockTest, LockedReadThatFailsReleasesItsRegion)
{
    // Write only: the write lock is granted, the read fails (EBADF).
    OsFile f(String(path.c_str()), kv::OSF_WRITE | kv::OSF_CHECK);
    AriRecorder ari;
    char b[10];
    EXPECT_EQ(f.read(b, 0, 10, kv::OSF_LOCK), -1);
    EXPECT_EQ(f.errNo(), EBADF);
    EXPECT_EQ(f.pfiles(0).nLocks(), 0);
    EXPECT_EQ(kv::testing::inChild([&] {
                  OsFile o(String(path.c_str()), 0x43);
                  return o.lock(0, 10, kv::OSF_LOCK | kv::OSF_NOWAIT);
              }),
              0);
}

TEST_F(PhysLockTest, LockThePolicyGaveUpOnIsNotGranted)
{
    // Read only: a write lock fails with EBADF; ignoring it must not read as
    // a lock taken.
    OsFile f(String(path.c_str()), 0x41);
    AriRecorder ari;
    EXPECT_EQ(f.lock(0, 10, kv::OSF_LOCK), 1);
    EXPECT_EQ(f.lock(kv::OSF_LOCK), -2);
    char b[10];
    EXPECT_EQ(f.read(b, 0, 10, kv::OSF_LOCK), -2);
    EXPECT_EQ(f.pfiles(0).nLocks(), 0);
    ASSERT_EQ(ari.texts().size(), 3u);
    EXPECT_EQ(ari.texts()[0].rfind("lock:  (9)", 0), 0u);
}

void onUsr1(int) {}

// Whether the process sleeps in a lock request: the kernel lists a blocked
// request as "N: -> POSIX ADVISORY WRITE PID ..." in /proc/locks.
bool blockedOnLock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    const std::string who = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> ") != std::string::npos && line.find(who) != std::string::npos)
            return true;
    return false;
}

TEST_F(PhysLockTest, WaitShowsTheNoteOnceAndSurvivesForeignSignals)
{
    Holder other(path, 0, 0);
    const std::string notes = dir / "notes";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        const int fd = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        struct sigaction sa {};
        sa.sa_handler = onUsr1;  // without SA_RESTART: the wait is interrupted
        ::sigaction(SIGUSR1, &sa, nullptr);
        OsFile f(String(path.c_str()), 0x43);
        (void)!::write(ready[1], "w", 1);
        const kv::int32 r = f.lock(kv::OSF_LOCK);
        ::_exit(r == 1 && f.pfiles(0).nLocks() == 1 ? 0 : 1);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    auto noteText = [&] { return dir.read("notes"); };
    auto stillWaiting = [&] {
        int st;
        return ::waitpid(waiter, &st, WNOHANG) == 0;
    };
    // Handled and back in the lock request: the signal did not end the wait.
    auto waitsAgain = [&] {
        return kv::testing::waitUntil(
            [&] { return kv::testing::signalsSettled(waiter) && blockedOnLock(waiter); }, 20.0);
    };
    // A foreign signal before the note, and after it: the wait goes on.
    ASSERT_TRUE(kv::testing::waitUntil([&] { return blockedOnLock(waiter); }, 20.0));
    ::kill(waiter, SIGUSR1);
    EXPECT_TRUE(waitsAgain());
    EXPECT_TRUE(kv::testing::waitUntil([&] { return !noteText().empty(); }, 20.0));
    ::kill(waiter, SIGUSR1);
    EXPECT_TRUE(waitsAgain());
    EXPECT_TRUE(stillWaiting());

    other.release();
    int st = 0;
    ASSERT_EQ(::waitpid(waiter, &st, 0), waiter);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(noteText(), std::string(toCharPtr(kv::libMsg("TRYLOCK"))));
}

TEST_F(PhysLockTest, LockGrantedQuicklyShowsNoNote)
{
    const std::string notes = dir / "quiet";
    EXPECT_EQ(kv::testing::inChild([&] {
                  const int fd = ::open(notes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                  ::dup2(fd, 2);
                  OsFile f(String(path.c_str()), 0x43);
                  return f.lock(kv::OSF_LOCK) == 1 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(dir.read("quiet"), "");
}

}  // namespace
