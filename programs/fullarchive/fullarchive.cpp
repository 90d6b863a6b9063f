// fullarchive.cpp
//    fullarchive [-d device] [-p] [-c command] [server]
//
// Makes a full backup of a server (by default the first one of SERVERS):
// asks for a checkpoint, asks the server for all its database files, its
// two further files (state and description) and where its journals are,
// and hands the files and a stable copy of the current journal to the
// backup command.  The closed journals are not in the backup; after a
// backup that succeeded on top of a checkpoint that was made, they are
// marked archived and those that no other required consumer still needs are
// deleted (with -p none is deleted).
//
// The server's file list is echoed on standard error as it arrives ("dir =
// '...'" for each database directory, "file = '...'" for each name read in
// it, the empty name that ends the directory included).  A failed backup
// command ends the program with status 1 and leaves every journal as it was;
// so does a target that is a regular file and cannot be synced to disk.
#include "programs/fullarchive/fullarchive.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/backup/backup.h"
#include "programs/backup/journalinfo.h"
#include "programs/backup/jrnfiles.h"
#include "programs/backup/runlock.h"
#include "programs/backup/target.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/svmessage.h"
#include "velmoria/except/exception.h"

namespace kv {

OptionParser fullarchive::op_sd(suiteVersion());
String fullarchive::ofile("/dev/tape");
String fullarchive::cmd(DEFAULT_BACKUP_COMMAND);
bool fullarchive::preserve = false;

OptionParser *fullarchive::cmdLine()
{
    return addOptionsOnce(op_sd, [] {
        op_sd << new StrOption(&ofile, "device", 'd', "device or file", String("/dev/tape"),
                               String())
              << new BoolOption(&preserve, "preserve", 'p', "preserve backed up files", false)
              << new StrOption(&cmd, "command", 'c', "command to use for backing up",
                               String(DEFAULT_BACKUP_COMMAND), String());
    });
}

namespace {

// The server's answer to the backup-information request, as the backup
// needs it.
struct ServerFiles {
    StringList files;  // database files, then the two further files
    JournalInfo journals;
};

void malformed(DbConnection &conn, const char *why)
{
    fatalError(doFormat(libMsg("PROTOCOLERR"), conn.serverName(), why));
}

// A name from the server goes on one line of the list file.
void checkOneLine(DbConnection &conn, const String &name)
{
    // Shown escaped, as the file lines are: the rest of such a name may
    // drive the terminal.
    if (name && std::strchr(toCharPtr(name), '\n') != nullptr)
        error(appMsg("LINEBREAK"), conn.serverName(), String(escapedName(toCharPtr(name)).c_str()));
}

// The directory and the name with exactly one "/" between them.
String joinPath(const String &dir, const String &name)
{
    std::string d = dir ? toCharPtr(dir) : "";
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    const char *n = name ? toCharPtr(name) : "";
    while (*n == '/')
        ++n;
    if (d != "/")
        d += '/';
    d += n;
    return String(d.c_str());
}

ServerFiles readServerFiles(DbConnection &conn)
{
    ServerFiles sf;
    (conn)(DBM_BACKUPINFO) << BKINFO_ALL;
    conn >> sf.journals.owner >> sf.journals.required;

    // Database file groups: a directory and its names, each group ended by
    // the null name; the null directory ends the groups.
    for (;;) {
        String dir;
        conn >> dir;
        if (dir.isNull())
            break;
        if (dir.isHigh())
            malformed(conn, "a database directory of the backup information is the high value");
        checkOneLine(conn, dir);
        // The names are the server's: shown so that none drives the
        // terminal or forges a line.
        kv::fprintf(stderr, "dir = '%S'\n", String(escapedName(toCharPtr(dir)).c_str()));
        for (;;) {
            String name;
            conn >> name;
            kv::fprintf(stderr, "file = '%S'\n",
                        name.isNull() || name.isHigh()
                            ? name
                            : String(escapedName(toCharPtr(name)).c_str()));
            if (name.isNull())
                break;
            if (name.isHigh())
                malformed(conn, "a database file name of the backup information is the high value");
            checkOneLine(conn, name);
            sf.files.add(archiveName(joinPath(dir, name)));
        }
    }

    // The two further files: a directory (the high value: the name is
    // complete), a name, the null end of the entry.
    for (int i = 0; i < 2; ++i) {
        String dir, name;
        conn >> dir >> name;
        expectEndOfPart(conn, "further file entry");
        if (name.isNull() || name.isHigh())
            continue;
        checkOneLine(conn, dir);
        checkOneLine(conn, name);
        sf.files.add(archiveName(dir.isHigh() || dir.isNull() ? name : joinPath(dir, name)));
    }

    readJournalPart(conn, sf.journals, true);
    if (sf.journals.hasJournals())
        checkOneLine(conn, sf.journals.dir);
    return sf;
}

}  // namespace

int32 fullarchive::execute()
{
    if (argCnt() > 2)
        appMsg("USAGE").fatalError();
    const String server = argCnt() == 2 ? argVal(1) : String();

    // Checked before the server is asked for anything.
    const String target = absoluteName(ofile);
    switch (checkTarget(target, true)) {
    case TargetCheck::OK: break;
    case TargetCheck::MISSING:
    case TargetCheck::NOT_DEVICE: error(appMsg("NOTDEVICE"), target); break;
    case TargetCheck::UNDER_DEV: error(appMsg("DEVTARGET"), target); break;
    case TargetCheck::DIRECTORY: error(appMsg("DIRTARGET"), target); break;
    }

    DbConnection *conn = DbConnection::findServer(
        server, true,
        DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();

    const int32 checkpoint = ((*conn)(DBM_CHECKPOINT) << int32{0}).value();
    const bool refused = Exception::last() != nullptr && Exception::last()->code() != 0;
    ((*conn)(DBM_OP_2)).value();
    ServerFiles sf = readServerFiles(*conn);

    // Why the checkpoint is no base for dropping journals; null when it is.
    String unfinished;
    if (refused)
        unfinished = appMsg("REFUSED");
    else if (checkpoint & CKP_CORRUPT)
        unfinished = appMsg("CORRUPT");
    else if (checkpoint & CKP_IDXCORRUPT)
        unfinished = appMsg("IDXCORRUPT");
    else if (checkpoint & CKP_QUEUED)
        unfinished = appMsg("QUEUED");

    // Nothing more is asked of the server, so the connection ends before
    // the backup, which may run long: a server stopped or restarted
    // meanwhile (or a remote link dropped) would fail the disconnect after
    // it, and a backup that was made, its journals already released, would
    // end with status 1.
    const String serverName = conn->serverName();
    DbConnection::dispose(conn);
    conn = nullptr;
    checkJournalLocation(sf.journals, serverName);
    const RunLock lock(sf.journals, serverName);

    StringList closed;
    OpenJournals open;
    // Files of the journal directory that could not be examined: the
    // current journal may be among them, missing from the backup.
    int32 unexamined = 0;
    std::optional<JournalSnapshot> copy;
    StringList list = sf.files;
    if (sf.journals.hasJournals()) {
        int dirError = 0;
        const String current = getLogFiles(sf.journals.owner, sf.journals.dir, sf.journals.pattern,
                                           closed, &open, &dirError, &unexamined);
        // Gone since the check: a backup without its journals is no success.
        if (dirError != 0)
            error(libMsg("JRNDIR"), sf.journals.dir, serverName, std::strerror(dirError));
        if (current) {
            copy.emplace(current);
            if (!copy->ok()) {
                warning("%S", copy->reason());
                appMsg("NOTRUN").fatalError();
            }
            copy->addTo(list);
        } else {
            list.add(String());  // no current journal: an empty line
        }
    }

    int status = -1;
    const bool ok = backup(list, cmd, target, &status);
    // A backup into a regular file is made only once it would outlast a
    // power failure: the journals are released after it.
    const String notSynced =
        ok && std::strcmp(toCharPtr(target), "-") != 0 ? syncBackupFile(target) : String();
    if (notSynced) {
        copy.reset();
        warning("%S", notSynced);
        appMsg("NOTSYNCED").fatalError();
    }
    if (ok && sf.journals.hasJournals()) {
        if (unexamined != 0) {
            copy.reset();
            warning(libMsg("JRNUNEXAMINED"), unexamined, sf.journals.dir, serverName);
            appMsg("INCOMPLETE").fatalError();
        }
        if (unfinished)
            warning(appMsg("NOCHECKPOINT"), unfinished);
        else if (!erase(closed, JRN_ARCHIVED, sf.journals.required & ~JRN_ARCHIVED, preserve,
                        &open)) {
            copy.reset();
            error(libMsg("JRNNOTRELEASED"), serverName);
        }
    }
    copy.reset();

    if (!ok) {
        if (status >= 0 && WIFEXITED(status))
            error(appMsg("FAILED"), WEXITSTATUS(status));
        else if (status >= 0 && WIFSIGNALED(status))
            error(appMsg("KILLED"), WTERMSIG(status));
        else
            appMsg("NOTRUN").fatalError();
    }
    return 0;
}

}  // namespace kv

KV_MAIN(kv::fullarchive)
