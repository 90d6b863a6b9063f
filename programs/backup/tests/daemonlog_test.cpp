// daemonlog_test.cpp
//    The report handlers of a detached journal daemon: what reaches the
//    system log (a /dev/log socket of the test's, in a private mount
//    namespace) and how a question nobody can answer ends the process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "programs/backup/daemonlog.h"
#include "testsupport/devlog.h"

namespace {

int answerFd = -1;

// A question asked while the stop runs is answered without a word.
void askAgain()
{
    const int a = kv::AriError("%s", "asked during the stop");
    if (answerFd >= 0 && ::write(answerFd, a == kv::ARI_IGNORE ? "I" : "?", 1) != 1)
        return;
}

struct Outcome {
    std::string skip;
    int status = -1;
    std::string answerDuringStop;
    std::vector<std::string> entries;
};

// In a child with its own /dev/log: a grandchild with the daemon's
// handlers asks the abort/retry/ignore question after a failed write.
Outcome askAsADaemon()
{
    Outcome o;
    const std::vector<std::string> lines =
        kv::testing::inDevLogChild("kvdaemonlogtest", false, [](int s, FILE *out) {
            int answer[2];
            if (::pipe(answer) != 0)
                ::_exit(1);
            const pid_t daemon = ::fork();
            if (daemon == 0) {
                ::close(answer[0]);
                answerFd = answer[1];
                int argc = 1;
                char name[] = "jrnarchive";
                char *args[] = {name, nullptr};
                char **argv = args;
                kv::startUp("jrnarchive", argc, argv);
                kv::ariErrorHandler(kv::logQuestion);
                kv::onStop(askAgain);
                errno = ENOSPC;
                kv::AriError("%s",
                             "write: No space left on device (28)\n\tOsFile: /j/jrn000001.jnl\n");
                ::_exit(99);  // never reached: the answer is abort
            }
            ::close(answer[1]);
            int st = 0;
            ::waitpid(daemon, &st, 0);
            char a = 0;
            if (::read(answer[0], &a, 1) == 1)
                std::fprintf(out, "ANSWER %c\n", a);
            std::fprintf(out, "STATUS %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
            for (char buf[2048];;) {
                const ssize_t n = ::recv(s, buf, sizeof buf - 1, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                std::fprintf(out, "ENTRY %.*s\n", static_cast<int>(n), buf);
            }
        });
    for (const std::string &line : lines) {
        if (line.rfind("SKIP ", 0) == 0)
            o.skip = line.substr(5);
        else if (line.rfind("STATUS ", 0) == 0)
            o.status = std::stoi(line.substr(7));
        else if (line.rfind("ANSWER ", 0) == 0)
            o.answerDuringStop = line.substr(7);
        else if (line.rfind("ENTRY ", 0) == 0)
            o.entries.push_back(line.substr(6));
        else if (!o.entries.empty())
            o.entries.back() += "\n" + line;  // an entry holding a line break
    }
    return o;
}

TEST(DaemonLog, AQuestionNobodyCanAnswerIsLoggedAndAnsweredAbort)
{
    const Outcome o = askAsADaemon();
    if (!o.skip.empty())
        GTEST_SKIP() << o.skip;
    // The OS error is the exit status, as at a terminal answered "a".
    EXPECT_EQ(o.status, ENOSPC);
    EXPECT_EQ(o.answerDuringStop, "I");
    ASSERT_EQ(o.entries.size(), 1u);
    const std::string &e = o.entries[0];
    // User facility, error priority: 8 + 3.
    EXPECT_EQ(e.rfind("<11>", 0), 0u) << e;
    EXPECT_NE(e.find(" jrnarchive["), std::string::npos) << e;
    EXPECT_NE(e.find("write: No space left on device (28)"), std::string::npos) << e;
    EXPECT_NE(e.find("/j/jrn000001.jnl - stopping: there is nobody to answer."), std::string::npos)
        << e;
}

}  // namespace
