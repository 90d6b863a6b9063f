// wifrontconn.cpp
//    WiFrontEnd over PrServerConnection, and the opener that makes it.
#include "winapp/kvwi/wifrontconn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kfound/basic/procconf.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/netconn/prserverconnection.h"

namespace kv {

namespace {

// Front-end service name used when PRDBG asks for a listening socket.
const char *const FRONT_END_SERVICE = "kalvexec-deb";
// Sent by close() as the last command before the connection is flushed and deleted.
constexpr int32 CMD_END = 77;

// Owns its connection: drop() deletes it and clears the process configuration's brantleConn when
// it points to the same object, so that pointer never outlives the connection.
class NetFrontEnd : public WiFrontEnd {
public:
    explicit NetFrontEnd(PrServerConnection *c) : conn_(c) {}
    ~NetFrontEnd() override { drop(); }

    void command(int32 code) override { (*conn_)(code); }
    // The interface counts "none" as 0, the connection as -1.
    int32 currCmd() const override { return conn_->currCmd() == -1 ? 0 : conn_->currCmd(); }
    int32 lastCmd() const override { return conn_->lastCmd(); }
    void putLong(int32 v) override { *conn_ << v; }
    void putText(const char *text) override { *conn_ << (text != nullptr ? text : ""); }
    void putC(char c) override { conn_->putC(c); }
    void flush() override { conn_->flush(); }
    int32 getLong() override
    {
        int32 v = 0;
        *conn_ >> v;
        return v;
    }
    void getText(char *buf, std::size_t size) override
    {
        String s;
        *conn_ >> s;
        // The reply text is read off the connection even when size is 0, so the stream stays in
        // step with the command.
        if (size == 0)
            return;
        // A null or high-character text copies as the empty text; at most size - 1 characters are
        // copied, then a NUL.
        const char *t = s && !s.isHigh() ? toCharPtr(s) : "";
        const std::size_t n = strnlen(t, size - 1);
        std::memcpy(buf, t, n);
        buf[n] = '\0';
    }
    void close() override
    {
        (*conn_)(CMD_END);
        conn_->flush();
        drop();
        // The object deletes itself, so the pointer must not be used after close(); the destructor
        // finds conn_ already null and does nothing more.
        delete this;
    }

private:
    void drop()
    {
        if (conn_ == nullptr)
            return;
        if (_processConfig().brantleConn == conn_)
            _processConfig().brantleConn = nullptr;
        delete conn_;
        conn_ = nullptr;
    }

    PrServerConnection *conn_;
};

}  // namespace

WiFrontEnd *wiFrontEndOn(PrServerConnection *conn) { return new NetFrontEnd(conn); }

WiFrontEnd *wiOpenFrontEnd()
{
    PrServerConnection *conn = nullptr;
    // PRDBG asks for a front end to be accepted (1 unix, 2 TCP).
    if (const char *dbg = std::getenv("PRDBG"); dbg != nullptr) {
        char *end = nullptr;
        // Base 0 accepts decimal, octal or hex; a value without digits or other than 1 or 2 leaves
        // PRDBG out.
        const long mode = std::strtol(dbg, &end, 0);
        if (end != dbg && (mode == 1 || mode == 2))
            conn = new PrServerConnection(String(FRONT_END_SERVICE), mode == 1);
    }
    // A standard input that is a connected socket: started by a front end.
    errno = 0;
    // A socket standard input wins over a PRDBG connection, which is deleted first.
    if (NetConnection::isRemoteChannel(0)) {
        delete conn;
        conn = new PrServerConnection(0, NO_CONVERT);
    }
    if (conn == nullptr)
        return nullptr;
    if (conn->status() != 0) {
        const int32 status = conn->status();
        // errno is taken before the delete so the report carries the error of making the
        // connection.
        const int err = errno;
        delete conn;
        NetConnection::error(String(libMsg("[BRANTLE_CONN]")), status, err);
        return nullptr;
    }
    // Recorded in the process configuration; drop() clears it again.
    _processConfig().brantleConn = conn;
    return new NetFrontEnd(conn);
}

}  // namespace kv
