// systemlog.cpp
//    The system log writer.
#include "kfound/misc/systemlog.h"

#include <syslog.h>

namespace kv {

// Only this constructor marks the object as the opener; a copy leaves opened_ false, so its end
// never closes the log. A null name gives openlog a null identity.
SysLog::SysLog(const String &name, bool local) : name_(name), opened_(true)
{
    ::openlog(name_ ? toCharPtr(name_) : nullptr, LOG_PID, local ? LOG_LOCAL0 : LOG_USER);
}

SysLog::~SysLog()
{
    if (opened_)
        ::closelog();
}

void SysLog::log(int priority, const String &text) const
{
    // A high value is logged as a fixed marker instead of its contents. The text goes through
    // "%s", so a percent sign in it is never read as a conversion.
    const String line =
        text.isHigh() ? String("(high value)") : text.replace(String("\n"), String(" "));
    ::syslog(priority, "%s", line ? toCharPtr(line) : "");
}

void SysLog::logAlert(const String &text) const { log(LOG_ALERT, text); }
void SysLog::logError(const String &text) const { log(LOG_ERR, text); }
void SysLog::logWarning(const String &text) const { log(LOG_WARNING, text); }
void SysLog::logNotice(const String &text) const { log(LOG_NOTICE, text); }
void SysLog::logInfo(const String &text) const { log(LOG_INFO, text); }
void SysLog::logDebug(const String &text) const { log(LOG_DEBUG, text); }

}  // namespace kv
