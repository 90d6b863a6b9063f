// target.h
//    The target of a backup command (a tape device, a FIFO, standard output
//    "-", or a regular file) checked before anything runs, and the stable
//    copy of a current journal that the command archives in its place.
//
// Why the target is checked: a backup command such as tar creates a
// regular file when the name it is given does not exist.  Under /dev (a
// file system in memory) such a file is gone at the next reboot, and the
// journals would have been released after a backup that no longer exists.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

enum class TargetCheck {
    OK,
    MISSING,       // does not exist, and must (a device)
    NOT_DEVICE,    // exists, but is neither a device, a FIFO nor "-"
    UNDER_DEV,     // a regular or missing file under /dev
};

// regularAllowed: a regular file (existing or to be created) is a target
// too, except under /dev.
TargetCheck checkTarget(const String &name, bool regularAllowed);

// The name as an absolute path (relative ones are taken from the working
// directory); "-", null and absolute names as they stand.
String absoluteName(const String &name);

// A copy of a current journal, made once, as far as it was written when the
// copy began (the server appends to it meanwhile), for the backup command
// to archive instead of the growing file: a command such as tar fails on a
// file that grows while it is read.
//
// The copy lies at root() + the journal's absolute name, and the list file
// names it by listName(), the journal's absolute name without its leading
// "/" (with "./" in its place when the name would begin with "-", which a
// command takes for an option).  The command runs with root() as its working directory, so the
// archive holds the copy under the journal's own name (as tar stores every
// absolute name), and a restore gives back the journal's name.  Other names
// handed to the same command must therefore be absolute.  The copy and its
// directories are removed when the object ends.
class JournalSnapshot {
public:
    explicit JournalSnapshot(const String &journal);
    ~JournalSnapshot();
    JournalSnapshot(const JournalSnapshot &) = delete;
    JournalSnapshot &operator=(const JournalSnapshot &) = delete;

    // False when no copy could be made: reason() says why.
    bool ok() const { return ok_; }
    const String &root() const { return root_; }
    const String &listName() const { return listName_; }
    const String &reason() const { return reason_; }

private:
    bool make(const String &journal);
    void fail(const char *what, const String &name, int error);

    bool ok_ = false;
    String root_;
    String listName_;
    String reason_;
};

}  // namespace kv
