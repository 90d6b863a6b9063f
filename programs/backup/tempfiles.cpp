// tempfiles.cpp
//    Temporary paths of the backup core, removed at every stop.
#include "programs/backup/tempfiles.h"

#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kfound/basic/stop.h"
#include "local/misc/tempname.h"

namespace kv {

namespace {

struct Temporary {
    std::string path;
    bool directory;
    pid_t owner;
};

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
    for (auto t = r.rbegin(); t != r.rend(); ++t) {
        if (t->owner != me)
            continue;
        if (t->directory)
            ::rmdir(t->path.c_str());
        else
            ::unlink(t->path.c_str());
    }
}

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

}  // namespace

void addTemporary(const std::string &path, bool directory)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        onStop(removeTemporaries);
    }
    Temporary t{path, directory, ::getpid()};
    SignalsHeld held;
    registry().push_back(std::move(t));
}

void dropTemporary(const std::string &path)
{
    std::vector<Temporary> &r = registry();
    SignalsHeld held;
    const pid_t me = ::getpid();
    const auto it = std::find_if(
        r.rbegin(), r.rend(), [&](const Temporary &t) { return t.owner == me && t.path == path; });
    if (it != r.rend())
        r.erase(std::next(it).base());
}

std::string unpredictableTempName(int attempt)
{
    char *base = tmpnam(nullptr);
    if (base == nullptr)
        return {};
    unsigned int bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<unsigned int>(::getpid()) * 2654435761u +
               static_cast<unsigned int>(attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", bits);
    std::string name = std::string(base) + suffix;
    std::free(base);
    return name;
}

}  // namespace kv
