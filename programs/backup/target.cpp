// target.cpp
//    Backup targets and the stable copy of a current journal.
#include "programs/backup/target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kfound/misc/uniquefd.h"
#include "programs/backup/jrnheader.h"
#include "programs/backup/tempfiles.h"

namespace kv {

namespace {

bool underDev(const std::string &abs)
{
    if (abs.rfind("/dev/", 0) == 0)
        return true;
    // A directory that leads into /dev through a link counts as /dev.
    const std::size_t slash = abs.rfind('/');
    const std::string dir = slash == 0 ? "/" : abs.substr(0, slash);
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr)
        return false;
    const std::string r(real);
    return r == "/dev" || r.rfind("/dev/", 0) == 0;
}

// The name a command writing to path creates or writes: a symbolic link as
// the last component is followed, as open() with O_CREAT follows it, also
// when what it names does not exist - a link to a tape drive that is gone
// leads tar to create a regular file in its place.
std::string linkedName(std::string path)
{
    // The kernel's own bound on the links one lookup follows.
    for (int hops = 0; hops < 40; ++hops) {
        char to[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof to)
            break;
        const std::string target(to, static_cast<std::size_t>(n));
        if (target[0] == '/') {
            path = target;
        } else {
            const std::size_t slash = path.rfind('/');
            path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + target;
        }
    }
    return path;
}

// Every byte, over short writes and interruptions.
bool writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

namespace {

// followLink: the regular file is the one the name's link leads to, not the
// name itself (numbered backups go beside the name).
TargetCheck checkName(const String &name, bool regularAllowed, bool followLink)
{
    if (name && std::strcmp(toCharPtr(name), "-") == 0)
        return TargetCheck::OK;
    if (!name)
        return TargetCheck::MISSING;
    const std::string abs = toCharPtr(absoluteName(name));
    const auto regular = [&] {
        return underDev(abs) || (followLink && underDev(linkedName(abs))) ? TargetCheck::UNDER_DEV
                                                                          : TargetCheck::OK;
    };
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0) {
        if (!regularAllowed)
            return TargetCheck::MISSING;
        return regular();
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))
        return TargetCheck::OK;
    if (S_ISDIR(st.st_mode))
        return TargetCheck::DIRECTORY;
    if (regularAllowed && S_ISREG(st.st_mode))
        return regular();
    return TargetCheck::NOT_DEVICE;
}

}  // namespace

TargetCheck checkTarget(const String &name, bool regularAllowed)
{
    return checkName(name, regularAllowed, true);
}

TargetCheck checkNumberedTarget(const String &name)
{
    const TargetCheck check = checkName(name, true, false);
    if (check != TargetCheck::OK || std::strcmp(toCharPtr(name), "-") == 0)
        return check;
    return underDev(toCharPtr(absoluteName(name))) ? TargetCheck::UNDER_DEV : TargetCheck::OK;
}

String absoluteName(const String &name)
{
    if (!name || toCharPtr(name)[0] == '/' || std::strcmp(toCharPtr(name), "-") == 0)
        return name;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return name;
    std::string abs(cwd);
    if (abs != "/")
        abs += '/';
    abs += toCharPtr(name);
    return String(abs.c_str());
}

String archiveName(const String &name)
{
    const String abs = absoluteName(name);
    if (!abs || abs.isHigh() || toCharPtr(abs)[0] != '/')
        return abs;
    const std::string path = toCharPtr(abs);
    std::size_t end = std::string::npos;
    for (std::size_t at = path.find("/.."); at != std::string::npos; at = path.find("/..", at + 1))
        if (at + 3 == path.size() || path[at + 3] == '/')
            end = at + 3;
    if (end == std::string::npos)
        return abs;
    char real[PATH_MAX];
    if (::realpath(path.substr(0, end).c_str(), real) == nullptr)
        return abs;
    std::string resolved(real);
    if (end < path.size())
        resolved += resolved == "/" ? path.substr(end + 1) : path.substr(end);
    return String(resolved.c_str());
}

