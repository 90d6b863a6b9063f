// prserverconnection.h
//    PrServerConnection: the front-end connection of a full-screen program.
//    Window requests go out as numbered commands; the connection keeps the
//    command being built and the one sent last, and packs buffered calls of
//    one command into one message.
//
// Marker words of buffered calls (one data word each, number words):
//    1  before the arguments of each buffered call;
//    3  closes the buffered calls when another command is opened (the
//       message is sent next);
//    2  closes them at a flush.
//
// Opening the command that is being built changes nothing, so successive
// characters or arguments of one command join one message; opening another
// one sends the message first.  Reading a reply sends what is pending
// through flush(), so lastCmd() is the command whose reply is read.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "velmoria/netconn/netconnection.h"

namespace kv {

class PrServerConnection : public NetConnection {
public:
    static constexpr int32 MARK_CALL = 1;
    static constexpr int32 MARK_FLUSH = 2;
    static constexpr int32 MARK_NEXT = 3;

    // On an existing descriptor (the toolkit: standard input, NO_CONVERT).
    PrServerConnection(int descriptor, ConvType type);
    // Accepting a front end on the service (the toolkit: "kalvexec-deb").
    PrServerConnection(const String &service, bool unixDomain);

    PrServerConnection &operator()(int32 cmd);
    PrServerConnection &buffCmd(int32 cmd);
    void flush() override;

    int32 currCmd() const noexcept { return currCmd_; }
    int32 lastCmd() const noexcept { return lastCmd_; }
    // The socket is ready.
    explicit operator bool() const { return status() == 0; }

private:
    int32 currCmd_ = -1;
    int32 lastCmd_ = -1;
    bool buffered_ = false;
};

}  // namespace kv
