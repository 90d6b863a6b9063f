// smallfile.cpp
//    Bounded, non-blocking reading of a user's small text file.
#include "kfound/misc/smallfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/misc/uniquefd.h"

namespace kv {

SmallFile readSmallFile(const char *path, std::string &text, std::size_t limit)
{
    text.clear();
    const UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return SmallFile::cannotOpen;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return SmallFile::readError;
    if (!S_ISREG(st.st_mode))
        return SmallFile::notRegular;
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return SmallFile::tooLarge;
    // The bound holds for the bytes read too: a file that grows meanwhile
    // is caught.
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            return SmallFile::readError;
        }
        if (n == 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > limit) {
            text.clear();
            return SmallFile::tooLarge;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return SmallFile::ok;
}

}  // namespace kv
