// daemonlog.cpp
//    System-log report handlers of the detached journal daemons.
#include "programs/backup/daemonlog.h"

#include <cerrno>
#include <memory>
#include <string>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/misc/systemlog.h"

namespace kv {

namespace {

// Made on the first report; the SysLog keeps the identity text the open
// log points at.
std::unique_ptr<SysLog> theLog;

// Opens the log on the first report only; every later call reuses that same SysLog until
// closeSystemLog() resets it.
SysLog &systemLog()
{
    if (!theLog)
        theLog = std::make_unique<SysLog>(appName(), false);
    return *theLog;
}

// A null text is logged as an empty string instead of being dereferenced.
String textOf(const char *text) { return String(text != nullptr ? text : ""); }

}  // namespace

int logError(int, const char *, const char *text)
{
    systemLog().logError(textOf(text));
    return 0;
}

int logWarning(int, const char *, const char *text)
{
    systemLog().logWarning(textOf(text));
    return 0;
}

int logNotice(int flags, const char *, const char *text)
{
    // DSP_CLEAR asks to clear what is shown, which has no counterpart in a log, so nothing is
    // written.
    if ((flags & DSP_CLEAR) == 0)
        systemLog().logNotice(textOf(text));
    return 0;
}

int logQuestion(int flags, const char *, const char *text)
{
    static bool aborting = false;
    // Taken before logging, so the exit status reflects the failure that raised the question, not
    // what the log write leaves in errno.
    const int savedErrno = errno;
    if (aborting || (flags & DSP_CLEAR) != 0)
        return ARI_IGNORE;
    // Set before stop() runs, so a question asked while stopping returns ARI_IGNORE at once.
    aborting = true;
    std::string t = text != nullptr ? text : "";
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    t += " - stopping: there is nobody to answer.";
    systemLog().logError(String(t.c_str()));
    // Only the low byte fits an exit status: errno 13 gives 13, while 256 masks to 0 and becomes
    // 1, so the stop never reads as success.
    int32 code = savedErrno & 0xff;
    if (code == 0)
        code = 1;
    stop(ABNORMAL_STOP | code);
    return ARI_IGNORE;
}

// A report after this opens a new log.
void closeSystemLog() { theLog.reset(); }

}  // namespace kv
