// parseargs.cpp
//    parseAppArgs: the hand-over from start-up to the program's options.
//
// Kept in its own unit: it calls getAppCmdLine, which each program defines,
// so only programs built with KV_MAIN link it.
#include "kfound/mainobj.h"
#include "kfound/oparser/oparser.h"

namespace kv {

void parseAppArgs()
{
    OptionParser *parser = getAppCmdLine();
    if (parser == nullptr)
        return;
    ProcessConfig &pc = _processConfig();
    parser->compileData(String(getAppCompileData()));
    parser->parse(pc.argc, pc.argv);
}

}  // namespace kv
