// schemalist.h
//    The schema list of a server as the tuner's schema menu shows it.
//
// The server sends its schemas as one text: entries of a name, ":" and a
// directory, separated by ",".  The menu asks for its lines one by one
// through getSchemas(n), which reads the process-wide list that the panel
// sets from each parameter read (null at start).
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// The menu line of entry n (from 0) of a schema list: the name padded with
// blanks to 11 characters (a longer name is kept whole), then the
// directory, control characters shown as "?".  The high value past the
// last entry or at an entry without a name, which ends the menu.
String schemaLine(const String &list, int32 n);

// The process-wide list the menu shows.
void setSchemaList(const String &list);
const String &schemaList();

// The schema menu's list provider: schemaLine(schemaList(), n).
const String getSchemas(int32 n);

}  // namespace kv
