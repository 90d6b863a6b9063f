// control.h
//    The control socket: a unix stream socket on which a test (or a person
//    debugging) reads the cell model and types keys.  One request per line;
//    the reply's last line is ".".  Requests that wait (idle, wait) are
//    answered from the main loop once their condition holds or their time
//    runs out.
#pragma once

#include <poll.h>
#include <string>
#include <vector>

#include "peers/wm/screen.h"
#include "peers/wm/server.h"

namespace kv::velwm {

class Control {
public:
    Control(Screen &screen, Server &server) : screen_(screen), server_(server) {}
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;
    ~Control();

    bool listen(const std::string &path, std::string &error);
    void addFds(std::vector<pollfd> &fds) const;
    // Handles what poll reported on the control descriptors, then answers
    // waiting requests whose condition now holds.
    void handle(const std::vector<pollfd> &fds);
    void check();
    bool quitAsked() const { return quit_; }

private:
    struct Client {
        int fd = -1;
        std::string in;
        // A waiting request: kind 'i' idle, 'w' wait for text.
        char waiting = 0;
        double deadline = 0;
        std::string text;
    };
    void request(Client &c, const std::string &line);
    // Answers the client's waiting request when its condition holds or its
    // time is up; false while it waits on.
    bool answerWaiting(Client &c, double now);
    void send(Client &c, const std::string &text);

    Screen &screen_;
    Server &server_;
    int listen_ = -1;
    std::string path_;
    std::vector<Client> clients_;
    bool quit_ = false;
};

double monotonicSeconds();

}  // namespace kv::velwm
