// benchpeer.h
//    A peer of the build (velserver, velwm) for the life of a benchmark:
//    started with its standard output on a pipe and ready once it has
//    printed its one ready line; stopped with SIGTERM and reaped when the
//    object goes (or at stop(), for a caller that must stop it before
//    removing the peer's directory).  ServerInstallation is a scratch
//    installation with one velserver; runProcess runs a program once, as the
//    benchmarks that time whole processes do.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::bench {

class Peer {
public:
    Peer() = default;
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { stop(); }

    // Runs path with argv (argv[0] included) and the NAME=value settings in
    // setEnv added to this process's environment; true when the first line
    // it printed is readyLine.
    bool start(const char *path, const std::vector<std::string> &argv,
               const std::vector<std::string> &setEnv, const std::string &readyLine)
    {
        std::vector<char *> av;
        for (const std::string &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        std::vector<std::string> env = setEnv;  // putenv keeps the pointer
        int out[2];
        if (::pipe(out) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            for (std::string &e : env)
                ::putenv(e.data());
            ::execv(path, av.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        return pid_ > 0 && line == readyLine;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A scratch installation of the suite for a benchmark that runs its
// programs: a directory of its own, which the derived set-up fills
// (servers/bench.sv first), one velserver "bench" in it, and the
// environment by which the suite's programs find both.  The server is
// stopped and the directory removed with the object.
class ServerInstallation {
public:
    ServerInstallation(const ServerInstallation &) = delete;
    ServerInstallation &operator=(const ServerInstallation &) = delete;
    ~ServerInstallation()
    {
        server_.stop();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    bool ready() const { return ready_; }
    const std::string &dir() const { return dir_; }
    const std::vector<std::string> &env() const { return env_; }

protected:
    // The directory made from pattern (a mkdtemp pattern); dir() is empty
    // when it could not be made.
    explicit ServerInstallation(std::string pattern)
    {
        if (::mkdtemp(pattern.data()) != nullptr)
            dir_ = pattern;
    }

    // Starts binDir/velserver once the description is written; the
    // programs take their message files from dataDir.
    void startServer(const std::string &binDir, const std::string &dataDir)
    {
        env_ = {"VELMORIA=" + dir_, "SERVERS=bench",      "DATADIR=" + dataDir,
                "LANGUAGE=english", "PATH=/usr/bin:/bin", "HOME=" + dir_};
        ready_ = server_.start((binDir + "/velserver").c_str(), {"velserver", "bench"},
                               {"VELMORIA=" + dir_}, "velserver bench ready");
    }

private:
    std::string dir_;
    std::vector<std::string> env_;
    Peer server_;
    bool ready_ = false;
};

// Runs argv (argv[0] is the program's path) with exactly the NAME=value
// settings in env, standard output and error to /dev/null; its exit status,
// or -1.  cpuSeconds grows by the processor time the run took (its own and
// that of the processes it waited for): on a busy machine a steadier
// figure than the time that passed.
inline int runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      double &cpuSeconds)
{
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0)
        return -1;
    int st = 0;
    struct rusage ru {};
    if (::wait4(pid, &st, 0, &ru) != pid)
        return -1;
    const auto seconds = [](const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    cpuSeconds += seconds(ru.ru_utime) + seconds(ru.ru_stime);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace kv::bench
