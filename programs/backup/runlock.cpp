// runlock.cpp
//    The lock file that keeps a second run of a journal program out.
#include "programs/backup/runlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "kfound/basic/filelock.h"
#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/misc/uniquefd.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/backup/tempfiles.h"

namespace kv {

RunLock::RunLock(const JournalInfo &info, const String &server)
{
    if (!info.hasJournals())
        return;
    std::string dir = toCharPtr(info.dir);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    name_ = dir + (dir == "/" ? "" : "/") + "." + toCharPtr(appName()) + "." +
            std::to_string(info.owner) + ".lock";
    // A holder that ends between this run's try and its question leaves
    // nobody to name, or a file that is no longer the lock file: then try
    // again.  One that stays unnamed (it runs in another pid namespace)
    // still keeps this run out.
    for (int tries = 0; tries < 10; ++tries)
        if (attempt(server))
            return;
    error(libMsg("JRNRUNNING"), appName(), server, int32{0});
}

bool RunLock::attempt(const String &server)
{
    // Never blocks on a FIFO, never follows a link planted there.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool writable = true;
    UniqueFd fd(::open(name_.c_str(), O_RDWR | O_CREAT | flags, 0660));
    int why = errno;
    if (!fd && (why == EACCES || why == EROFS || why == EPERM)) {
        writable = false;
        fd.reset(::open(name_.c_str(), O_RDONLY | flags));
    }
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        fd.reset();
    }
    if (!fd) {
        warning(libMsg("JRNLOCK"), name_.c_str(), std::strerror(why));
        return true;
    }
    if (writable && lockFile(fd.get(), true, true, 0, 0) == 0) {
        // The run that held the lock removes the file as it ends: a lock on
        // a file no longer under the name keeps nobody out.
        struct stat named {};
        if (::stat(name_.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
            named.st_ino != st.st_ino)
            return false;
        fd_ = std::move(fd);
        held_ = true;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        addTemporary(name_, device_, inode_);
        return true;
    }
    if (writable && errno != EACCES && errno != EAGAIN) {
        warning(libMsg("JRNLOCK"), name_.c_str(), std::strerror(errno));
        return true;
    }
    const pid_t owner = fdLockOwner(fd.get(), 0, 0);
    const int queryError = errno;
    fd.reset();
    if (owner > 0)
        error(libMsg("JRNRUNNING"), appName(), server, static_cast<int32>(owner));
    if (owner < 0) {
        warning(libMsg("JRNLOCK"), name_.c_str(), std::strerror(queryError));
        return true;
    }
    if (!writable) {
        // Nobody holds it: this run may go on, unprotected.
        warning(libMsg("JRNLOCK"), name_.c_str(), std::strerror(why));
        return true;
    }
    return false;
}

RunLock::~RunLock()
{
    if (!held_)
        return;
    // Removed while still held, so that no other run locks it meanwhile -
    // unless the name leads to another file by now: a server restored from
    // a backup brings its own, which a later run may hold.
    struct stat named {};
    if (::lstat(name_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
        ::unlink(name_.c_str());
    dropTemporary(name_);
    fd_.reset();
}

}  // namespace kv
