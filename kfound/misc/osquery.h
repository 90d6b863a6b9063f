// osquery.h
//    Small wrappers over the C library: account and group look-ups, signal
//    dispositions, the local-time clock, stat and the system's error texts.
//
// Look-ups never fail: a missing account gives the id in decimal (names) or
// NO_UID / NO_GID (ids), so callers can always print something.  Ids are the
// full uid_t / gid_t; only wire and file fields narrow them.
#pragma once

#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

#include "kfound/itypes/kstring.h"

namespace kv {

inline constexpr uid_t NO_UID = static_cast<uid_t>(-1);
inline constexpr gid_t NO_GID = static_cast<gid_t>(-1);

// The user id of a login name, NO_UID when there is none.
uid_t userId(const char *name);
// The login name, home directory and full-name field of an account.  When
// there is no such account each gives the id in decimal.  The text lives in a
// buffer of the function's own, valid until its next call.
const char *userName(uid_t uid);
const char *userHomeDir(uid_t uid);
const char *fullUserName(uid_t uid);
// The account's group id, NO_GID when there is no such account.
gid_t userGid(uid_t uid);
// The id of a group name, NO_GID when there is none.
gid_t groupId(const char *name);
// The group name, or the id in decimal (buffer as for userName).
const char *groupName(gid_t gid);

// Installs a signal handler and returns the previous one (SIG_ERR when sig
// is not a signal).  Every disposition of the suite goes through here: it
// uses sigaction without SA_RESTART, so a signal interrupts a blocking call
// (the time-outs around queue and lock waits depend on that).
using SigHandler = void (*)(int);
SigHandler Signal(int sig, SigHandler handler);

// The current time as local seconds: seconds since 1970 plus the local
// offset from UTC.
time_t _osTime();
// t plus the local offset from UTC (held at the ends of time_t rather than
// wrapping).  The offset is taken once, at the first call, from the local
// time at that t, and kept for the process.
time_t _osTimeZoneAdj(time_t t);

// stat of the named file into buffer, or into one static buffer when buffer
// is null.  -1 for a null name or the high-value text pointer.
int statFile(const char *name, struct stat *buffer = nullptr);
int statFile(const String &name, struct stat *buffer = nullptr);

// A report's text followed by the system's reason for an error number
// ("text: No such file or directory"), or the text alone for 0: an error
// number of 0 names no error and is never shown as a reason.
String withOsReason(const String &text, int error);

}  // namespace kv