namespace {

int syncFd(const SyncFunction &sync, int fd)
{
    for (;;) {
        const int r = sync ? sync(fd) : ::fsync(fd);
        if (r == 0 || errno != EINTR)
            return r;
    }
}

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

String syncDirectory(const std::string &dir, const SyncFunction &sync)
{
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system that keeps no directory to sync (it has nothing
    // of its names to lose to a power failure that a sync would save).
    if (!fd || (syncFd(sync, fd.get()) != 0 && errno != EINVAL))
        return String(
            ("Can't sync the directory " + dir + " to disk: " + std::strerror(errno) + ".")
                .c_str());
    return String();
}

String syncBackupFile(const String &name, const SyncFunction &sync)
{
    if (!name || name.isHigh())
        return String();
    const std::string path = toCharPtr(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return String();
    const auto failed = [&path] {
        return String(
            ("Can't sync the backup file " + path + " to disk: " + std::strerror(errno) + ".")
                .c_str());
    };
    {
        // Not blocking: whatever stands there now, a FIFO is not waited for.
        // A sync needs no read access: a file its owner may only write
        // (mode 0200) is synced through a descriptor for writing.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd && errno == EACCES)
            fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd || syncFd(sync, fd.get()) != 0)
            return failed();
    }
    const std::string dir = directoryOf(path);
    if (String why = syncDirectory(dir, sync))
        return why;
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr)
        return failed();
    const std::string realDir = directoryOf(real);
    if (realDir != dir)
        return syncDirectory(realDir, sync);
    return String();
}

JournalSnapshot::JournalSnapshot(const String &journal, const std::function<void()> &examined)
{
    ok_ = make(journal, examined);
}

JournalSnapshot::~JournalSnapshot()
{
    // Below the private root only this object made anything: the copy and
    // the directories leading to it, removed newest first.
    for (auto m = made_.rbegin(); m != made_.rend(); ++m) {
        if (m->second)
            ::rmdir(m->first.c_str());
        else
            ::unlink(m->first.c_str());
        dropTemporary(m->first);
    }
}

void JournalSnapshot::made(const std::string &path, bool directory)
{
    made_.emplace_back(path, directory);
    addTemporary(path, directory);
}

void JournalSnapshot::addTo(StringList &list) const
{
    String dirLine("-C");
    dirLine += root_;
    list.add(dirLine);
    if (toCharPtr(listName_)[0] == '-') {
        String name("./");
        name += listName_;
        list.add(name);
    } else {
        list.add(listName_);
    }
}

void JournalSnapshot::fail(const char *what, const String &name, int error)
{
    std::string t =
        std::string("Can't ") + what + " " + toCharPtr(name) + ": " + std::strerror(error) + ".";
    reason_ = String(t.c_str());
}

bool JournalSnapshot::make(const String &journal, const std::function<void()> &examined)
{
    const String abs = absoluteName(journal);
    if (!abs || toCharPtr(abs)[0] != '/') {
        fail("copy the current journal", journal, ENOENT);
        return false;
    }
    const std::string src = toCharPtr(abs);
    // Where the copy goes follows the name with "..", "." and doubled
    // slashes taken out, so that it stays below the private directory
    // whatever the name the server gave.
    const std::string name =
        std::filesystem::path(toCharPtr(archiveName(abs))).lexically_normal().string();
    if (name.size() < 2 || name.back() == '/') {
        fail("copy the current journal", journal, EISDIR);
        return false;
    }

    // The private directory: the suite's temporary name and random bits,
    // owner-only, never one that already exists.
    std::string root;
    for (int tries = 0; tries < 100 && root.empty(); ++tries) {
        const std::string candidate = unpredictableTempName(tries);
        if (candidate.empty())
            break;
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            root = candidate;
            made(root, true);
        } else if (errno != EEXIST) {
            fail("make a directory for the copy of", abs, errno);
            return false;
        }
    }
    if (root.empty()) {
        fail("make a directory for the copy of", abs, EEXIST);
        return false;
    }
    root_ = String(root.c_str());
    // A first directory beginning with "-" would reach the command as an
    // option.
    listName_ = String(((name[1] == '-' ? "./" : "") + name.substr(1)).c_str());

    // The directories leading to the copy.
    for (std::size_t at = name.find('/', 1); at != std::string::npos; at = name.find('/', at + 1)) {
        const std::string dir = root + name.substr(0, at);
        if (::mkdir(dir.c_str(), 0700) == 0) {
            made(dir, true);
        } else if (errno != EEXIST) {
            fail("make a directory for the copy of", abs, errno);
            return false;
        }
    }

    // Only a regular file is read: neither a link followed nor a FIFO
    // waited for.
    const UniqueFd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) {
        fail("open the current journal", abs, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) {
        fail("read the current journal", abs, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason_ =
            String(("Can't copy the current journal " + src + ": it is no regular file.").c_str());
        return false;
    }
    if (examined)
        examined();
    const std::string dst = root + name;
    UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        fail("make the copy of the current journal", abs, errno);
        return false;
    }
    made(dst, false);
    // As far as the journal was written when its header was read; what the
    // server appends meanwhile goes to the next backup.  The header is read
    // before the length is taken: the server writes the header last, when
    // it closes the journal, so a copy whose header says closed holds the
    // whole journal.  (With the length taken first, a journal closed in
    // between came out closed but without its last records.)
    off_t left = std::min<off_t>(st.st_size, JournalHeader::SIZE);
    off_t copied = 0;
    bool sized = false;
    char buf[65536];
    bool good = true;
    int error = 0;
    for (;;) {
        if (left <= 0) {
            if (sized)
                break;
            sized = true;
            struct stat now {};
            if (::fstat(in.get(), &now) != 0) {
                good = false;
                error = errno;
                break;
            }
            left = now.st_size - copied;
            continue;
        }
        const ssize_t n =
            ::read(in.get(), buf,
                   left < static_cast<off_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            good = false;
            error = errno;
            break;
        }
        if (n == 0)
            break;  // the journal shrank: copy what there is
        if (!writeAll(out.get(), buf, static_cast<std::size_t>(n))) {
            good = false;
            error = errno;
            break;
        }
        left -= n;
        copied += n;
    }
    // The copy is archived in the journal's place: its mode and times too.
    ::fchmod(out.get(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (out.close() != 0 && good) {
        good = false;
        error = errno;
    }
    if (!good)
        fail("copy the current journal", abs, error);
    return good;
}

}  // namespace kv
