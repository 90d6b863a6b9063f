// phyfile.h
//    OsFile, the logical file of the suite, and PhysFile, one operating-system
//    file (a part) of it.
//
// An OsFile is read and written at explicit 64-bit logical offsets.  A
// single-part file is one operating-system file, dir/name.ext; a multi-part
// file takes its parts from an entry of a physical layout, which maps each
// logical offset to a part and an offset inside it.  Inside a part, offsets
// are 31-bit: a part offset outside 0..2^31-1 is refused with EFBIG through
// the error policy, never cut to its low bits.
//
// Parts hold no descriptor all the time.  A part opens its file on first use,
// and all parts of all OsFile objects of the process share one pool of
// descriptors, kept as a ring in order of use (PhysFile::first_sd is the most
// recently used part, its prev the least recently used).  When the process
// runs out of descriptors the pool learns the limit and from then on closes
// the least recently used part before it opens another one.  Closing a
// descriptor drops every fcntl lock the process holds on that file, so the
// pool never closes a part of a file (same device and inode) on which this
// process holds a lock through any part.
//
// Every failed system call of a part ends in PhysFile::osError, which records
// the error number in the owning file, asks the user (abort, retry, ignore)
// or an installed hook, and tells the caller to retry or to give up.
//
// Invariants:
//   - a part holds a descriptor (fd_ >= 0) exactly while it is linked in the
//     ring (next_ and prev_ are both non-null), except for the most recent
//     part while updateFd opens it;
//   - openFiles_sd counts the parts that hold a descriptor.
#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"

namespace kv {

using int64 = std::int64_t;

class OsFile;
class PhysLayout;
class PhysLayoutEntry;

// Open-mode bits (the mode argument of every open).
inline constexpr int32 OSF_READ = 0x1;
inline constexpr int32 OSF_WRITE = 0x2;
inline constexpr int32 OSF_CREATE = 0x10;
inline constexpr int32 OSF_TRUNC = 0x20;
inline constexpr int32 OSF_CHECK = 0x40;  // open every part now, quietly
inline constexpr int32 OSF_APPEND = 0x200;
inline constexpr int32 OSF_EXCL = 0x400;  // only together with OSF_CREATE
inline constexpr int32 OSF_SYNC = 0x800;
// Lock bits (the flags argument of the lock operations).
inline constexpr int32 OSF_LOCK = 0x80;     // ask for an exclusive lock
inline constexpr int32 OSF_NOWAIT = 0x100;  // do not wait

// The largest offset inside a part.
inline constexpr int64 PART_OFFSET_MAX = INT32_MAX;

class PhysFile {
public:
    PhysFile() = default;
    PhysFile(const PhysFile &) = delete;
    PhysFile &operator=(const PhysFile &) = delete;
    ~PhysFile() { close(); }

    // Binds owner and directory; opens nothing.
    void open(OsFile *owner, const String &dir);
    // Releases the descriptor (and with it every lock of this process on the
    // file).
    void close();
    // The descriptor, opened if needed; -1 when that failed.
    int fd();

    // Positioned transfer (pread / pwrite).  read: bytes read (0 at end of
    // file) or -1 after the policy gave up.  write: n or -1.
    int32 read(void *buf, int64 offset, int32 n);
    int32 write(const void *buf, int64 offset, int32 n);
    int32 awrite(const void *buf, int64 offset, int32 n) { return write(buf, offset, n); }
    // fsync when written since the last sync; 0, or -1 after the policy gave up.
    int32 sync();

    int32 size();   // -1 after the policy gave up
    Time mtime();   // null after the policy gave up
    int32 owner();  // -1 after the policy gave up

    // Region locks: see OsFile.  lock(offset, len, flags): 0 granted / free /
    // nothing asked; 1 held by another process or the policy gave up.
    int32 lock(int64 offset, int32 len, int32 flags);
    // Whole file: 1 granted; -2 held elsewhere or the policy gave up.
    int32 lock(int32 flags);
    void free(int64 offset, int32 len);
    int32 lockOwner(int64 offset, int32 len);

