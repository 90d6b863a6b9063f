// direlem.h
//    DirElem: one entry of a directory view (name, size, mode, owner, group
//    and modification time), as the file and directory menus read it.
#pragma once

#include <sys/types.h>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"

namespace kv {

class DirElem {
public:
    // The modification time is the null Time when it is not given.  A size
    // beyond the 32-bit range is the high value.
    DirElem(const String &name, int32 size, int32 mode, uid_t uid, gid_t gid, Time modTime = Time())
        : name_(name), size_(size), mode_(mode), uid_(uid), gid_(gid), modTime_(modTime)
    {}

    const String &name() const { return name_; }
    int32 size() const { return size_; }
    int32 mode() const { return mode_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    Time modTime() const { return modTime_; }

private:
    String name_;
    int32 size_;
    int32 mode_;  // type and permission bits, as lstat gives them
    uid_t uid_;
    gid_t gid_;
    Time modTime_;
};

// The name as it can be shown on a screen: a control character shows as
// "^X" (DEL as "^?"), a byte of the window manager's key codes 0x80-0x9F as
// "\xhh", so that no file name can act on the terminal or pass for another.
String visibleName(const String &name);

}  // namespace kv
