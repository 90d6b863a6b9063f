// dirview.cpp
//    Reading, filtering and sorting a directory's entries for the file and
//    directory menus.
#include "winapp/dbrowser/dirview.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kfound/basic/report.h"
#include "kfound/expr/regexp.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/dbrowser/dirbrowser.h"

namespace kv {

DirView::DirView() = default;

DirView::DirView(const String &dir, const String &pattern, int32 flags, int32 order)
{
    reset(dir, pattern, flags, order);
}

DirView::DirView(DirBrowser &browser, int32 flags, int32 order) { reset(browser, flags, order); }

DirView::~DirView() = default;

void DirView::reset(const String &dir, const String &pattern, int32 flags, int32 order)
{
    dir_ = dir;
    pattern_ = pattern;
    const LRegExp rexp(pattern);
    DirBrowser browser(dir, &rexp);
    reset(browser, flags, order);
}

// The type tests look at the whole file-type field: single bits would take
// a symbolic link or a socket for a regular file and a block device for a
// directory.
bool DirView::wanted(const String &name, int32 mode, int32 flags)
{
    const mode_t m = static_cast<mode_t>(mode);
    if ((flags & REGULAR) != 0 && S_ISREG(m))
        return true;
    if ((flags & DIRS) != 0 && S_ISDIR(m)) {
        if (name == ".")
            return (flags & WITH_DOT) != 0;
        if (name == "..")
            return (flags & WITH_DOTDOT) != 0;
        return true;
    }
    return (flags & SPECIAL) != 0 && !S_ISREG(m) && (m & S_IFMT) != 0;
}

void DirView::reset(DirBrowser &browser, int32 flags, int32 order)
{
    clear();
    if (browser.state() == DirBrowser::CANNOT_OPEN) {
        warning(libMsg("DIRVIEWNOREAD"), browser.dir(), std::strerror(browser.openError()));
        return;
    }
    // Entries that vanish between the read and the status are left out
    // quietly; any other failure (no search right on the directory) is
    // told once for the directory.
    int32 unexamined = 0;
    int firstError = 0;
    for (; browser; ++browser) {
        int32 mode, size;
        uid_t uid;
        gid_t gid;
        Time mtime;
        if (!browser.linkInfo(mode, size, uid, gid, mtime)) {
            if (errno != ENOENT && unexamined++ == 0)
                firstError = errno;
            continue;
        }
        const String name = browser.name();
        if (wanted(name, mode, flags))
            add(new DirElem(name, size, mode, uid, gid, mtime));
    }
    if (unexamined > 0)
        warning(libMsg("DIRVIEWNOSTAT"), browser.dir(), unexamined, std::strerror(firstError));
    sort(order);
}

void DirView::sort(int32 order)
{
    KV_ASSERT(order >= BY_DIRECTORY && order <= BY_TIME);
    if (order == BY_DIRECTORY)
        return;
    // Names are unique within a directory, so each order below is total.
    auto key = [order](const DirElem &a, const DirElem &b) -> int {
        switch (order) {
        case BY_SIZE: return (a.size() > b.size()) - (a.size() < b.size());
        case BY_MODE: return (a.mode() > b.mode()) - (a.mode() < b.mode());
        case BY_TIME: return (a.modTime() < b.modTime()) - (a.modTime() > b.modTime());
        default: return 0;
        }
    };
    std::sort(elems_.begin(), elems_.end(),
              [&key](const std::unique_ptr<DirElem> &a, const std::unique_ptr<DirElem> &b) {
                  const int k = key(*a, *b);
                  return k != 0 ? k < 0 : cmp(a->name(), b->name()) < 0;
              });
}

void DirView::clear() { elems_.clear(); }

void DirView::add(DirElem *elem)
{
    KV_ASSERT(elem != nullptr);
    elems_.emplace_back(elem);
}

const DirElem &DirView::elem(int32 n) const
{
    KV_ASSERT(isInRange(n));
    return *elems_[static_cast<std::size_t>(n)];
}

void DirView::elem(int32 n, String &name, int32 &size, int32 &mode, uid_t &uid, gid_t &gid) const
{
    if (!isInRange(n)) {
        name = String::high();
        size = mode = -1;
        uid = static_cast<uid_t>(-1);
        gid = static_cast<gid_t>(-1);
        return;
    }
    const DirElem &e = elem(n);
    name = e.name();
    size = e.size();
    mode = e.mode();
    uid = e.uid();
    gid = e.gid();
}

void DirView::elem(int32 n, String &name, int32 &size, int32 &mode, uid_t &uid, gid_t &gid,
                   Time &modTime) const
{
    elem(n, name, size, mode, uid, gid);
    if (isInRange(n))
        modTime = elem(n).modTime();
}

}  // namespace kv
