// remotegate_prog.cpp
//    A remote service started from an inetd line, for the remote-connection
//    tests: listens on the unix socket of its own process id in the given
//    directory, signals readiness, sends the test number and a buffer size
//    of 64 words, answers the login with the given value and every other
//    request with 0, and ends at the disconnect or when the client closes.
//    Usage: remotegate_prog DIR LOGINVALUE
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "velmoria/conn/sockconn.h"
#include "velmoria/tests/fakegate.h"

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    kv::SocketConnection::setSocketDir(argv[1]);
    kv::SocketConnection sc{kv::String(), true};
    if (sc.status() != kv::SocketConnection::OKEY)
        return 3;
    kv::testing::GatePeer peer(::dup(sc.sockDescr()), false);
    if (!peer.sendBytes(peer.word(64)))
        return 4;
    const int32_t login = std::atoi(argv[2]);
    for (;;) {
        std::string f = peer.readFrame();
        if (f.empty())
            return 0;
        const int op = peer.opOf(f);
        if (op == 9)
            return 0;
        if (!peer.reply(op == 8 ? login : 0, 0))
            return 5;
    }
}
