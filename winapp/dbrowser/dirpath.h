// dirpath.h
//    Directory names as the directory menu moves through them: absolute,
//    without "." or ".." components and without doubled slashes, so that
//    going up is taking off the last component (the way the user came, not
//    the way a symbolic link on the path would lead).
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

// dir made absolute (a relative one is taken from the current directory;
// the null String and the high value are the current directory) and
// cleaned as above.  "/" stays "/".
String absoluteDir(const String &dir);
// The directory above an absolute, cleaned dir; the null String for "/".
String parentDir(const String &dir);
// dir + "/" + name ("/" + name when dir is "/").
String subDir(const String &dir, const String &name);

}  // namespace kv
