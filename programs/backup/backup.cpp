// backup.cpp
//    The backup command: list file, command line, shell.
#include "programs/backup/backup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/misc/subprocess.h"
#include "kfound/misc/uniquefd.h"
#include "programs/backup/cmdtemplate.h"
#include "programs/backup/tempfiles.h"

namespace kv {

namespace {

// The list file: created exclusively, owner-only, under the next temporary
// name followed by random bits, so that no other user can predict it or put
// a link there first.  Removed when the object ends, on every path.
class ListFile {
public:
    ListFile()
    {
        for (int tries = 0; tries < 100 && !fd_; ++tries) {
            name_ = unpredictableTempName(tries);
            if (name_.empty()) {
                errno = ENAMETOOLONG;
                break;
            }
            fd_.reset(
                ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_ && errno != EEXIST)
                break;
        }
        if (!fd_) {
            error_ = errno;
            name_.clear();
        } else
            addTemporary(name_, false);
    }
    ~ListFile()
    {
        fd_.reset();
        if (!name_.empty()) {
            ::unlink(name_.c_str());
            dropTemporary(name_);
        }
    }
    ListFile(const ListFile &) = delete;
    ListFile &operator=(const ListFile &) = delete;

    bool ok() const { return fd_.valid(); }
    const std::string &name() const { return name_; }
    // Why the file could not be made or written.
    int error() const { return error_; }

