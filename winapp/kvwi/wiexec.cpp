// wiexec.cpp
//    WiExecCmd: split, start, announce the child to the window manager, wait.
//
// The child is announced (request 28 for its pid) before it may run its
// program: it is held back until the announcement has been answered, so
// the program's own registration can never arrive first and be refused.
#include "winapp/kvwi/wiexec.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

#include "kfound/basic/kvctype.h"
#include "kfound/itypes/kstring.h"
#include "kfound/misc/findpath.h"
#include "kfound/misc/subprocess.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

namespace {

ExecServ execServ = nullptr;

// Exit status of a child whose program could not be started.
constexpr int EXEC_FAILED = 10;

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

    if (execServ != nullptr) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGCHLD, &sa, nullptr);
    }
    std::fflush(nullptr);
    // Held until announced; then default dispositions and an empty mask, as
    // a program started from a shell expects.
    Subprocess child;
    Subprocess::Options options;
    options.programs = {path};
    options.held = true;
    options.signals = Subprocess::Signals::defaults;
    options.execFailedStatus = EXEC_FAILED;
    if (!child.start(words, options))
        return -1;
    const pid_t pid = child.pid();
    if (execServ != nullptr) {
        child.detach();
        return execServ(static_cast<int>(pid), words[0].data(), info);
    }
    WiCreateProces(static_cast<int32>(pid), words[0].c_str(), info, nullptr);
    int status = child.wait();
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == EXEC_FAILED))
        status = -1;
    WiDeleteProces(static_cast<int32>(pid));
    return status;
}

}  // namespace kv
