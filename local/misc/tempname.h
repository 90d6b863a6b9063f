// tempname.h
//    The suite's temporary names: every temporary file of a program is
//    "/tmp/" (or the given directory) followed by a number counted up from
//    the process's start time plus its process id.  The functions carry the
//    C library's names and argument lists, in the suite's own namespace.
#pragma once

#include <cstdio>

namespace kv {

// A path under dir (null: "/tmp") made of prefix and the next number that
// names no existing file; newly allocated, the caller frees it with free().
// Null when no name fits the name buffer.
char *tempnam(const char *dir, const char *prefix);
// tempnam("/tmp", ""); copied into buf (which must hold it) when buf is
// given, else the allocated text.
char *tmpnam(char *buf);
// A stream on a new temporary file, opened for reading and writing and
// already removed from its directory; null when no file could be made.
std::FILE *tmpfile();

}  // namespace kv
