// physfile.cpp
//    PhysFile: one part file, its descriptor in the process-wide pool, and
//    positioned reads, writes, sync and status queries.
#include "local/osfile/phyfile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kfound/basic/report.h"

namespace kv {

// Stays -1 until the first EMFILE; after that updateFd frees a descriptor before each open once
// openFiles_sd reaches it.
int32 PhysFile::maxFiles_sd = -1;
int32 PhysFile::openFiles_sd = 0;
PhysFile *PhysFile::first_sd = nullptr;
int32 PhysFile::nReads_sd = 0;
int32 PhysFile::nWrites_sd = 0;

void PhysFile::open(OsFile *owner, const String &dir)
{
    // Any old descriptor is released first, so a rebound part never keeps a file under its old
    // name.
    close();
    osfile_ = owner;
    path_ = dir;
}

void PhysFile::close()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    // Closing released every fcntl lock of the process on the file, so the count restarts at zero.
    nLocks_ = 0;
    --openFiles_sd;
    disconnect();
}

int PhysFile::fd()
{
    // updateFd also moves the part to the front of the ring.
    updateFd("fd", false);
    return fd_;
}

// ---- the ring ---------------------------------------------------------------

void PhysFile::connect()
{
    // Unlinks the part from its place and inserts it between the old tail and the old head; with
    // A, B, C (A first), connecting C gives C, A, B, and B stays least recently used.
    if (first_sd == this)
        return;
    if (next_ != nullptr)
        disconnect();
    if (first_sd == nullptr) {
        next_ = prev_ = this;
    } else {
        next_ = first_sd;
        prev_ = first_sd->prev_;
        prev_->next_ = this;
        first_sd->prev_ = this;
    }
    first_sd = this;
}

void PhysFile::disconnect()
{
    if (next_ == nullptr)
        return;
    // The only member: the ring becomes empty.
    if (next_ == this) {
        first_sd = nullptr;
    } else {
        prev_->next_ = next_;
        next_->prev_ = prev_;
        // Removing the head makes the next more recent part the head.
        if (first_sd == this)
            first_sd = next_;
    }
    next_ = prev_ = nullptr;
}

bool PhysFile::fileLocked() const
{
    if (first_sd == nullptr)
        return false;
    const PhysFile *q = first_sd;
    // Checks every part, this one too, because locks of the process on a file are shared by all
    // descriptors of it.
    do {
        if (q->nLocks_ > 0 && q->fd_ >= 0 && q->dev_ == dev_ && q->ino_ == ino_)
            return true;
        q = q->next_;
    } while (q != first_sd);
    return false;
}

// ---- the pool ---------------------------------------------------------------

bool PhysFile::freeAnFd(const char *op, bool askPolicy)
{
    // From the least recently used part up to, not including, the most
    // recent one (the part being opened).
    if (first_sd != nullptr) {
        // Walks from the least recently used part toward the head, closing the first part that
        // neither holds locks nor shares a locked file.
        for (PhysFile *p = first_sd->prev_; p != first_sd; p = p->prev_) {
            if (p->nLocks_ == 0 && !p->fileLocked()) {
                p->close();
                return true;
            }
        }
        // Reached only when every part is lock-bound: a part is closed only if its owner's flush()
        // returns true, which the plain OsFile never does.
        for (PhysFile *p = first_sd->prev_; p != first_sd; p = p->prev_) {
            if (p->osfile_ != nullptr && p->osfile_->flush()) {
                p->close();
                return true;
            }
        }
    }
    if (askPolicy) {
        // Nothing could be closed: ENOLCK goes to the policy as long as it asks to retry; the
        // result is false either way.
        do
            errno = ENOLCK;
        while (osError(op) != 0);
    }
    return false;
}

