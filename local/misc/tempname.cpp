// tempname.cpp
//    Temporary names and files.
#include "local/misc/tempname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kfound/basic/kvtypes.h"
#include "kfound/basic/procconf.h"
#include "kfound/expr/format.h"

namespace kv {

namespace {

constexpr std::size_t NAME_BUF = 1024;
// -1 until the first name; only grows.
int32 counter = -1;
char nameBuf[NAME_BUF];

// The next name in nameBuf; false when it does not fit.
bool nextName(const char *dir, const char *prefix)
{
    // The first call seeds the counter from the clock plus the process id (the process
    // configuration's pid when one exists, else getpid()), kept below HIGH_LONG by the modulo, so
    // processes started at different times or with different ids start from different numbers.
    if (counter == -1) {
        const ProcessConfig *pc = _processConfigIfAny();
        const pid_t pid = pc != nullptr ? pc->pid : ::getpid();
        counter = static_cast<int32>((static_cast<int64_t>(std::time(nullptr)) + pid) % HIGH_LONG);
    }
    // At HIGH_LONG the counter wraps to 0 instead of overflowing. Each call uses a fresh number,
    // so a number is not tried twice before the wrap.
    counter = counter == HIGH_LONG ? 0 : counter + 1;
    // For example, dir "/tmp", prefix "ab" and counter 42 give "/tmp/ab42". A negative result or a
    // name that fills the whole buffer counts as not fitting.
    const int n = kv::sprintf(nameBuf, NAME_BUF, "%s%s%s%d", dir, "/", prefix, counter);
    return n > 0 && static_cast<std::size_t>(n) < NAME_BUF;
}

}  // namespace

char *tempnam(const char *dir, const char *prefix)
{
    if (dir == nullptr || isHighCharPtr(dir))
        dir = "/tmp";
    if (prefix == nullptr || isHighCharPtr(prefix))
        prefix = "";
    struct stat st;
    // Numbers are drawn until lstat finds nothing at the name. Because lstat does not follow
    // links, a dangling symbolic link also counts as taken.
    do {
        if (!nextName(dir, prefix))
            return nullptr;
    } while (::lstat(nameBuf, &st) == 0);
    return ::strdup(nameBuf);
}

char *tmpnam(char *buf)
{
    char *name = tempnam("/tmp", "");
    if (buf == nullptr || name == nullptr)
        return name;
    // buf must hold the whole path and its terminating zero. The allocated copy is freed once it
    // has been copied.
    std::strcpy(buf, name);
    std::free(name);
    return buf;
}

std::FILE *tmpfile()
{
    for (int tries = 0; tries < 1000; ++tries) {
        char *name = tmpnam(nullptr);
        if (name == nullptr)
            return nullptr;
        // A name made by another process since the test is not opened.
        const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // EEXIST means the name was taken between the lstat test and this open, so another name is
        // tried, up to 1000 times. Any other error ends the search.
        if (fd < 0) {
            const int e = errno;
            std::free(name);
            if (e == EEXIST)
                continue;
            return nullptr;
        }
        ::unlink(name);
        std::free(name);
        // The name is already unlinked, so the file vanishes when its last descriptor closes. When
        // fdopen fails, no stream owns the descriptor, so it is closed here.
        std::FILE *f = ::fdopen(fd, "w+b");
        if (f == nullptr)
            ::close(fd);
        return f;
    }
    return nullptr;
}

}  // namespace kv
