// frame.h
//    Test support: the program frame (message texts, report handlers)
//    started once per test process, for tests of code that reports through
//    it.  Needs kfound: included only by tests that link it.
#pragma once

#include <cstdlib>
#include <string>

#include "kfound/basic/procconf.h"

namespace kv::testing {

// Starts the frame once, as a program of the given name with no arguments;
// later calls do nothing (the first name stays).  The name is what reports
// and the server's login show.
inline void startFrameOnce(const char *program)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ::setenv("DATADIR", KV_DATA_DIR, 1);
    ::unsetenv("LANGUAGE");
    // The frame keeps argv for the life of the process.
    static std::string prog;
    prog = program;
    static char *args[] = {prog.data(), nullptr};
    static char **argv = args;
    static int argc = 1;
    startUp(program, argc, argv);
}

}  // namespace kv::testing
