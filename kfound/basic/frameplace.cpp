// frameplace.cpp
//    PLACEHOLDERS for pieces that land later; see frameplace.h.
#include "kfound/basic/frameplace.h"

#include <cstdio>

#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"

namespace kv::frameplace {

void fatal(const std::string &text)
{
    // Reading a slot means swapping it out and back.
    const MsgHandler handler = fatalErrorHandler(nullptr);
    fatalErrorHandler(handler);
    if (handler != nullptr)
        handler(presFlag() | DSP_FATAL, "ERROR", text.c_str());
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    stop(FATAL_STOP);
}

void initMsgTables(const char *) {}

std::string intSigText(const char *program, int sig)
{
    return std::string(program) + ": interrupted by signal " + std::to_string(sig) + ".";
}

std::string brokPipeText(const char *program) { return std::string(program) + ": broken pipe."; }

std::string cantOpenArgFileText(const char *file)
{
    return std::string("Cannot open argument file ") + file + ".";
}

std::string cantForkText() { return "Cannot fork to become a daemon."; }

void initLocale() {}
void loadLocale() {}
void referenceLibraryStamp() {}

void parseOptions(OptionParser *, const char *, int &, char **) {}

}  // namespace kv::frameplace
