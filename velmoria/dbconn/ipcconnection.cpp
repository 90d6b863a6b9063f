// ipcconnection.cpp
//    Set-up, sending, receiving and the login of the same-host transport.
#include "velmoria/dbconn/ipcconnection.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/misc/osquery.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/conn/msgheader.h"
#include "velmoria/dbconn/procvalues.h"
#include "velmoria/except/exception.h"

namespace kv {

namespace {
// The largest client id a server may hand out: id + 1 is the message type
// and must stay below the login's type range.
constexpr int32 MAX_CLIENT_ID = 0x3ffffffe;
}  // namespace

IpcConnection::IpcConnection(const DbConfigFile &config, int32 mode)
    : DbConnection('i', String(), config.getServerId(), config.getServerName(), mode),
      config_(std::make_unique<DbConfigFile>(config))
{
    initialize(config.getServerId());
}

IpcConnection::IpcConnection(int32 serverId, const String &serverName, int32 mode)
    : DbConnection('i', String(), serverId, serverName, mode)
{
    initialize(serverId);
}

void IpcConnection::initialize(int32 serverId)
{
    clientId = -1;
    bufWords = IPC_BUFWORDS;
    resetBuffer();
    link_.setPolicy((connMode() & abortOnComm) != 0, serverName());
    switch (link_.open(serverId)) {
    case IpcLink::Setup::ok: return;
    case IpcLink::Setup::noObject: setupError(link_.failedCall(), ENOENT); return;
    case IpcLink::Setup::notRunning: setupError("semop", -1); return;
    case IpcLink::Setup::noKeys:
        // Its key base would be IPC_PRIVATE: no server can be found there.
        setupError("ipc key", -1);
        return;
    case IpcLink::Setup::failed:
        setupError(link_.failedCall(),
                   link_.failedCall() == std::string("semop") ? EAGAIN : ENOENT);
        return;
    }
}

void IpcConnection::setupError(const char *text, int expectedErrno)
{
    setStatus(-1);
    if ((connMode() & abortOnInit) == 0)
        return;
    int e = link_.failedErrno();
    if (expectedErrno == -1 || e == expectedErrno)
        error(libMsg("SERNOTRUNN"), serverName());
    fatalError(withOsReason(doFormat(libMsg("SYSCFAILED"), serverName(), text), e));
}

void IpcConnection::begin(int32 objId, SvMessage op)
{
    DbConnection::begin(objId, op);
    MsgHeader(buffer).msgType(clientId + 1);
    if (nMessages() == 1)
        link_.resetPartState();
    lastOp_ = op;
}

void IpcConnection::_flush()
{
    // Before the login there is no message type to send under (the
    // disconnect of a connection that never logged in goes nowhere).
    if (!isValid() || !link_.isValid() || clientId == -1)
        return;
    int32 textBytes = static_cast<int32>(wptr - buf_) * 4 - 4;
    if (textBytes < MSG_HEADER_BYTES - 4)
        return;
    // A part that did not go out leaves the server without the request and
    // the conversation out of step: waiting for its reply would last as long
    // as the server runs.
    if (!link_.sendPart(buf_, textBytes, MsgHeader(buf_).more()))
        link_.invalidate();
}

int32 IpcConnection::_fill()
{
    KV_ASSERT(MsgHeader(buf_).more());
    // Type 0 would take any client's message off the reply queue.
    if (!isValid() || !link_.isValid() || clientId == -1)
        return -1;
    int32 n = link_.receivePart(buf_, clientId + 1, lastOp_ == DBM_STOP);
    return n < 0 ? -1 : n + 4;
}

void IpcConnection::connect(bool secondary)
{
    if (status() == -1)
        return;
    int32 version;
    String node, program, args, tty;
    getProcessValues(version, node, program, args, tty);
    clientId = static_cast<int32>(::getpid()) | IPC_LOGINBIT;
    // Whatever waits under the login's type (a reply to an earlier process
    // with this pid) would be read as this login's answer.
    link_.discardReplies(clientId + 1);
    (*this)(DBM_CONNECT) << version << static_cast<int32>(::geteuid() & 0xffff)
                         << static_cast<int32>(::getegid() & 0xffff) << program << args << node
                         << tty << static_cast<int32>(secondary ? 1 : 0);
    int32 id = value();
    // The rest of a split reply still travels under the login's type: read
    // it before the type changes, then drop anything else left there.
    drainReply();
    link_.discardReplies(clientId + 1);
    Exception *last = Exception::last();
    // A refused login must never hand out a connection: the server would
    // not know the client id that later requests carry.
    if (id < 0 || id > MAX_CLIENT_ID || (last != nullptr && last->code() != 0)) {
        clientId = -1;
        setStatus(-1);
        return;
    }
    // A message already waiting under the new type was never meant for this
    // client (a reply to a sender before it had the id): it would be read as
    // the answer to this client's first request.
    link_.discardReplies(id + 1);
    clientId = id;
}

bool IpcConnection::stopSv() { return status() != -1 && link_.stopSv(); }

bool IpcConnection::waitForServerHalt() { return status() != -1 && link_.waitForServerHalt(); }

bool IpcConnection::addSchema(const String &name)
{
    if (config_ && !config_->objectRepository().isNull() && procUserServer()) {
        DbConfigFile remote;
        if (remote.findServer(serverName(), true, 'r'))
            remote.addSchema(name);
    }
    return true;
}

bool IpcConnection::delSchema(const String &name)
{
    if (config_ && !config_->objectRepository().isNull() && procUserServer()) {
        DbConfigFile remote;
        if (remote.findServer(serverName(), true, 'r'))
            remote.delSchema(name);
    }
    return true;
}

}  // namespace kv
