// password.h
//    Password: one account of this host - user id, group id, user name,
//    group name, home directory and login shell - looked up by the real
//    user of the process, by user id, by user name, or by the owner of a
//    running process.
//
// Accounts come from the C library's reentrant account functions, so every
// source the host is set up for (files, a directory service) counts, and ids
// are the full uid_t / gid_t.  NO_UID means "no account" and NO_GID "no group
// known"; the texts are null when nothing was found.  A record is filled once
// by its constructor and never refreshed.
#pragma once

#include <sys/types.h>

#include "kfound/itypes/kstring.h"
#include "kfound/misc/osquery.h"

namespace kv {

class Password {
public:
    // The account of the process's real user.
    Password();
    // The account with this user id; NO_UID gives an empty record.  When no
    // account has the id, the record keeps the id and has no names.
    explicit Password(uid_t uid);
    // The account that owns the running process pid (the second argument
    // only selects this form).  A process that does not exist gives an
    // empty record.
    Password(pid_t pid, int);
    // The account with this user name.  The name is kept even when there is
    // no such account (the ids are then NO_UID and NO_GID).
    explicit Password(const String &name);

    uid_t userId() const { return uid_; }
    gid_t groupId() const { return gid_; }
    const String &userName() const { return userName_; }
    const String &groupName() const { return groupName_; }
    const String &homeDir() const { return homeDir_; }
    const String &loginShell() const { return loginShell_; }

    explicit operator bool() const { return uid_ != NO_UID; }
    bool operator!() const { return uid_ == NO_UID; }

    // The owner of the running process pid: the owner of "/proc/PID";
    // NO_UID when that cannot be examined.
    static uid_t uidFromPid(pid_t pid);

private:
    void byId();
    void byName();
    void group();

    uid_t uid_ = NO_UID;
    gid_t gid_ = NO_GID;
    String userName_, groupName_, homeDir_, loginShell_;
};

}  // namespace kv