    String fullName() const;
    const String &path() const { return path_; }
    void clearPath() { path_ = String(); }
    bool isOpen() const { return fd_ >= 0; }
    // Whether st (from stat(2) of a name) is the file this part's descriptor
    // holds: the identity was taken when the descriptor was opened.
    bool holds(const struct stat &st) const
    {
        return fd_ >= 0 && st.st_dev == dev_ && st.st_ino == ino_;
    }
    // The device, inode number and file type (S_IFMT bits) of the file the
    // descriptor holds, taken with the identity; 0 without a descriptor.
    dev_t device() const { return fd_ >= 0 ? dev_ : 0; }
    ino_t inode() const { return fd_ >= 0 ? ino_ : 0; }
    mode_t fileType() const { return fd_ >= 0 ? type_ : 0; }
    void flags(int32 f) { flags_ = f; }
    int32 flags() const { return flags_; }
    OsFile *osfile() const { return osfile_; }
    void resetCounters() { nWrites_ = nReads_ = 0; }
    int32 nReads() const { return nReads_; }
    int32 nWrites() const { return nWrites_; }
    uint16 nLocks() const { return nLocks_; }
    // The next less recently used part in the ring (null when unlinked).
    const PhysFile *next() const { return next_; }

    // The error policy: records errno in the owner and decides.  Non-zero:
    // retry the failed call; 0: give up.
    int osError(const String &op);

    static String fullName(const String &dir, const String &name, const String &ext);
    static void syncAllCache();
    static void flushAll();

    // The pool's state, process-wide.
    static int32 maxFiles() { return maxFiles_sd; }
    static int32 openFiles() { return openFiles_sd; }
    static int32 nReadsAll() { return nReads_sd; }
    static int32 nWritesAll() { return nWrites_sd; }

private:
    friend class OsFile;

    // Obtains the descriptor for operation op; false when the part has none
    // afterwards (the error is in the owner's errNo).
    bool updateFd(const char *op, bool quiet);
    // Closes the least recently used part that may be closed.  With
    // askPolicy, a pool with nothing to close asks the policy with ENOLCK.
    bool freeAnFd(const char *op, bool askPolicy);
    void connect();
    void disconnect();
    // True when this process holds a lock on this part's file through any
    // part of the ring.
    bool fileLocked() const;
    // Whether [offset, end) lies inside a part (0..2^31-1); false with
    // errno EFBIG.
    static bool offsetOk(int64 offset, int64 end);
    String callText(const char *call, const void *buf, int64 offset, int32 n) const;
    // fstat of the descriptor through the policy; false when it gave up.
    bool statFd(const char *op, struct stat &st);

    String path_;
    int fd_ = -1;
    uint16 nLocks_ = 0;
    int32 nWrites_ = 0;
    int32 nReads_ = 0;
    int32 flags_ = 0;
    bool dirty_ = false;  // written since the last successful sync
    dev_t dev_ = 0;       // identity of the open file, for the pool's lock check
    ino_t ino_ = 0;
    mode_t type_ = 0;  // its S_IFMT bits
    OsFile *osfile_ = nullptr;
    PhysFile *next_ = nullptr;
    PhysFile *prev_ = nullptr;

    static int32 maxFiles_sd;  // -1: the limit is not known yet
    static int32 openFiles_sd;
    static PhysFile *first_sd;
    static int32 nReads_sd;
    static int32 nWrites_sd;
};

class OsFile {
public:
    using ErrorHook = int (*)(const char *text, int osError);

    OsFile() = default;
    OsFile(const String &name, int32 mode);
    OsFile(const String &dir, const String &name, const String &ext, int32 mode);
    // A multi-part file: see open(PhysLayout *, ...).
    OsFile(PhysLayout *layout, const String &logicalName, const String &ext, int32 mode, int32 bz,
           const String &physName);
    OsFile(const OsFile &) = delete;
    OsFile &operator=(const OsFile &) = delete;
    virtual ~OsFile();

    // A file class with a cache writes it out here; the pool and the lock
    // deadlock path call them.  The plain file has no cache.
    virtual bool syncCache() { return false; }
    virtual bool flush() { return false; }

