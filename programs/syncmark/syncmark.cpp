// syncmark.cpp
//    syncmark [-t] [-f] [server]
//
// Asks a server (by default the first one of SERVERS) for a checkpoint,
// optionally transaction-consistent (-t) or forced (-f), and reports the
// outcome.  A checkpoint that was not made as asked - the server found
// corruption, made a complete one instead, or only queued it - is a fatal
// report, so scripts see exit status 1; a checkpoint made as asked ends
// silently with 0.
#include "programs/syncmark/syncmark.h"

#include <memory>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/except/exception.h"

namespace kv {

OptionParser syncmark::op_sd(suiteVersion());
bool syncmark::tflag = false;
bool syncmark::fflag = false;

OptionParser *syncmark::cmdLine()
{
    return addOptionsOnce(op_sd, [] {
        op_sd << new BoolOption(&tflag, "tcc", 't',
                                "Transaction (instead of Cache) consistent checkpoint", false)
              << new BoolOption(&fflag, "force", 'f',
                                "Force check point, even if server is in a corrupt state", false);
    });
}

int32 syncmark::execute()
{
    if (argCnt() > 2)
        appMsg("USAGE").fatalError();
    const String server = argCnt() == 2 ? argVal(1) : String();

    DbConnection *conn = DbConnection::findServer(
        server, true,
        DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();

    int32 flags = 0;
    if (tflag)
        flags |= CKP_TCC;
    if (fflag)
        flags |= CKP_FORCE;
    const int32 status = ((*conn)(DBM_CHECKPOINT) << flags).value();

    // The outcome is shown only once the server has let this client go.  A
    // server that refused the request gave no checkpoint status; its bits
    // would only be read as a made-up outcome.
    DbConnection::disposeThenRaise(conn);
    if (status & CKP_CORRUPT)
        appMsg("CORRUPT").fatalError();
    if (status & CKP_IDXCORRUPT)
        appMsg("IDXCORRUPT").fatalError();
    if (status & CKP_COMPLETE)
        appMsg("COMPLETE").fatalError();
    if (status & CKP_QUEUED)
        appMsg("QUEUED").fatalError();
    return 0;
}

}  // namespace kv

KV_MAIN(kv::syncmark)
