// srvstop.cpp
//    srvstop secondary [server]
//    srvstop --all [server]
//
// Asks a server (by default the first one of SERVERS) to shut down the named
// secondary server, or with --all every secondary server.  On the wire "all"
// is the null name, so only --all may send it: an empty name on the command
// line is a usage error rather than a request to stop everything.  A name the
// server has no running secondary of is an error (exit status 1); --all
// prints on standard output how many secondaries were asked to stop, and a
// count below 0 is an error.
#include "programs/srvstop/srvstop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/except/exception.h"

namespace kv {

OptionParser srvstop::op_sd(suiteVersion());
bool srvstop::aflag = false;

OptionParser *srvstop::cmdLine()
{
    return addOptionsOnce(op_sd, [] {
        op_sd << new BoolOption(&aflag, "all", 'a', "shut all secondary servers", false);
    });
}

int32 srvstop::execute()
{
    const int argc = argCnt();
    String secondary;
    String server;
    if (aflag) {
        if (argc != 1 && argc != 2)
            appMsg("USAGE").fatalError();
        if (argc == 2)
            server = argVal(1);
    } else {
        if (argc != 2 && argc != 3)
            appMsg("USAGE").fatalError();
        secondary = argVal(1);
        if (!secondary)
            appMsg("USAGE").fatalError();
        if (argc == 3)
            server = argVal(2);
    }

    DbConnection *conn = DbConnection::findServer(
        server, true,
        DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();

    const int32 reply = ((*conn)(DBM_SHUTDOWN) << secondary).value();
    const String serverName = conn->serverName();

    DbConnection::disposeThenRaise(conn);

    // For --all the reply is how many secondaries were asked to stop; for a
    // name, -1 says the server has no such secondary running (unknown, or
    // stopped already): a job that believed otherwise must hear of it.
    if (aflag) {
        // A count below 0 is no answer to --all: printed, it would pass
        // for one.  In decimal: the lowest value is the null long, which a
        // number argument shows as nothing.
        if (reply < 0)
            error(appMsg("BADCOUNT"), serverName, std::to_string(reply).c_str());
        kv::printf(toCharPtr(appMsg("ALLASKED")), serverName, reply);
        kv::printf("\n");
        // The count is what --all produces: a job whose count was lost
        // (a full disk, a closed descriptor) must not read it as success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
            error(libMsg("CANTWRITEOUT"), toCharPtr(kv::appName()), std::strerror(errno));
    } else if (reply == -1) {
        error(appMsg("NOSECONDARY"), secondary, serverName);
    }
    return 0;
}

}  // namespace kv

KV_MAIN(kv::srvstop)