bool PhysFile::updateFd(const char *op, bool quiet)
{
    KV_ASSERT(osfile_ != nullptr);
    // A file without a name gets EBADF through the policy and no open is tried.
    if (osfile_->name_.isNull()) {
        do
            errno = EBADF;
        while (osError(op) != 0);
        return false;
    }
    // Linking first makes this part first_sd, and freeAnFd's walks stop before first_sd, so the
    // pool cannot close the part it is opening.
    connect();
    if (fd_ >= 0)
        return true;
    // At the learned limit one part is closed before the open.
    if (maxFiles_sd != -1 && openFiles_sd >= maxFiles_sd)
        freeAnFd(op, true);

    const String name = fullName();
    for (;;) {
        osfile_->errNo_ = 0;
        // O_CLOEXEC: commands the programs start inherit no part descriptor.
        const int fd = ::open(toCharPtr(name), flags_ | O_CLOEXEC, 0666);
        int err = errno;
        if (fd >= 0) {
            struct stat st {};
            // The identity taken here is what fileLocked and holds compare; a failed fstat closes
            // the descriptor and counts as a failed open with fstat's errno.
            if (::fstat(fd, &st) == 0) {
                fd_ = fd;
                dev_ = st.st_dev;
                ino_ = st.st_ino;
                type_ = st.st_mode & S_IFMT;
                // A reopen by the pool must neither fail on the file it
                // created nor truncate it again.
                flags_ &= ~(O_EXCL | O_TRUNC);
                break;
            }
            err = errno;
            ::close(fd);
        }
        // Held 10 when refused: the two calls that follow bring it to 8, which becomes the limit,
        // and the last leaves 7 so the retry has room.
        if (err == EMFILE && freeAnFd(op, false)) {
            // The learned limit: two below the part descriptors held when the
            // system refused, but never below one.
            freeAnFd(op, false);
            maxFiles_sd = openFiles_sd > 1 ? openFiles_sd : 1;
            freeAnFd(op, false);
            continue;
        }
        // Any other failure, and EMFILE with nothing the pool may close.
        osfile_->errNo_ = static_cast<int16>(err);
        // OSF_CHECK opens quietly: the error stays in errNo and the policy is not asked.
        if (quiet)
            break;
        errno = err;
        if (osError(op) == 0)
            break;
    }
    // Counted once per new descriptor; a failed part is unlinked so that the ring holds only parts
    // with descriptors.
    if (fd_ >= 0) {
        ++openFiles_sd;
        return true;
    }
    disconnect();
    return false;
}

// ---- transfer ---------------------------------------------------------------

bool PhysFile::offsetOk(int64 offset, int64 end)
{
    // The start must lie in 0..2^31-1 and the end in start..2^31; a write of 20 bytes at 2^31-10
    // is refused whole with EFBIG.
    if (offset >= 0 && offset <= PART_OFFSET_MAX && end >= offset && end <= PART_OFFSET_MAX + 1)
        return true;
    errno = EFBIG;
    return false;
}

String PhysFile::callText(const char *call, const void *buf, int64 offset, int32 n) const
{
    std::string t =
        std::string(call) + "(" +
        std::to_string(static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(buf))) + ", " +
        std::to_string(offset) + ", " + std::to_string(n) + ")";
    return fullName() + ": " + t.c_str();
}

int32 PhysFile::read(void *buf, int64 offset, int32 n)
{
    if (!updateFd("read", false))
        return -1;
    for (;;) {
        ssize_t r = -1;
        if (n < 0) {
            errno = EINVAL;
        } else if (offsetOk(offset, offset)) {
            // The part ends at 2^31 bytes: a read never reaches past it.
            const int64 room = PART_OFFSET_MAX + 1 - offset;
            // At offset 2^31-4 a read of 100 asks pread for only 4 bytes.
            const size_t want = static_cast<size_t>(n < room ? n : room);
            r = ::pread(fd_, buf, want, offset);
            if (r < 0 && errno == EINTR)
                continue;
        }
        // A short count is returned as it is; only write loops to finish.
        if (r >= 0) {
            ++nReads_;
            ++nReads_sd;
            return static_cast<int32>(r);
        }
        if (osError(callText("read", buf, offset, n)) == 0)
            return -1;
        // Each retry obtains the descriptor again and moves the part to the front.
        if (!updateFd("read", false))
            return -1;
    }
}

