// wifrontend_test.cpp
//    The toolkit's front-end mode against the real velfront: a program on
//    the toolkit started on velfront's socket (its standard input), or
//    waiting for velfront with PRDBG=1, registers, draws a framed window
//    with text, reads a key and has a field edited - and velfront shows the
//    window in its screen, answers from its script and logs the commands.
//    A front end that cannot be reached (PRDBG=2 without the service) ends
//    the program with one system-log entry and status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velmoria/conn/sockconn.h"
#include "velmoria/tests/netconn_testenv.h"

namespace {

using kv::testing::spawn;
using kv::testing::waitFor;

const std::string CLIENT = KV_TESTBIN_DIR "/wiclient_prog";
const std::string VELFRONT = KV_BIN_DIR "/velfront";

// What the program does in every test: a framed window with a label, two
// lines of text, a refresh, a key, a field, the end.
const std::vector<std::string> STEPS = {"connect",
                                        "window:0,2,4,4,30,242,0,Journal",
                                        "puts:Archived 3",
                                        "seq:moveto,1,2",
                                        "puts:of 5",
                                        "refresh",
                                        "getc",
                                        "field:abc",
                                        "disconnect"};

// The screen velfront shows: the window at inner row 2, column 4 with its
// frame around it, the label centred in the top line.
const char *const SCREEN = "\n"
                           "   ┌───────────Journal────────────┐\n"
                           "   │Archived 3                    │\n"
                           "   │  of 5                        │\n"
                           "   │                              │\n"
                           "   │                              │\n"
                           "   └──────────────────────────────┘\n";

class FrontEndMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under the build tree, not /tmp: one test hides /tmp behind its own.
        dir_ = KV_BINARY_DIR "/wifrontend.XXXXXX";
        ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
        std::ofstream(dir_ + "/script") << "13 0x81\n14 \"xyabc\" 0x84\n";
        ::setenv("DATADIR", KV_DATA_DIR, 1);
        ::unsetenv("PRDBG");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    void expectConversation(const std::string &out, const std::string &log,
                            const std::string &screen)
    {
        EXPECT_NE(out.find("wid=1\nkey=129\nfield=132:xyabc\n"), std::string::npos) << out;
        for (const char *line :
             {"{\"cmd\":7,\"name\":\"WiCreateProces\",\"args\":[",
              "{\"cmd\":6,\"name\":\"WiCreate\",\"args\":[0,2,4,4,30,242,\"Journal\",0],\"parts\":"
              "1}",
              "{\"cmd\":29,\"name\":\"output\",\"args\":[\"Archived 3\\u001b[2;3Hof "
              "5\\u000c\"],\"parts\":1}",
              "{\"cmd\":13,\"name\":\"WiGetc\"",
              "{\"cmd\":14,\"name\":\"WiGetField\",\"args\":[1,\"abc\",0,20,20,0,\"\",\"\"]",
              "{\"cmd\":11,\"name\":\"WiDeleteProces\"", "{\"cmd\":77,\"name\":\"end\""})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
        // The refresh ended the run with a form feed: no command 31 of its own.
        EXPECT_EQ(log.find("{\"cmd\":31,"), std::string::npos) << log;
        EXPECT_EQ(screen, SCREEN + std::string(24 - 7, '\n'));
    }

    std::string dir_;
};

TEST_F(FrontEndMode, ProgramStartedOnTheFrontEndsSocket)
{
    std::vector<std::string> args = {VELFRONT,       "--screen",   "24x80",     "--dump",
                                     path("screen"), "--log",      path("log"), "--script",
                                     path("script"), "--compress", "--",        CLIENT};
    args.insert(args.end(), STEPS.begin(), STEPS.end());
    EXPECT_EQ(waitFor(spawn(args, path("out"))), 0) << kv::testing::readAll(path("out"));
    expectConversation(kv::testing::readAll(path("out")), kv::testing::readAll(path("log")),
                       kv::testing::readAll(path("screen")));
}

