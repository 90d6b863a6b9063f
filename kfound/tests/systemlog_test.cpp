// systemlog_test.cpp
//    The system log writer against a log socket the test owns: in a private
//    mount namespace of a child process an empty /dev gets a datagram socket
//    "log", and the entries arriving there are checked as the system logger
//    would receive them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kfound/misc/systemlog.h"
#include "testsupport/devlog.h"

namespace {

// Runs fn in a child whose /dev/log is a socket read here; returns the
// entries received, or sets skip when no such namespace can be made.
std::vector<std::string> logged(void (*fn)(), int expected, std::string &skip)
{
    const std::vector<std::string> lines =
        kv::testing::inDevLogChild("kvlogtest", false, [&](int s, FILE *out) {
            fn();
            for (int i = 0; i < expected; ++i) {
                pollfd pf{s, POLLIN, 0};
                if (::poll(&pf, 1, 5000) != 1)
                    break;
                char buf[2048];
                const ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
                if (n <= 0)
                    break;
                std::fprintf(out, "ENTRY %.*s\n", static_cast<int>(n), buf);
            }
            std::fprintf(out, "PID %d\n", static_cast<int>(::getpid()));
        });
    std::vector<std::string> entries;
    std::string pidText;
    for (const std::string &line : lines) {
        if (line.rfind("SKIP ", 0) == 0)
            skip = line.substr(5);
        else if (line.rfind("ENTRY ", 0) == 0)
            entries.push_back(line.substr(6));
        else if (line.rfind("PID ", 0) == 0)
            pidText = line.substr(4);
    }
    // The sender's pid in the entries is the child's: put a marker in.
    for (std::string &e : entries) {
        const std::string tag = "[" + pidText + "]";
        const std::size_t at = e.find(tag);
        if (at != std::string::npos)
            e.replace(at, tag.size(), "[PID]");
    }
    return entries;
}

// "<PRI>Mmm dd hh:mm:ss ident[PID]: text" -> "<PRI>ident[PID]: text".
std::string withoutStamp(const std::string &e)
{
    const std::size_t close = e.find('>');
    if (close == std::string::npos || e.size() < close + 17)
        return e;
    return e.substr(0, close + 1) + e.substr(close + 17);
}

TEST(SysLog, EntriesAsTheLoggerReceivesThem)
{
    std::string skip;
    const std::vector<std::string> got = logged(
        [] {
            kv::SysLog log(kv::String("jrnarchive"), false);
            log.logWarning(kv::String("first line\nsecond line"));
            log.logError(kv::String("disk 100% full, %s %n"));
            {
                kv::SysLog copy(log);
                copy.logAlert(kv::String("alert"));
            }
            // The copy's end left the log open under the same identity.
            log.logDebug(kv::String("debug"));
            log.logNotice(kv::String("notice"));
            log.logInfo(kv::String("info"));
        },
        6, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::vector<std::string> plain;
    for (const std::string &e : got)
        plain.push_back(withoutStamp(e));
    EXPECT_EQ(plain, (std::vector<std::string>{
                         "<12>jrnarchive[PID]: first line second line",
                         "<11>jrnarchive[PID]: disk 100% full, %s %n",
                         "<9>jrnarchive[PID]: alert",
                         "<15>jrnarchive[PID]: debug",
                         "<13>jrnarchive[PID]: notice",
                         "<14>jrnarchive[PID]: info",
                     }));
}

TEST(SysLog, LocalFacility)
{
    std::string skip;
    const std::vector<std::string> got = logged(
        [] {
            kv::SysLog log(kv::String("srvconsole"), true);
            log.logInfo(kv::String("local"));
        },
        1, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(withoutStamp(got[0]), "<134>srvconsole[PID]: local");
}

}  // namespace
