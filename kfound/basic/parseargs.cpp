// parseargs.cpp
//    parseAppArgs: the hand-over from start-up to the program's options.
//
// Kept in its own unit: it calls getAppCmdLine, which each program defines,
// so only programs built with KV_MAIN link it.
#include "kfound/basic/frameplace.h"
#include "kfound/mainobj.h"

namespace kv {

void parseAppArgs()
{
    OptionParser *parser = getAppCmdLine();
    if (parser == nullptr) return;
    ProcessConfig &pc = _processConfig();
    frameplace::parseOptions(parser, getAppCompileData(), pc.argc, pc.argv);
}

}  // namespace kv
