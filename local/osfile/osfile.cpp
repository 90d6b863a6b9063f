// osfile.cpp
//    OsFile: opening, the logical-to-part offset mapping, transfer and the
//    single-part queries.
#include "local/osfile/phyfile.h"

#include <fcntl.h>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

OsFile::OsFile(const String &name, int32 mode) { open(String(), name, String(), mode); }

OsFile::OsFile(const String &dir, const String &name, const String &ext, int32 mode)
{
    open(dir, name, ext, mode);
}

OsFile::~OsFile() { closeAndDelete(); }

void OsFile::makeParts(int32 n)
{
    closeAndDelete();
    parts_ = new PhysFile[static_cast<size_t>(n)];
    nparts_ = n;
}

bool OsFile::open(const String &dir, const String &name, const String &ext, int32 mode)
{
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

bool OsFile::open(int32 mode)
{
    errNo_ = 0;
    const bool rd = (mode & OSF_READ) != 0;
    const bool wr = (mode & OSF_WRITE) != 0;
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
    if ((mode & OSF_CHECK) != 0)
        checkIfExists();
    resetCounters();
    return errNo_ == 0;
}

void OsFile::checkIfExists()
{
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
    if (entry_ == nullptr || nparts_ == 1)
        return parts_[0];
    KV_ABNORMAL();  // multi-part mapping: not reachable without a layout entry
    return parts_[0];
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
    PhysFile &p = partAt(offset);
    return p.read(buf, offset, n);
}

int32 OsFile::write(const void *buf, int64 offset, int32 n)
{
    ++nObjWrites_;
    PhysFile &p = partAt(offset);
    return p.write(buf, offset, n);
}

int32 OsFile::sync()
{
    int32 result = 0;
    for (int32 i = 0; i < nparts_; ++i)
        if (parts_[i].sync() < 0)
            result = -1;
    return result;
}

// ---- locks ------------------------------------------------------------------

int32 OsFile::lock(int32 flags)
{
    checkMethod("lock");
    int64 offset = 0;
    return partAt(offset).lock(flags);
}

int32 OsFile::lock(int64 offset, int32 len, int32 flags)
{
    PhysFile &p = partAt(offset);
    return p.lock(offset, len, flags);
}

int32 OsFile::read(void *buf, int64 offset, int32 n, int32 flags)
{
    PhysFile &p = partAt(offset);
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
    if (entry_ != nullptr)
        error(libMsg("OSFOPERNOTALLOWED"), op, nameExt());
}

int32 OsFile::size()
{
    checkMethod("size");
    int64 o = 0;
    return partAt(o).size();
}

Time OsFile::mtime()
{
    checkMethod("mtime");
    int64 o = 0;
    return partAt(o).mtime();
}

int32 OsFile::owner()
{
    checkMethod("owner");
    int64 o = 0;
    return partAt(o).owner();
}

int OsFile::getFd()
{
    checkMethod("getFd");
    int64 o = 0;
    return partAt(o).fd();
}

bool OsFile::isOpen()
{
    checkMethod("isOpen");
    return nparts_ > 0 && parts_[0].isOpen();
}

String OsFile::path()
{
    checkMethod("path");
    return nparts_ > 0 ? parts_[0].path() : String();
}

String OsFile::fullName()
{
    checkMethod("fullName");
    int64 o = 0;
    return partAt(o).fullName();
}

// ---- names and counters -----------------------------------------------------

String OsFile::nameExt() const
{
    String s = name_;
    if (!ext_.isNull()) {
        s += '.';
        s += ext_;
    }
    return s;
}

bool OsFile::isPacked() const { return false; }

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
