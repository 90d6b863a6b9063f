// sockconn.h
//    One end of a byte stream to another process: TCP between hosts, or a
//    unix-domain socket on this host.  The remote transport connects to the
//    remote service through it; the front-end connections use its accepting
//    and descriptor forms.  An accepting TCP socket listens on the loopback
//    address only and takes only a loopback peer.  Also the helpers that decide whether a host is
//    this host, find a service's command in the inetd configuration, split a
//    command line and name the unix sockets.
//
//    Invariants: status_ is OKEY or the first failure, and nothing but the
//    constructors runs once it is not OKEY; sockDescr_ is the connected
//    socket (-1 none), fDescr_ the listening one (-1 none).  Failures are
//    recorded, never reported: the owner decides, with errno from this
//    attempt (each constructor clears it).
#pragma once

#include <sys/types.h>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// Byte order of the peer, learned from the test number.
enum ConvType : int32 {
    NULL_TYPE = 0,    // not known yet
    NO_CONVERT = 1,   // same byte order
    SWAP_CONVERT = 2  // other byte order: swap every 16- and 32-bit number
};

class SocketConnection {
public:
    // Status values: OKEY or the first failure.
    enum : int32 {
        OKEY = 0,
        ERR_SERVICE = 1,  // service unknown and no usable port number
        ERR_HOST = 2,     // host unknown
        ERR_START = 3,    // no (absolute) inetd command, or it did not start
        ERR_SOCKET = 4,
        ERR_CONNECT = 7,
        ERR_BIND = 8,  // bind, or the mode of a client socket file
        ERR_LISTEN = 9,
        ERR_ACCEPT = 10,  // accept, or a unix peer failed the checks
        ERR_SENDTEST = 11,
        ERR_TESTNUM = 12,  // test number missing or of neither form
        ERR_NOTSOCK = 13,  // given descriptor is not a connected socket
        ERR_UNLINK = 14    // an old socket file could not be removed
    };

    static constexpr int32 TEST_NUMBER = 12345678;  // 0x00BC614E
    static constexpr int32 TEST_NUMBER_SWAPPED = 0x4E61BC00;
    static constexpr int32 DEFAULT_SID = 55555;  // service not listed
    static constexpr int MAX_START_WORDS = 50;

    // A connected socket (type other than NULL_TYPE), or with NULL_TYPE a
    // listening TCP socket on which one connection is accepted and given
    // the test number.
    SocketConnection(int descriptor, ConvType type);
    // The accepting side: unix socket of the service's id or TCP port of the
    // service; a null service takes an inetd-connected standard input, or
    // listens on the unix socket of this process's id after telling the
    // starting process it is ready.  Sends the test number.
    SocketConnection(const String &service, bool unixDomain);
    // The same with the unix socket in the directory dir (with the trailing
    // "/") instead of the socket directory.
    SocketConnection(const String &service, bool unixDomain, const String &dir);
    // The connecting side: TCP to another host (learning its byte order), or
    // the unix socket of a service on this host, started from the inetd
    // configuration first when startLocal is set.
    SocketConnection(const String &service, const String &host, bool startLocal);
    // Nothing opened yet, for a caller that runs the steps itself.
    SocketConnection();
    ~SocketConnection();

    SocketConnection(const SocketConnection &) = delete;
    SocketConnection &operator=(const SocketConnection &) = delete;

    // Sends all n bytes (partial writes and EINTR are retried; a closed peer
    // raises no SIGPIPE): n, or -1 on failure.
    int32 send(int32 n, const char *bytes);
    // Receives until n bytes arrived or the peer closed: the count received
    // (less than n at end of file), or -1 on a failed read.
    int32 receive(int32 n, char *buffer);
    // The same, but all n bytes must have arrived within waitMs of the call:
    // when the time is up it returns -1 with errno ETIMEDOUT.  For the rest
    // of something begun, whose bytes must keep coming.
    int32 receiveWithin(int32 n, char *buffer, int waitMs);
    // Waits without a time limit until something can be read, then takes
    // what is there, at most n bytes (n > 0): the count (0 at end of file),
    // or -1 on a failed wait or read.  For the start of something whose
    // rest follows through receiveWithin.
    int32 receiveSome(int32 n, char *buffer);
    // Turns on TCP keep-alive, so that a peer that vanished without closing
    // is found even while nothing is expected from it.  Does nothing on a
    // unix-domain socket, whose peer cannot vanish unseen.
    void keepAlive();

    bool sendTestNum();
    bool defineConvType();

    int32 status() const noexcept { return status_; }
    int sockDescr() const noexcept { return sockDescr_; }
    int fDescr() const noexcept { return fDescr_; }
    ConvType convType() const noexcept { return convType_; }
    // Whether numbers from the peer need swapping; the type must be known.
    bool needSwap() const;

    // The steps; each requires OKEY and no connected socket yet.  The create
    // steps return the listening descriptor (-1 on failure).
    int inetCreate(const String &service);
    bool inetAccept(int fd);
    bool inetConnect(const String &service, const String &host);
    int unixCreate(int32 id);
    bool unixConnect(int32 id);
    bool unixAccept(int fd);

    // Where the unix socket files live ("/tmp/" unless changed, with the
    // trailing "/"); tests point it at a private directory.
    static void setSocketDir(const char *dir);
    // The inetd configuration the local start reads ("/etc/inetd.conf").
    static void setInetdConf(const char *path);
    static const char *inetdConf();
    // The directory of the service's accepting sockets that only this user
    // can enter: "<socket directory>.<service>-<uid>/", made with mode 0700
    // when missing.  Null when it cannot be made, or when what stands there
    // is no such directory of this user (a link, another owner, a mode that
    // lets others in): the caller then fails to bind and says so.
    static String privateDir(const String &service);
    // How long the rest of a begun frame, and the set-up words after a
    // connect, may take (30 s unless changed; tests shorten it).
    static int partWaitMs();
    static void setPartWait(int ms);

private:
    bool fail(int32 st);
    void assertUsable() const;
    void assertNoSocket() const;

    int32 status_ = OKEY;
    int sockDescr_ = -1;
    ConvType convType_ = NULL_TYPE;
    int fDescr_ = -1;
    String boundName_;  // the listening unix socket file this object made
    String dir_;        // where its unix socket files are named
};

// 0 this host, 1 another host, -1 not resolvable.  Hosts are compared by
// the first label of this host's name and of the host's official name.
int hostLoc(const String &host);

// The command of the service in the inetd configuration file: the server
// program and its arguments from field 7 on.  False (command null) when the
// file cannot be read or has no line for the service.
bool getCmdByService(String &command, const String &service, const char *confFile = nullptr);

// Splits the trimmed line into at most max - 1 words (quotes keep white
// space inside a word and are dropped); argv ends with a null pointer.  The
// words live as long as the process.  Returns the number of words.
int cmdLineToArgv(const String &line, const char **argv, int max);

// "%s.%s%05d" from the socket directory, the kind and the number.
String sockName(const char *kind, int32 n);
String svSockName(int pid);

// The service's TCP port as the services database holds it (network byte
// order taken as a number); DEFAULT_SID when not listed.
int32 getSId(const String &service);

}  // namespace kv
