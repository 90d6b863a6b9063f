// tempfiles.h
//    The files and directories the backup core makes for the time of one
//    backup - the list file, the private directory holding the copy of the
//    current journal - and their removal on every way out of the process.
//
// The object that makes such a path registers it and, when it ends,
// removes the path and drops it again.  A stop that ends the process before
// that (a fatal error, or SIGINT or SIGTERM, which stop at once) removes
// whatever this process still has registered, newest first, so that a
// directory goes after what it holds.  Registering and dropping block the
// signals meanwhile: a stop from a signal handler never sees the list half
// changed.  A forked process never removes what its parent registered.
#pragma once

#include <sys/types.h>

#include <string>

namespace kv {

// Registers path: a file (unlinked at a stop) or, with directory, a
// directory (removed at a stop once it is empty).
void addTemporary(const std::string &path, bool directory);

// Registers the file path that is the file of that device and inode:
// unlinked at a stop only while path still leads to that file (another
// process may have put its own file under the name meanwhile).
void addTemporary(const std::string &path, dev_t device, ino_t inode);

// Drops path again (its owner has removed it, or keeps it).
void dropTemporary(const std::string &path);

// A name for such a path: the suite's next temporary name followed by
// random bits, so that no other user can predict it (attempt, the caller's
// try number, varies the bits where the random source fails).  Empty when no
// temporary name is left.  The caller still makes the path exclusively.
std::string unpredictableTempName(int attempt);

}  // namespace kv
