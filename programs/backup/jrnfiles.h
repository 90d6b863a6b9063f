// jrnfiles.h
//    The journal side of the backup core: finding the journals of one server
//    in its journal directory, and releasing the journals a consumer has
//    processed (marking them, and deleting those every required consumer has
//    marked).
//
// Several consumers share a journal directory with the server.  Every look
// at a journal header here happens under the exclusive whole-file record
// lock, and every decision is taken on the header read under that lock;
// a journal is deleted while the lock is held.
//
// Only regular files are journals.  An entry of another kind (FIFO, device,
// directory, symbolic link, socket) is reported and never opened: a name is
// opened only when the directory listing (or lstat, where the listing does
// not say) gave it as a regular file, without following a link and without
// blocking, and the descriptor is only used when it holds a regular file
// that is the one examined (one swapped in meanwhile is passed over, and
// reported at the next scan).  A name with a control
// character in it is reported (the character escaped) and never listed, so
// it never reaches a list file or a command, and the journal is kept.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "local/osfile/phyfile.h"
#include "programs/backup/jrnheader.h"
#include "programs/backup/stringlist.h"

namespace kv {

// What a scan saw of the journals it listed, for the release of the same
// pass: the file each name led to (device and inode), and, as far as there
// is room, that file still open, so that a journal is opened once per pass
// rather than twice.  The kept files are open but not locked: the backup
// command runs in between, and other consumers must not wait for it.
//
// The release takes from here only the very file the scan listed and the
// command was handed: under its lock it checks that the name still leads to
// that file, and reads the header again (another consumer may have marked
// the journal meanwhile).  A name that leads to another file by then is left
// alone, for the next pass to look at.  The descriptors are close-on-exec,
// so commands run meanwhile do not inherit them.  Descriptors are kept up to
// the process's limit less RESERVE (half the limit when that is below
// 2 * RESERVE); a journal beyond is closed by the scan and opened again by
// the release.  Whatever the release did not take is closed with this
// object.  A caller that starts a process per journal between the scan and
// the release keeps none open (keepOpen false): every start would copy and
// close all of them.
class OpenJournals {
public:
    static constexpr std::size_t RESERVE = 1024;

    explicit OpenJournals(bool keepOpen = true);
    ~OpenJournals();
    OpenJournals(const OpenJournals &) = delete;
    OpenJournals &operator=(const OpenJournals &) = delete;

    // One listed journal.  file is null when it was not kept open, or once
    // the release took it.
    struct Listed {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        std::unique_ptr<OsFile> file;
    };

    // How many are listed.
    std::size_t size() const { return listed_.size(); }
    // Whether one more may be kept open.
    bool room() const { return open_ < limit_; }
    // Records the journal of that full name as the file device/inode, and
    // keeps file (open, unlocked; may be null) for the release.
    void add(const String &name, dev_t device, ino_t inode, std::unique_ptr<OsFile> file);
    // The record of that name, null when there is none.  Looked up in the
    // order they were added, a journal is found without a search.
    Listed *find(const String &name);

private:
    // In the order listed; a deque, so that the names stay where the index
    // sees them.
    std::deque<Listed> listed_;
    // Made on the first look-up out of order.
    std::unordered_map<std::string_view, std::size_t> index_;
    std::size_t next_ = 0;
    std::size_t open_ = 0;
    std::size_t limit_ = 0;
};

// Fills list with the full names of the closed journals of owner in dir
// whose names match pattern (a basic regular expression), in the order the
// directory gives them, and returns the full name of the owner's current
// journal (null when there is none).  Journals of other owners and files
// shorter than a header are skipped; a matching entry that is no regular
// file, has a control character in its name, or cannot be opened or locked
// is reported with a warning ("." and ".." are passed over).  Two current
// journals of the owner are reported; the first in name order is returned
// and neither is listed.  With keep, what the scan saw of the listed
// journals goes into it for the release.  A directory that cannot be
// opened scans as empty, and one whose reading fails part of the way (a
// stale handle on a network file system) ends the scan there; with dirError
// the caller learns why (the errno, else 0), for a directory that was
// readable a moment before may be gone by the time of the scan, and an
// empty scan would pass for a pass with nothing to do.  With unexamined the
// caller learns how many matching regular files could not be opened or
// locked (a read-only file system, no record locks on it, no permission):
// their headers were never read, so any of them may be a journal of owner
// still waiting - a closed one, or the current one.  One that can still be
// read and shows another owner, or is shorter than a header, is not
// counted: it was never owner's journal.
String getLogFiles(int32 owner, const String &dir, const String &pattern, StringList &list,
                   OpenJournals *keep = nullptr, int *dirError = nullptr,
                   int32 *unexamined = nullptr);

// The name with its control characters (C0, DEL, and C1 as UTF-8 encodes
// them) and backslashes written as escapes ("\n", "\x1b", "\\"), so
// that a name shown can neither drive a terminal nor pass for two lines,
// and reads back one way.
std::string escapedName(const std::string &name);

// Releases the listed journals for the consumer whose bit is mark: each
// closed journal gets the bit in its processed-by mask; unless preserve is
// set, a journal whose mask then holds every bit of required is deleted
// instead.  Current journals are never changed, nor anything that is no
// regular file.  Failures are warnings (with the reason where there is
// one) and the pass goes on with the next journal; false when there was
// one, for the journal then stays as it was, to be handed on again.  With
// kept (filled by the scan of the same pass), a journal is released only
// when its name still leads to the file the scan listed.
bool erase(StringList &list, int32 mark, int32 required, bool preserve,
           OpenJournals *kept = nullptr);

}  // namespace kv
