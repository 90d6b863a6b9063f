// osfile.cpp
//    OsFile: opening, the logical-to-part offset mapping, transfer and the
//    single-part queries.
#include "local/osfile/phyfile.h"

#include <fcntl.h>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/misc/libkext.h"
#include "local/osfile/phylayout.h"

namespace kv {

OsFile::OsFile(const String &name, int32 mode) { open(String(), name, String(), mode); }

OsFile::OsFile(const String &dir, const String &name, const String &ext, int32 mode)
{
    open(dir, name, ext, mode);
}

OsFile::OsFile(PhysLayout *layout, const String &logicalName, const String &ext, int32 mode,
               int32 bz, const String &physName)
{
    open(layout, logicalName, ext, mode, bz, physName);
}

OsFile::~OsFile()
{
    // Never true: the reference alone keeps the file library's stamp in
    // every program that uses its files.
    if (libkextLinked)
        libkext::foo();
    closeAndDelete();
}

void OsFile::makeParts(int32 n)
{
    closeAndDelete();
    // Every open first discards the previous parts, keeping one PhysFile per part. nparts_ stays 0
    // until the array exists.
    parts_ = new PhysFile[static_cast<size_t>(n)];
    nparts_ = n;
}

bool OsFile::open(const String &dir, const String &name, const String &ext, int32 mode)
{
    // A plain file has one part in dir, no layout entry and block size 0, so every offset goes to
    // part 0.
    closeAndDelete();
    name_ = name;
    ext_ = ext;
    errNo_ = 0;
    bz_ = 0;
    entry_ = nullptr;
    makeParts(1);
    parts_[0].open(this, dir);
    return open(mode);
}

bool OsFile::open(PhysLayout *layout, const String &logicalName, const String &ext, int32 mode,
                  int32 bz, const String &physName)
{
    KV_ASSERT(bz >= 0);
    KV_ASSERT(layout != nullptr);
    closeAndDelete();
    logicalName_ = logicalName;
    name_ = physName.isNull() ? logicalName : physName;
    ext_ = ext;
    errNo_ = 0;
    bz_ = bz;
    // The layout entry for the logical name gives the number of parts and each part's place. A
    // given physical name replaces the logical one in name_, which the messages and part names
    // use.
    entry_ = layout->find(logicalName);
    if (entry_ == nullptr)
        error(libMsg("NOPARTS"), name_, ext_, layout->fileName());
    const int32 n = entry_->nParts();
    KV_ASSERT(n > 0);
    makeParts(n);
    for (int32 i = 0; i < n; ++i)
        parts_[i].open(this, entry_->part(i));
    return open(mode);
}

bool OsFile::open(int32 mode)
{
    errNo_ = 0;
    const bool rd = (mode & OSF_READ) != 0;
    const bool wr = (mode & OSF_WRITE) != 0;
    // For example, OSF_WRITE | OSF_CREATE | OSF_TRUNC becomes O_WRONLY | O_CREAT | O_TRUNC, and
    // read plus write gives O_RDWR. OSF_EXCL counts only together with OSF_CREATE, since O_EXCL
    // needs O_CREAT.
    int32 flags = rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    if ((mode & OSF_CREATE) != 0)
        flags |= O_CREAT;
    if ((mode & OSF_TRUNC) != 0)
        flags |= O_TRUNC;
    if ((mode & OSF_APPEND) != 0)
        flags |= O_APPEND;
    if ((mode & OSF_EXCL) != 0 && (mode & OSF_CREATE) != 0)
        flags |= O_EXCL;
    if ((mode & OSF_SYNC) != 0)
        flags |= O_SYNC;
    setPhyFileFlags(flags);
    // Only OSF_CHECK opens the parts here. The result reflects errNo_, which the error policy sets
    // when an opening fails.
    if ((mode & OSF_CHECK) != 0)
        checkIfExists();
    resetCounters();
    return errNo_ == 0;
}

void OsFile::checkIfExists()
{
    // Parts are opened in order, and the first failure stops the loop with the later parts
    // unopened.
    for (int32 i = 0; i < nparts_; ++i)
        if (!parts_[i].updateFd("open", true))
            return;
}

void OsFile::close()
{
    for (int32 i = 0; i < nparts_; ++i)
        parts_[i].close();
}

void OsFile::closeAndDelete()
{
    // The parts are closed before the array is freed, so no descriptor outlives its PhysFile.
    close();
    delete[] parts_;
    parts_ = nullptr;
    nparts_ = 0;
}

PhysFile &OsFile::partAt(int64 &offset)
{
    if (nparts_ == 0) {
        // Never opened: a part without a name, whose every operation
        // reports EBADF through the policy.
        makeParts(1);
        parts_[0].open(this, String());
    }
    // A negative offset stays as it is: part 0 refuses it with EFBIG.
    if (entry_ == nullptr || nparts_ == 1 || offset < 0)
        return parts_[0];
    // With a layout of several parts, the entry picks the part from the offset and the block size.
    // Callers pass the offset value left after this call to that part.
    const int32 i = entry_->part(offset, bz_);
    KV_ASSERT(i >= 0 && i < nparts_);
    return parts_[i];
}

PhysFile &OsFile::pfiles(int32 i)
{
    KV_ASSERT(parts_ != nullptr && i >= 0 && i < nparts_);
    return parts_[i];
}

// ---- transfer ---------------------------------------------------------------

int32 OsFile::read(void *buf, int64 offset, int32 n)
{
    ++nObjReads_;
    // Single-part files, negative offsets and empty transfers go straight to one part, which
    // handles or reports them.
    if (entry_ == nullptr || nparts_ <= 1 || offset < 0 || n <= 0) {
        PhysFile &p = partAt(offset);
        return p.read(buf, offset, n);
    }
    // A transfer that crosses the end of a stripe or range goes on in the
    // part that holds the following bytes.
    auto *at = static_cast<char *>(buf);
    int32 done = 0;
    while (done < n) {
        int64 inner = offset + done;
        // room is how many bytes from inner stay in one part, and each piece is capped at it. For
        // example, with room 100 and n 250 the first piece is 100 bytes, and the loop then asks
        // again at offset + 100.
        const int64 room = entry_->room(inner, bz_);
        const auto piece = static_cast<int32>(n - done < room ? n - done : room);
        PhysFile &p = partAt(inner);
        const int32 r = p.read(at + done, inner, piece);
        if (r < 0)
            return -1;
        done += r;
        // A short piece ends the read with the total so far. A failed piece returns -1 even after
        // earlier pieces succeeded.
        if (r < piece)
            break;
    }
    return done;
}

int32 OsFile::read(int32 part, void *buf, int64 offset, int32 n)
{
    KV_ASSERT(entry_ != nullptr);
    ++nObjReads_;
    return pfiles(part).read(buf, offset, n);
}

int32 OsFile::write(const void *buf, int64 offset, int32 n)
{
    ++nObjWrites_;
    if (entry_ == nullptr || nparts_ <= 1 || offset < 0 || n <= 0) {
        PhysFile &p = partAt(offset);
        return p.write(buf, offset, n);
    }
    const auto *at = static_cast<const char *>(buf);
    int32 done = 0;
    while (done < n) {
        int64 inner = offset + done;
        const int64 room = entry_->room(inner, bz_);
        const auto piece = static_cast<int32>(n - done < room ? n - done : room);
        PhysFile &p = partAt(inner);
        // Unlike read, any short piece fails the whole write with -1, and a complete transfer
        // returns n.
        if (p.write(at + done, inner, piece) != piece)
            return -1;
        done += piece;
    }
    return n;
}

int32 OsFile::sync()
{
    int32 result = 0;
    // Every part is synced even after one fails, and the result is -1 when any of them failed.
    for (int32 i = 0; i < nparts_; ++i)
        if (parts_[i].sync() < 0)
            result = -1;
    return result;
}

// ---- locks ------------------------------------------------------------------

int32 OsFile::lock(int32 flags) { return singlePart("lock").lock(flags); }

int32 OsFile::lock(int64 offset, int32 len, int32 flags)
{
    PhysFile &p = partAt(offset);
    return p.lock(offset, len, flags);
}

int32 OsFile::read(void *buf, int64 offset, int32 n, int32 flags)
{
    PhysFile &p = partAt(offset);
    // When the lock is not granted, the call returns -2 and reads nothing. A failed read under
    // OSF_LOCK releases the range it had locked.
    if (p.lock(offset, n, flags) != 0)
        return -2;
    const int32 r = p.read(buf, offset, n);
    if (r < 0 && (flags & OSF_LOCK) != 0)
        p.free(offset, n);
    return r;
}

void OsFile::free(int64 offset, int32 len)
{
    PhysFile &p = partAt(offset);
    p.free(offset, len);
}

int32 OsFile::lockOwner(int64 offset, int32 len)
{
    PhysFile &p = partAt(offset);
    return p.lockOwner(offset, len);
}

// ---- single-part queries ----------------------------------------------------

void OsFile::checkMethod(const char *op) const
{
    // Operations that need a single part are refused for any file opened through a layout, even
    // one whose entry has only one part.
    if (entry_ != nullptr)
        error(libMsg("OSFOPERNOTALLOWED"), op, nameExt());
}

PhysFile &OsFile::singlePart(const char *op)
{
    checkMethod(op);
    // Offset 0 selects part 0 through partAt, which also gives a never-opened file its nameless
    // part.
    int64 offset = 0;
    return partAt(offset);
}

int32 OsFile::size() { return singlePart("size").size(); }

Time OsFile::mtime() { return singlePart("mtime").mtime(); }

int32 OsFile::owner() { return singlePart("owner").owner(); }

int OsFile::getFd() { return singlePart("getFd").fd(); }

bool OsFile::isOpen()
{
    checkMethod("isOpen");
    // A file without parts counts as not open, and only the first part is asked.
    return nparts_ > 0 && parts_[0].isOpen();
}

String OsFile::path()
{
    checkMethod("path");
    return nparts_ > 0 ? parts_[0].path() : String();
}

String OsFile::fullName() { return singlePart("fullName").fullName(); }

String OsFile::fullName(int32 i)
{
    KV_ASSERT(entry_ != nullptr);
    return pfiles(i).fullName();
}

// ---- names and counters -----------------------------------------------------

String OsFile::nameExt() const
{
    String s = name_;
    // A null extension adds no dot. For example, name "data" with ext "txt" gives "data.txt", and
    // with a null ext just "data".
    if (!ext_.isNull()) {
        s += '.';
        s += ext_;
    }
    return s;
}

// Only a layout entry that has a packed entry makes the file packed. Plain files are never packed.
bool OsFile::isPacked() const { return entry_ != nullptr && entry_->packedEntry() != nullptr; }

void OsFile::bsize(int32 bz)
{
    KV_ASSERT(bz >= 0);
    bz_ = bz;
}

void OsFile::resetCounters()
{
    for (int32 i = 0; i < nparts_; ++i)
        parts_[i].resetCounters();
}

void OsFile::setPhyFileFlags(int32 flags)
{
    for (int32 i = 0; i < nparts_; ++i)
        parts_[i].flags(flags);
}

}  // namespace kv