    // Discards the current parts and opens dir/name.ext as a single-part
    // file; true when errNo is 0 afterwards.
    bool open(const String &dir, const String &name, const String &ext, int32 mode);
    // Discards the current parts and opens a multi-part file: its parts come
    // from the layout's first entry whose pattern matches logicalName (fatal
    // "NOPARTS" when none does); the part files are named physName (or
    // logicalName when physName is null) and ext.  bz is the block size of
    // the entry's offset mapping.
    bool open(PhysLayout *layout, const String &logicalName, const String &ext, int32 mode,
              int32 bz, const String &physName);
    // Stores the open(2) flags of mode in every part; with OSF_CHECK opens
    // every part now, quietly.
    bool open(int32 mode);
    void checkIfExists();
    void close();
    void closeAndDelete();

    // Transfer at a logical offset: bytes read (0 at end of file) / n
    // written, or -1 after the policy gave up.
    int32 read(void *buf, int64 offset, int32 n);
    int32 write(const void *buf, int64 offset, int32 n);
    int32 awrite(const void *buf, int64 offset, int32 n) { return write(buf, offset, n); }
    void waitForWrites() {}
    // fsync of every part written since its last sync; 0, -1 after the
    // policy gave up on one of them.
    int32 sync();

    // Locks (exclusive fcntl locks of this process).
    // Whole file: 1 granted (or nothing asked), -2 not granted.
    int32 lock(int32 flags);
    // Region: 0 granted / free / nothing asked, 1 not granted or held.
    int32 lock(int64 offset, int32 len, int32 flags);
    // Locks [offset, offset + n) with flags, then reads it: -2 when the lock
    // was not granted, else the read's result.  A failed read releases the
    // region it locked.
    int32 read(void *buf, int64 offset, int32 n, int32 flags);
    void free(int64 offset, int32 len);
    int32 lockOwner(int64 offset, int32 len);

    // Multi-part files: a read of part `part` at an offset inside it, and the
    // full name of part i.
    int32 read(int32 part, void *buf, int64 offset, int32 n);
    String fullName(int32 i);

    // Single-part queries.
    int32 size();
    Time mtime();
    int32 owner();
    int getFd();
    bool isOpen();
    String path();
    String fullName();
    // Fatal "OSFOPERNOTALLOWED" when this is a multi-part file.
    void checkMethod(const char *op) const;

    const String &name() const { return name_; }
    const String &ext() const { return ext_; }
    const String &logicalName() const { return logicalName_; }
    int32 nparts() const { return nparts_; }
    PhysFile &pfiles(int32 i);
    String nameExt() const;
    bool isPacked() const;
    void bsize(int32 bz);
    int32 nObjReads() const { return nObjReads_; }
    int32 nObjWrites() const { return nObjWrites_; }
    void resetCounters();
    void setPhyFileFlags(int32 flags);

    static int32 nReads() { return PhysFile::nReads_sd; }
    static int32 nWrites() { return PhysFile::nWrites_sd; }
    static void syncAllCache() { PhysFile::syncAllCache(); }
    static void flushAll() { PhysFile::flushAll(); }
    static void setHandler(ErrorHook hook);

    int errNo() const { return errNo_; }
    void errNo(int e) { errNo_ = static_cast<int16>(e); }
    bool ok() const { return errNo_ == 0; }
    bool operator!() const { return errNo_ != 0; }
    explicit operator bool() const { return errNo_ == 0; }

private:
    friend class PhysFile;

    // The part and the offset inside it for a logical offset.
    PhysFile &partAt(int64 &offset);
    // The part of a single-part file, for operation op.
    PhysFile &singlePart(const char *op);
    void makeParts(int32 n);

    String name_;
    String ext_;
    int16 errNo_ = 0;
    String logicalName_;
    int32 nparts_ = 0;
    PhysFile *parts_ = nullptr;
    PhysLayoutEntry *entry_ = nullptr;  // not owned; null for a single-part file
    int32 bz_ = 0;
    int32 nObjReads_ = 0;
    int32 nObjWrites_ = 0;
};

}  // namespace kv
