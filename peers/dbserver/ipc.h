// ipc.h
//    The System V objects of one server: a set of two semaphores and the
//    queues 's' (first parts of requests), 'c' (continuation parts) and 'r'
//    (replies), keyed from the server id.
//
// The kernel's queue message begins with a `long` type, 8 bytes on this
// host; the protocol's header begins with a 4-byte type word.  Every send
// and receive therefore goes through QueueFrame, whose text is the header
// without its type word followed by the data words, so the bytes on a queue
// are the ones a 32-bit peer puts there.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "kfound/basic/kvtypes.h"
#include "peers/dbserver/wire.h"

namespace kv::velserver {

struct QueueFrame {
    long mtype;
    // One byte more than a part may hold, so an oversized message shows
    // as such instead of being silently cut to a valid length.
    unsigned char text[MAX_TEXT_BYTES + 1];
};

inline constexpr int QUEUE_S = 's';
inline constexpr int QUEUE_C = 'c';
inline constexpr int QUEUE_R = 'r';

class IpcObjects {
public:
    IpcObjects() = default;
    IpcObjects(const IpcObjects &) = delete;
    IpcObjects &operator=(const IpcObjects &) = delete;

    // Creates the four objects (mode 0600, exclusive).  Objects left at the
    // keys by a server that is no longer running (semaphore 0 is 0) are
    // removed first; a running server is an error.
    bool create(int32 serverId, std::string &error);
    // Removes the semaphore set first, so that waiting clients see a
    // stopped server rather than a failed queue call, then the queues.
    void remove();
    // Forgets the ids without removing anything (the objects are left to
    // the kernel's undo of semaphore 0).
    void forget();

    // Raises semaphore 0 with SEM_UNDO: the server runs until it exits.
    bool raiseRunning(std::string &error);
    // Semaphore 1 is raised by a client asking the server to stop.
    bool stopAsked() const;

    int queue(int which) const { return which == QUEUE_S ? qs_ : which == QUEUE_C ? qc_ : qr_; }
    int semaphores() const { return sem_; }

    // One msgsnd of `n` text bytes; 0 or the error number.
    int send(int which, long type, const unsigned char *text, std::size_t n,
             bool wait = true) const;
    // One msgrcv; the text length, or -1 with errno set.
    ssize_t receive(int which, long type, QueueFrame &frame, bool wait = true) const;
    // Drops every waiting message of a type from a queue.
    void purge(int which, long type) const;

private:
    int sem_ = -1;
    int qs_ = -1;
    int qc_ = -1;
    int qr_ = -1;
};

}  // namespace kv::velserver
