// tempfiles.cpp
//    Temporary paths of the backup core, removed at every stop.
#include "programs/backup/tempfiles.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kfound/basic/stop.h"
#include "local/misc/tempname.h"

namespace kv {

namespace {

// One registered path: owner is the pid that registered it, so a forked child never removes its
// parent's entries, and device and inode are compared only when known is set.
struct Temporary {
    std::string path;
    bool directory;
    pid_t owner;
    // The file the path must still lead to; unchecked when not known.
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// A function-local static, so the list exists on first use by add or by the stop handler.
std::vector<Temporary> &registry()
{
    static std::vector<Temporary> r;
    return r;
}

// Only system calls that a signal handler may make, on texts that are
// complete: nothing is allocated or changed here.
void removeTemporaries()
{
    const pid_t me = ::getpid();
    const std::vector<Temporary> &r = registry();
    // Newest first, so a directory's files go before the directory itself.
    for (auto t = r.rbegin(); t != r.rend(); ++t) {
        if (t->owner != me)
            continue;
        struct stat st {};
        // rmdir fails on a directory that still holds something, which then simply stays.
        if (t->directory)
            ::rmdir(t->path.c_str());
        else if (!t->known || (::lstat(t->path.c_str(), &st) == 0 && st.st_dev == t->device &&
                               st.st_ino == t->inode))
            ::unlink(t->path.c_str());
    }
}

// Blocks every signal for the scope and restores the earlier mask, so a stop never sees the
// registry mid-change.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

void add(Temporary t)
{
    static bool registered = false;
    // onStop gets removeTemporaries only on the first registration.
    if (!registered) {
        registered = true;
        onStop(removeTemporaries);
    }
    SignalsHeld held;
    registry().push_back(std::move(t));
}

}  // namespace

void addTemporary(const std::string &path, bool directory)
{
    add(Temporary{path, directory, ::getpid()});
}

void addTemporary(const std::string &path, dev_t device, ino_t inode)
{
    add(Temporary{path, false, ::getpid(), true, device, inode});
}

void dropTemporary(const std::string &path)
{
    std::vector<Temporary> &r = registry();
    SignalsHeld held;
    const pid_t me = ::getpid();
    const auto it = std::find_if(
        r.rbegin(), r.rend(), [&](const Temporary &t) { return t.owner == me && t.path == path; });
    // std::next(it).base() turns the reverse iterator into a forward one at the same entry, the
    // newest match.
    if (it != r.rend())
        r.erase(std::next(it).base());
}

std::string unpredictableTempName(int attempt)
{
    char *base = tmpnam(nullptr);
    if (base == nullptr)
        return {};
    unsigned int bits = 0;
    // Fallback bits differ per attempt, so retries do not repeat one name.
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<unsigned int>(::getpid()) * 2654435761u +
               static_cast<unsigned int>(attempt);
    char suffix[16];
    // Always a dot and eight hex digits: bits 0x1a2b gives ".00001a2b".
    std::snprintf(suffix, sizeof suffix, ".%08x", bits);
    std::string name = std::string(base) + suffix;
    std::free(base);
    return name;
}

}  // namespace kv
