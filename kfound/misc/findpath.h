// findpath.h
//    Finding a program along a search path.
//
// Whoever starts a program execs the absolute path found here, never a bare
// name: the current directory is searched only when the path asks for it
// (an empty entry), never by default.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

// True when the text begins with "/" or "./".
bool isAbsolutePath(const String &name);

// Looks for file + ext (ext is ignored when file already has an extension).
// A file given with "/" or "./" in front is only checked where it is.
// Otherwise each ":"-separated entry of path is tried in order, or, when path
// is null, of the process's search path (built once from PATH, whose
// built-in default applies).  An entry has "~", "~user" and "$NAME" expanded;
// an empty entry means the current directory.  On success result is the
// absolute name found and the function returns true; otherwise result holds
// the last name tried and it returns false.
bool findInPath(const String &file, String ext, const String &path, String &result);

// The absolute name found along path (null: the search path), or file itself
// when nothing is found.  No extension is added.
String findInPath(const String &file, const String &path = String());

}  // namespace kv
