// ipcconnection.h
//    IpcConnection: the DbConnection of a server on this host, over its
//    System V semaphores and queues (IpcLink), with the login.
//
// Life: set up (objects found, server running) -> logged in (client id from
// the server) -> requests -> disconnect at the last release.  The client id
// (the stream's clientId) is -1 after set-up, the process id with bit
// 0x40000000 during the login, then the id the server returned; every
// request and reply travels under the message type client id + 1.
// A part that could not be sent (without abortOnComm) ends the link: that
// request and every later one fail at once with ServerIsDead.
#pragma once

#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "velmoria/dbconn/configfile.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/ipclink.h"

namespace kv {

class IpcConnection : public DbConnection {
public:
    IpcConnection(const DbConfigFile &config, int32 mode);
    IpcConnection(int32 serverId, const String &serverName, int32 mode);
    ~IpcConnection() override = default;

    bool stopSv() override;
    int32 *beginOfBuffer() override { return buf_; }
    void *realBuffer() override { return buf_; }
    void begin(int32 objId, SvMessage op) override;
    // The login; a refused login leaves the status at -1.
    void connect(bool secondary) override;
    bool waitForServerHalt() override;

    // For a server with an object repository, in a user server only: the
    // schema is added to / removed from the server's remote description.
    bool addSchema(const String &name);
    bool delSchema(const String &name);

    int32 ipcClientId() const noexcept { return clientId + 1; }
    int32 getClientId() const noexcept { return clientId; }
    int32 getActBuffSize() const noexcept { return actBuffSize(); }
    const DbConfigFile *config() const noexcept { return config_.get(); }
    IpcLink &link() noexcept { return link_; }

protected:
    void _flush() override;
    int32 _fill() override;

private:
    void initialize(int32 serverId);
    void setupError(const char *text, int expectedErrno);

    alignas(8) int32 buf_[IPC_BUFBYTES / 4] = {};
    IpcLink link_;
    std::unique_ptr<DbConfigFile> config_;
    int32 lastOp_ = 0;  // operation of the last request opened
};

}  // namespace kv
