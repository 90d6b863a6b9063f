// record.cpp
//    The abnormal-stop record: one tab-separated line per abnormal stop,
//    appended to $KALVIRE/adm/$PFA.pfa.
//
// Line: start date, start time, stop time, pid, program word, crash signal,
// user, terminal.  Every process of an installation with the same PFA value
// appends to the same file, so each line goes out under an exclusive lock in
// one write, and no field may contain a tab or a newline (they are escaped):
// one stop is always exactly one line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kfound/basic/filelock.h"
#include "kfound/basic/procconf.h"
#include "kfound/basic/stop.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/osquery.h"

namespace kv {

namespace {

// Backslash, control characters and DEL become C-style escapes.
std::string escapeField(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Each text gets its own buffer, so the start and stop times cannot end up
// as the same text.
std::string localText(time_t t, const char *format)
{
    struct tm parts {};
    if (localtime_r(&t, &parts) == nullptr)
        return "";
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, format, &parts);
    return std::string(buf, n);
}

std::string recordLine(const ProcessConfig &pc, time_t stopTime)
{
    std::string line;
    line += localText(pc.initTime, "%d/%m/%Y");
    line += '\t';
    line += localText(pc.initTime, "%H:%M:%S");
    line += '\t';
    line += localText(stopTime, "%H:%M:%S");
    line += '\t';
    line += std::to_string(pc.pid);
    line += '\t';
    line += escapeField(pc.programWord);
    line += '\t';
    line += std::to_string(pc.sig);
    line += '\t';
    line += escapeField(userName(pc.uid));
    line += '\t';
    line += escapeField(toCharPtr(pc.ttyName));
    line += '\n';
    return line;
}

}  // namespace

void processFailure(int)
{
    const ProcessConfig *pc = _processConfigIfAny();
    if (pc == nullptr)
        return;
    // PFA names a file in the installation's adm directory, nothing else.
    const char *pfa = readEnvVar("PFA");
    if (pfa == nullptr || *pfa == '\0' || std::strchr(pfa, '/') != nullptr)
        return;
    const char *home = readEnvVar("KALVIRE");
    if (home == nullptr)
        return;
    const std::string path = std::string(home) + "/adm/" + pfa + ".pfa";

    const std::string line = recordLine(*pc, time(nullptr));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return;
    // Another process may hold the lock for a moment; a signal arriving in
    // the meantime must not cost the record.
    int rc;
    while ((rc = lockFile(fd, true, false, 0, 0)) == -1 && errno == EINTR) {}
    if (rc == 0) {
        // A full disk or the file-size limit can take the first part of the
        // line and refuse the rest: the next record would then go on after
        // that part, two stops on one line.  The part is cut off again.
        const off_t end = lseek(fd, 0, SEEK_END);
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done > 0 && done < line.size() && end >= 0)
            (void)!ftruncate(fd, end);
    }
    close(fd);  // releases the lock
}

}  // namespace kv
