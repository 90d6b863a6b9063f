// uniquefd_test.cpp
//    UniqueFd: exactly one owner closes a descriptor, errno survives the
//    close on error paths, and makePipe gives owned ends with their flags.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "kfound/misc/uniquefd.h"

namespace {

// F_GETFD fails with -1 on a descriptor number that is not open; that is how the tests see a
// close.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Gives a fresh descriptor for each owner; O_CLOEXEC keeps it out of any child.
int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhenTheOwnerEnds)
{
    int fd;
    {
        kv::UniqueFd owner(openNull());
        fd = owner.get();
        ASSERT_TRUE(owner);
        EXPECT_TRUE(isOpen(fd));
    }
    // The owner's destructor closed it.
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, EmptyOwnerHoldsNothing)
{
    kv::UniqueFd none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
    errno = 0;
    // Closing an empty owner fails with EBADF, as closing an invalid descriptor does.
    EXPECT_EQ(none.close(), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, OwnershipMovesAndIsClosedOnce)
{
    kv::UniqueFd a(openNull());
    const int fd = a.get();
    kv::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), fd);

    kv::UniqueFd c(openNull());
    const int replaced = c.get();
    // Move assignment closes the descriptor the target held before taking the new one.
    c = std::move(b);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(c.get(), fd);
    EXPECT_TRUE(isOpen(fd));

    kv::UniqueFd &same = c;
    c = std::move(same);  // a self-move keeps the descriptor
    EXPECT_EQ(c.get(), fd);
    EXPECT_TRUE(isOpen(fd));
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOn)
{
    int fd;
    {
        kv::UniqueFd owner(openNull());
        // release returns the descriptor without closing it and leaves the owner empty, so the
        // caller must close it.
        fd = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
}

TEST(UniqueFd, ResetClosesTheOldOneAndKeepsErrno)
{
    kv::UniqueFd owner(openNull());
    const int first = owner.get();
    const int second = openNull();
    errno = ENOSPC;
    // reset closes the old descriptor without disturbing errno, so an error code set before it
    // survives.
    owner.reset(second);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(isOpen(first));
    EXPECT_EQ(owner.get(), second);

    // Resetting to the descriptor already held must not close it, or the owner would keep a closed
    // number.
    owner.reset(second);  // the same descriptor again is no close
    EXPECT_TRUE(isOpen(second));

    errno = EIO;
    owner.reset();
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(isOpen(second));
}

TEST(UniqueFd, CloseReportsAndEmpties)
{
    kv::UniqueFd owner(openNull());
    const int fd = owner.get();
    // close returns the result of closing, 0 here, and empties the owner so its destructor has
    // nothing left to close.
    EXPECT_EQ(owner.close(), 0);
    EXPECT_FALSE(owner);
    EXPECT_FALSE(isOpen(fd));
}

TEST(UniqueFd, MakePipeGivesOwnedEndsWithTheirFlags)
{
    struct Case {
        int flags;
        bool cloexec, nonblock;
    } cases[] = {
        {O_CLOEXEC, true, false},
        {O_CLOEXEC | O_NONBLOCK, true, true},
        {0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        int r, w;
        {
            kv::Pipe pipe;
            // makePipe applies the flags to both ends.
            ASSERT_TRUE(kv::makePipe(pipe, c.flags));
            r = pipe.read.get();
            w = pipe.write.get();
            for (const int fd : {r, w}) {
                EXPECT_EQ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, c.cloexec);
                EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, c.nonblock);
            }
            // A byte written at the write end comes out at the read end, so the ends are connected
            // in that direction.
            ASSERT_EQ(::write(w, "x", 1), 1);
            char ch = 0;
            ASSERT_EQ(::read(r, &ch, 1), 1);
            EXPECT_EQ(ch, 'x');
        }
        // Both ends close when the Pipe leaves scope.
        EXPECT_FALSE(isOpen(r));
        EXPECT_FALSE(isOpen(w));
    }
}

}  // namespace
