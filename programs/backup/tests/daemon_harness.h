// daemon_harness.h
//    Test support for the journal programs in timer mode: the command the
//    user types, the daemon it leaves (or does not), and what that daemon
//    sends to the system log, read from a /dev/log socket of the test's in a
//    private mount namespace (testsupport/devlog.h).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/devlog.h"
#include "testsupport/velserver.h"

namespace kv::testing {

struct DaemonRun {
    std::string skip;                  // why the run could not be made
    int parentStatus = -1;             // the command the user typed
    int daemonStatus = -1;             // -1: no daemon was left
    bool timedOut = false;             // the daemon was still running at the end
    std::vector<std::string> entries;  // system-log entries, as sent
};

// What the test does to a running daemon: once an entry holding `entry`
// arrives, or once `file` exists, `act` runs once with the daemon's pid (0
// when no entry has named it yet).
struct DaemonScript {
    std::string entry;
    std::string file;
    std::function<void(pid_t daemon)> act;
};

// In a child with a private mount namespace: /dev is a fresh tmpfs holding
// /dev/null (the real one, bound) and a datagram socket /dev/log read here.
// The child is a subreaper, so a daemon the program leaves stays its own to
// wait for.  `program` runs with `args`, its standard error written to
// `errFile`, in the working directory `cwd` (empty: the test's); then the
// entries are collected until the daemon ends (at most `timeout` seconds,
// after which it is killed).
inline DaemonRun runDetached(const std::string &program, const std::vector<std::string> &args,
                             const Env &env, const std::string &errFile,
                             const DaemonScript &script = {}, double timeout = 20,
                             const std::string &cwd = "")
{
    DaemonRun run;
    const std::vector<std::string> envv = childEnvironment(env);
    const std::vector<std::string> lines =
        inDevLogChild("kvdaemontest", true, [&](int s, FILE *out) {
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);

            std::vector<std::string> argv = {std::string(KV_BIN_DIR) + "/" + program};
            argv.insert(argv.end(), args.begin(), args.end());
            const pid_t prog = ::fork();
            if (prog == 0) {
                const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const int in = ::open("/dev/null", O_RDONLY);
                if (err >= 0)
                    ::dup2(err, 2);
                if (in >= 0)
                    ::dup2(in, 0);
                if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
                    ::_exit(127);
                execChild(argv, &envv);
            }
            int st = 0;
            ::waitpid(prog, &st, 0);
            std::fprintf(out, "PARENT %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
            std::fflush(out);

            const std::string tag = program + "[";
            pid_t daemon = 0;
            bool acted = false;
            const double end = nowSeconds() + timeout;
            auto drain = [&] {
                for (char buf[2048];;) {
                    const ssize_t n = ::recv(s, buf, sizeof buf - 1, MSG_DONTWAIT);
                    if (n <= 0)
                        break;
                    std::fprintf(out, "ENTRY %.*s\n", static_cast<int>(n), buf);
                }
            };
            for (;;) {
                int dst = 0;
                const pid_t gone = ::waitpid(-1, &dst, WNOHANG);
                if (gone > 0) {
                    // Entries sent before the end are already queued.
                    drain();
                    std::fprintf(out, "DAEMON %d\n",
                                 WIFEXITED(dst) ? WEXITSTATUS(dst) : 128 + WTERMSIG(dst));
                    break;
                }
                if (gone < 0 && errno == ECHILD) {
                    drain();
                    break;
                }
                if (nowSeconds() > end) {
                    if (daemon > 0)
                        ::kill(daemon, SIGKILL);
                    std::fprintf(out, "TIMEOUT\n");
                    break;
                }
                if (!acted && script.act && !script.file.empty() &&
                    std::filesystem::exists(script.file)) {
                    acted = true;
                    script.act(daemon);
                }
                pollfd pf{s, POLLIN, 0};
                if (::poll(&pf, 1, 50) != 1)
                    continue;
                char buf[2048];
                const ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
                if (n <= 0)
                    continue;
                const std::string entry(buf, static_cast<std::size_t>(n));
                std::fprintf(out, "ENTRY %s\n", entry.c_str());
                const std::size_t open = entry.find(tag);
                if (daemon == 0 && open != std::string::npos)
                    daemon = static_cast<pid_t>(std::atol(entry.c_str() + open + tag.size()));
                if (!acted && script.act && !script.entry.empty() &&
                    entry.find(script.entry) != std::string::npos) {
                    acted = true;
                    script.act(daemon);
                }
            }
        });
    for (const std::string &line : lines) {
        if (line.rfind("SKIP ", 0) == 0)
            run.skip = line.substr(5);
        else if (line.rfind("ENTRY ", 0) == 0)
            run.entries.push_back(line.substr(6));
        else if (line.rfind("PARENT ", 0) == 0)
            run.parentStatus = std::atoi(line.c_str() + 7);
        else if (line.rfind("DAEMON ", 0) == 0)
            run.daemonStatus = std::atoi(line.c_str() + 7);
        else if (line == "TIMEOUT")
            run.timedOut = true;
    }
    return run;
}

// "<PRI>Mmm dd hh:mm:ss PROGRAM[PID]: text" -> "<PRI>: text", or "" for an
// entry of another identity.
inline std::string plainEntry(const std::string &program, const std::string &e)
{
    const std::size_t id = e.find(" " + program + "[");
    const std::size_t colon = e.find("]: ", id);
    if (id == std::string::npos || colon == std::string::npos)
        return "";
    return e.substr(0, e.find('>') + 1) + e.substr(colon + 1);
}

}  // namespace kv::testing
