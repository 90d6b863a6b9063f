// procvalues.h
//    The values a client tells the server about itself when it logs in: the
//    client version, the host's node name, the program, its arguments and
//    the terminal.  Computed once per process.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

inline constexpr int32 DBM_CLIENT_VERSION = 0x4000044d;

void getProcessValues(int32 &version, String &node, String &program, String &args, String &tty);
void setProcessValues(int32 version, const String &node, const String &program, const String &args,
                      const String &tty);

// The argument text of the login: words from the first argument on, joined
// by blanks; a word is appended while the text so far is at most 70
// characters long, so the last one may carry it past 70.
String joinLoginArgs(int argc, char *const *argv);

}  // namespace kv
