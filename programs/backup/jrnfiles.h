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
// directory, symbolic link, socket) is reported and never opened; a file is
// opened without following a link and without blocking, and only when the
// descriptor holds the file the name was examined as.  A name with a control
// character in it is reported (the character escaped) and never listed, so
// it never reaches a list file or a command, and the journal is kept.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "programs/backup/jrnheader.h"
#include "programs/backup/stringlist.h"

namespace kv {

// Fills list with the full names of the closed journals of owner in dir
// whose names match pattern (a basic regular expression), in the order the
// directory gives them, and returns the full name of the owner's current
// journal (null when there is none).  Journals of other owners and files
// shorter than a header are skipped; a matching entry that is no regular
// file, has a control character in its name, or cannot be opened or locked
// is reported with a warning ("." and ".." are passed over).  Two current journals of the owner
// are reported; the first in name order is returned and neither is listed.
String getLogFiles(int32 owner, const String &dir, const String &pattern, StringList &list);

// Releases the listed journals for the consumer whose bit is mark: each
// closed journal gets the bit in its processed-by mask; unless preserve is
// set, a journal whose mask then holds every bit of required is deleted
// instead.  Current journals are never changed, nor anything that is no
// regular file.  Failures are warnings and the pass goes on with the next
// journal.
void erase(StringList &list, int32 mark, int32 required, bool preserve);

}  // namespace kv
