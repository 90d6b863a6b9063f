// backup.cpp
//    The backup command: list file, command line, shell.
#include "programs/backup/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/basic/sighand.h"
#include "local/misc/tempname.h"
#include "programs/backup/tempfiles.h"

extern char **environ;

namespace kv {

namespace {

// The list file: created exclusively, owner-only, under the next temporary
// name followed by random bits, so that no other user can predict it or put
// a link there first.  Removed when the object ends, on every path.
class ListFile {
public:
    ListFile()
    {
        for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
            char *base = tmpnam(nullptr);
            if (base == nullptr)
                return;
            unsigned int bits = 0;
            if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
                bits = static_cast<unsigned int>(::getpid()) * 2654435761u +
                       static_cast<unsigned int>(tries);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", bits);
            name_ = std::string(base) + suffix;
            std::free(base);
            fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0)
            name_.clear();
        else
            addTemporary(name_, false);
    }
    ~ListFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty()) {
            ::unlink(name_.c_str());
            dropTemporary(name_);
        }
    }
    ListFile(const ListFile &) = delete;
    ListFile &operator=(const ListFile &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &name() const { return name_; }

    // Every byte, over short writes and interruptions; then closed.
    bool write(const std::string &text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace

bool runCommand(const String &command, int *waitStatus)
{
    if (waitStatus != nullptr)
        *waitStatus = -1;
    const char *argv[] = {"sh", "-c", toCharPtr(command), nullptr};
    const sigset_t &ignored = signalsIgnoredAtStart();
    const sigset_t &startMask = signalMaskAtStart();
    // No handler of this process may run in the child before its signals
    // are set: a stop there would remove this process's files.
    sigset_t all, old;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP)
                continue;
            // A shell that cannot wait for its children is no use, whatever
            // the caller ignored.
            const bool keep = sig != SIGCHLD && sigismember(&ignored, sig) == 1;
            ::sigaction(sig, keep ? &ign : &dfl, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &startMask, nullptr);
        ::execve("/bin/sh", const_cast<char **>(argv), environ);
        ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return false;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid)
        return false;
    if (waitStatus != nullptr)
        *waitStatus = status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

String shellQuote(const String &text)
{
    std::string q = "'";
    if (text && !text.isHigh()) {
        for (const char *p = toCharPtr(text); *p != '\0'; ++p) {
            if (*p == '\'')
                q += "'\\''";
            else
                q += *p;
        }
    }
    q += "'";
    return String(q.c_str());
}

String backupCommand(const String &command, const String &device, const String &listFile)
{
    if (!command || command.isHigh())
        return command;
    const String dev = shellQuote(device), file = shellQuote(listFile);
    std::string out;
    const char *t = toCharPtr(command);
    for (int32 i = 0; i < command.length(); ++i) {
        if (t[i] == '%' && (t[i + 1] == 'D' || t[i + 1] == 'F')) {
            out += toCharPtr(t[i + 1] == 'D' ? dev : file);
            ++i;
        } else {
            out += t[i];
        }
    }
    return String(out.c_str());
}

bool backup(StringList &list, const String &command, const String &device, int *waitStatus)
{
    if (waitStatus != nullptr)
        *waitStatus = -1;
    if (list.size() == 0)
        return true;
    std::string names;
    for (StringListCursor c(list); c; c.next(1)) {
        if (*c && !c->isHigh())
            names += toCharPtr(*c);
        names += '\n';
    }
    ListFile file;
    if (!file.ok() || !file.write(names))
        return false;
    const String cmd = backupCommand(command, device, String(file.name().c_str()));
    String line("Executing: '");
    line += cmd;
    line += "'";
    Warning("%S", line);
    return runCommand(cmd, waitStatus);
}

}  // namespace kv
