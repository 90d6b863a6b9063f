// frameplace.cpp
//    PLACEHOLDER: the frame's fatal report; see frameplace.h.
#include "kfound/basic/frameplace.h"

#include <cstdio>

#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"

namespace kv::frameplace {

void fatal(const String &text)
{
    // Reading a slot means swapping it out and back.
    const MsgHandler handler = fatalErrorHandler(nullptr);
    fatalErrorHandler(handler);
    if (handler != nullptr)
        handler(presFlag() | DSP_FATAL, "ERROR", toCharPtr(text));
    else
        std::fprintf(stderr, "%s\n", toCharPtr(text));
    stop(FATAL_STOP);
}

}  // namespace kv::frameplace
