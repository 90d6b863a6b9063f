// journalinfo.h
//    Where a server keeps its journals: the journal part of its reply to the
//    backup-information request, as the journal programs read it.
//
// Reply data for BKINFO_JOURNAL (every program that asks for it):
//     long    owner id of the journals
//     long    required processed-by mask
//     String  journal directory; null or the high value: no journals
//     String  journal name pattern  } only after a directory that is
//     String  null (end of the part) } neither null nor the high value
// For BKINFO_ALL (fullarchive) the database files come between the mask
// and the directory, and a pattern and the null end follow every directory
// that is not null (the high value included).
//
// A part that does not end with the null text is a fatal error naming the
// server: the reply is not laid out as this program reads it, and no
// journal may be released on the strength of it.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class DbConnection;

struct JournalInfo {
    int32 owner = 0;
    int32 required = 0;
    String dir;  // null when the server has no journals
    String pattern;

    // A directory and a pattern to scan.
    bool hasJournals() const { return bool(dir) && bool(pattern); }
};

// Sends the checkpoint request (flags 0; the reply is awaited, its value
// not used) and the backup-information request with BKINFO_JOURNAL, and
// reads the reply.  A directory or pattern that is the high value comes
// back null.
JournalInfo askJournalInfo(DbConnection &conn, bool checkpoint);

// Reads the journal part of a backup-information reply (from the
// directory on).  patternAfterHigh: a high-value directory is still
// followed by a pattern and the null end (the BKINFO_ALL layout).  A
// relative directory comes back absolute, taken from the working directory.
void readJournalPart(DbConnection &conn, JournalInfo &info, bool patternAfterHigh);

// A journal location that cannot be scanned is a fatal error naming it and
// the server: a directory that does not exist, is no directory or cannot be
// read ("JRNDIR"), or a pattern that does not compile ("JRNPATTERN").  A
// scan of either would find nothing and look like a pass with no journals.
// Nothing is checked for a server without journals.
void checkJournalLocation(const JournalInfo &info, const String &server);

// Reads one String that must be the null text ending a part of the
// backup-information reply; anything else is fatal, naming the server and
// `part`.
void expectEndOfPart(DbConnection &conn, const char *part);

}  // namespace kv
