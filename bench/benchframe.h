// benchframe.h
//    Starts the program frame once in a benchmark that drives the server
//    connection library: the connections need a process record and the
//    library's message file.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "kfound/basic/procconf.h"

namespace kv::bench {

inline void startFrame(const char *name)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ::setenv("DATADIR", KV_DATA_DIR, 1);
    static char prog[64];
    std::snprintf(prog, sizeof prog, "%s", name);
    static char *args[] = {prog, nullptr};
    static char **argv = args;
    static int argc = 1;
    kv::startUp(name, argc, argv);
}

}  // namespace kv::bench