int32 PhysFile::write(const void *buf, int64 offset, int32 n)
{
    // These persist across policy retries, so a retry after a partial write resumes at the first
    // byte not written.
    const char *p = static_cast<const char *>(buf);
    int64 at = offset;
    int32 left = n;
    for (;;) {
        if (!updateFd("write", false))
            return -1;
        if (n < 0) {
            errno = EINVAL;
        } else if (offsetOk(at, at + left)) {
            while (left > 0) {
                const ssize_t w = ::pwrite(fd_, p, static_cast<size_t>(left), at);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                // A pwrite that makes no progress is reported as ENOSPC instead of looping
                // forever.
                if (w == 0) {
                    errno = ENOSPC;
                    break;
                }
                p += w;
                at += w;
                left -= static_cast<int32>(w);
            }
            if (left == 0) {
                ++nWrites_;
                ++nWrites_sd;
                dirty_ = true;
                return n;
            }
        }
        // The reported offset is where writing stopped, while n is still the full request.
        if (osError(callText("write", buf, at, n)) == 0)
            return -1;
    }
}

int32 PhysFile::sync()
{
    // A part not written since the last sync opens no descriptor.
    if (!dirty_)
        return 0;
    if (!updateFd("sync", false))
        return -1;
    for (;;) {
        if (::fsync(fd_) == 0) {
            dirty_ = false;
            // A successful fsync also resets this part's read and write counters.
            nReads_ = nWrites_ = 0;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (osError("sync") == 0)
            return -1;
    }
}

bool PhysFile::statFd(const char *op, struct stat &st)
{
    for (;;) {
        if (!updateFd(op, false))
            return false;
        if (::fstat(fd_, &st) == 0)
            return true;
        if (osError(op) == 0)
            return false;
    }
}

int32 PhysFile::size()
{
    struct stat st {};
    for (;;) {
        if (!statFd("size", st))
            return -1;
        // A part larger than 2^31-1 bytes cannot be returned as int32, so EOVERFLOW goes to the
        // policy and a retry stats again.
        if (st.st_size <= PART_OFFSET_MAX)
            return static_cast<int32>(st.st_size);
        errno = EOVERFLOW;
        if (osError("size") == 0)
            return -1;
    }
}

Time PhysFile::mtime()
{
    struct stat st {};
    if (!statFd("mtime", st))
        return Time();
    return osTime(st.st_mtime);
}

int32 PhysFile::owner()
{
    struct stat st {};
    if (!statFd("owner", st))
        return -1;
    return static_cast<int32>(st.st_uid);
}

// ---- names ------------------------------------------------------------------

String PhysFile::fullName(const String &dir, const String &name, const String &ext)
{
    // Dir "d", name "f", ext "x" give "d/f.x"; a null dir drops "d/", a null ext drops the dot.
    String s;
    if (!dir.isNull()) {
        s = dir;
        s += '/';
    }
    s += name;
    if (!ext.isNull()) {
        s += '.';
        s += ext;
    }
    return s;
}

String PhysFile::fullName() const
{
    KV_ASSERT(osfile_ != nullptr);
    // Name and extension come from the owner, so the parts of one file differ only by their
    // directory.
    return fullName(path_, osfile_->name_, osfile_->ext_);
}

// ---- every part of the process ----------------------------------------------

namespace {

// The owners of the parts in the ring, most recently used first.  Collected
// before any of them runs, since a file that writes out its cache moves its
// parts in the ring.
std::vector<OsFile *> ringOwners(PhysFile *first)
{
    std::vector<OsFile *> owners;
    if (first == nullptr)
        return owners;
    const PhysFile *p = first;
    do {
        owners.push_back(p->osfile());
        p = p->next();
    } while (p != first);
    return owners;
}

}  // namespace

void PhysFile::syncAllCache()
{
    // An owner with several parts in the ring is called once for each of them.
    for (OsFile *f : ringOwners(first_sd))
        f->syncCache();
}

void PhysFile::flushAll()
{
    for (OsFile *f : ringOwners(first_sd))
        f->flush();
}

}  // namespace kv
