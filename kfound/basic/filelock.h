// filelock.h
//    Exclusive fcntl record locks on a region of an open descriptor, shared by
//    the abnormal-stop record and the part files.
//
// In all three functions an offset of -1 means the current file position and
// any other offset counts from the start of the file; a length of 0 means to
// the end of the file and beyond.  Locks belong to the process (fcntl
// semantics): closing any descriptor of the file releases them.
#pragma once

#include <sys/types.h>

namespace kv {

// lock && !noWait: wait until the exclusive lock is granted (a signal
//                  interrupts the wait: -1 with EINTR).
// lock &&  noWait: try once; -1 with the call's error when held elsewhere.
// !lock && noWait: only test whether an exclusive lock would conflict;
//                  -1 with EACCES when another process holds the region.
// neither:         nothing is done, 0.
// A failure whose call left no error number reads as EACCES.
int lockFile(int fd, bool lock, bool noWait, off_t offset, off_t len);

// Releases the region; 0 or -1.
int freeFile(int fd, off_t offset, off_t len);

// The pid of a process holding a lock that conflicts with an exclusive lock
// on the region; 0 when no process does; -1 when the query fails.
pid_t fdLockOwner(int fd, off_t offset, off_t len);

}  // namespace kv
