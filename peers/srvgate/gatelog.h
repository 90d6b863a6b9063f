// gatelog.h
//    srvgate's log: one line per frame and per event, for tests and for the
//    administrator.  Each line is appended with one write, so the children of
//    the debug service can share the file.
#pragma once

#include <string>

namespace kv::srvgate {

class GateLog {
public:
    // Opens (appending, creating with mode 0600) the file; an empty path
    // logs nothing.  False when the file cannot be opened.
    bool open(const std::string &path);
    ~GateLog();

    void line(const std::string &text) const;
    bool active() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The process-wide log.
GateLog &gateLog();
inline void logLine(const std::string &text) { gateLog().line(text); }

// A text for a log line: printable ASCII kept, quotes and backslashes
// escaped, anything else as \xNN, cut at 200 bytes.
std::string quoted(const std::string &text);

}  // namespace kv::srvgate
