// netconn_e2e_test.cpp
//    The front-end connection end to end: netconn_prog (a program on the
//    library) and the real velfront over real sockets - a unix socket, TCP,
//    an inherited socket and the connecting form, plain and compressed, in
//    both byte orders - and a velfront that misbehaves (a lying length, a
//    message cut short, silence in the middle of a message, no hand-shake),
//    after which the program has written one system-log entry and ended
//    with status 1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmoria/conn/sockconn.h"
#include "velmoria/tests/netconn_testenv.h"

namespace {

using kv::testing::execArgs;
using kv::testing::spawn;
using kv::testing::waitFor;

// Both paths are joined at compile time from the build's directory macros, and every test starts
// these two binaries by absolute path.
const std::string PROG = KV_TESTBIN_DIR "/netconn_prog";
const std::string VELFRONT = KV_BIN_DIR "/velfront";

// The exit status, or -1 (and the process killed) after ms.

int freePort()
{
    // Asks the kernel for a port by binding loopback with port 0 and reading the chosen port back.
    // The socket is closed before returning so that netconn_prog can bind the same port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialised, so sin_port is 0, which is what makes bind choose a port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    // sin_port is stored in network order and is converted back to host order here.
    return ntohs(a.sin_port);
}

std::string longText()
{
    std::string s;
    // Cycles through the alphabet: i = 0 gives 'A', 25 gives 'Z' and 26 gives 'A' again. At 3000
    // characters the text is longer than the 1024-byte buffer the transport cases use.
    for (int i = 0; i < 3000; ++i)
        s += static_cast<char>('A' + i % 26);
    return s;
}

// The conversation every transport carries: registration, a long output
// run with its refresh, a field edited at the front end, the end.
std::vector<std::string> steps()
{
    // The steps map onto the checks in expectConversation. cmd:7 with 4711, "netconn", two empty
    // texts and 0 becomes the logged args [4711,"netconn","","",0], and its get prints long=1 from
    // the script. cmd:14's eight values become [1,"abc",0,10,20,0,"",""], and its gettext and get
    // print xyabc and 132.
    return {"setup",    "cmd:7",  "long:4711", "text:netconn", "text:",
            "text:",    "long:0", "get",       "cmd:29",       "putc:" + longText(),
            "flush",    "cmd:31", "flush",     "cmd:14",       "long:1",
            "text:abc", "long:0", "long:10",   "long:20",      "long:0",
            "text:",    "text:",  "flush",     "gettext",      "get",
            "cmd:77",   "flush"};
}

class E2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X's in place, so tmpl holds the created directory's name
        // afterwards.
        char tmpl[] = "/tmp/netconn_e2e.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The script gives velfront's replies per command: 1 for command 7, and for command 14 the
        // text "xyabc" and 0x84, which the program prints as long=132.
        std::ofstream(dir_ + "/script") << "# replies\n7 1\n14 \"xyabc\" 0x84\n";
        ::setenv("DATADIR", KV_DATA_DIR, 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    void expectConversation(const std::string &progOut, const std::string &log,
                            const std::string &setup)
    {
        EXPECT_NE(progOut.find(setup), std::string::npos) << progOut;
        // The replies must appear in the order the steps read them, followed by "done", which is
        // printed only after the last step, so a partial run fails here.
        EXPECT_NE(progOut.find("long=1\ntext=xyabc\nlong=132\ndone\n"), std::string::npos)
            << progOut;
        // "parts":1 means the whole command went in one message.
        EXPECT_NE(
            log.find(
                "{\"cmd\":7,\"name\":\"WiCreateProces\",\"args\":[4711,\"netconn\",\"\",\"\",0],"
                "\"parts\":1}"),
            std::string::npos)
            << log;
        // 3000 characters in a 1024-byte buffer: several messages.
        const std::string run =
            "{\"cmd\":29,\"name\":\"output\",\"args\":[\"" + longText() + "\"],\"parts\":";
        // The run is matched up to "parts": so that the number after it can be read next.
        const size_t at = log.find(run);
        ASSERT_NE(at, std::string::npos) << log.substr(0, 400);
        // atoi reads the digits that follow "parts":. More than one message is required because
        // 3000 characters do not fit a 1024-byte buffer.
        EXPECT_GT(std::atoi(log.c_str() + at + run.size()), 1);
        EXPECT_NE(log.find("{\"cmd\":31,\"name\":\"WiRefresh\",\"args\":[],\"parts\":1}"),
                  std::string::npos);
        EXPECT_NE(
            log.find("{\"cmd\":14,\"name\":\"WiGetField\",\"args\":[1,\"abc\",0,10,20,0,\"\",\"\"],"
                     "\"parts\":1}"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("{\"cmd\":77,\"name\":\"end\""), std::string::npos) << log;
        // Any occurrence of "error" in velfront's log fails the case, whatever the rest shows.
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
    }

    std::string dir_;
};

TEST_F(E2E, InheritedSocketPlainCompressedAndOtherOrder)
{
    // Each case is one velfront option set. velfront starts the program itself after "--", with
    // form stdin or stdin-swap.
    struct Case {
        const char *what;
        std::vector<std::string> front;  // velfront options
        // The program's connection argument: stdin-swap goes with --order other, and the setup
        // line then reports convert=1.
        const char *form;
        // The words figure follows the buffer size: (1024 − 12) / 4 = 253, which agrees with "the
        // buffer holds 1012" below and with the 5 data words of a 32-byte buffer.
        const char *setup;
    } cases[] = {
        {"plain", {"--no-compress"}, "stdin", "bufsize=1024 words=253 compress=0 convert=0"},
        {"compressed", {"--compress"}, "stdin", "bufsize=1024 words=253 compress=1 convert=0"},
        {"compressed, other order",
         {"--compress", "--order", "other"},
         "stdin-swap",
         "bufsize=1024 words=253 compress=1 convert=1"},
        {"plain, other order",
         {"--order", "other"},
         "stdin-swap",
         "bufsize=1024 words=253 compress=0 convert=1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = {VELFRONT,       "--bufsize", "1024",     "--script",
                                         path("script"), "--log",     path("log")};
        args.insert(args.end(), k.front.begin(), k.front.end());
        // "--" ends velfront's own options, and the program and its arguments follow it.
        args.insert(args.end(), {"--", PROG, k.form});
        for (const std::string &s : steps())
            args.push_back(s);
        // The log is removed first so that a case never reads the log of the case before it.
        std::filesystem::remove(path("log"));
        // spawn sends both output streams into path("out"). waitFor gives -1 after 20 seconds, so
        // a hung case fails instead of blocking.
        const int st = waitFor(spawn(args, path("out")));
        EXPECT_EQ(st, 0) << kv::testing::readAll(path("out"));
        expectConversation(kv::testing::readAll(path("out")), kv::testing::readAll(path("log")),
                           k.setup);
    }
}

// A reply longer than the program's buffer holds must reach it in several
// messages of the command: one message would be refused as too long.
TEST_F(E2E, ReplyLongerThanTheProgramsBufferArrivesInParts)
{
    // 36 characters make nine words, far more than the two words a 32-byte buffer leaves for the
    // field per the comment below.
    const std::string field = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::ofstream(path("long")) << "14 \"" << field << "\" 0x84\n";
    struct Case {
        const char *what;
        std::vector<std::string> front;
        const char *form;
    } cases[] = {
        {"plain", {"--no-compress"}, "stdin"},
        {"compressed", {"--compress"}, "stdin"},
        {"other order", {"--order", "other"}, "stdin-swap"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // 32 bytes: 5 data words, so text, key and length word take three.
        std::vector<std::string> args = {VELFRONT, "--bufsize", "32", "--script", path("long")};
        args.insert(args.end(), k.front.begin(), k.front.end());
        args.insert(args.end(), {"--", PROG, k.form, "cmd:14", "long:1", "text:abc", "long:0",
                                 "long:10", "long:20", "long:0", "text:", "text:", "flush",
                                 "gettext", "get", "cmd:77", "flush"});
        const int st = waitFor(spawn(args, path("out")));
        const std::string out = kv::testing::readAll(path("out"));
        EXPECT_EQ(st, 0) << out;
        // Only the field and the long that follows are checked here, because no setup step is run
        // in these cases.
        EXPECT_NE(out.find("text=" + field + "\nlong=132\ndone\n"), std::string::npos) << out;
    }
}

TEST_F(E2E, ProgramAcceptsOverUnixAndTcp)
{
    // velfront must connect to the path the program listens on under --sockdir. That path is the
    // service's id zero-padded to five digits (42 would give ".sv00042"), inside a directory named
    // after the service and the effective user id.
    const std::string sid = std::to_string(kv::getSId(kv::String("kalvexec-deb")));
    char num[16];
    std::snprintf(num, sizeof num, "%05d", std::atoi(sid.c_str()));
    const std::string sock = dir_ + "/.kalvexec-deb-" + std::to_string(::geteuid()) + "/.sv" + num;
    // The port is taken before the cases so that the tcp case's program and velfront agree on one
    // port.
    const int port = freePort();
    struct Case {
        const char *what;
        std::vector<std::string> prog;
        std::vector<std::string> front;
        const char *setup;
    } cases[] = {
        {"unix",
         {"accept-unix:kalvexec-deb", "--sockdir", dir_ + "/"},
         {"--connect", "unix:" + sock, "--bufsize", "1024"},
         "bufsize=1024 words=253 compress=0 convert=0"},
        {"unix, compression asked",
         {"accept-unix:kalvexec-deb", "--sockdir", dir_ + "/"},
         {"--connect", "unix:" + sock, "--bufsize", "1024", "--compress"},
         "bufsize=1024 words=253 compress=0 convert=0"},
        {"tcp",
         {"accept-tcp:kalvexec-deb/" + std::to_string(port)},
         {"--connect", "tcp:127.0.0.1:" + std::to_string(port), "--bufsize", "1024"},
         "bufsize=1024 words=253 compress=0 convert=0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> p = {PROG};
        p.insert(p.end(), k.prog.begin(), k.prog.end());
        // The env step prints COMPRESS and COMBUFFSIZE as the program sees them after accepting.
        p.push_back("env");
        for (const std::string &s : steps())
            p.push_back(s);
        std::vector<std::string> f = {VELFRONT, "--script", path("script"), "--log", path("log")};
        f.insert(f.end(), k.front.begin(), k.front.end());
        std::filesystem::remove(path("log"));
        // The program starts first and accepts, and velfront then connects through the --connect
        // option in k.front.
        const pid_t prog = spawn(p, path("out"));
        const pid_t front = spawn(f, path("fout"));
        // The program is waited for before velfront, and each wait has its own 20-second limit.
        EXPECT_EQ(waitFor(prog), 0) << kv::testing::readAll(path("out"));
        EXPECT_EQ(waitFor(front), 0) << kv::testing::readAll(path("fout"));
        const std::string out = kv::testing::readAll(path("out"));
        expectConversation(out, kv::testing::readAll(path("log")), k.setup);
        // The accepting side's environment for the processes it would start.
        const bool asked = std::string(k.what).find("asked") != std::string::npos;
        EXPECT_NE(out.find(std::string("COMPRESS=") + (asked ? "1" : "0") + " COMBUFFSIZE=1024"),
                  std::string::npos)
            << out;
    }
}

TEST_F(E2E, ConnectingFormToAListeningFrontEnd)
{
    struct Case {
        const char *what;
        std::vector<std::string> front;
        const char *compress;
        const char *setup;
    } cases[] = {
        {"tcp, compressed, other order",
         {"--order", "other"},
         "1",
         "bufsize=1024 words=253 compress=1 convert=1"},
        {"tcp, plain", {}, "0", "bufsize=1024 words=253 compress=0 convert=0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> f = {VELFRONT,       "--listen", "tcp:0",    "--script",
                                      path("script"), "--log",    path("log")};
        f.insert(f.end(), k.front.begin(), k.front.end());
        std::filesystem::remove(path("log"));
        // fout is removed as well; otherwise the previous case's "listening on" line would give
        // the old port.
        std::filesystem::remove(path("fout"));
        const pid_t front = spawn(f, path("fout"));
        int port = 0;
        // Polls velfront's output for up to 20 seconds until it names the port it listens on.
        kv::testing::waitUntil(
            [&] {
                const std::string o = kv::testing::readAll(path("fout"));
                if (o.find("listening on ") != std::string::npos)
                    port = std::atoi(o.c_str() + o.find("listening on ") + 13);
                return port != 0;
            },
            20.0);
        ASSERT_NE(port, 0);
        ::setenv("COMBUFFSIZE", "1024", 1);
        ::setenv("COMPRESS", k.compress, 1);
        // The service part carries the port after the slash, and the host follows "@".
        std::vector<std::string> p = {PROG, "connect:kalvexec-deb/" + std::to_string(port) +
                                                "@127.0.0.1"};
        for (const std::string &s : steps())
            p.push_back(s);
        const pid_t prog = spawn(p, path("out"));
        ::unsetenv("COMBUFFSIZE");
        ::unsetenv("COMPRESS");
        EXPECT_EQ(waitFor(prog), 0) << kv::testing::readAll(path("out"));
        EXPECT_EQ(waitFor(front), 0) << kv::testing::readAll(path("fout"));
        expectConversation(kv::testing::readAll(path("out")), kv::testing::readAll(path("log")),
                           k.setup);
    }
}

TEST_F(E2E, MisbehavingFrontEndEndsTheProgramWithOneLogEntry)
{
    struct Case {
        const char *what;
        std::vector<std::string> front;
        const char *text;
    } cases[] = {
        {"lying length", {"--fault", "lie:14"}, "body of 16380 bytes; the buffer holds 1012"},
        {"lying length, compressed",
         {"--fault", "lie:14", "--compress"},
         "does not fit into the buffer"},
        {"length of no whole words", {"--fault", "odd:14"}, "no whole number of words"},
        {"closes in the middle of a reply", {"--fault", "cut:14"}, "Expected: 24; received: 4"},
        {"closes in the middle, compressed",
         {"--fault", "cut:14", "--compress"},
         "Expected: 24; received: 4"},
        {"silent in the middle of a reply", {"--fault", "stall:14"}, "OS error 110"},
        {"closes instead of answering", {"--fault", "close:14"}, "Expected: 12; received: 0"},
    };
    // Each case runs velfront, with the program below it, inside withLog, which gives a private
    // /dev/log and reads what is written to it.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args = {VELFRONT, "--bufsize", "1024", "--script", path("script")};
        args.insert(args.end(), k.front.begin(), k.front.end());
        // --part-wait 300 bounds how long the rest of a begun message may take, so the stall case
        // ends after 300 ms. farewell registers a stop hook that tries one more command and read.
        args.insert(args.end(), {"--", PROG, "stdin", "--part-wait", "300", "farewell"});
        for (const std::string &s : steps())
            args.push_back(s);
        // execArgs replaces withLog's grandchild by velfront, so r.status is velfront's exit
        // status.
        const kv::testing::Logged r = kv::testing::withLog([&] { execArgs(args); });
        // skip is set when no log could be captured, and the case is then skipped rather than
        // failed.
        if (!r.skip.empty())
            GTEST_SKIP() << r.skip;
        // velfront ends with the program's status.
        EXPECT_EQ(r.status, 1) << r.output;
        // There must be exactly one entry: the failure is logged once, and the farewell command on
        // the stop adds nothing.
        ASSERT_EQ(r.entries.size(), 1u) << r.output;
        // The entry must start with the priority and the program's name "netconn" from appName, so
        // it is the program's entry and not velfront's.
        EXPECT_EQ(r.entries[0].rfind("<11>netconn[", 0), 0u) << r.entries[0];
        EXPECT_NE(r.entries[0].find(k.text), std::string::npos) << r.entries[0];
        // "done" is printed only after all steps, so its absence shows the program ended at the
        // fault.
        EXPECT_EQ(r.output.find("done"), std::string::npos) << r.output;
    }
}

TEST_F(E2E, FrontEndThatNeverSendsItsFirstMessage)
{
    const std::string sid = std::to_string(kv::getSId(kv::String("kalvexec-deb")));
    char num[16];
    std::snprintf(num, sizeof num, "%05d", std::atoi(sid.c_str()));
    // The path is built as in ProgramAcceptsOverUnixAndTcp. With --fault mute, velfront connects
    // but never sends.
    const std::string sock = dir_ + "/.kalvexec-deb-" + std::to_string(::geteuid()) + "/.sv" + num;
    const std::string front = VELFRONT;
    const std::string prog = PROG;
    const std::string dir = dir_ + "/";
    const std::string fout = path("fout");
    // Everything the lambda needs is held in locals captured by reference, and the body runs in
    // withLog's grandchild.
    const kv::testing::Logged r = kv::testing::withLog([&] {
        // velfront is forked from the grandchild before execArgs replaces that grandchild by the
        // program, so velfront runs as the program's child. Its pid is not needed.
        const pid_t f = spawn({front, "--connect", "unix:" + sock, "--fault", "mute"}, fout);
        (void)f;
        const std::vector<std::string> p = {
            prog, "accept-unix:kalvexec-deb", "--sockdir", dir, "--part-wait", "300", "setup"};
        execArgs(p);
    });
    if (!r.skip.empty())
        GTEST_SKIP() << r.skip;
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_EQ(r.entries.size(), 1u) << r.output;
    // The program received none of the 12 bytes it waited for, which is the same text as the close
    // case above.
    EXPECT_NE(r.entries[0].find("Expected: 12; received: 0"), std::string::npos) << r.entries[0];
}

}  // namespace
