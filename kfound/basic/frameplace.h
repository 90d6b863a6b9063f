// frameplace.h
//    PLACEHOLDERS used by the program frame until the real pieces land.
//
// Everything the frame needs from pieces that are built later is reached
// through this one header, so that each later piece replaces one function
// here (and its callers switch to the real name):
//
//   fatal reports         -> error() of kfound/basic/report.h, once its
//                            fatal reports stop through stop()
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

namespace frameplace {

// --- fatal reports (PLACEHOLDER) -------------------------------------------
// The fatal handler shows text (title "ERROR"), then stop(FATAL_STOP), so
// that the stop functions run and the abnormal-stop record is written.
void fatal(const std::string &text);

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
