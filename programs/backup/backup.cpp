// backup.cpp
//    The backup command: list file, command line, shell.
#include "programs/backup/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kfound/basic/report.h"
#include "local/misc/tempname.h"
#include "programs/backup/cmdtemplate.h"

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
    }
    ~ListFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty())
            ::unlink(name_.c_str());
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

bool runCommand(const String &command, const String &workDir, int *waitStatus)
{
    if (waitStatus != nullptr)
        *waitStatus = -1;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (workDir)
        posix_spawn_file_actions_addchdir_np(&actions, toCharPtr(workDir));
    const char *argv[] = {"sh", "-c", toCharPtr(command), nullptr};
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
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

bool backup(StringList &list, const String &command, const String &device, const String &workDir,
            int *waitStatus)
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
    return runCommand(cmd, workDir, waitStatus);
}

}  // namespace kv
