// oreport.cpp
//    Reports and message texts of the option parser.
#include "kfound/oparser/oreport.h"

#include <cstdio>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/expr/format.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv::oparser {

namespace {

// The C text a report is given for a String: a message file may hold the high
// value for a text, which shows as its printed form, never as the reserved
// pointer a handler would read.
const char *reportText(const String &s) { return s.isHigh() ? "(high value)" : toCharPtr(s); }

}  // namespace

void fatal(const String &text) { fatalErrorText(reportText(text)); }

void finish(const String &text)
{
    // The fatal handler shows the text as for any fatal report, but the
    // program ends as asked, not as failed: the stop keeps status 0.  The
    // text is a plain message too (help, version), so a handler lays it out
    // as it stands, not as the lines of an error.
    MsgHandler handler = fatalErrorHandler(nullptr);
    fatalErrorHandler(handler);
    if (handler != nullptr)
        handler(presFlag() | DSP_FATAL | DSP_MESSAGE, reportText(libText("FATALERROR")),
                reportText(text));
    else
        std::fprintf(stderr, "%s\n", reportText(text));
    stop(ABNORMAL_STOP);
}

void warn(const String &text) { Warning("%s", toCharPtr(text)); }

String libText(const char *key) { return libMsg(key); }

String libText(const char *key, const char *fallback) { return libMsg(key, fallback); }

String appText(const String &key) { return appMsg(key); }

String appText(const String &key, const String &fallback)
{
    return appMsg(key, toCharPtr(fallback));
}

String programName() { return appName(); }

String programVersion() { return appVersion(); }

String versionText(const String &fmt, const String &name, const String &version)
{
    return stdFormat(toCharPtr(fmt), toCharPtr(name), toCharPtr(version)).c_str();
}

String fillArg(const String &text, const String &arg) { return Message(text)(arg); }

}  // namespace kv::oparser
