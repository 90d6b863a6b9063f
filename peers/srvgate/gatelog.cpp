// gatelog.cpp
//    The log file.
#include "peers/srvgate/gatelog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kv::srvgate {

bool GateLog::open(const std::string &path)
{
    // An empty path leaves fd_ at -1, so every line is dropped and active() is false.
    if (path.empty())
        return true;
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

GateLog::~GateLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void GateLog::line(const std::string &text) const
{
    if (fd_ < 0)
        return;
    std::string l = text + "\n";
    const char *p = l.data();
    std::size_t left = l.size();
    while (left > 0) {
        // A partial write is continued from where it stopped, and EINTR is retried; any other
        // error or a zero write drops the rest of the line without notice.
        ssize_t w = ::write(fd_, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

GateLog &gateLog()
{
    // The function-local static is built on first use and shared by the whole process.
    static GateLog log;
    return log;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    std::size_t n = 0;
    for (unsigned char c : text) {
        // The 200-byte limit counts input bytes, not output: the 201st byte is replaced by "..."
        // and the rest is dropped. A newline, for example, comes out as \x0a.
        if (++n > 200) {
            out += "...";
            break;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace kv::srvgate
