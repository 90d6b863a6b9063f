// accessmark.h
//    What this process may do with a directory entry, judged from the
//    entry's mode, owner and group as a directory view holds them, and the
//    one-character mark the file and directory menus show beside a name.
//
// The judgement follows the permission bits alone (the owner's bits for the
// owner, the group's for a member, the others' for anybody else; the
// effective user 0 may do everything).  It is a hint for the user: opening
// the file is what really decides.
#pragma once

#include <sys/types.h>

#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/menuchars.h"

namespace kv {

class DirElem;
class DirView;

class ProcessAccess {
public:
    // Marks: unreadable (a directory: not searchable either); readable but
    // not writable; both.
    static constexpr char NO_ACCESS[] = "-";
    static constexpr unsigned char READ_ONLY = MC_BULLET;

    ProcessAccess(uid_t euid, std::vector<gid_t> groups);
    // This process: its effective user, its effective group and its
    // supplementary groups, read on the first call.
    static const ProcessAccess &current();

    bool canSearch(int32 mode, uid_t uid, gid_t gid) const { return allowed(mode, uid, gid, 01); }
    bool canRead(int32 mode, uid_t uid, gid_t gid) const { return allowed(mode, uid, gid, 04); }
    bool canWrite(int32 mode, uid_t uid, gid_t gid) const { return allowed(mode, uid, gid, 02); }

    // "-" when the entry may not be read (a directory: nor searched), the
    // code 171 when it may be read but not written, empty when both.
    String mark(const DirElem &e, bool directory) const;

private:
    // bit is the others' bit (01 search, 02 write, 04 read).
    bool allowed(int32 mode, uid_t uid, gid_t gid, int32 bit) const;

    uid_t euid_;
    std::vector<gid_t> groups_;
};

// Entry n of a view as a file or directory menu shows it: the name with
// its control characters made visible and the access mark; past the end
// both texts are the high value (the end of the menu's list).
void menuEntry(const DirView &view, int32 n, bool directory, String &text, String &secText);

}  // namespace kv
