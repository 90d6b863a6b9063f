// velwm.h
//    Test support for the toolkit against the real window manager: starts
//    build/bin/velwm headless on a terminal file of the test's own, waits
//    for it to serve, and speaks its control socket (the screen's cells,
//    typed keys, the requests it decoded).
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/velserver.h"
#include "testsupport/wmclient.h"

namespace kv::testing {

inline const std::string VELWM = std::string(KV_BIN_DIR) + "/velwm";

class Velwm {
public:
    // args: further options (e.g. "--accept-any").
    explicit Velwm(const std::vector<std::string> &args = {"--accept-any"})
    {
        sock_ = dir_ + "/control";
        // velwm takes its IPC keys from the key file's size, device and inode
        // numbers: an empty file whose device number ends in a zero byte and
        // whose inode number in 16 zero bits gives key 0 (IPC_PRIVATE), which
        // velwm refuses.  Such a file is kept, so that its inode is not
        // handed out again at once, and another one is made.
        for (int i = 0;; ++i) {
            tty_ = dir_ + "/tty" + (i == 0 ? std::string() : std::to_string(i));
            std::ofstream(tty_).flush();
            struct stat st {};
            if (::stat(tty_.c_str(), &st) != 0 || (st.st_dev & 0xff) != 0 ||
                (st.st_ino & 0xffff) != 0)
                break;
        }
        start(args);
    }
    ~Velwm()
    {
        stop();
        removeLeftovers();
    }
    Velwm(const Velwm &) = delete;
    Velwm &operator=(const Velwm &) = delete;

    const std::string &tty() const { return tty_; }
    const std::string &dir() const { return dir_; }
    bool ready() const { return pid_ > 0; }

    // One control request; the reply lines before the closing ".".
    std::vector<std::string> ask(const std::string &request, double timeout = 15.0)
    {
        std::vector<std::string> lines;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock_.c_str());
        if (::connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) < 0) {
            ::close(fd);
            ADD_FAILURE() << "cannot reach velwm's control socket";
            return lines;
        }
        const std::string line = request + "\n";
        (void)!::write(fd, line.data(), line.size());
        std::string buf;
        const double until = nowSeconds() + timeout;
        for (;;) {
            size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (l == ".") {
                    ::close(fd);
                    return lines;
                }
                lines.push_back(l);
            }
            struct pollfd p {
                fd, POLLIN, 0
            };
            const int left = static_cast<int>((until - nowSeconds()) * 1000);
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buf.append(chunk, static_cast<size_t>(n));
        }
        ::close(fd);
        ADD_FAILURE() << "no complete answer to '" << request << "'";
        return lines;
    }
    // The first reply line, or "" when none.
    std::string ask1(const std::string &request, double timeout = 15.0)
    {
        auto l = ask(request, timeout);
        return l.empty() ? "" : l[0];
    }

    // Ends velwm (its IPC objects go with it); its exit status.
    int stop()
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGTERM);
        status_ = reapOrKill(10.0);
        return status_;
    }
    // Kills velwm without warning: its IPC objects stay, semaphore 0 at 0.
    void killHard()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        status_ = reapOrKill(10.0);
    }
    // Removes what a killed velwm left at the terminal file's keys.
    void removeLeftovers()
    {
        const int sem = ::semget(wmtest::keyOf(tty_, 0), 0, 0);
        if (sem >= 0)
            ::semctl(sem, 0, IPC_RMID);
        for (int channel : {'s', 'r'}) {
            const int q = ::msgget(wmtest::keyOf(tty_, channel), 0);
            if (q >= 0)
                ::msgctl(q, IPC_RMID, nullptr);
        }
    }

