// frameplace.cpp
//    PLACEHOLDERS for pieces that land later; see frameplace.h.
#include "kfound/basic/frameplace.h"

#include <cstdio>

#include "kfound/basic/stop.h"

namespace kv::frameplace {

namespace {

// Writes the text and a newline to standard error, as it stands.
int stderrHandler(int flags, const char *, const char *text)
{
    if (flags & 4) return -1;  // clear request: nothing to show
    std::string line = text ? text : "";
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return -1;
}

MsgHandler fatalSlot = nullptr;
MsgHandler displayErrorSlot = nullptr;
MsgHandler displaySlot = nullptr;

}  // namespace

void initHandlers() { fatalSlot = displayErrorSlot = displaySlot = stderrHandler; }

void installHandlers(MsgHandler fatal, MsgHandler displayError, MsgHandler display)
{
    if (fatal) fatalSlot = fatal;
    if (displayError) displayErrorSlot = displayError;
    if (display) displaySlot = display;
}

void fatal(const std::string &text)
{
    if (fatalSlot) {
        fatalSlot(2 | 8, "ERROR", text.c_str());
    } else {
        stderrHandler(2 | 8, "ERROR", text.c_str());
    }
    stop(FATAL_STOP);
}

void notice(const std::string &text)
{
    if (displaySlot) displaySlot(2 | 0x40, "NOTICE", text.c_str());
}

void assertFailed(const char *expr, const char *file, int line)
{
    fatal(std::string("Assertion failed (") + expr + ").\n" + file + ":" + std::to_string(line) +
          ".\n");
}

void invalidAddress(const char *file, int line)
{
    fatal(std::string("Program reached an invalid address at ") + file + ":" +
          std::to_string(line) + ".\n");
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
