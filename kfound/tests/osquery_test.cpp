// osquery_test.cpp
//    Account and group look-ups with their fallbacks, signal installation
//    without restart, the local-time offset and stat.
#include "kfound/misc/osquery.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace kv {
namespace {

// No account database has these; the second does not fit 16 bits, so a
// narrowed id would show as a different number.
constexpr uid_t NOBODY_UID = 3999999991u;
constexpr gid_t NOBODY_GID = 3999999993u;

TEST(Accounts, KnownAndMissingEntries)
{
    EXPECT_EQ(userId("root"), 0u);
    EXPECT_STREQ(userName(0), "root");
    EXPECT_EQ(userGid(0), 0u);
    EXPECT_EQ(groupId("root"), 0u);
    EXPECT_STREQ(groupName(0), "root");
    EXPECT_STREQ(userHomeDir(0), getpwuid(0)->pw_dir);

    EXPECT_EQ(userId("kv-no-such-user"), NO_UID);
    EXPECT_EQ(userId(""), NO_UID);
    EXPECT_EQ(userId(nullptr), NO_UID);
    EXPECT_EQ(groupId("kv-no-such-group"), NO_GID);
    EXPECT_EQ(userGid(NOBODY_UID), NO_GID);
    EXPECT_STREQ(userName(NOBODY_UID), "3999999991");
    EXPECT_STREQ(userHomeDir(NOBODY_UID), "3999999991");
    EXPECT_STREQ(fullUserName(NOBODY_UID), "3999999991");
    EXPECT_STREQ(groupName(NOBODY_GID), "3999999993");
}

TEST(Accounts, EachQueryKeepsItsOwnBuffer)
{
    const char *name = userName(0);
    const char *home = userHomeDir(NOBODY_UID);
    const char *group = groupName(NOBODY_GID);
    EXPECT_STREQ(name, "root");
    EXPECT_STREQ(home, "3999999991");
    EXPECT_STREQ(group, "3999999993");
}

TEST(Accounts, CurrentUserRoundTrips)
{
    uid_t me = geteuid();
    const char *name = userName(me);
    if (getpwuid(me) == nullptr)
        GTEST_SKIP() << "running under an id without an account";
    EXPECT_EQ(userId(name), me);
}

volatile sig_atomic_t caught = 0;
void onSignal(int sig) { caught = sig; }

TEST(Signal, ReturnsPreviousAndDoesNotRestart)
{
    SigHandler first = Signal(SIGUSR2, onSignal);
    EXPECT_EQ(Signal(SIGUSR2, SIG_IGN), &onSignal);
    EXPECT_EQ(Signal(SIGUSR2, onSignal), SIG_IGN);

    struct sigaction now {};
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_flags & SA_RESTART, 0);

    // A blocking read must come back with EINTR when the signal arrives.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Signal(SIGALRM, onSignal);
    caught = 0;
    ualarm(100000, 0);
    char c;
    errno = 0;
    ssize_t n = read(fds[0], &c, 1);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(caught, SIGALRM);
    close(fds[0]);
    close(fds[1]);

    Signal(SIGALRM, SIG_DFL);
    Signal(SIGUSR2, first);
    EXPECT_EQ(Signal(-1, SIG_IGN), SIG_ERR);
}

// The offset is fixed at the first call of the process, so each zone is
// tried in a process of its own.
TEST(LocalTime, OffsetFollowsTheZone)
{
    struct Case {
        const char *tz;
        time_t at;
        time_t offset;
    } cases[] = {
        {"UTC0", 0, 0},
        {"EST5", 0, -5 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719792000 /* July 2024 */, 2 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1704067200 /* January 2024 */, 3600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        EXPECT_EXIT(
            {
                setenv("TZ", c.tz, 1);
                // Half a year later the first offset still holds: it is kept.
                bool ok = _osTimeZoneAdj(c.at) == c.at + c.offset &&
                          _osTimeZoneAdj(c.at + 7 * 24 * 3600 * 26) ==
                              c.at + 7 * 24 * 3600 * 26 + c.offset;
                std::exit(ok ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }
    // Once the offset is known, a time that the offset would carry past an
    // end of time_t stays at that end.
    constexpr time_t lowest = std::numeric_limits<time_t>::min();
    constexpr time_t highest = std::numeric_limits<time_t>::max();
    struct End {
        const char *tz;
        time_t at;
        time_t want;
    } ends[] = {
        {"EST5", lowest, lowest},
        {"EST5", lowest + 3600, lowest},
        {"EST5", highest, highest - 5 * 3600},
        {"JST-9", highest, highest},
    };
    for (const End &e : ends) {
        SCOPED_TRACE(e.tz);
        EXPECT_EXIT(
            {
                setenv("TZ", e.tz, 1);
                _osTimeZoneAdj(0);
                std::exit(_osTimeZoneAdj(e.at) == e.want ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }
    EXPECT_EXIT(
        {
            setenv("TZ", "EST5", 1);
            time_t before = time(nullptr) - 5 * 3600;
            time_t t = _osTime();
            std::exit(t >= before && t <= before + 5 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StatFile, NamesAndBuffers)
{
    struct stat st {};
    EXPECT_EQ(statFile("/", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(statFile("/"), 0);
    EXPECT_EQ(statFile("/kv-no-such-file", &st), -1);
    EXPECT_EQ(statFile(nullptr, &st), -1);
    EXPECT_EQ(statFile(reinterpret_cast<const char *>(1), &st), -1);
    EXPECT_EQ(statFile("", &st), -1);
}

}  // namespace
}  // namespace kv
