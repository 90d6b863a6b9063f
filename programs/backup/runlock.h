// runlock.h
//    One run of a journal program per server at a time.
//
// Two runs of the same program on the same journals would hand the same
// journals to two commands, and the one that releases them first pulls them
// from under the other (tar: "Cannot stat").  So a run holds an exclusive
// record lock on the lock file ".PROGRAM.OWNER.lock" in the journal
// directory (OWNER the server's journal owner id, so that servers sharing a
// directory do not keep each other out) from its start to its end; a second
// run finds the lock held and ends at once, naming the program, the server
// and the process that holds it.  The lock goes with the process (fcntl), so
// a run that was killed leaves nothing to clean up.  The run that holds the
// lock removes the file as it ends (at a stop too), but only while the name
// still leads to the file it holds: one put there meanwhile (a journal
// directory restored from a backup) may be a later run's.  A run that
// locked a file just removed so sees it is no longer under its name and
// tries again.
//
// A lock file that cannot be opened for writing (the user may not write in
// the journal directory) is still tested; when nobody holds it the run goes
// on with a warning, unprotected, as it would have run before.
#pragma once

#include <sys/types.h>

#include <string>

#include "kfound/itypes/kstring.h"
#include "kfound/misc/uniquefd.h"
#include "programs/backup/journalinfo.h"

namespace kv {

class RunLock {
public:
    // Takes the lock of the running program (appName()) for the journals
    // of info; server names the server in the reports.  Held by another
    // process: fatal error "JRNRUNNING".
    RunLock(const JournalInfo &info, const String &server);
    ~RunLock();
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Whether this process holds the lock.
    bool held() const { return held_; }

private:
    // One try; false when it must be made again.
    bool attempt(const String &server);

    std::string name_;
    UniqueFd fd_;
    bool held_ = false;
    // The file held, which alone is removed as the run ends.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace kv
