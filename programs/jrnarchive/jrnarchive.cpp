// jrnarchive.cpp
//    jrnarchive [-d device] [-r] [-p] [-c command] [-t seconds [-f]] [server]
//
// Backs up the journal files of a server (by default the first one of
// SERVERS): asks for a checkpoint and for where the journals are, hands the
// closed journals and a stable copy of the current one to the backup
// command, and after a backup that succeeded marks the closed journals as
// archived and deletes those that every required consumer has processed
// (with -p none is deleted).  A journal is never released after a backup
// that failed.
//
// Without -t one pass is made; a failed backup then ends the program with
// status 1, and so does a file of the journal directory that could not be
// opened or locked (it may be a journal left waiting).  With -t the pass
// repeats every given number of seconds (a failed backup is reported and
// tried again at the next pass) until SIGTERM, which is answered with one
// last pass and a normal end.  A repeating
// jrnarchive detaches unless -f is given, and then reports to the system log
// - but only once its start has been checked on the terminal: the command
// line, the target, the server (listed, running), its journal directory
// and pattern, and that no other jrnarchive works on the same journals; any
// of these failing ends the command with status 1 and leaves no daemon.
//
// The target: without -r, an existing tape device (character or block), a
// FIFO, or "-" (not for a daemon, whose standard output is /dev/null),
// checked again before every backup (a target gone since the start fails
// the pass); with -r, numbered regular files D.1, D.2, ... (never under
// /dev, whatever D is there): each backup takes the first number that is
// free, counting on from the last number this run gave (from 1 at the
// start), and creates the file empty before its command runs so that two
// runs never share one (a failed command's file left empty is removed
// again); after the command the file and its directory are
// synced to disk before any journal is released (a failed sync fails the
// backup).  So with D.2 present and D.1 missing the next
// backup is D.1, then D.3: the highest number is not always the newest
// backup.
#include "programs/jrnarchive/jrnarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/backup/backup.h"
#include "programs/backup/daemonlog.h"
#include "programs/backup/journalinfo.h"
#include "programs/backup/jrnfiles.h"
#include "programs/backup/passloop.h"
#include "programs/backup/runlock.h"
#include "programs/backup/target.h"
#include "velmoria/dbconn/dbconnection.h"

