// wmipc.h
//    The window manager's System V objects for one terminal: the set of 2
//    semaphores (0: raised while the window manager runs, with SEM_UNDO so
//    that a killed one reads 0; 1: the registration lock, 1 when free), the
//    request queue ('s') and the reply queue ('r'), all mode 0600.  A reader
//    thread blocks on the request queue and hands each message, with what
//    the queue tells about its sender, to the main loop through a pipe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kv::velwm {

struct Request {
    long type = 0;
    bool senderKnown = false;  // the queue was empty after this message: lspid is its sender
    pid_t sender = 0;
    std::vector<uint8_t> body;
    bool oversized = false;
};

class WmIpc {
public:
    WmIpc() = default;
    WmIpc(const WmIpc &) = delete;
    WmIpc &operator=(const WmIpc &) = delete;
    ~WmIpc();

    // Creates the objects keyed from `tty`; fails when a running window
    // manager holds them.  Objects left by a dead one are replaced.
    bool create(const std::string &tty, std::string &error);
    // Starts the reader; `notifyFd` gets one byte per message.
    bool startReader(int notifyFd, std::string &error);
    // The next message read, if any.
    bool take(Request &r);
    bool reply(long type, const std::vector<uint8_t> &body);
    // Removes the objects (which also ends the reader).
    void remove();

    key_t semKey() const { return semKey_; }
    int semId() const { return sem_; }
    int requestQueue() const { return sq_; }
    int replyQueue() const { return rq_; }

private:
    void readLoop(int notifyFd);

    key_t semKey_ = -1, sKey_ = -1, rKey_ = -1;
    int sem_ = -1, sq_ = -1, rq_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::deque<Request> inbox_;
};

}  // namespace kv::velwm
