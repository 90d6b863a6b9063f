// frameplace.h
//    PLACEHOLDER used by the program frame until the report functions stop
//    through stop().
//
// Until then a fatal report of the frame shows its text through the fatal
// handler and stops here, so that the stop functions run and the
// abnormal-stop record is written.  Once error() of kfound/basic/report.h
// stops through stop(), its callers use error() and this header goes.
//
// Nothing outside the frame may include this header.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv::frameplace {

// The fatal handler shows text (title "ERROR"), then stop(FATAL_STOP).
void fatal(const String &text);

}  // namespace kv::frameplace
