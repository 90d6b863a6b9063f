// phylayout.h
//    PhysLayout: a physical layout description file, the list of entries
//    that say where the parts of multi-part files live.
//
// The file has one entry per line, fields separated by one tab:
//
//     pattern  PACKED      directory
//     pattern  RANGED      dir:size,dir:size,...,dir
//     pattern  ROUNDROBIN  size  dir,dir,...
//
// The kind may be written in any case ("#" starts a comment; every other
// line, an empty one too, must be an entry).  A missing file is an empty
// layout; it is made by the first store().  store() writes a new file beside
// the old one and renames it over it, so a failure at any point leaves the
// old file whole.  The layout must outlive every OsFile opened through one
// of its entries.
#pragma once

#include <memory>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "local/osfile/plentry.h"

namespace kv {

class PhysLayout {
public:
    explicit PhysLayout(const String &fileName);
    // Stores a modified layout.
    ~PhysLayout();
    PhysLayout(const PhysLayout &) = delete;
    PhysLayout &operator=(const PhysLayout &) = delete;

    void load();
    void store();

    // The first entry at index start or later whose pattern matches name.
    PhysLayoutEntry *find(const String &name, int32 start = 0);
    void addPackedEntry(const String &pattern, const String &dir, const String &suffix);
    void delEntry(int32 i);

    int32 nEntries() const { return static_cast<int32>(entries_.size()); }
    PhysLayoutEntry *entry(int32 i);
    const String &fileName() const { return fileName_; }
    bool ok() const { return ok_; }
    bool modified() const { return modified_; }

private:
    std::vector<std::unique_ptr<PhysLayoutEntry>> entries_;
    String fileName_;
    bool modified_ = false;
    bool ok_ = true;
};

namespace detail {
// Runs after the new layout file is written and synced, before it replaces
// the old one (tests stop the process there).
extern void (*layoutBeforeRename)();
}  // namespace detail

}  // namespace kv
