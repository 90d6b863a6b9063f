// jrnreplicate.cpp
//    jrnreplicate [-t seconds] [-c command] [-p] [-i host.server] [-f] [server]
//
// Mirrors the journals of a server: each closed journal and the current one
// go either to a local command ("cp %s /tmp" by default; %s is the
// journal's name, shell-quoted) or, with -i, to jrnreceive on the mirror
// host through the remote-shell service, where the current journal grows
// in increments from pass to pass.  After a pass in which every journal was
// handled, the closed journals are marked as mirrored and those that every
// required consumer has processed are deleted (never with -p).  A journal
// counts as handled on the remote road only when the mirror host has
// confirmed on its disk a copy exactly as long as the journal.
//
// Without -t: one pass; a pass that failed ends the program with status 1.
// With -t: a pass every t seconds, detached unless -f, until SIGTERM, which
// gives one last pass; failures are reported (to the system log once
// detached) and the next pass tries again.  The start is checked on the
// terminal before a daemon detaches: the command line, the server (listed,
// running), its journal directory and pattern, and that no other
// jrnreplicate works on the same journals; any of these failing ends the
// command with status 1 and leaves no daemon.  A journal directory that is
// gone in a later pass is fatal too (logged by a daemon).
#include "programs/jrnreplicate/jrnreplicate.h"

#include <cstring>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/backup/daemonlog.h"
#include "programs/backup/journalinfo.h"
#include "programs/backup/jrnfiles.h"
#include "programs/backup/mirror.h"
#include "programs/backup/passloop.h"
#include "programs/backup/runlock.h"
#include "velmoria/dbconn/dbconnection.h"

namespace kv {

OptionParser jrnreplicate::op_sd(suiteVersion());
int32 jrnreplicate::t = 0;
String jrnreplicate::cmd(DEFAULT_MIRROR_COMMAND);
bool jrnreplicate::preserve = false;
String jrnreplicate::hostserv;
bool jrnreplicate::fg = false;

namespace {
// The index variable of option "intelligent": the option sets it to -1
// whenever it is given, also with an empty value, which as a String is the
// same null as no -i at all.
int32 hostGiven = 0;
}  // namespace

OptionParser *jrnreplicate::cmdLine()
{
    return addOptionsOnce(op_sd, [] {
        op_sd << new NumOption(&t, "time", 't', "[O_TIME]", 0, INT32_MIN, INT32_MAX)
              << new StrOption(&cmd, "command", 'c', "[O_COMMAND]", String(DEFAULT_MIRROR_COMMAND),
                               String())
              << new BoolOption(&preserve, "preserve", 'p', "[O_PRESERVE]", false)
              << new StrOption(&hostserv, &hostGiven, "intelligent", 'i', "[O_HOST]", String(),
                               String())
              << new BoolOption(&fg, "foreground", 'f', "[O_FOREGROUND]", false);
        hostGiven = 0;
    });
}

namespace {

// HOST.SERVER: the server is the text after the last ".", so the host may
// be a dotted name or an IPv4 address.  False when either part is empty.
bool splitMirror(const String &value, String &host, String &server)
{
    const std::string v = value.isNull() || value.isHigh() ? std::string() : toCharPtr(value);
    const size_t dot = v.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == v.size())
        return false;
    host = String(v.substr(0, dot).c_str());
    server = String(v.substr(dot + 1).c_str());
    return true;
}

}  // namespace

int32 jrnreplicate::execute()
{
    String host, mirrorServer;
    // An empty -i names no mirror; taken as no -i, the journals would go to
    // the local command and be marked as mirrored.
    if ((hostGiven == -1 || !hostserv.isNull()) && !splitMirror(hostserv, host, mirrorServer))
        appMsg("BADHOST")(hostserv).fatalError();
    if (argCnt() > 2)
        appMsg("USAGE").fatalError();
    // In decimal: the lowest value is the null long, which a number argument
    // shows as nothing.
    if (t < 0)
        error(appMsg("BADTIME"), std::to_string(t).c_str());
    if (host.isNull()) {
        const String why = mirrorTemplateError(cmd);
        if (!why.isNull())
            appMsg("BADCOMMAND")(why).fatalError();
    }
    const String name = argCnt() == 2 ? argVal(1) : String();

    PassLoop loop(t);
    loop.detach(fg);
    DbConnection *conn =
        loop.repeating()
            ? DbConnection::createSecConn(name)
            : DbConnection::findServer(
                  name, true,
                  DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();
    const String server = conn->serverName();
    const JournalInfo info = askJournalInfo(*conn, true);
    // A single pass asks nothing more of the server, so the connection ends
    // before the journals are sent (as jrnarchive's does): a server stopped
    // meanwhile would fail the disconnect after the release.
    if (!loop.repeating()) {
        DbConnection::dispose(conn);
        conn = nullptr;
    }

    // The mirror position lives as long as the run.
    String lastFile;
    int32 lastOffset = 0;
    SentJournal lastSent;
    bool failed = false;
    if (info.hasJournals()) {
        checkJournalLocation(info, server);
        const RunLock lock(info, server);
        loop.ready();
        bool first = true;
        do {
            const bool firstPass = first;
            first = false;
            checkJournalLocation(info, server);
            StringList closed;
            // The mirror starts a command or a remote shell per journal.
            OpenJournals open(false);
            int dirError = 0;
            int32 unexamined = 0;
            const String current = getLogFiles(info.owner, info.dir, info.pattern, closed, &open,
                                               &dirError, &unexamined);
            // Gone since the check: as fatal as the check would have found it.
            if (dirError != 0)
                error(libMsg("JRNDIR"), info.dir, server, std::strerror(dirError));
            // The others are mirrored as usual, but the pass has failed: it
            // may have left journals waiting.
            if (unexamined != 0) {
                failed = true;
                warning(libMsg("JRNUNEXAMINED"), unexamined, info.dir, server);
            }
            if (closed.size() == 0 && current.isNull())
                continue;
            if (mirror(closed, current, cmd, host, mirrorServer, lastFile, lastOffset, lastSent)) {
                // A daemon outlives changes of the server: the consumers it
                // requires are those it names now.
                if (closed.size() != 0 &&
                    !erase(closed, JRN_MIRRORED,
                           firstPass ? info.required : askJournalInfo(*conn, false).required,
                           preserve, &open)) {
                    failed = true;
                    warning(libMsg("JRNNOTRELEASED"), server);
                }
            } else {
                failed = true;
                appMsg("CANTMIRROR").displayError();
            }
        } while (loop.next());
    }
    DbConnection::dispose(conn);
    closeSystemLog();
    // A single pass that failed must not look like success to cron.
    return failed && !loop.repeating() ? 1 : 0;
}

}  // namespace kv

KV_MAIN(kv::jrnreplicate)
