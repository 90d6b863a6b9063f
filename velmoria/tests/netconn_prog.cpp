// netconn_prog.cpp
//    A small program on the front-end connection, driven by the end-to-end
//    tests with velfront.  The first arguments make the connection, the rest
//    are steps run in order; results are printed one per line on standard
//    output.  The program ends through the frame's stop, as a real one does.
//
// Connection (first argument):
//    accept-unix:SERVICE       PrServerConnection(SERVICE, true)
//    accept-tcp:SERVICE        PrServerConnection(SERVICE, false)
//    listen-fd:N               PrServerConnection(N, NULL_TYPE) on a listening TCP socket
//    stdin                     PrServerConnection(0, NO_CONVERT)
//    stdin-swap                PrServerConnection(0, SWAP_CONVERT)
//    connect:SERVICE@HOST      NetConnection(SERVICE, HOST, false), commands through it
// Options before the steps:
//    --sockdir DIR             the socket directory (default /tmp/)
//    --part-wait MS            how long the rest of a begun message may take
// Steps:
//    cmd:N          open command N             long:V       a number word
//    text:T         a text                     putc:T       T through putC (no NUL)
//    flush          flush()                    buff:N       buffCmd(N)
//    get            read a long: "long=V"      gettext      read a text: "text=T"
//    words:N        N number words 0..N-1      state        "curr=C last=L"
//    setup          "bufsize=B words=W compress=C convert=V"
//    env            "COMPRESS=… COMBUFFSIZE=…"
//    farewell       on the stop, try one more command and read (nothing must happen)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kfound/basic/stop.h"
#include "kfound/mainobj.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/netconn/prserverconnection.h"

namespace {

kv::NetConnection *conn = nullptr;
kv::PrServerConnection *prconn = nullptr;

void out(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void farewell()
{
    // As the toolkit's farewell does during the stop: after a failure
    // nothing may be sent, read or logged again.
    if (prconn != nullptr) {
        (*prconn)(11) << 1;
        kv::int32 v = 0;
        *prconn >> v;
        prconn->flush();
    }
}

void open(const std::string &how)
{
    const size_t colon = how.find(':');
    const std::string kind = how.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : how.substr(colon + 1);
    if (kind == "accept-unix" || kind == "accept-tcp") {
        prconn = new kv::PrServerConnection(kv::String(arg.c_str()), kind == "accept-unix");
    } else if (kind == "listen-fd") {
        prconn = new kv::PrServerConnection(std::atoi(arg.c_str()), kv::NULL_TYPE);
    } else if (kind == "stdin" || kind == "stdin-swap") {
        prconn = new kv::PrServerConnection(0, kind == "stdin" ? kv::NO_CONVERT : kv::SWAP_CONVERT);
    } else if (kind == "connect") {
        const size_t at = arg.find('@');
        conn = new kv::NetConnection(kv::String(arg.substr(0, at).c_str()),
                                     kv::String(arg.substr(at + 1).c_str()), false);
    } else {
        out("unknown connection " + how);
        kv::stop(2);
    }
    if (prconn != nullptr)
        conn = prconn;
    if (conn->status() != 0) {
        out("status=" + std::to_string(conn->status()));
        kv::stop(3);
    }
}

class NetProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("netconn"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        int i = 1;
        if (kv::argCnt() < 2) {
            out("usage: netconn_prog CONNECTION [options] STEPS...");
            return 2;
        }
        const std::string how = kv::toCharPtr(kv::argVal(i++));
        for (; i < kv::argCnt(); ++i) {
            const std::string a = kv::toCharPtr(kv::argVal(i));
            if (a == "--sockdir" && i + 1 < kv::argCnt())
                kv::SocketConnection::setSocketDir(kv::toCharPtr(kv::argVal(++i)));
            else if (a == "--part-wait" && i + 1 < kv::argCnt())
                kv::SocketConnection::setPartWait(std::atoi(kv::toCharPtr(kv::argVal(++i))));
            else
                break;
        }
        open(how);
        for (; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            const kv::int32 n = static_cast<kv::int32>(std::strtol(arg.c_str(), nullptr, 0));
            if (verb == "cmd") {
                if (prconn != nullptr)
                    (*prconn)(n);
                else
                    (*conn)(n);
            } else if (verb == "long") {
                *conn << n;
            } else if (verb == "text") {
                *conn << kv::String(arg.c_str());
            } else if (verb == "putc") {
                for (char c : arg)
                    conn->putC(c);
            } else if (verb == "flush") {
                conn->flush();
            } else if (verb == "buff") {
                prconn->buffCmd(n);
            } else if (verb == "get") {
                kv::int32 v = 0;
                *conn >> v;
                out("long=" + std::to_string(v));
            } else if (verb == "gettext") {
                kv::String s;
                *conn >> s;
                out(std::string("text=") + (s ? kv::toCharPtr(s) : ""));
            } else if (verb == "words") {
                for (kv::int32 k = 0; k < n; ++k)
                    *conn << k;
            } else if (verb == "state") {
                out("curr=" + std::to_string(prconn->currCmd()) +
                    " last=" + std::to_string(prconn->lastCmd()));
            } else if (verb == "setup") {
                out("bufsize=" + std::to_string(conn->bufferSize()) +
                    " words=" + std::to_string(conn->dataWords()) +
                    " compress=" + std::to_string(conn->isCompressed()) +
                    " convert=" + std::to_string(conn->isNeedConvert()));
            } else if (verb == "env") {
                const char *c = std::getenv("COMPRESS");
                const char *b = std::getenv("COMBUFFSIZE");
                out(std::string("COMPRESS=") + (c ? c : "-") + " COMBUFFSIZE=" + (b ? b : "-"));
            } else if (verb == "farewell") {
                kv::onStop(farewell);
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        out("done");
        return 0;
    }
};

}  // namespace

KV_MAIN(NetProg)
