// backup.cpp
//    The backup command: list file, command line, shell.
#include "programs/backup/backup.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kfound/basic/report.h"
#include "kfound/misc/subprocess.h"
#include "kfound/misc/uniquefd.h"
#include "local/misc/tempname.h"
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
            char *base = tmpnam(nullptr);
            if (base == nullptr) {
                errno = ENAMETOOLONG;
                break;
            }
            unsigned int bits = 0;
            if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
                bits = static_cast<unsigned int>(::getpid()) * 2654435761u +
                       static_cast<unsigned int>(tries);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%08x", bits);
            name_ = std::string(base) + suffix;
            std::free(base);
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

}  // namespace

bool runCommand(const String &command, int *waitStatus)
{
    if (waitStatus != nullptr)
        *waitStatus = -1;
    Subprocess shell;
    Subprocess::Options options;
    options.programs = {"/bin/sh"};
    if (!shell.start({"sh", "-c", toCharPtr(command)}, options))
        return false;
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
