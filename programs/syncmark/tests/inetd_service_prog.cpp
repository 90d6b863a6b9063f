// inetd_service_prog.cpp
//    A service for the tests of the private inetd: takes its connection the
//    way every service started by inetd does (the socket connection on
//    standard input), sends the test number, then its arguments as one
//    counted text, then echoes 4 bytes.
#include <string>
#include <sys/socket.h>

#include "velmoria/conn/sockconn.h"

int main(int argc, char **argv)
{
    // Without a connected standard input the accepting side would listen
    // and signal readiness to its parent: inetd, which must not get it.
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(0, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return 2;
    kv::SocketConnection sc{kv::String(), true};
    if (sc.status() != kv::SocketConnection::OKEY || sc.sockDescr() != 0)
        return 3;
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += (i > 1 ? " " : "") + std::string(argv[i]);
    kv::int32 n = static_cast<kv::int32>(args.size());
    char buf[4];
    if (sc.send(4, reinterpret_cast<const char *>(&n)) != 4 || sc.send(n, args.data()) != n)
        return 4;
    if (sc.receive(4, buf) != 4 || sc.send(4, buf) != 4)
        return 4;
    return 0;
}
