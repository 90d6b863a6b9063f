// progrun.h
//    Test support for the end-to-end tests of the server programs: runs a
//    real program from build/bin with a chosen environment and collects its
//    output and exit status, and reads what a velserver logged.
//
// The environment a program sees is the test's own minus every variable the
// suite reads to find servers and message files; each run names those
// explicitly, so a developer's own settings never leak into a test.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "peers/dbserver/tests/server_harness.h"

namespace kv::testing {

struct RunResult {
    int status = -1;  // exit status; 128 + n after signal n; -1 not run
    std::string out;
    std::string err;
};

using Env = std::map<std::string, std::string>;

// The environment for a program run against the server of `server`'s
// installation: VELMORIA, DATADIR at the built message files, LANGUAGE.
inline Env suiteEnv(const ServerProcess &server, const std::string &servers)
{
    Env env{{"VELMORIA", server.dir()}, {"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}};
    if (!servers.empty())
        env["SERVERS"] = servers;
    return env;
}

inline std::vector<std::string> childEnvironment(const Env &extra)
{
    static const char *const cleared[] = {"VELMORIA", "SERVERS",  "DATADIR", "KALVIRE",
                                          "TOLL_MARSH", "LANGUAGE", "GATEDBG", nullptr};
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        bool drop = false;
        for (const char *const *c = cleared; *c != nullptr; ++c) {
            size_t n = std::strlen(*c);
            if (std::strncmp(*e, *c, n) == 0 && (*e)[n] == '=')
                drop = true;
        }
        if (!drop)
            env.emplace_back(*e);
    }
    for (const auto &[k, v] : extra)
        env.push_back(k + "=" + v);
    return env;
}

// A started program whose standard output and error are pipes.
class Child {
public:
    // stderrFd >= 0: the child's standard error is that descriptor instead
    // of a pipe read here.
    Child(const std::string &program, const std::vector<std::string> &args, const Env &env,
          int stderrFd = -1)
    {
        int out[2], err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) < 0 || (stderrFd < 0 && ::pipe2(err, O_CLOEXEC) < 0))
            throw std::runtime_error("pipe failed");
        // A program of the suite by name; a tool that runs one by its path.
        std::vector<std::string> argv = {program.front() == '/' ? program
                                                                 : std::string(KV_BIN_DIR) + "/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envv = childEnvironment(env);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(stderrFd >= 0 ? stderrFd : err[1], 2);
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0)
                ::dup2(devnull, 0);
            execChild(argv, &envv);
        }
        ::close(out[1]);
        out_ = out[0];
        if (err[1] >= 0) {
            ::close(err[1]);
            err_ = err[0];
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }

    pid_t pid() const { return pid_; }

    // Whether the child is still running (it is not reaped here).
    bool running() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Reads both pipes to their end and reaps the child; kills it after
    // `timeout` seconds.
    RunResult finish(double timeout = 30.0)
    {
        RunResult r;
        double until = nowSeconds() + timeout;
        while (out_ >= 0 || err_ >= 0) {
            struct pollfd fds[2];
            int n = 0;
            if (out_ >= 0)
                fds[n++] = {out_, POLLIN, 0};
            if (err_ >= 0)
                fds[n++] = {err_, POLLIN, 0};
            int left = static_cast<int>((until - nowSeconds()) * 1000);
            if (left <= 0) {
                ADD_FAILURE() << "program still running after " << timeout << " s";
                ::kill(pid_, SIGKILL);
                break;
            }
            if (::poll(fds, static_cast<nfds_t>(n), left) < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buf[4096];
                ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                int &fd = fds[i].fd == out_ ? out_ : err_;
                std::string &text = fds[i].fd == out_ ? r.out : r.err;
                if (got > 0) {
                    text.append(buf, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        int st = 0;
        if (::waitpid(pid_, &st, 0) == pid_)
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return r;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

inline RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                            const Env &env)
{
    Child c(program, args, env);
    return c.finish();
}

// One message the server logged.
struct LoggedMessage {
    int op = -1;     // -1: null
    long pid = -1;   // -1: null
    std::string args;  // the JSON array as written, "" when absent
    std::string line;
};

// The number after "key": in a log line, or -1 when it is absent or null.
inline long logNumber(const std::string &line, const std::string &key)
{
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1;
    const char *start = line.c_str() + at + key.size() + 3;
    char *end = nullptr;
    long v = std::strtol(start, &end, 10);
    return end == start ? -1 : v;
}

inline std::vector<LoggedMessage> serverLog(const ServerProcess &server)
{
    std::vector<LoggedMessage> msgs;
    for (const std::string &line : server.logLines()) {
        LoggedMessage m;
        m.line = line;
        m.op = static_cast<int>(logNumber(line, "op"));
        m.pid = logNumber(line, "pid");
        // The suite's programs send no text holding "]", so the array ends
        // at the first one.
        size_t at = line.find("\"args\":[");
        if (at != std::string::npos) {
            size_t end = line.find(']', at);
            if (end != std::string::npos)
                m.args = line.substr(at + 7, end - at - 6);
        }
        msgs.push_back(m);
    }
    return msgs;
}

// The messages of one client process, in the order the server handled them.
inline std::vector<LoggedMessage> messagesOf(const ServerProcess &server, pid_t pid)
{
    std::vector<LoggedMessage> mine;
    for (auto &m : serverLog(server))
        if (m.pid == pid)
            mine.push_back(m);
    return mine;
}

// Waits until the server has logged operation `op` of process pid: a
// message that needs no reply (the disconnect) may still be on its way when
// the client has already ended.
inline bool waitForOp(const ServerProcess &server, pid_t pid, int op, double timeout = 10.0)
{
    for (double until = nowSeconds() + timeout;;) {
        for (auto &m : messagesOf(server, pid))
            if (m.op == op)
                return true;
        if (nowSeconds() > until)
            return false;
        ::usleep(5000);
    }
}

inline int countOp(const ServerProcess &server, int op)
{
    int n = 0;
    for (auto &m : serverLog(server))
        if (m.op == op)
            ++n;
    return n;
}

// Writes a file below the server's installation; returns its path.
inline std::string writeFile(const ServerProcess &server, const std::string &name,
                             const std::string &text)
{
    std::string path = server.dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Makes `other` reachable from `home`'s installation under its own name: a
// client only needs the description's server id to find the server's IPC
// objects.
inline void addDescription(const ServerProcess &home, const ServerProcess &other)
{
    std::ifstream in(other.dir() + "/servers/" + other.name() + ".sv");
    std::ofstream out(home.dir() + "/servers/" + other.name() + ".sv");
    out << in.rdbuf();
}

// A description of a server that does not run (no IPC objects at its id).
inline void addDeadDescription(const ServerProcess &home, const std::string &name)
{
    int32_t id = uniqueServerId();
    removeIpcObjects(id);
    char text[64];
    std::snprintf(text, sizeof text, "ServerId\t\t0x%x\n", static_cast<unsigned>(id));
    std::ofstream(home.dir() + "/servers/" + name + ".sv") << text;
}

}  // namespace kv::testing