private:
    void start(const std::vector<std::string> &args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) < 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv = {VELWM, "--headless", "--tty", tty_, "--control", sock_};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            execChild(argv);
        }
        ::close(out[1]);
        // Wait for "velwm ready".
        std::string got;
        const double until = nowSeconds() + 15.0;
        while (got.find("velwm ready\n") == std::string::npos) {
            struct pollfd p {
                out[0], POLLIN, 0
            };
            const int left = static_cast<int>((until - nowSeconds()) * 1000);
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            char chunk[256];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<size_t>(n));
        }
        ::close(out[0]);
        if (got.find("velwm ready\n") == std::string::npos) {
            ADD_FAILURE() << "velwm did not become ready: " << got;
            ::kill(pid_, SIGKILL);
            reapOrKill(5.0);
        }
    }
    int reapOrKill(double timeout)
    {
        const int st = reapWithin(pid_, timeout);
        pid_ = -1;
        if (st < 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    TempDir tmp_{"velwmtest"};
    const std::string dir_ = tmp_.path();
    std::string tty_, sock_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// One window of velwm's list: ID PID PARENT ROW COL HEIGHT WIDTH BORDER ATTR
// LABEL (ROW/COL: the screen position of the inner area).
struct Win {
    int id = -1, pid = 0, parent = 0, row = 0, col = 0, height = 0, width = 0;
    long border = 0, attr = 0;
    std::string label;
};

// Base of the tests that run a program on the toolkit against a headless
// velwm (their kv_tests NEEDS builds it): reads velwm's answers.
class VelwmProgramTest : public ::testing::Test {
protected:
    // The program's environment: the built message files and the key file.
    static Env env(const Velwm &wm)
    {
        return {{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}, {"WICLIENT_TTY", wm.tty()}};
    }
    // Waits until the program waits for a key and no typed key is left.
    static void idle(Velwm &wm) { ASSERT_EQ(wm.ask1("idle 10000"), "ok"); }
    // Runs prog with these steps under wm; for each entry of keys it waits
    // until the program waits for a key, then types the entry's keys (an
    // empty entry types none).  The program's end.
    static RunResult runTyping(Velwm &wm, const std::string &prog,
                               const std::vector<std::string> &steps,
                               const std::vector<std::string> &keys)
    {
        Child c(prog, steps, env(wm));
        for (const std::string &k : keys) {
            idle(wm);
            if (!k.empty()) {
                EXPECT_EQ(wm.ask1("key " + k), "ok") << k;
            }
        }
        return c.finish();
    }
    static std::vector<std::string> words(const std::string &line)
    {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;)
            w.push_back(s);
        return w;
    }
    // The requests of one command in a log ("PID CMD ARG..."), as words.
    static std::vector<std::vector<std::string>> requests(const std::vector<std::string> &log,
                                                          int command)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string &l : log) {
            const auto w = words(l);
            if (w.size() >= 2 && w[1] == std::to_string(command))
                out.push_back(w);
        }
        return out;
    }
    // Everything written (request 22) in a log, its C escapes kept.
    static std::string written(const std::vector<std::string> &log)
    {
        std::string all;
        for (const std::string &l : log) {
            const auto w = words(l);
            if (w.size() < 2 || w[1] != "22")
                continue;
            const size_t a = l.find('"'), b = l.rfind('"');
            all += l.substr(a + 1, b - a - 1);
        }
        return all;
    }
    // Every window velwm has, bottom first.
    static std::vector<Win> windows(Velwm &wm)
    {
        std::vector<Win> out;
        for (const std::string &l : wm.ask("windows")) {
            const auto w = words(l);
            if (w.size() < 9)
                continue;
            Win x;
            x.id = std::stoi(w[0]);
            x.pid = std::stoi(w[1]);
            x.parent = std::stoi(w[2]);
            x.row = std::stoi(w[3]);
            x.col = std::stoi(w[4]);
            x.height = std::stoi(w[5]);
            x.width = std::stoi(w[6]);
            x.border = std::stol(w[7]);
            x.attr = std::stol(w[8]);
            x.label = w.size() > 9 ? w[9] : "";
            out.push_back(x);
        }
        return out;
    }
    static std::string rtrim(std::string s)
    {
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    // Columns from..from+count-1 of screen row r (the row is UTF-8).
    static std::string cols(Velwm &wm, int r, int from, int count)
    {
        const std::string line = wm.ask1("row " + std::to_string(r));
        std::string out;
        int col = 0;
        for (size_t i = 0; i < line.size();) {
            size_t len = 1;
            const auto b = static_cast<unsigned char>(line[i]);
            if (b >= 0xF0)
                len = 4;
            else if (b >= 0xE0)
                len = 3;
            else if (b >= 0xC0)
                len = 2;
            if (col >= from && col < from + count)
                out += line.substr(i, len);
            i += len;
            ++col;
        }
        return out;
    }
    // velwm's line of the window with this label, as words (ID PID PARENT
    // ROW COL HEIGHT WIDTH BORDER ATTR LABEL); empty when there is none.
    static std::vector<std::string> windowNamed(Velwm &wm, const std::string &label)
    {
        for (const std::string &l : wm.ask("windows")) {
            const auto w = words(l);
            if (w.size() >= 10 && w[9] == label)
                return w;
        }
        return {};
    }
};

}  // namespace kv::testing
