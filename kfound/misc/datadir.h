// datadir.h
//    Finding a file of the installation's data directories: the locale
//    file, the message files and the character-name file all live in a
//    language subdirectory of one of several data directories.
#pragma once

#include <cstdio>

#include "kfound/itypes/kstring.h"

namespace kv {

// For each directory of the ":"-separated list dirs, in order, tries to open
// directory/language/file for reading and returns the first stream that
// opens (close-on-exec), or null.  Empty entries of the list are skipped.
// The caller closes the stream with fclose.
std::FILE *openDataDirFile(const String &dirs, const String &language, const String &file);

}  // namespace kv
