// wm.h
//    Test support for the window manager: a headless velwm on a private
//    key file, its control socket, and a raw queue client that sends
//    hand-built bodies (independent of velwm's codec and of the toolkit).
//
// Each HeadlessWm makes its own directory under /tmp with an empty file
// whose status gives the IPC keys and the control socket beside it, so
// tests run in parallel; the destructor ends velwm, removes anything left
// at its keys and deletes the directory.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/tempdir.h"
#include "testsupport/wmclient.h"

namespace kv::wmtest {

using kv::testing::reapWithin;

// The control socket of a velwm (headless or on a terminal).
class HeadlessControl {
public:
    explicit HeadlessControl(std::string path) : control_(std::move(path)) {}

    // A connection to the socket (the caller closes it), or -1.
    int connect() const
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, control_.c_str(), sizeof sa.sun_path - 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }

    // One control request; the reply lines before ".".
    std::vector<std::string> ask(const std::string &line, double timeout = 15)
    {
        const int fd = connect();
        if (fd < 0)
            return {"error: cannot connect"};
        std::string req = line + "\n";
        (void)!::write(fd, req.data(), req.size());
        std::string got;
        const double until = nowSeconds() + timeout;
        while (nowSeconds() < until) {
            if (got == ".\n" || (got.size() >= 3 && got.compare(got.size() - 3, 3, "\n.\n") == 0))
                break;
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char b[4096];
                ssize_t n = ::read(fd, b, sizeof b);
                if (n <= 0)
                    break;
                got.append(b, static_cast<size_t>(n));
            }
        }
        ::close(fd);
        std::vector<std::string> lines;
        size_t start = 0, nl;
        while ((nl = got.find('\n', start)) != std::string::npos) {
            lines.push_back(got.substr(start, nl - start));
            start = nl + 1;
        }
        if (!lines.empty() && lines.back() == ".")
            lines.pop_back();
        return lines;
    }
    std::string ask1(const std::string &line)
    {
        auto l = ask(line);
        return l.empty() ? "" : l[0];
    }

private:
    std::string control_;
};

class HeadlessWm {
public:
    // Extra arguments go before "--" (e.g. "--accept-any"); `program`, when
    // not empty, is run under the window manager, with an argument "{tty}"
    // replaced by the key file's path.
    explicit HeadlessWm(std::vector<std::string> extra = {"--accept-any"},
                        std::vector<std::string> program = {}, std::string size = "24x80")
    {
        // A key file whose keys nobody uses yet.
        for (int i = 0;; ++i) {
            tty_ = dir_ + "/tty" + std::to_string(i);
            int fd = ::open(tty_.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (fd < 0)
                throw std::runtime_error("cannot create " + tty_);
            ::close(fd);
            if (::semget(keyOf(tty_, 0), 0, 0) < 0 && ::msgget(keyOf(tty_, 's'), 0) < 0 &&
                ::msgget(keyOf(tty_, 'r'), 0) < 0)
                break;
            if (i > 50)
                throw std::runtime_error("no free IPC key");
        }
        control_ = dir_ + "/control";
        std::vector<std::string> argv{std::string(KV_BIN_DIR) + "/velwm",
                                      "--headless",
                                      "--tty",
                                      tty_,
                                      "--control",
                                      control_,
                                      "--size",
                                      size};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!program.empty()) {
            argv.push_back("--");
            for (const std::string &a : program)
                argv.push_back(a == "{tty}" ? tty_ : a);
        }
        int out[2];
        if (::pipe(out) < 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char *> av;
            for (auto &a : argv)
                av.push_back(a.data());
            av.push_back(nullptr);
            ::execv(av[0], av.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string got;
        const double until = nowSeconds() + 10;
        while (got.find("velwm ready\n") == std::string::npos && nowSeconds() < until) {
            struct pollfd p = {out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char b[256];
                ssize_t n = ::read(out[0], b, sizeof b);
                if (n <= 0)
                    break;
                got.append(b, static_cast<size_t>(n));
            }
        }
        ::close(out[0]);
        if (got.find("velwm ready\n") == std::string::npos)
            throw std::runtime_error("velwm did not start");
    }
    HeadlessWm(const HeadlessWm &) = delete;
    HeadlessWm &operator=(const HeadlessWm &) = delete;
    ~HeadlessWm()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            reapWithin(pid_, 5);
        }
        if (int s = ::semget(keyOf(tty_, 0), 0, 0); s >= 0)
            ::semctl(s, 0, IPC_RMID);
        for (int ch : {'s', 'r'})
            if (int q = ::msgget(keyOf(tty_, ch), 0); q >= 0)
                ::msgctl(q, IPC_RMID, nullptr);
    }

    const std::string &tty() const { return tty_; }
    const std::string &dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    // Waits for velwm to end (after its program ended); its wait status.
    int wait(double timeout)
    {
        int st = reapWithin(pid_, timeout);
        pid_ = -1;
        return st;
    }

    // One control request; the reply lines before ".".
    std::vector<std::string> ask(const std::string &line, double timeout = 15)
    {
        return HeadlessControl(control_).ask(line, timeout);
    }
    std::string ask1(const std::string &line) { return HeadlessControl(control_).ask1(line); }
    // A screen row with its trailing blanks removed.
    std::string row(int r)
    {
        std::string s = ask1("row " + std::to_string(r));
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }

private:
    kv::testing::TempDir tmp_{"velwm-test"};
    const std::string dir_ = tmp_.path();
    std::string tty_, control_;
    pid_t pid_ = -1;
};

}  // namespace kv::wmtest
