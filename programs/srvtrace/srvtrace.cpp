// srvtrace.cpp
//    srvtrace [-s] server type [param ...]
//
// Sends a debug request to the named server (with -s to its shadow): the
// type, the number of parameters and the parameters as texts, in command-line
// order.  What the server does with it is the server's affair; srvtrace only
// says on standard output whether the server took it.  A server built without
// debug support answers -1, which is an answer, not a failure (exit status
// 0); a request the server refused is shown on standard error and ends the
// program with exit status 1.
#include "programs/srvtrace/srvtrace.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/fdstream.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/except/exception.h"

namespace kv {

OptionParser srvtrace::op_sd(suiteVersion());
bool srvtrace::shadow = false;

OptionParser *srvtrace::cmdLine()
{
    return addOptionsOnce(
        op_sd, [] { op_sd << new BoolOption(&shadow, "shadow", 's', "[O_SHADOW]", false); });
}

int32 srvtrace::execute()
{
    const int argc = argCnt();
    if (argc <= 2)
        fatalError("Usage: srvtrace server type [param ...]");

    DbConnection *conn = DbConnection::findServer(
        argVal(1), true,
        DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();

    const int32 n = argc - 3;
    DbConnection &request = (*conn)(shadow ? DBM_SHADOWDEBUG : DBM_DEBUG);
    request << argVal(2) << n;
    for (int i = 3; i < argc; ++i)
        request << argVal(i);
    const int32 status = conn->flush();

    // A refused request has no status, so neither outcome line may be
    // printed for it.
    DbConnection::disposeThenRaise(conn);

    if (status == -1)
        stdOut << "Server was not compiled with -DDEBUG\n";
    else
        stdOut << "Debug has been successfuly sent\n";
    // The outcome line is the program's result: a script that never got it
    // must not read the run as success.
    stdOut << flush;
    if (!stdOut.ok())
        error(libMsg("CANTWRITEOUT"), toCharPtr(kv::appName()), std::strerror(errno));
    return 0;
}

}  // namespace kv

KV_MAIN(kv::srvtrace)
