// netconn_testenv.h
//    Test support for the front-end connection: the hand-written golden
//    messages, starting and awaiting the processes of an end-to-end test,
//    and running something with a system log the test reads (a child in a
//    private mount namespace whose /dev/log is a socket of the test's own).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/devlog.h"
#include "testsupport/wait.h"

namespace kv::testing {

// The bytes of a golden message ("little" or "big" order).
inline std::string golden(const std::string &name, const std::string &order)
{
    std::ifstream in(KV_SOURCE_DIR "/velmoria/tests/data/frontend_golden.txt");
    std::string line, hex;
    bool inside = false;
    const std::string key = name + " " + order + ":";
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            inside = false;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(line[0]))) {
            inside = line.compare(0, key.size(), key) == 0;
            if (inside)
                line = line.substr(key.size());
            else
                continue;
        } else if (!inside) {
            continue;
        }
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
    }
    EXPECT_FALSE(hex.empty()) << "no golden message " << key;
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

inline std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the process by args[0] with the arguments; 127 when it cannot.
[[noreturn]] inline void execArgs(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Starts args with standard output and error into outPath and standard
// input from /dev/null.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &outPath)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        execArgs(args);
    }
    return pid;
}

// The exit status (128 + the signal), or -1 with the process killed after ms.
inline int waitFor(pid_t pid, int ms = 20000)
{
    int st = 0;
    if (waitUntil([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, ms / 1000.0))
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return -1;
}

struct Logged {
    std::vector<std::string> entries;  // "<PRI>ident[PID]: text", stamp removed
    int status = -1;                   // exit status of the body's process
    std::string output;                // its standard output and error
    std::string skip;                  // why no log could be captured
};

// Runs body in a grandchild (its standard output and error captured) in a
// child whose /dev/log is a socket read here; the body's result is not
// used: its process's exit status is.  Entries that arrive within
// settleMs after the body ended are collected too.
inline Logged withLog(const std::function<void()> &body, int settleMs = 100)
{
    Logged r;
    char outPath[] = "/tmp/netconn_log.XXXXXX";
    const int outFd = ::mkstemp(outPath);
    if (outFd < 0) {
        r.skip = "no temporary file";
        return r;
    }
    // With /dev/null for the processes started below.
    const std::vector<std::string> lines = inDevLogChild("netconnlog", true, [&](int s, FILE *out) {
        const pid_t g = ::fork();
        if (g == 0) {
            ::close(s);
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
            body();
            std::fflush(nullptr);
            ::_exit(0);
        }
        int st = 0;
        while (::waitpid(g, &st, 0) < 0 && errno == EINTR) {}
        for (;;) {
            pollfd pf{s, POLLIN, 0};
            if (::poll(&pf, 1, settleMs) != 1)
                break;
            char buf[2048];
            const ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
            if (n <= 0)
                break;
            std::string e(buf, static_cast<size_t>(n));
            for (char &c : e)
                if (c == '\n')
                    c = ' ';
            std::fprintf(out, "ENTRY %s\n", e.c_str());
        }
        std::fprintf(out, "STATUS %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    });
    for (const std::string &line : lines) {
        if (line.rfind("SKIP ", 0) == 0) {
            r.skip = line.substr(5);
        } else if (line.rfind("ENTRY ", 0) == 0) {
            std::string e = line.substr(6);
            // "<PRI>Mmm dd hh:mm:ss ident[PID]: text" -> "<PRI>ident[PID]: text"
            const size_t close = e.find('>');
            if (close != std::string::npos && e.size() > close + 16)
                e = e.substr(0, close + 1) + e.substr(close + 17);
            r.entries.push_back(e);
        } else if (line.rfind("STATUS ", 0) == 0) {
            r.status = std::stoi(line.substr(7));
        }
    }
    std::ifstream o(outPath);
    r.output.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    ::close(outFd);
    ::unlink(outPath);
    return r;
}

}  // namespace kv::testing
