// dirview.h
//    DirView: a sorted snapshot of the entries of one directory that match a
//    wildcard pattern and pass a file-type filter.  The file and directory
//    menus read their lists from it by index.
//
// Entries are examined with lstat: a symbolic link is an entry of its own
// type, never the file or directory it points to, so a view never reaches
// into another tree.  Every sort order but directory order is total (equal
// keys are ordered by name), so a listing comes out the same each time.
// A directory that cannot be read gives an empty view and one warning.
#pragma once

#include <memory>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/dbrowser/direlem.h"

namespace kv {

class DirBrowser;

class DirView {
public:
    // Filter flags of reset().
    enum : int32 {
        REGULAR = 1,        // regular files
        SPECIAL = 2,        // every other type (directories only without DIRS)
        DIRS = 4,           // directories, but not "." and ".."
        WITH_DOT = 8,       // with DIRS: also "."
        WITH_DOTDOT = 0x10  // with DIRS: also ".."
    };
    // Sort orders.
    enum : int32 {
        BY_DIRECTORY = 1,  // as the directory returns them
        BY_NAME = 2,
        BY_SIZE = 3,  // smallest first
        BY_MODE = 4,
        BY_TIME = 5  // newest first
    };

    DirView();
    DirView(const String &dir, const String &pattern, int32 flags, int32 order);
    DirView(DirBrowser &browser, int32 flags, int32 order);
    virtual ~DirView();
    DirView(const DirView &) = delete;
    DirView &operator=(const DirView &) = delete;

    // Remembers dir and pattern (a wildcard pattern: "*", "?") and reads dir.
    virtual void reset(const String &dir, const String &pattern, int32 flags, int32 order);
    // Reads the entries the browser walks, from where it stands.
    virtual void reset(DirBrowser &browser, int32 flags, int32 order);

    // An order outside 1 to 5 is a failed assertion.
    void sort(int32 order);
    void clear();

    int32 nElems() const { return static_cast<int32>(elems_.size()); }
    // Appends an entry; the view owns it from then on.
    void add(DirElem *elem);
    // Entry n; n must be in range.
    const DirElem &elem(int32 n) const;
    // The fields of entry n; out of range: the high value as name, -1 for
    // the numbers, and the time left as it was.
    void elem(int32 n, String &name, int32 &size, int32 &mode, uid_t &uid, gid_t &gid) const;
    void elem(int32 n, String &name, int32 &size, int32 &mode, uid_t &uid, gid_t &gid,
              Time &modTime) const;

    // The directory and pattern of the last reset by name; before the
    // first one the directory is the high value and the pattern null.
    const String &dir() const { return dir_; }
    void dir(const String &d) { dir_ = d; }
    const String &rexp() const { return pattern_; }

private:
    bool isInRange(int32 n) const { return n >= 0 && n < nElems(); }
    static bool wanted(const String &name, int32 mode, int32 flags);

    std::vector<std::unique_ptr<DirElem>> elems_;
    String dir_ = String::high();
    String pattern_;
};

}  // namespace kv
