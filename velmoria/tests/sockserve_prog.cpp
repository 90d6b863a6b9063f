// sockserve_prog.cpp
//    A service started from an inetd line for the socket-connection tests:
//    listens on the unix socket of its own process id in the directory it
//    is given, signals readiness, accepts one client and echoes 4 bytes.
#include <cstdlib>

#include "velmoria/conn/sockconn.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    kv::SocketConnection::setSocketDir(argv[1]);
    kv::SocketConnection sc{kv::String(), true};
    if (sc.status() != kv::SocketConnection::OKEY)
        return 3;
    char buf[4];
    if (sc.receive(4, buf) != 4 || sc.send(4, buf) != 4)
        return 4;
    return 0;
}
