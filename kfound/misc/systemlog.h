// systemlog.h
//    SysLog: entries in the system log under a program's name, for the
//    processes that have no terminal (the detached daemons, a front-end
//    connection that fails).
//
// The C library keeps a pointer to the identity text, so a SysLog must live
// as long as the log is open.  Only the object that opened the log closes
// it: a copy carries the name and logs under it, and its end leaves the log
// of the original open.
#pragma once

#include "kfound/itypes/kstring.h"

namespace kv {

class SysLog {
public:
    // Opens the log with the name as identity, the process id in every
    // entry, and the facility LOG_LOCAL0 (local) or LOG_USER.
    SysLog(const String &name, bool local);
    SysLog(const SysLog &other) : name_(other.name_) {}
    SysLog &operator=(const SysLog &) = delete;
    ~SysLog();

    // One entry each, newlines turned into blanks, the text as it stands.
    void logAlert(const String &text) const;
    void logError(const String &text) const;
    void logWarning(const String &text) const;
    void logNotice(const String &text) const;
    void logInfo(const String &text) const;
    void logDebug(const String &text) const;

    const String &name() const { return name_; }

private:
    void log(int priority, const String &text) const;

    String name_;
    bool opened_ = false;
};

}  // namespace kv
