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

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kfound/itypes/kstring.h"
#include "programs/backup/stringlist.h"

namespace kv {

enum class TargetCheck {
    OK,
    MISSING,     // does not exist, and must (a device)
    NOT_DEVICE,  // exists, but is neither a device, a FIFO nor "-"
    DIRECTORY,   // a directory (never a target)
    UNDER_DEV,   // a regular or missing file under /dev, also as the end of
                 // a symbolic link (a link to a tape drive that is gone)
};

// regularAllowed: a regular file (existing or to be created) is a target
// too, except under /dev.
TargetCheck checkTarget(const String &name, bool regularAllowed);

// The target of numbered backups (jrnarchive -r), which are the regular
// files NAME.1, NAME.2, ... beside NAME: as checkTarget(name, true), but
// under /dev always UNDER_DEV, whatever NAME is there.  A tape device or a
// FIFO under /dev does not make the regular files made beside it outlast a
// reboot.
TargetCheck checkNumberedTarget(const String &name);

// The name as an absolute path (relative ones are taken from the working
// directory); "-", null and absolute names as they stand.
String absoluteName(const String &name);

// The name a backup command is handed for a file: absoluteName(), with the
// part up to its last ".." component resolved to the directory it leads to.
// GNU tar stores a name holding ".." without everything up to that
// component, so the file would come back elsewhere on a restore; the
// resolved part keeps the whole path.  A name without ".." is unchanged, and
// so is one whose part cannot be resolved (the command then fails on it).
String archiveName(const String &name);

// The sync call of syncBackupFile() and syncDirectory(): fsync when empty,
// else a test's stand-in (a return below 0 with errno set is a failure).
using SyncFunction = std::function<int(int fd)>;

// A backup counts once it is on stable storage: the journals it holds are
// released after it, and a copy still in the page cache would be lost with
// them in a power failure.  Called after the command that wrote the target
// ended with success: a target that is a regular file then (through a link
// too) is synced through a descriptor of its own (on Linux a sync writes
// what the file holds, whoever wrote it), and so is the directory that holds
// its name and, for a link, the directory of the file it leads to, for the
// command (or the reservation of a numbered file) may have made the name.
// A target that is no regular file (a device, a FIFO, a name the command
// moved its copy away from) holds nothing this process could sync: the
// command is to make its copy durable itself.  The null String when done,
// else why the backup is not safe on disk.
String syncBackupFile(const String &name, const SyncFunction &sync = {});

// Syncs the directory dir, so that the names made in it last; the null
// String when done (also on a file system that cannot sync a directory),
// else why not.
String syncDirectory(const std::string &dir, const SyncFunction &sync = {});

// A copy of a current journal, made once, as far as it was written when the
// copy read its header (the server appends to it meanwhile, and writes the
// header last, when it closes the journal), for the backup command to
// archive instead of the growing file: a command such as tar fails on a
// file that grows while it is read.
//
// The copy lies at root() + the journal's absolute name, in a private
// directory of this process.  addTo() puts two lines into a backup list:
// "-C" joined to root(), then listName(), the journal's absolute name
// without its leading "/".  GNU tar reads a list line that begins with "-"
// as an option (unless told --verbatim-files-from), and with "-C" it takes
// the names after it from that directory: so the archive holds the copy
// under the journal's own name, as it holds every absolute name, and a
// restore gives back the journal's name - while the command itself runs in
// the caller's working directory.  The copy's lines must therefore come
// last, after the absolute names of the list.  (The template "tar cvf %D
// `cat %F`" reads the two lines as two arguments of the same meaning.)
//
// The copy and its directories are removed when the object ends, and by a
// stop of the process before that (tempfiles.h).
class JournalSnapshot {
public:
    // examined, when given, runs once the journal has been opened and looked
    // at, before any of it is read: a test's seam for a server that closes
    // the journal meanwhile.
    explicit JournalSnapshot(const String &journal, const std::function<void()> &examined = {});
    ~JournalSnapshot();
    JournalSnapshot(const JournalSnapshot &) = delete;
    JournalSnapshot &operator=(const JournalSnapshot &) = delete;

    // False when no copy could be made: reason() says why.
    bool ok() const { return ok_; }
    const String &root() const { return root_; }
    const String &listName() const { return listName_; }
    const String &reason() const { return reason_; }

    // Appends the copy's two list lines (see above).  A name whose first
    // directory begins with "-" gets "./" in front, so that tar does not
    // read it as an option.
    void addTo(StringList &list) const;

private:
    bool make(const String &journal, const std::function<void()> &examined);
    void fail(const char *what, const String &name, int error);
    // Records a path this object made, to be removed, newest first.
    void made(const std::string &path, bool directory);

    bool ok_ = false;
    String root_;
    String listName_;
    String reason_;
    std::vector<std::pair<std::string, bool>> made_;
};

}  // namespace kv
