// boxtext.h
//    The lines of a text shown in a box: the text split at newlines.
#pragma once

#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// The first max lines of text (a null text has none; a newline at the end
// does not start another line).  Lines are null where the text has two
// newlines in a row.
std::vector<String> boxLines(const String &text, int32 max);

// The first n characters of line (all of it when it is shorter; n below 1
// gives the null text).
String cutLine(const String &line, int32 n);

}  // namespace kv
