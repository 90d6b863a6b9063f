// journalinfo.cpp
//    Reading the journal part of the backup-information reply.
#include "programs/backup/journalinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/expr/regexp.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/backup/target.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/svmessage.h"

namespace kv {

void expectEndOfPart(DbConnection &conn, const char *part)
{
    String end;
    conn >> end;
    if (end.isNull())
        return;
    const std::string why =
        std::string("the ") + part + " of the backup information does not end with a null text";
    fatalError(doFormat(libMsg("PROTOCOLERR"), conn.serverName(), why.c_str()));
}

void readJournalPart(DbConnection &conn, JournalInfo &info, bool patternAfterHigh)
{
    conn >> info.dir;
    if (info.dir.isNull() || (info.dir.isHigh() && !patternAfterHigh)) {
        info.dir = String();
        info.pattern = String();
        return;
    }
    conn >> info.pattern;
    expectEndOfPart(conn, "journal part");
    // A server without journals names the high value; neither it nor a
    // high pattern names anything to scan.
    if (info.dir.isHigh() || info.pattern.isHigh() || !info.pattern) {
        info.dir = String();
        info.pattern = String();
        return;
    }
    // A relative directory is taken from the working directory as it is
    // now: a daemon changes to "/" after its start was checked, and would
    // look for the journals (and the run lock) somewhere else from then on.
    info.dir = absoluteName(info.dir);
}

void checkJournalLocation(const JournalInfo &info, const String &server)
{
    if (!info.hasJournals())
        return;
    struct stat st {};
    int why = 0;
    if (::stat(toCharPtr(info.dir), &st) != 0) {
        why = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        why = ENOTDIR;
    } else if (DIR *d = ::opendir(toCharPtr(info.dir))) {
        ::closedir(d);
        // A directory that may be listed but not searched shows the
        // journals' names and opens none of them: every pass would report
        // each journal and still end as if it had backed them up.
        if (::faccessat(AT_FDCWD, toCharPtr(info.dir), X_OK, AT_EACCESS) != 0)
            why = errno;
    } else {
        why = errno;
    }
    if (why != 0)
        error(libMsg("JRNDIR"), info.dir, server, std::strerror(why));
    if (!RegExp(info.pattern))
        error(libMsg("JRNPATTERN"), info.pattern, server);
}

JournalInfo askJournalInfo(DbConnection &conn, bool checkpoint)
{
    if (checkpoint)
        ((conn)(DBM_CHECKPOINT) << int32{0}).value();
    JournalInfo info;
    (conn)(DBM_BACKUPINFO) << BKINFO_JOURNAL;
    conn >> info.owner >> info.required;
    readJournalPart(conn, info, false);
    return info;
}

}  // namespace kv