TEST_F(FrontEndMode, ProgramWaitsForItsFrontEndWithPrdbg1)
{
    // PRDBG=1 listens in the user's directory under /tmp: a /tmp of its own,
    // so that no other test or user's program meets this one.
    char num[16];
    std::snprintf(num, sizeof num, "%05d",
                  static_cast<int>(kv::getSId(kv::String("kalvexec-deb"))));
    const std::string sock = "/tmp/.kalvexec-deb-" + std::to_string(::geteuid()) + "/.sv" + num;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(p[0]);
        auto report = [&](const std::string &s) {
            (void)!::write(p[1], s.data(), s.size());
            ::_exit(0);
        };
        // The build tree may itself lie under /tmp (a clone there): it is
        // held open (in the new namespace, before /tmp is covered) and bound
        // back into the private /tmp at its own path.
        const std::string tree = KV_BINARY_DIR;
        int treeFd = -1;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (treeFd = ::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 ||
            ::mount("wifrontend", "/tmp", "tmpfs", 0, "size=1m") != 0)
            report("SKIP no private /tmp");
        if (tree.rfind("/tmp/", 0) == 0) {
            std::error_code ec;
            std::filesystem::create_directories(tree, ec);
            const std::string held = "/proc/self/fd/" + std::to_string(treeFd);
            if (ec || ::mount(held.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                report("SKIP the build tree under /tmp could not be bound into a private /tmp");
        }
        ::close(treeFd);
        ::setenv("PRDBG", "1", 1);
        std::vector<std::string> args = {CLIENT};
        args.insert(args.end(), STEPS.begin(), STEPS.end());
        const pid_t prog = spawn(args, path("out"));
        ::unsetenv("PRDBG");
        const pid_t front =
            spawn({VELFRONT, "--connect", "unix:" + sock, "--bufsize", "2048", "--screen", "24x80",
                   "--dump", path("screen"), "--log", path("log"), "--script", path("script")},
                  path("fout"));
        const int ps = waitFor(prog), fs = waitFor(front);
        report("STATUS " + std::to_string(ps) + " " + std::to_string(fs));
    }
    ::close(p[1]);
    char buf[256] = {};
    const ssize_t n = ::read(p[0], buf, sizeof buf - 1);
    ::close(p[0]);
    ::waitpid(child, nullptr, 0);
    const std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (got.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << got;
    EXPECT_EQ(got, "STATUS 0 0") << kv::testing::readAll(path("out"))
                                 << kv::testing::readAll(path("fout"));
    expectConversation(kv::testing::readAll(path("out")), kv::testing::readAll(path("log")),
                       kv::testing::readAll(path("screen")));
}

TEST_F(FrontEndMode, UnreachableFrontEndIsOneLogEntryAndStatus1)
{
    // PRDBG=2 needs the service in the services database; without it the
    // socket cannot be made.
    if (kv::getSId(kv::String("kalvexec-deb")) != kv::SocketConnection::DEFAULT_SID)
        GTEST_SKIP() << "kalvexec-deb is in the services database here";
    const std::string client = CLIENT;
    const kv::testing::Logged r = kv::testing::withLog([&] {
        ::setenv("PRDBG", "2", 1);
        ::execl(client.c_str(), client.c_str(), "connect", "puts:never",
                static_cast<char *>(nullptr));
        ::_exit(127);
    });
    if (!r.skip.empty())
        GTEST_SKIP() << r.skip;
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_EQ(r.entries.size(), 1u) << r.output;
    EXPECT_EQ(r.entries[0].rfind("<11>wiclient[", 0), 0u) << r.entries[0];
    const std::string text = "]: Cannot connect to the front end (status 1, OS error 0).";
    EXPECT_EQ(r.entries[0].substr(r.entries[0].size() - std::min(r.entries[0].size(), text.size())),
              text)
        << r.entries[0];
}

}  // namespace
