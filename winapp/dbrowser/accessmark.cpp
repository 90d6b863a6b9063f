// accessmark.cpp
//    Permission hints for the file and directory menus.
#include "winapp/dbrowser/accessmark.h"

#include <unistd.h>

#include <algorithm>

#include "winapp/dbrowser/direlem.h"
#include "winapp/dbrowser/dirview.h"

namespace kv {

ProcessAccess::ProcessAccess(uid_t euid, std::vector<gid_t> groups)
    : euid_(euid), groups_(std::move(groups))
{}

const ProcessAccess &ProcessAccess::current()
{
    // The lambda runs once, on the first call, so group changes the process makes later are never
    // seen. The effective group is put first because getgroups may leave it out of the
    // supplementary list.
    static const ProcessAccess self = [] {
        std::vector<gid_t> groups{::getegid()};
        // A count of 0 asks only for the number of supplementary groups. The second call may store
        // fewer entries than counted, so only the first got are kept. On failure only the
        // effective group remains.
        const int n = ::getgroups(0, nullptr);
        if (n > 0) {
            std::vector<gid_t> more(static_cast<std::size_t>(n));
            const int got = ::getgroups(n, more.data());
            if (got > 0)
                groups.insert(groups.end(), more.begin(), more.begin() + got);
        }
        return ProcessAccess(::geteuid(), std::move(groups));
    }();
    return self;
}

// Exactly one class decides. For the owner the bit is shifted by 6 (read 04 becomes 0400); for a
// group member it is shifted by 3 (0040). With mode 0077 the owner gets nothing, even though the
// group and the others may.
bool ProcessAccess::allowed(int32 mode, uid_t uid, gid_t gid, int32 bit) const
{
    if (euid_ == 0)
        return true;
    if (uid == euid_)
        return (mode & (bit << 6)) != 0;
    if (std::find(groups_.begin(), groups_.end(), gid) != groups_.end())
        return (mode & (bit << 3)) != 0;
    return (mode & bit) != 0;
}

String ProcessAccess::mark(const DirElem &e, bool directory) const
{
    // A directory needs both search and read to escape "-". Mode 0711 for someone other than the
    // owner can search but not read, so it gets "-".
    if ((directory && !canSearch(e.mode(), e.uid(), e.gid())) ||
        !canRead(e.mode(), e.uid(), e.gid()))
        return String(NO_ACCESS);
    if (!canWrite(e.mode(), e.uid(), e.gid()))
        return String(1, static_cast<char>(READ_ONLY));
    return String();
}

void menuEntry(const DirView &view, int32 n, bool directory, String &text, String &secText)
{
    // Negative n is caught here as well, since view.elem only asserts the range.
    if (n < 0 || n >= view.nElems()) {
        text = secText = String::high();
        return;
    }
    const DirElem &e = view.elem(n);
    text = visibleName(e.name());
    secText = ProcessAccess::current().mark(e, directory);
}

}  // namespace kv
