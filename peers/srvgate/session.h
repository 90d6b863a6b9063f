// session.h
//    One connection of srvgate: the set-up words, the remote login, joining
//    split requests, relaying requests to the server, cutting replies into
//    frames, the keep-waiting frames, and the fault rules.
//
// State: before the login every request but DBM_CONNECT is refused; after a
// login the server admitted, loginId_ is the object id the client was given
// (the server's client id) and type_ the message type of its queue messages
// (client id + 1).  pending_ holds a batch whose last message is still
// arriving in parts; it is never larger than MAX_REQUEST_WORDS.
#pragma once

#include <string>
#include <vector>

#include "peers/srvgate/faults.h"
#include "peers/srvgate/gateframe.h"
#include "peers/srvgate/serverlink.h"
#include "velmoria/conn/sockconn.h"

namespace kv::srvgate {

// The largest request srvgate joins (data words of one message).
inline constexpr std::size_t MAX_REQUEST_WORDS = 262144;

struct Options {
    std::string velmoria;
    int32 words = DEFAULT_WORDS;
    bool swap = false;
    int slowMs = 0;
    std::string logPath;
    std::string service;
    std::string faultsPath;
    std::string sockDir;
    int frameWaitMs = 30000;  // the rest of a begun frame must come within this
    int waitPauseMs = 0;      // the debug service's pause before each wait (tests)
};

class Session {
public:
    Session(SocketConnection &sock, const Options &opt, const Faults &faults);
    // Serves the connection to its end; the exit status.
    int run();

private:
    enum class Step { more, end };

    // Reads one frame and checks it; false at the end (status_ set).
    bool readFrame(std::vector<Message> &msgs);
    Step handleBatch(std::vector<Message> &batch);
    Step handleLogin(Message &m);
    // Relays nothing more: collects the server's replies to the request of
    // op and passes them on, lock notifications first.  The final reply's
    // header in last.
    Step forwardReply(int op, int32 selector, Header &last);

    bool sendBytes(const std::vector<unsigned char> &bytes, const std::string &what);
    bool sendReply(const Header &h, std::vector<unsigned char> data, int op, int32 selector);
    bool sendShadow(const std::string &text);
    bool sendRefusal(const std::string &reason);
    bool sendBroken(BrokenKind kind);
    bool clientHungUp() const;
    // Waits (without limit) until the client sends something or closes.
    bool waitForInput() const;
    std::string receiveFailure() const;
    void logout();
    Step finish(int status, const std::string &reason);

    SocketConnection &sock_;
    const Options &opt_;
    const Faults &faults_;
    ByteOrder order_;
    ServerLink link_;
    std::string serverName_;
    bool loggedIn_ = false;
    int32 loginId_ = -1;
    int32 type_ = 0;
    std::vector<Message> pending_;
    int status_ = 0;
    std::string endReason_;
};

}  // namespace kv::srvgate
