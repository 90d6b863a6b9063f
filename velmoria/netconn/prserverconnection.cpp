// prserverconnection.cpp
//    Command bookkeeping of the front-end connection.
#include "velmoria/netconn/prserverconnection.h"

namespace kv {

PrServerConnection::PrServerConnection(int descriptor, ConvType type)
    : NetConnection(descriptor, type)
{}

PrServerConnection::PrServerConnection(const String &service, bool unixDomain)
    : NetConnection(service, unixDomain)
{}

PrServerConnection &PrServerConnection::operator()(int32 cmd)
{
    // Opening a different command sends the pending message first, closing any buffered calls with
    // MARK_NEXT; reopening the same command adds to it.
    if (currCmd_ != -1 && currCmd_ != cmd) {
        if (buffered_) {
            *this << MARK_NEXT;
            buffered_ = false;
        }
        flush();
    }
    currCmd_ = cmd;
    NetConnection::operator()(cmd);
    return *this;
}

PrServerConnection &PrServerConnection::buffCmd(int32 cmd)
{
    // The current command is reopened only when it differs, so MARK_CALL words of one command's
    // calls share one message.
    if (cmd != currCmd_)
        (*this)(cmd);
    *this << MARK_CALL;
    buffered_ = true;
    return *this;
}

void PrServerConnection::flush()
{
    if (buffered_) {
        *this << MARK_FLUSH;
        buffered_ = false;
    }
    NetConnection::flush();
    // lastCmd_ names the command whose reply is read next; -1 marks none open.
    lastCmd_ = currCmd_;
    currCmd_ = -1;
}

}  // namespace kv
