// smallfile.cpp
//    Bounded, non-blocking reading of a user's small text file.
#include "kfound/misc/smallfile.h"

#include <algorithm>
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
    // is caught.  The bytes go straight into the text, sized by what the
    // file system reports plus one byte that shows a file still growing, so
    // that the usual file is one read (and no kilobytes of stack are touched
    // for it at every start).
    std::size_t got = 0;
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (got == text.size())
            text.resize(std::min(2 * got, limit + 1));
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            return SmallFile::readError;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got > limit) {
            text.clear();
            return SmallFile::tooLarge;
        }
    }
    text.resize(got);
    return SmallFile::ok;
}

}  // namespace kv
