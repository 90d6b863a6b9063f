// oreport.h
//    How the option parser reports and looks up texts (internal to oparser/).
//
// Kept in one place so that every report of the parser goes the same way:
// finished texts only (a "%" in a user's word is never read as a format).
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv::oparser {

// Fatal report of a finished text; the process stops with the failure
// status.  Returns only when a stop is already in progress.
void fatal(const String &text);
// Fatal report of a finished text that ends the program on purpose (help,
// version, compile information): the process stops with status 0.
void finish(const String &text);
// Warning with a finished text; parsing goes on.
void warn(const String &text);

// Texts of the library and program message tables.
String libText(const char *key);
String libText(const char *key, const char *fallback);
String appText(const String &key);
String appText(const String &key, const String &fallback);
// The program's name and version from the process record.
String programName();
String programVersion();
// The version text: fmt (the library text VERSION) formatted with the name
// and the version as two C texts.
String versionText(const String &fmt, const String &name, const String &version);
// text with its place #0 filled by arg.
String fillArg(const String &text, const String &arg);

}  // namespace kv::oparser
