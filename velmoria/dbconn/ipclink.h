// ipclink.h
//    The System V side of a connection to a server on this host: its
//    semaphore set and three queues keyed from the server id, the liveness
//    test, the part state of a split request, and the 10-second alarm guard
//    around every blocking send and receive.
//
// Keys: base = (server id & 0xffffff) << 8; semaphore set at base, queue 's'
// (first part of every request) at base + 's', 'c' (further parts) at
// base + 'c', 'r' (replies, by message type) at base + 'r'.  A server id
// whose low 24 bits are 0 has no keys: its base would be IPC_PRIVATE.
//
// On the queues a message is the kernel's type word (a C long, 8 bytes on
// this host) followed by the text: the 12-byte message header without its
// first word, then the data words.  The header's first word (msgType) is
// the type, so the bytes on a queue are those a 32-bit peer exchanges.
//
// Part state of the request being sent:
//    0  the next part is a first part (queue 's');
//    1  the server owes an acknowledgement before the next part;
//    2  the next part is a continuation (queue 'c').
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// Bytes of a queue message's text at most: a 1024-byte buffer less its type
// word.
inline constexpr int32 IPC_TEXTBYTES = 1020;
inline constexpr int32 IPC_BUFBYTES = 1024;
inline constexpr int32 IPC_BUFWORDS = 253;
// The login's message type base: process id | this bit, plus 1.
inline constexpr int32 IPC_LOGINBIT = 0x40000000;

// The key base of a server id, or -1 when the id has no keys.
key_t ipcKeyBase(int32 serverId) noexcept;
// The key of one object: 0 the semaphore set, else 's', 'c' or 'r'.
key_t ipcKey(int32 serverId, char which) noexcept;

class IpcLink {
public:
    enum class Setup { ok, noObject, notRunning, failed, noKeys };

    IpcLink() = default;
    IpcLink(const IpcLink &) = delete;
    IpcLink &operator=(const IpcLink &) = delete;

    // Opens the server's objects (never creating them) and tests that it
    // runs.  On failure call() and errorNo() tell what failed.
    Setup open(int32 serverId);
    const char *failedCall() const noexcept { return call_; }
    int failedErrno() const noexcept { return errno_; }

    // How a failure during a send or receive is handled: with abortOnComm a
    // stopped server is the fatal "SERVERDEAD" (serverName), another failure
    // the fatal message text plus the OS error number.
    void setPolicy(bool abortOnComm, const String &serverName);
    bool isValid() const noexcept { return valid_; }
    void invalidate() noexcept { valid_ = false; }

    // Sends one part: the header at buf (its first word is the message type)
    // and the words after it, textBytes = bytes from buf + 4 on.  Follows the
    // part state; moreFollows says whether the header carries MSG_CONT.
    // A full queue is waited on while the server runs; one whose byte limit
    // is below the part is a failure like any other.  False when the part
    // was not sent (a quiet failure).
    bool sendPart(const int32 *buf, int32 textBytes, bool moreFollows);
    // Receives one message of the given type from queue 'r' into buf (at
    // most IPC_TEXTBYTES of text after buf's first word, which becomes the
    // type).  The text's byte count, or -1.  afterStop: the request was the
    // server stop, whose missing reply is the normal end.
    int32 receivePart(int32 *buf, int32 type, bool afterStop);

    // Removes, without waiting, every message of the given type waiting on
    // queue 'r'; the number removed.
    int discardReplies(int32 type);

    int partState() const noexcept { return partState_; }
    void resetPartState() noexcept { partState_ = 0; }

    // Raises semaphore 1 (asks the server to stop).  A failure is fatal with
    // abortOnComm, else false.
    bool stopSv();
    // Waits until semaphore 0 falls (or the set goes away).
    bool waitForServerHalt();
    // Whether the server runs now (semaphore 0 not 0).
    bool serverRuns() const;

    int semId() const noexcept { return sem_; }
    int queueId(char which) const noexcept;

    // Seconds of the alarm around a blocking call.
    static constexpr unsigned GUARD_SECONDS = 10;
    // For tests of the guard only: the alarm's interval for every link of
    // the process from the next blocking call on, so that such a test need
    // not wait GUARD_SECONDS for each alarm; 0 or less restores
    // GUARD_SECONDS.  The SIGALRM fallback rounds up to whole seconds.
    static void setGuardIntervalForTest(int32 milliseconds) noexcept;

private:
    // 1: repeat the call; 0: give up.
    int checkIntr(const char *msgKey, int callErrno);
    bool guardedSend(int queue, const void *frame, size_t textBytes);
    ssize_t guardedReceive(void *frame, size_t textBytes, long type, bool afterStop);

    int sem_ = -1, qs_ = -1, qc_ = -1, qr_ = -1;
    int partState_ = 0;
    bool valid_ = true;
    bool abortOnComm_ = false;
    String serverName_;
    const char *call_ = nullptr;
    int errno_ = 0;
};

}  // namespace kv
