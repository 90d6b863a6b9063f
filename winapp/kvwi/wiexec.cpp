// wiexec.cpp
//    WiExecCmd: split, fork, announce the child to the window manager, wait.
//
// The child is announced (request 28 for its pid) before it may run its
// program: a pipe holds it back until the announcement has been answered,
// so the program's own registration can never arrive first and be refused.
#include "winapp/kvwi/wiexec.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kfound/basic/kvctype.h"
#include "kfound/itypes/kstring.h"
#include "kfound/misc/findpath.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

namespace {

ExecServ execServ = nullptr;

// Exit status of a child whose program could not be started.
constexpr int EXEC_FAILED = 10;

// In the child: default dispositions and an empty mask, as a program
// started from a shell expects; then the program, or status 10.
[[noreturn]] void runChild(int go, const std::string &path, std::vector<std::string> &words)
{
    char c;
    while (::read(go, &c, 1) < 0 && errno == EINTR) {
    }
    ::close(go);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(EXEC_FAILED);
}

}  // namespace

std::vector<std::string> wiSplitCommand(const char *cmd)
{
    std::vector<std::string> words;
    if (cmd == nullptr || isHighCharPtr(cmd))
        return words;
    const std::string line(cmd, strnlen(cmd, EXEC_MAX_LINE));
    size_t i = 0;
    while (static_cast<int>(words.size()) < EXEC_MAX_WORDS) {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        const char q = line[i];
        if (q == '\'' || q == '"') {
            for (++i; i < line.size() && line[i] != q; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == q)
                    ++i;
                w += line[i];
            }
            ++i;  // the closing quote
        } else {
            while (i < line.size() && !isSpace(line[i]))
                w += line[i++];
        }
        words.push_back(std::move(w));
    }
    return words;
}

void SetExecServ(ExecServ fn) { execServ = fn; }

int WiExecCmd(char *info, char *cmd)
{
    std::vector<std::string> words = wiSplitCommand(cmd);
    if (words.empty())
        return -1;
    String found;
    if (!findInPath(String(words[0].c_str()), String(""), String(), found))
        return -1;
    const std::string path = toCharPtr(found);

    int go[2];
    if (::pipe2(go, O_CLOEXEC) < 0)
        return -1;
    if (execServ != nullptr) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGCHLD, &sa, nullptr);
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(go[0]);
        ::close(go[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(go[1]);
        runChild(go[0], path, words);
    }
    ::close(go[0]);
    if (execServ != nullptr) {
        ::close(go[1]);
        return execServ(static_cast<int>(pid), words[0].data(), info);
    }
    WiCreateProces(static_cast<int32>(pid), words[0].c_str(), info, nullptr);
    ::close(go[1]);
    int status = 0;
    pid_t w;
    while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == EXEC_FAILED))
        status = -1;
    WiDeleteProces(static_cast<int32>(pid));
    return status;
}

}  // namespace kv
