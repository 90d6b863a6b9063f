// frameplace.h
//    PLACEHOLDERS used by the program frame until the real pieces land.
//
// Everything the frame needs from pieces that are built later is reached
// through this one header, so that each later piece replaces one function
// here (and its callers switch to the real name):
//
//   reports and handlers  -> kfound/basic/report.h (error, notice, handlers)
//   message texts/tables  -> kfound/msgtable/ (libMsg, _initMsgTables)
//   locale settings       -> _initInternalConfig, _loadConfig
//   library stamp         -> libkalv::foo
//   option parser         -> OptionParser::compileData / parse
//
// Nothing outside the frame may include this header.
#pragma once

#include <string>

namespace kv {

class OptionParser;  // the option parser lands later; null means no options

// Report handler: (flags, title, text); the real type comes with report.h.
using MsgHandler = int (*)(int flags, const char *title, const char *text);

namespace frameplace {

// --- reports (PLACEHOLDER for report.h) ------------------------------------
void initHandlers();
// Replaces the non-null handlers (turnIntoDaemon).
void installHandlers(MsgHandler fatal, MsgHandler displayError, MsgHandler display);
// Fatal report: the fatal handler shows text, then stop(FATAL_STOP).
void fatal(const std::string &text);
// Notice: the display handler shows text.
void notice(const std::string &text);
// Internal checks: "Assertion failed (%s).\n%s:%d.\n" and the invalid-address
// report, both fatal.
void assertFailed(const char *expr, const char *file, int line);
void invalidAddress(const char *file, int line);

// --- message texts (PLACEHOLDER for the message tables) --------------------
void initMsgTables(const char *appName);
// The library texts the frame reports, already filled in.
std::string intSigText(const char *program, int sig);  // "INT_SIG"
std::string brokPipeText(const char *program);         // "BROKPIPE"
std::string cantOpenArgFileText(const char *file);     // "CANTOPENARGF"
std::string cantForkText();                            // "CANTFORK1ST"

// --- locale settings and library stamp (PLACEHOLDER) ------------------------
void initLocale();
void loadLocale();
void referenceLibraryStamp();

// --- option parser (PLACEHOLDER) -------------------------------------------
void parseOptions(OptionParser *parser, const char *compileData, int &argc, char **argv);

}  // namespace frameplace
}  // namespace kv