    // Every byte, over short writes and interruptions; then closed.
    bool write(const std::string &text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        if (fd_.close() != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

private:
    std::string name_;
    UniqueFd fd_;
    int error_ = 0;
};

// The shell of the command that runs now; 0 while none runs.
std::atomic<pid_t> runningShell{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a stop in a signal handler");

// The children of pid as /proc lists them, at most max of them.  Only
// system calls and functions that touch nothing but their arguments: this
// runs in a stop from a signal handler.
int childrenOf(pid_t pid, pid_t *out, int max)
{
    // The children of the main thread: /proc/PID/task/PID/children.
    char path[64] = "/proc/";
    char *at = path + 6;
    for (const std::string_view part :
         {std::string_view("/task/"), std::string_view("/children")}) {
        at = std::to_chars(at, path + sizeof path, pid).ptr;
        at = std::copy(part.begin(), part.end(), at);
    }
    *at = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[4096];
    std::size_t len = 0;
    for (;;) {
        const ssize_t r = ::read(fd, buf + len, sizeof buf - len);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        len += static_cast<std::size_t>(r);
        if (len == sizeof buf)
            break;
    }
    ::close(fd);
    // Numbers separated by blanks; in a list cut at the buffer's end the
    // last number may be a part of one.
    const char *p = buf;
    const char *const end = buf + len;
    int n = 0;
    while (n < max) {
        while (p != end && (*p < '0' || *p > '9'))
            ++p;
        pid_t child = 0;
        const auto [next, ec] = std::from_chars(p, end, child);
        if (ec != std::errc() || (next == end && len == sizeof buf))
            break;
        if (child > 0)
            out[n++] = child;
        p = next;
    }
    return n;
}

// A stop while the command runs (SIGINT or SIGTERM sent to this process
// alone; a terminal's ^C reaches the command too) must not leave the
// command behind: it would go on writing into the target after the failure
// was reported, and hold the journals after the run lock has gone with this
// process, so that the next run's command could write into the same target
// beside it.  The shell and what it started are stopped first, so that
// none of them forks or waits for its children meanwhile, then ended with
// SIGTERM.  A process started in the very moment of the stop, or by
// another thread of a child, may escape.
void endCommand()
{
    const pid_t shell = runningShell.exchange(0);
    if (shell <= 0)
        return;
    constexpr int MAX_PROCESSES = 64;
    pid_t tree[MAX_PROCESSES];
    int n = 0;
    tree[n++] = shell;
    ::kill(shell, SIGSTOP);
    for (int i = 0; i < n && n < MAX_PROCESSES; ++i) {
        const int found = childrenOf(tree[i], tree + n, MAX_PROCESSES - n);
        for (int k = 0; k < found; ++k)
            ::kill(tree[n + k], SIGSTOP);
        n += found;
    }
    for (int i = 0; i < n; ++i)
        ::kill(tree[i], SIGTERM);
    for (int i = 0; i < n; ++i)
        ::kill(tree[i], SIGCONT);
}

}  // namespace

bool runCommand(const String &command, int *waitStatus)
{
    if (waitStatus != nullptr)
        *waitStatus = -1;
    static const bool registered = [] {
        onStop(endCommand);
        return true;
    }();
    (void)registered;
    Subprocess shell;
    Subprocess::Options options;
    options.programs = {"/bin/sh"};
    // A stop between the start and the record would miss the shell.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    const bool started = shell.start({"sh", "-c", toCharPtr(command)}, options);
    if (started)
        runningShell.store(shell.pid());
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started)
        return false;
    // Forgotten before it is reaped: a stop must never signal its number
    // once the system may give it to another process.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(shell.pid()), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {}
    runningShell.store(0);
    const int status = shell.wait();
    if (status == -1)
        return false;
    if (waitStatus != nullptr)
        *waitStatus = status;
    return exitedZero(status);
}

String shellQuote(const String &text)
{
    return String(singleQuoted(text && !text.isHigh() ? toCharPtr(text) : "").c_str());
}

String backupCommand(const String &command, const String &device, const String &listFile)
{
    if (!command || command.isHigh())
        return command;
    const auto text = [](const String &s) {
        return s && !s.isHigh() ? std::string(toCharPtr(s)) : std::string();
    };
    const std::string dev = text(device), file = text(listFile);
    const std::optional<std::string> cmd =
        fillTemplate(toCharPtr(command), [&](std::string_view rest) {
            TemplateItem item;
            if (rest.size() > 1 && (rest[1] == 'D' || rest[1] == 'F')) {
                item.length = 2;
                item.isName = true;
                item.text = rest[1] == 'D' ? dev : file;
            }
            return item;
        });
    return cmd ? String(cmd->c_str()) : String();
}

bool backup(StringList &list, const String &command, const String &device, int *waitStatus)
{
    if (waitStatus != nullptr)
        *waitStatus = -1;
    if (list.size() == 0)
        return true;
    // An empty -c (a variable unset in a cron line) backs up nothing, and
    // the shell calls that success: the journals would then be released
    // after a backup that was never made.
    if (!command || command.isHigh()) {
        Warning("%S", String("The backup command is empty; nothing was run."));
        return false;
    }
    std::string names;
    for (StringListCursor c(list); c; c.next(1)) {
        if (*c && !c->isHigh())
            names += toCharPtr(*c);
        names += '\n';
    }
    // The command never runs then: the reason is told here, or the caller
    // could only say that it failed.
    ListFile file;
    if (!file.ok()) {
        Warning("%S", String(("Can't make the list file for the backup command in /tmp: " +
                              std::string(std::strerror(file.error())) + ".")
                                 .c_str()));
        return false;
    }
    if (!file.write(names)) {
        Warning("%S", String(("Can't write the list file " + file.name() +
                              " for the backup command: " + std::strerror(file.error()) + ".")
                                 .c_str()));
        return false;
    }
    const String cmd = backupCommand(command, device, String(file.name().c_str()));
    if (!cmd && command && !command.isHigh()) {
        Warning("%S", String(("The backup command \"" + std::string(toCharPtr(command)) +
                              "\" puts the target or the list file where the shell does not take "
                              "it as one plain word; nothing was run.")
                                 .c_str()));
        return false;
    }
    String line("Executing: '");
    line += cmd;
    line += "'";
    Warning("%S", line);
    return runCommand(cmd, waitStatus);
}

}  // namespace kv