namespace kv {

OptionParser jrnarchive::op_sd(suiteVersion());
String jrnarchive::file("/dev/ntape");
String jrnarchive::cmd(DEFAULT_BACKUP_COMMAND);
bool jrnarchive::reg = false;
bool jrnarchive::era = false;
bool jrnarchive::fg = false;
int32 jrnarchive::t = 0;

OptionParser *jrnarchive::cmdLine()
{
    return addOptionsOnce(op_sd, [] {
        op_sd << new StrOption(&file, "device", 'd', "device or file", String("/dev/ntape"),
                               String())
              << new NumOption(&t, "time", 't', "time", 0, INT32_MIN, INT32_MAX)
              << new BoolOption(&reg, "regular", 'r',
                                "specified file is a regular file (not a stream)", false)
              << new BoolOption(&era, "preserve", 'p', "preserve backed up files", false)
              << new BoolOption(&fg, "foreground", 'f', "foreground", false)
              << new StrOption(&cmd, "command", 'c', "command to use for backing up",
                               String(DEFAULT_BACKUP_COMMAND), String());
    });
}

namespace {

bool exists(const String &name)
{
    struct stat st {};
    return ::lstat(toCharPtr(name), &st) == 0;
}

// The message that refuses a target, or nullptr for a good one.
const char *targetRefusal(TargetCheck check)
{
    switch (check) {
    case TargetCheck::OK: break;
    case TargetCheck::MISSING: return "NOTARGET";
    case TargetCheck::NOT_DEVICE: return "NOTDEVICE";
    case TargetCheck::UNDER_DEV: return "DEVTARGET";
    case TargetCheck::DIRECTORY: return "DIRTARGET";
    }
    return nullptr;
}

}  // namespace

String jrnarchive::reserveNumbered()
{
    for (;;) {
        if (numbered_ == INT32_MAX) {
            warning(appMsg("CANTRESERVE"), target_, std::strerror(EOVERFLOW));
            return String();
        }
        String name = target_;
        name += ".";
        name += std::to_string(++numbered_).c_str();
        if (exists(name))
            continue;
        const int fd =
            ::open(toCharPtr(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno == EEXIST)
            continue;  // another run took it first
        warning(appMsg("CANTRESERVE"), name, std::strerror(errno));
        return String();
    }
}

bool jrnarchive::pass(const JournalInfo &info, DbConnection *ask)
{
    // The location was the server's answer at the start; a directory gone
    // since then is fatal rather than a pass that finds nothing.
    checkJournalLocation(info, server_);
    StringList closed;
    OpenJournals open;
    int dirError = 0;
    int32 unexamined = 0;
    const String current =
        getLogFiles(info.owner, info.dir, info.pattern, closed, &open, &dirError, &unexamined);
    // Gone since the check: as fatal as the check would have found it.
    if (dirError != 0)
        error(libMsg("JRNDIR"), info.dir, server_, std::strerror(dirError));
    // The journals that were examined are backed up and released as usual;
    // the pass still fails, for it may have left journals waiting (on a
    // read-only or lockless file system, every one of them).
    const bool complete = unexamined == 0;
    if (!complete)
        warning(libMsg("JRNUNEXAMINED"), unexamined, info.dir, server_);
    if (closed.size() == 0 && !current)
        return complete;

    // The copy's lines change tar's directory: every name before them is
    // absolute.
    StringList list;
    for (StringListCursor c(closed); c; c.next(1))
        list.add(archiveName(*c));
    std::optional<JournalSnapshot> copy;
    if (current) {
        copy.emplace(current);
        if (!copy->ok()) {
            warning("%S", copy->reason());
            warning(appMsg("NOBACKUP"));
            return false;
        }
        copy->addTo(list);
    }
    // A daemon outlives the device it was started with: a tape drive
    // unplugged meanwhile leaves a name the command would create as a
    // regular file (under /dev, gone at the next reboot), and the journals
    // would be released after that backup.
    if (!reg) {
        if (const char *refusal = targetRefusal(checkTarget(target_, false))) {
            warning(appMsg(refusal), target_);
            warning(appMsg("NOBACKUP"));
            return false;
        }
    }
    // Where no command ran, the pass must not say that one failed.
    const String device = reg ? reserveNumbered() : target_;
    if (!device) {
        warning(appMsg("NOBACKUP"));
        return false;
    }
    if (!backup(list, cmd, device)) {
        warning(appMsg("CANTBACKUP"));
        // A numbered file the failed command left empty holds nothing: a
        // daemon whose command keeps failing would leave one at every pass.
        struct stat st {};
        if (reg && ::lstat(toCharPtr(device), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlink(toCharPtr(device));
        return false;
    }
    // The numbered file is this run's: the journals go only once the copy
    // in it would outlast a power failure.
    if (reg) {
        if (const String why = syncBackupFile(device)) {
            warning("%S", why);
            warning(appMsg("NOTSYNCED"));
            return false;
        }
    }
    // A journal that could not be released stays, to be backed up again:
    // nothing is lost, but the pass did not do what was due.
    const bool released =
        erase(closed, JRN_ARCHIVED,
              ask != nullptr ? askJournalInfo(*ask, false).required : info.required, era, &open);
    if (!released)
        warning(libMsg("JRNNOTRELEASED"), server_);
    return complete && released;
}

int32 jrnarchive::execute()
{
    if (argCnt() > 2)
        appMsg("USAGE").fatalError();
    // In decimal: the lowest value is the null long, which a number argument
    // shows as nothing.
    if (t < 0)
        error(appMsg("BADTIME"), std::to_string(t).c_str());
    // An empty command could never make a backup: refused with the rest of
    // the command line, before a checkpoint is asked for and before a daemon
    // is left to fail every pass.
    if (!cmd || cmd.isHigh())
        appMsg("EMPTYCMD").fatalError();
    const String server = argCnt() == 2 ? argVal(1) : String();

    // Checked while the user still sees the reports, and made absolute
    // before a daemon changes to "/".  With -r, "-" is no standard output
    // but the name the files -.1, -.2, ... are made beside, in the start
    // directory like any other relative name.
    const bool dash = file && std::strcmp(toCharPtr(file), "-") == 0;
    target_ = reg && dash ? String(std::filesystem::path(toCharPtr(absoluteName(String("./-"))))
                                       .lexically_normal()
                                       .c_str())
                          : absoluteName(file);
    if (const char *refusal =
            targetRefusal(reg ? checkNumberedTarget(target_) : checkTarget(target_, false)))
        error(appMsg(refusal), target_);

    // A daemon's standard output is /dev/null: its backups would go nowhere
    // and the journals be released after them.
    if (t != 0 && !fg && target_ == String("-"))
        appMsg("DAEMONSTDOUT").fatalError();

    PassLoop loop(t);
    loop.detach(fg);

    DbConnection *conn =
        loop.repeating()
            ? DbConnection::createSecConn(server)
            : DbConnection::findServer(
                  server, true,
                  DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();
    server_ = conn->serverName();
    const JournalInfo info = askJournalInfo(*conn, true);
    // A single pass asks nothing more of the server, so the connection ends
    // before the backup, which may run long: a server stopped or restarted
    // meanwhile would fail the disconnect after it, and a backup that was
    // made, its journals already released, would end with status 1.
    if (!loop.repeating()) {
        DbConnection::dispose(conn);
        conn = nullptr;
    }

    bool failed = false;
    if (info.hasJournals()) {
        checkJournalLocation(info, server_);
        const RunLock lock(info, server_);
        loop.ready();
        // A daemon outlives changes of the server: the consumers it requires
        // are those it names now (the first pass uses the answer just given).
        bool first = true;
        do {
            if (!pass(info, first ? nullptr : conn))
                failed = true;
            first = false;
        } while (loop.next());
    }

    DbConnection::dispose(conn);
    closeSystemLog();
    // A single pass whose backup failed must not look like success to cron.
    return failed && !loop.repeating() ? 1 : 0;
}

}  // namespace kv

KV_MAIN(kv::jrnarchive)
