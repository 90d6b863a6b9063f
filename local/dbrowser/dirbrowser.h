// dirbrowser.h
//    DirBrowser: walks the entries of one directory, stopping only at the
//    entries whose names match a pattern.  The journal scan lists a server's
//    journals with it; the toolkit's directory view and file menus list
//    directories with it.
//
// States: 0 = standing on a matching entry; 1 = the directory could not be
// opened; 2 = no further entry (the directory stream is closed then).  Only a
// reset leaves states 1 and 2.  Entries come in the order the operating
// system returns them; "." and ".." are ordinary entries.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <optional>

#include "kfound/basic/kvtypes.h"
#include "kfound/expr/regexp.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"

namespace kv {

class DirBrowser {
public:
    enum : int32 { ON_ENTRY = 0, CANNOT_OPEN = 1, AT_END = 2 };

    // dir null (or the high value): the current directory.  The pattern is
    // not owned and must outlive the browser.
    DirBrowser(const String &dir, const RegExp *rexp);
    virtual ~DirBrowser();
    DirBrowser(const DirBrowser &) = delete;
    DirBrowser &operator=(const DirBrowser &) = delete;

    // Starts over on another directory or pattern (reads the directory again).
    virtual void reset(const String &dir, const RegExp *rexp);
    virtual void reset();
    virtual void setDir(const String &dir);
    virtual void setFiles(const RegExp *rexp);

    // The next matching entry.  Calling it after the end is a fatal
    // assertion: test the browser first.
    virtual void next();
    DirBrowser &operator++()
    {
        next();
        return *this;
    }
    virtual operator void *() const;

    // The entry's name; dir + "/" + name.  Both null when not on an entry.
    virtual String name() const;
    virtual String fullName() const;
    // Status of the current entry, by its full name.  False, with mode 0,
    // size -1, ids -1 and the null time, when it cannot be examined (not on
    // an entry, or the entry was removed since it was read).  A size beyond
    // the 32-bit range is the high value.
    virtual bool info(int32 &mode, int32 &size, uid_t &uid, gid_t &gid, Time &mtime);
    // The same for the entry itself: a symbolic link gives the link's own
    // status, never that of what it points to.
    bool linkInfo(int32 &mode, int32 &size, uid_t &uid, gid_t &gid, Time &mtime);

    // What the directory listing itself says of the current entry: its type
    // (a DT_ value; DT_UNKNOWN where the file system does not say, and when
    // not on an entry) and its inode number (0 when not on an entry).  Both
    // are as of the reading of the directory, so a caller that relies on
    // them checks them against the file it opens.
    unsigned char entryType() const
    {
        return state_ == ON_ENTRY ? entry_->d_type : static_cast<unsigned char>(DT_UNKNOWN);
    }
    ino_t entryInode() const { return state_ == ON_ENTRY ? entry_->d_ino : 0; }

    int32 state() const { return state_; }
    const String &dir() const { return dir_; }
    // Why the directory could not be opened (state 1): the OS error number.
    int openError() const { return openError_; }
    // Why the walk ended before the directory's last entry: the OS error of
    // the read that failed (a stale handle on a network file system, an I/O
    // error), else 0.  Such an end looks like the last entry otherwise.
    int readError() const { return readError_; }

protected:
    // The next entry of any name; the directory stream must be open.
    virtual void _next();

private:
    bool matches() const;
    void closeDir();
    bool status(bool follow, int32 &mode, int32 &size, uid_t &uid, gid_t &gid, Time &mtime);

    String dir_;
    const RegExp *rexp_ = nullptr;
    DIR *dirp_ = nullptr;
    struct dirent *entry_ = nullptr;
    int32 state_ = CANNOT_OPEN;
    int openError_ = 0;
    int readError_ = 0;
    // Matching keeps scratch state in the expression; the browser matches
    // through its own copy so the caller's pattern stays untouched.
    mutable std::optional<RegExp> matcher_;
};

}  // namespace kv
