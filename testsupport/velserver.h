// velserver.h
//    Test support around the stand-in server: a running velserver in a
//    private temporary installation, a raw System V client that builds its
//    words by hand (independent of the server's codec and of the client
//    library), and what the server logged.
//
// Each ServerProcess takes a server id made from the test process id and a
// counter, and its own $VELMORIA directory, so tests run in parallel; the
// destructor stops the server, removes any IPC object left at its keys and
// deletes the directory.  The server gets SIGTERM when the thread that
// started it ends, so a server is started and stopped on one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/process.h"
#include "testsupport/tempdir.h"
#include "testsupport/wait.h"

namespace kv::testing {

int32_t uniqueServerId();
// The key of a server id's semaphore set; its queues at + 's', 'c', 'r'.
key_t keyBase(int32_t id);
// Removes whatever is left at a server's keys.
void removeIpcObjects(int32_t id);
bool anyIpcObjectLeft(int32_t id);

// ---------------------------------------------------------------------------
// Words built by hand, in this host's order.

struct Words {
    std::vector<unsigned char> bytes;

    Words &l(int32_t v);
    // A text: its length, its bytes, padded to the next word.
    Words &s(const std::string &t);
    Words &nullText() { return l(0); }
    Words &highText() { return l(0x7fffffff); }
    size_t count() const { return bytes.size() / 4; }
};

// Reads reply words by hand.
struct Reader {
    std::vector<unsigned char> bytes;
    size_t pos = 0;

    int32_t l();
    // "(null)" for the null text, "(high value)" for the high value.
    std::string s();
    bool atEnd() const { return pos >= bytes.size(); }
};

struct Header {
    int32_t objId = 0;
    int16_t op = 0;
    uint16_t lengthFlags = 0;
    int length() const { return lengthFlags & 0x3fff; }
    bool more() const { return (lengthFlags & 0x4000) != 0; }
};

Header headerOf(const std::vector<unsigned char> &text);
std::vector<unsigned char> headerBytes(int32_t objId, int16_t op, uint16_t lengthFlags);

// A reply as received: the parts' texts and the data words of all of them.
struct RawReply {
    bool received = false;
    std::vector<std::vector<unsigned char>> parts;
    int32_t value = 0;
    int16_t code = 0;
    Reader data;
};

// ---------------------------------------------------------------------------
// A raw client of one server.

class RawClient {
public:
    explicit RawClient(int32_t serverId);
    bool ok() const { return sem_ >= 0 && qs_ >= 0 && qc_ >= 0 && qr_ >= 0; }
    long type() const { return type_; }
    void setType(long t) { type_ = t; }
    int queue(char which) const { return which == 's' ? qs_ : which == 'c' ? qc_ : qr_; }
    int semaphores() const { return sem_; }

    bool send(char which, const std::vector<unsigned char> &text, long type = 0);
    // A message of our type (or the given one) from 'r'.
    std::optional<std::vector<unsigned char>> receive(double timeout = 10.0, long type = 0);
    // Reads the parts of one reply, following the continuation flag.
    RawReply readReply(double timeout = 10.0);
    // One-part request to the server object.
    bool request(int op, const Words &args);
    RawReply call(int op, const Words &args = Words(), double timeout = 10.0);
    // Logs in like a client of the suite; returns the reply value.
    int32_t login(const std::string &program = "rawclient", bool secondary = false);
    // The words of a login request (operation 8): client version, user and
    // group id, program, an empty second text, node, no password, the
    // secondary flag.
    static Words loginWords(int32_t uid, int32_t gid, const std::string &program,
                            const std::string &node, bool secondary);
    const RawReply &lastLogin() const { return lastLogin_; }
    void disconnect() { request(9, Words()); }
    int semValue(int n) const;

private:
    int sem_ = -1, qs_ = -1, qc_ = -1, qr_ = -1;
    long type_ = 0;
    RawReply lastLogin_;
};

// ---------------------------------------------------------------------------
// A velserver process in its own installation.

struct ServerSetup {
    std::string name = "alpha";
    std::string extraKeys;  // more description lines
    std::string faults;     // contents of a --faults file ("" = none)
    bool log = true;
    bool waitReady = true;
    int32_t id = 0;  // 0: a fresh unique id
    // More environment entries for the server ("NAME=value"); one of a
    // name the test has too replaces it.
    std::vector<std::string> env;
};

class ServerProcess {
public:
    using Setup = ServerSetup;

    explicit ServerProcess(Setup setup = Setup());
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    void writeDescription();
    void writeFaults(const std::string &text);
    void start();
    // Reads standard output until a line equal to expect arrives.
    bool waitForLine(const std::string &expect, double timeout);
    // Sends a signal and waits for the exit; returns the wait status.
    int signalAndWait(int sig, double timeout = 10.0);
    int waitExit(double timeout = 10.0);
    void stop();

    std::vector<std::string> logLines() const;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    int32_t id() const { return id_; }
    const std::string &dir() const { return dir_.path(); }
    const std::string &name() const { return setup_.name; }
    std::string logPath() const { return dir_ / "velserver.log"; }
    std::string faultsPath() const { return dir_ / "faults.txt"; }
    // The last line the server wrote on standard output.
    const std::string &lastLine() const { return lastLine_; }

private:
    Setup setup_;
    int32_t id_ = 0;
    TempDir dir_{"velserver-test"};
    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
    int status_ = -1;
    std::string unread_, lastLine_;
};

// ---------------------------------------------------------------------------
// A program against the server, and what the server logged.

// The environment for a program run against the server of server's
// installation: VELMORIA, DATADIR at the built message files, LANGUAGE, and
// SERVERS when given.
Env suiteEnv(const ServerProcess &server, const std::string &servers);

// One message the server logged.
struct LoggedMessage {
    int op = -1;       // -1: null
    long pid = -1;     // -1: null
    std::string args;  // the JSON array as written, "" when absent
    std::string line;
};

// The number after "key": in a log line, or -1 when it is absent or null.
long logNumber(const std::string &line, const std::string &key);
std::vector<LoggedMessage> serverLog(const ServerProcess &server);
// The messages of one client process, in the order the server handled them.
std::vector<LoggedMessage> messagesOf(const ServerProcess &server, pid_t pid);
// Waits until the server has logged operation op of process pid: a message
// that needs no reply (the disconnect) may still be on its way when the
// client has already ended.
bool waitForOp(const ServerProcess &server, pid_t pid, int op, double timeout = 10.0);
int countOp(const ServerProcess &server, int op);

// Writes a file below the server's installation; returns its path.
std::string writeFile(const ServerProcess &server, const std::string &name,
                      const std::string &text);
// Makes other reachable from home's installation under its own name: a
// client only needs the description's server id to find the server's IPC
// objects.
void addDescription(const ServerProcess &home, const ServerProcess &other);
// A description of a server that does not run (no IPC objects at its id).
void addDeadDescription(const ServerProcess &home, const std::string &name);

}  // namespace kv::testing
