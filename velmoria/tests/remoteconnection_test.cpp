// remoteconnection_test.cpp
//    The transport through the remote service against a fake service that
//    speaks raw bytes on a unix socket in a private directory (one case over
//    TCP on the loopback address): frames against golden bytes in both byte
//    orders, the service's codes 20 and 21, broken frames, announced buffer
//    sizes, GATEDBG, the login and its callback, and the fatal reports (in a
//    child process, so they stop only the child).
#include "velmoria/dbconn/remoteconnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kfound/misc/osquery.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/dbconn/configfile.h"
#include "velmoria/dbconn/loginaction.h"
#include "velmoria/dbconn/procvalues.h"
#include "velmoria/except/exception.h"
#include "velmoria/tests/fakegate.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

using testing::EnvSet;
using testing::FrameReader;
using testing::GatePeer;

// Bytes written out by hand.
std::string bytes(std::initializer_list<int> b)
{
    // Each value is cut to a char, so values from 0 to 255 come out byte for byte as written.
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

std::string thisHost()
{
    // The zero-filled buffer with one byte held back keeps the name terminated even if it is cut
    // short.
    char self[256] = {};
    ::gethostname(self, sizeof self - 1);
    return self;
}

struct ChildResult {
    // Killed children report the negated signal number, so a status of 1 always means a normal
    // exit.
    int status = -1;  // exit status, or -signal
    std::string err;  // what the child wrote on standard error
};

class RemoteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }

    // Each test gets a private directory for the service sockets and the inetd configuration, plus
    // GATEDBG=1, under which the client is expected to reach the srvgate-deb listener opened here
    // rather than start a service.
    void SetUp() override
    {
        char tmpl[] = "/tmp/remoteconn_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        SocketConnection::setSocketDir(dir_.c_str());
        conf_ = dir_ + "/inetd.conf";
        SocketConnection::setInetdConf(conf_.c_str());
        gatedbg_ = std::make_unique<EnvSet>("GATEDBG", "1");
        host_ = thisHost();
        // The client must treat this host's own name as local (hostLoc 0) for the unix socket to
        // be used.
        ASSERT_EQ(hostLoc(String(host_.c_str())), 0) << "this host's own name must resolve";
        listen_ = testing::listenUnix(toCharPtr(sockName("sv", getSId("srvgate-deb"))));
        ASSERT_GE(listen_, 0);
    }
    void TearDown() override
    {
        if (listen_ >= 0)
            ::close(listen_);
        // Reaps, without blocking, any children that the test or the started services left behind.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
        // GATEDBG is reset before the defaults are restored and the directory is removed.
        gatedbg_.reset();
        SocketConnection::setSocketDir("/tmp/");
        SocketConnection::setInetdConf("/etc/inetd.conf");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The next client on the listening socket, as a service of the given
    // byte order; null when none came within 10 seconds.
    std::unique_ptr<GatePeer> accept(bool swap)
    {
        // Waits up to 10 seconds; returns null if no client came or accept failed.
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return nullptr;
        int fd = ::accept(listen_, nullptr, nullptr);
        return fd < 0 ? nullptr : std::make_unique<GatePeer>(fd, swap);
    }

    // Serves in a thread while the client runs here.
    void run(const std::function<void()> &service, const std::function<void()> &client)
    {
        // The service runs in a thread and the client in the calling thread; an ASSERT in either
        // lambda returns only from that lambda.
        std::thread t(service);
        client();
        t.join();
    }

    // Runs the client in a child process while this process serves; the
    // child's fatal errors stop only the child.
    ChildResult runChild(const std::function<void()> &client, const std::function<void()> &service)
    {
        int pipefd[2];
        EXPECT_EQ(::pipe(pipefd), 0);
        // Flushes before fork so that output still buffered is not written twice, once by each
        // process.
        std::fflush(nullptr);
        pid_t pid = ::fork();
        // The child writes its standard error into the pipe, drops its copy of the listening
        // socket, and leaves with _exit, so this process's destructors and exit handlers do not
        // run in it.
        if (pid == 0) {
            ::dup2(pipefd[1], 2);
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            ::close(listen_);
            client();
            std::fflush(nullptr);
            ::_exit(0);
        }
        ::close(pipefd[1]);
        service();
        ChildResult r;
        char buf[512];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
            r.err.append(buf, static_cast<size_t>(n));
        ::close(pipefd[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return r;
    }

    // With the default mode 3, a set-up failure ends the process (hence the child in runChild);
    // with mode 0 it shows only as status -1.
    std::unique_ptr<RemoteConnection> open(int32 mode = 3)
    {
        return std::make_unique<RemoteConnection>(String(host_.c_str()), String("alpha"), mode,
                                                  String(), nullptr);
    }

    // A client asking for one checkpoint, for runChild: a failure of the
    // connection ends the child with its report.
    void oneCheckpoint()
    {
        // The int32 conversion sends the request and waits for the reply, so any failure of the
        // exchange ends the child here.
        auto c = open();
        c->connect(false);
        (*c)(DBM_CHECKPOINT) << int32{1};
        (void)static_cast<int32>(*c);
    }

    // Accepts, greets and answers the login with the value.
    std::unique_ptr<GatePeer> acceptLogin(bool swap, int32 words = 64, int32 value = 5)
    {
        // Returns null when no client came or the greeting with the buffer size of `words` failed;
        // the reply's value becomes the client's object id.
        auto p = accept(swap);
        if (!p || !p->hello(words))
            return nullptr;
        // A small buffer splits the login over frames.
        std::string f;
        // Reads login frames until one lacks the continuation flag; an empty frame means the
        // client closed, and ends the loop.
        do {
            f = p->readFrame();
            EXPECT_EQ(p->opOf(f), DBM_CONNECT);
        } while (!f.empty() && p->moreOf(f));
        p->reply(value, 0);
        return p;
    }

    std::string dir_, conf_, host_;
    int listen_ = -1;
    std::unique_ptr<EnvSet> gatedbg_;
};

// ---- frames in both byte orders ---------------------------------------------------

struct OrderCase {
    bool swap;
    std::string login;       // checked field by field
    std::string request;     // golden frame of the typed request
    std::string batch;       // golden frame of a void request and the next one
    std::string disconnect;  // golden frame of the disconnect
};

// Same order: 12 header bytes + 14 words × 4 = 68 = 0x44 in the count word. The batch's count of
// 28 covers both headers and the one word (12 + 4 + 12), and the disconnect is a bare 12-byte
// header for operation 9.
std::vector<OrderCase> orderCases()
{
    // The typed request on object 5, operation 27: 1, "abcde", Num 12345
    // (exponent 52, two groups 1 and 2345), day 3, second -2, the stamp of
    // second 0x01020304 with sequence 0x0506 and user 0x0708, C text "xy",
    // raw bytes 01 02 03: 14 words, 68 bytes.
    OrderCase same{false, "",
                   bytes({0x44, 0,    0,    0,    5,    0,    0,    0,    27,  0, 14, 0,  // header
                          1,    0,    0,    0,                                            // 1
                          5,    0,    0,    0,    'a',  'b',  'c',  'd',  'e', 0, 0,  0,  // "abcde"
                          0x01, 0x00, 0x02, 0x34, 0x00, 0x00, 0x29, 0x09,                 // 12345
                          3,    0,    0,    0,                                            // day 3
                          0xfe, 0xff, 0xff, 0xff,                          // second -2
                          0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05,  // stamp
                          2,    0,    0,    0,    'x',  'y',  0,    0,     // "xy"
                          3,    0,    0,    0,    1,    2,    3,    0}),   // raw
                   bytes({0x1c, 0, 0, 0, 5, 0, 0, 0, 3, 0, 1, 0,           // void op 3, count 28
                          7,    0, 0, 0,                                   // its word
                          5,    0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0}),         // op 2, no words
                   bytes({12, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0})};
    // The same frames, with every 32-bit word and both 16-bit header fields byte-reversed; text
    // and raw bytes keep their order.
    OrderCase swapped{
        true, "",
        bytes({0,    0,    0,    0x44, 0,    0,    0,    5,    0,    27,   0,   14, 0,    0,
               0,    1,    0,    0,    0,    5,    'a',  'b',  'c',  'd',  'e', 0,  0,    0,
               0x34, 0x02, 0x00, 0x01, 0x09, 0x29, 0x00, 0x00, 0,    0,    0,   3,  0xff, 0xff,
               0xff, 0xfe, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0,   0,  0,    2,
               'x',  'y',  0,    0,    0,    0,    0,    3,    1,    2,    3,   0}),
        bytes({0, 0, 0, 0x1c, 0, 0, 0, 5, 0, 3, 0, 1, 0, 0,
               0, 7, 0, 0,    0, 5, 0, 0, 0, 5, 0, 2, 0, 0}),
        bytes({0, 0, 0, 12, 0, 0, 0, 5, 0, 9, 0, 0})};
    return {same, swapped};
}

// Lets gtest name the parameter in its messages instead of dumping its bytes.
void PrintTo(const OrderCase &c, std::ostream *os) { *os << (c.swap ? "swapped" : "same order"); }

class RemoteOrderTest : public RemoteTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RemoteOrderTest, LoginRequestsRepliesAndDisconnect)
{
    // The service keeps each frame it reads, and they are compared after both sides have finished.
    const OrderCase &oc = GetParam();
    std::string login, request, batch, disconnect;
    auto service = [&] {
        auto p = accept(oc.swap);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->hello(64));
        login = p->readFrame();
        p->reply(5, 0);
        request = p->readFrame();
        // Every kind of value back, in the service's order.
        p->reply(77, 0,
                 p->word(42) + p->text("hello") + p->word(0x34020001) + p->word(0x09290000) +
                     p->word(3) + p->word(-2) + p->word(0x01020304) + p->word(0x05060708) +
                     p->word(3) + bytes({1, 2, 3, 0}));
        batch = p->readFrame();
        p->reply(0, 0);
        disconnect = p->readFrame();
    };
    auto client = [&] {
        auto c = open();
        ASSERT_EQ(c->status(), 0);
        EXPECT_EQ(c->isInvert(), oc.swap);
        EXPECT_EQ(c->bufferWords(), 64);
        // Before the login, requests go to the service's own object id; afterwards they go to the
        // id the login reply gave, here 5.
        EXPECT_EQ(c->objId(), DBM_SERVER_OBJID) << "before the login";
        c->connect(false);
        ASSERT_EQ(c->status(), 0);
        EXPECT_EQ(c->objId(), 5);

        DbConnection &r = (*c)(DBM_CHECKPOINT);
        r << int32{1} << String("abcde") << Num(12345) << toDate(3) << toTime(-2);
        static_cast<Connection &>(r) << TimeStamp(toTime(0x01020304), 0x0506, 0x0708);
        r << "xy";
        r.push("\x01\x02\x03", 3);
        // The conversion sends the typed request and returns the reply's first value, 77.
        EXPECT_EQ(static_cast<int32>(*c), 77);
        int32 i = 0, len = 0;
        String s;
        Num n;
        Date d;
        Time t;
        TimeStamp ts;
        char raw[3] = {};
        *c >> i >> s >> n >> d >> t;
        *c >> ts;
        *c >> len;
        // The length word read just before says how many raw bytes follow; at most 3 fit in raw.
        c->pop(raw, len, 3);
        EXPECT_EQ(i, 42);
        EXPECT_EQ(s, String("hello"));
        EXPECT_TRUE(n == Num(12345));
        EXPECT_EQ(d.dayNumber(), 3);
        EXPECT_EQ(t.seconds(), -2);
        EXPECT_EQ(ts.time().seconds(), 0x01020304);
        EXPECT_EQ(ts.nSec(), 0x0506);
        EXPECT_EQ(ts.userId(), 0x0708);
        EXPECT_EQ(std::string(raw, 3), bytes({1, 2, 3}));
        EXPECT_FALSE(c->broken());

        (*c)(DBM_OP_3) << int32{7};
        EXPECT_EQ(static_cast<int32>((*c)(DBM_OP_2)), 0);
        // Disposing sends the disconnect frame that the service reads last.
        DbConnection::dispose(c.release());
    };
    run(service, client);

    EXPECT_EQ(request, oc.request);
    EXPECT_EQ(batch, oc.batch) << "both headers of the batch in the service's order";
    EXPECT_EQ(disconnect, oc.disconnect);

    // The login: header, then the fields in order.
    GatePeer p(-1, oc.swap);
    ASSERT_GE(login.size(), 12u);
    // The count word counts the whole frame in bytes, while the length field counts body words, so
    // count = length × 4 + 12.
    EXPECT_EQ(p.wordAt(login, 0), static_cast<int32_t>(login.size()));
    EXPECT_EQ(p.objIdOf(login), DBM_SERVER_OBJID);
    EXPECT_EQ(p.opOf(login), DBM_CONNECT);
    EXPECT_EQ(p.lengthOf(login) * 4 + 12, static_cast<int32_t>(login.size()));
    int32 version;
    String node, program, args, tty;
    getProcessValues(version, node, program, args, tty);
    FrameReader f(p, login);
    // The first body word must equal this constant.
    EXPECT_EQ(f.word(), 0x4000044d);
    EXPECT_EQ(f.text(), "alpha");
    EXPECT_EQ(f.text(), toCharPtr(node));
    // The program name is the frame name given in SetUpTestSuite.
    EXPECT_EQ(f.text(), "ipctest");
    EXPECT_EQ(f.text(), std::string(args.isNull() ? "" : toCharPtr(args)));
    EXPECT_EQ(f.text(), std::string(tty.isNull() ? "" : toCharPtr(tty)));
    EXPECT_EQ(f.word(), 0) << "not secondary";
    EXPECT_EQ(f.text(), userName(::geteuid())) << "the account of the full user id";
    EXPECT_EQ(f.word(), 0) << "no password follows";
    EXPECT_TRUE(f.atEnd());
}

INSTANTIATE_TEST_SUITE_P(Orders, RemoteOrderTest, ::testing::ValuesIn(orderCases()),
                         [](const auto &info) { return info.param.swap ? "Swapped" : "Same"; });

// ---- a buffer of 8 words: requests and replies split over frames -------------------

TEST_F(RemoteTest, EightWordBufferSplitsRequestsAndReplies)
{
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "same order");
        std::vector<std::string> frames;
        auto service = [&] {
            // The service announces a buffer of 8 words, so both the request and the reply are
            // split.
            auto p = acceptLogin(swap, 8);
            ASSERT_TRUE(p);
            for (int i = 0; i < 3; ++i)
                frames.push_back(p->readFrame());
            // 20 words back: 8, 8 and 4 per frame.
            for (int part = 0; part < 3; ++part) {
                std::string body;
                // 20 words go back as 8, 8 and 4; the last argument marks the first two parts as
                // continued.
                const int n = part < 2 ? 8 : 4;
                for (int k = 0; k < n; ++k)
                    body += p->word(1000 + part * 8 + k);
                p->reply(9, 0, body, part < 2);
            }
            p->readFrame();  // the disconnect
        };
        auto client = [&] {
            auto c = open();
            c->connect(false);
            ASSERT_EQ(c->status(), 0);
            DbConnection &r = (*c)(DBM_DEBUG);
            for (int k = 0; k < 20; ++k)
                r << int32{100 + k};
            EXPECT_EQ(static_cast<int32>(*c), 9);
            for (int k = 0; k < 20; ++k) {
                int32 w = 0;
                *c >> w;
                ASSERT_EQ(w, 1000 + k) << "word " << k;
            }
            // The size in use after the last part is 12 header bytes plus 4 × 4 body bytes.
            EXPECT_EQ(c->actBuffSize(), 12 + 16) << "the last part held 4 words";
            EXPECT_FALSE(c->broken());
            DbConnection::dispose(c.release());
        };
        run(service, client);

        ASSERT_EQ(frames.size(), 3u);
        // Headers by hand: 44 bytes, object 5, operation 34, 8 words and
        // MSG_CONT; then the last part of 4 words in 28 bytes.
        const std::string full = swap ? bytes({0, 0, 0, 44, 0, 0, 0, 5, 0, 34, 0x40, 8})
                                      : bytes({44, 0, 0, 0, 5, 0, 0, 0, 34, 0, 8, 0x40});
        const std::string last = swap ? bytes({0, 0, 0, 28, 0, 0, 0, 5, 0, 34, 0, 4})
                                      : bytes({28, 0, 0, 0, 5, 0, 0, 0, 34, 0, 4, 0});
        EXPECT_EQ(frames[0].substr(0, 12), full);
        EXPECT_EQ(frames[1].substr(0, 12), full);
        EXPECT_EQ(frames[2].substr(0, 12), last);
        GatePeer p(-1, swap);
        for (int k = 0; k < 20; ++k) {
            // Word k is in frame k / 8, at byte 12 + 4 × (k % 8); for example, word 19 sits in
            // frame 2 at byte 24.
            const std::string &f = frames[static_cast<size_t>(k / 8)];
            EXPECT_EQ(p.wordAt(f, 12 + 4 * static_cast<size_t>(k % 8)), 100 + k) << "word " << k;
        }
    }
}

// ---- the service's own codes ------------------------------------------------------

TEST_F(RemoteTest, KeepWaitingRepliesAreSkipped)
{
    auto service = [&] {
        auto p = acceptLogin(true);
        ASSERT_TRUE(p);
        p->readFrame();
        // Two keep-waiting replies come before the real answer; the client must skip them without
        // reading their values.
        p->reply(0, RemoteConnection::GATE_WAIT);
        p->reply(0, RemoteConnection::GATE_WAIT);
        p->reply(9, 0, p->word(4));
        p->readFrame();
    };
    auto client = [&] {
        auto c = open();
        c->connect(false);
        (*c)(DBM_CHECKPOINT) << int32{1};
        EXPECT_EQ(static_cast<int32>(*c), 9);
        int32 w = 0;
        *c >> w;
        EXPECT_EQ(w, 4);
        // An error code of 0 shows that the skipped replies left no error behind.
        EXPECT_EQ(Exception::last()->code(), 0);
        DbConnection::dispose(c.release());
    };
    run(service, client);
}

TEST_F(RemoteTest, ServiceErrorStopsWithItsText)
{
    ChildResult r =
        runChild([&] { oneCheckpoint(); },
                 [&] {
                     auto p = acceptLogin(true);
                     ASSERT_TRUE(p);
                     p->readFrame();
                     // The service's error text must reach the child's standard error, with exit
                     // status 1.
                     p->reply(0, RemoteConnection::GATE_ERROR, p->text("gate lost the server"));
                     p->readFrame();
                 });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("gate lost the server"), std::string::npos) << r.err;
}

// ---- broken frames ------------------------------------------------------------------

TEST_F(RemoteTest, BrokenFramesAreReceiveFailures)
{
    struct Case {
        const char *what;
        std::function<void(GatePeer &)> answer;
        const char *code;
    };
    const Case cases[] = {
        {"count below a header", [](GatePeer &p) { p.sendBytes(p.header(2, 0, 0, 0)); }, "(-9)."},
        {"count over the buffer",
         [](GatePeer &p) {
             std::string body(4 * 65, '\0');
             // 65 words exceed the 64-word buffer announced by acceptLogin.
             p.sendBytes(p.header(12 + 4 * 65, 0, 0, 65) + body);
         },
         "(-9)."},
        {"count and length disagree",
         [](GatePeer &p) { p.sendBytes(p.header(20, 0, 0, 1) + p.word(1) + p.word(2)); }, "(-9)."},
        {"closed mid-frame", [](GatePeer &p) { p.sendBytes(p.header(20, 0, 0, 2) + p.word(1)); },
         "(-8)."},
        {"closed mid-header", [](GatePeer &p) { p.sendBytes(p.word(20)); }, "(-8)."},
        {"closed before the reply", [](GatePeer &) {}, "(-8)."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ChildResult r = runChild([&] { oneCheckpoint(); },
                                 [&] {
                                     auto p = acceptLogin(false);
                                     ASSERT_TRUE(p);
                                     p->readFrame();
                                     k.answer(*p);
                                     // Closing after each answer turns a frame cut short into end
                                     // of file, which yields code -8; the malformed frames yield
                                     // -9.
                                     p->close();
                                 });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find(std::string("Cannot receive a reply from the remote service ") + k.code),
            std::string::npos)
            << r.err;
    }
}

// A service that goes silent (without closing) at each point of the
// exchange: the client ends with its own message and status 1 once the
// limit for a begun part has passed, never waits for ever.
TEST_F(RemoteTest, SilentServiceAtEachPointEndsTheClient)
{
    // The silent cases must end after this many milliseconds of an unfinished part; the whole run
    // must stay under 8 seconds.
    constexpr int LIMIT_MS = 300;
    struct Case {
        const char *what;
        std::function<std::unique_ptr<GatePeer>()> serve;
        const char *message;
    };
    // Each serve keeps the connection open and says nothing more.
    const Case cases[] = {
        {"before the test number", [this] { return accept(false); },
         "the service's greeting was not understood: Connection timed out"},
        {"after the test number",
         [this] {
             // Each serve returns the peer still open, so the client sees silence, not a close.
             auto keep = accept(false);
             if (keep)
                 keep->sendBytes(keep->word(12345678));
             return keep;
         },
         "it announced no buffer size: Connection timed out"},
        {"before the login reply",
         [this] {
             auto keep = accept(false);
             if (keep && keep->hello(64))
                 keep->readFrame();
             return keep;
         },
         "did not answer the login within 300 ms"},
        {"inside a reply header",
         [this] {
             auto keep = acceptLogin(false);
             if (keep && !keep->readFrame().empty())
                 keep->sendBytes(keep->word(20) + "\x05");
             return keep;
         },
         "stopped in the middle of a reply: it was not complete within 300 ms"},
        {"inside a reply frame",
         [this] {
             auto keep = acceptLogin(false);
             if (keep && !keep->readFrame().empty())
                 keep->sendBytes(keep->header(20, 0, 0, 2) + keep->word(1));
             return keep;
         },
         "stopped in the middle of a reply: it was not complete within 300 ms"},
        {"trickling a reply frame",
         [this] {
             auto keep = acceptLogin(false);
             if (!keep || keep->readFrame().empty())
                 return keep;
             // One byte every 100 ms: each gap is short, the frame is not.
             const std::string frame = keep->header(20, 0, 0, 2) + keep->word(1) + keep->word(2);
             for (char c : frame) {
                 if (!keep->sendBytes(std::string(1, c)))
                     break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
             }
             return keep;
         },
         "stopped in the middle of a reply: it was not complete within 300 ms"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const auto began = std::chrono::steady_clock::now();
        ChildResult r = runChild(
            [&] {
                SocketConnection::setPartWait(LIMIT_MS);
                oneCheckpoint();
            },
            [&] {
                std::unique_ptr<GatePeer> keep = k.serve();
                // Silent from here on, until the client gives up and closes.
                if (keep) {
                    char b[256];
                    // Drains until the client closes (recv returns 0) or fails, so the service
                    // outlives the client's wait.
                    while (::recv(keep->fd(), b, sizeof b, 0) > 0) {}
                }
            });
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        EXPECT_LT(took, std::chrono::seconds(8)) << "the client waited far beyond the limit";
    }
}

TEST_F(RemoteTest, WithoutAbortOnCommAFailureIsQuietAndTheSocketIsDone)
{
    int frames = 0;
    auto service = [&] {
        auto p = acceptLogin(false);
        ASSERT_TRUE(p);
        p->readFrame();
        // A count of 2 is below the header size, so the reply is broken.
        p->sendBytes(p.get()->header(2, 0, 0, 0));
        // Nothing more may arrive: the stream is out of step.
        while (!p->readFrame().empty())
            ++frames;
    };
    auto client = [&] {
        // In this mode the communication failure does not end the process: the conversion returns
        // -1 and records ServerIsDead.
        auto c = open(DbConnection::abortOnInit);
        c->connect(false);
        (*c)(DBM_CHECKPOINT) << int32{1};
        EXPECT_EQ(static_cast<int32>(*c), -1);
        EXPECT_EQ(Exception::last()->code(), ServerIsDead::CODE_);
        (*c)(DBM_CHECKPOINT) << int32{1};
        // After the failure the socket is done: the next request neither sends nor reads, which
        // the service confirms by counting no further frames.
        EXPECT_EQ(static_cast<int32>(*c), -1) << "nothing sent, nothing read";
        DbConnection::dispose(c.release());
    };
    run(service, client);
    EXPECT_EQ(frames, 0);
}

TEST_F(RemoteTest, SilenceAfterStopIsNormalButTheSocketIsThenUnusable)
{
    ChildResult r = runChild(
        [&] {
            auto c = open();
            c->connect(false);
            (*c)(DBM_STOP);
            // After the stop, the service's close is treated as a normal answer of 0; exit status
            // 7 would show otherwise.
            if (static_cast<int32>(*c) != 0)
                ::_exit(7);
            (*c)(DBM_CHECKPOINT) << int32{1};
            (void)static_cast<int32>(*c);
        },
        [&] {
            auto p = acceptLogin(false);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->opOf(p->readFrame()), DBM_STOP);
            p->close();
        });
    EXPECT_EQ(r.status, 1);
    // The request after the stop must fail as unusable, not as a failed receive.
    EXPECT_EQ(r.err.find("Cannot receive a reply"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The connection to the remote service is no longer usable."),
              std::string::npos)
        << r.err;
}

TEST_F(RemoteTest, SendFailureIsFatal)
{
    ChildResult r = runChild(
        [&] {
            auto c = open();
            // Wait until the service has gone, so the login's send fails.
            pollfd p{c->socket()->sockDescr(), POLLRDHUP, 0};
            ::poll(&p, 1, 10000);
            c->connect(false);
        },
        [&] {
            auto p = accept(false);
            ASSERT_TRUE(p);
            p->hello(64);
            p->close();
        });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot send a request to the remote service."), std::string::npos)
        << r.err;
}

// ---- set-up: buffer size, connection failures, GATEDBG -------------------------------

TEST_F(RemoteTest, AnnouncedBufferSizes)
{
    struct Case {
        int32 words;
        bool accepted;
    };
    // 1 to 16383 words are accepted; 0, 16384, 0x7fffffff and -1 are refused, each in both orders.
    for (const Case &k : {Case{1, true}, Case{8, true}, Case{16383, true}, Case{0, false},
                          Case{16384, false}, Case{0x7fffffff, false}, Case{-1, false}}) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(std::to_string(k.words) + (swap ? " swapped" : ""));
            run(
                [&] {
                    auto p = accept(swap);
                    ASSERT_TRUE(p);
                    p->hello(k.words);
                    // Reading a frame keeps the service open until the client has sent or closed.
                    p->readFrame();
                },
                [&] {
                    auto c = open(0);
                    // With mode 0, a refused size shows only as status -1.
                    EXPECT_EQ(c->status(), k.accepted ? 0 : -1);
                    if (k.accepted) {
                        EXPECT_EQ(c->bufferWords(), k.words);
                    }
                });
        }
    }
    ChildResult r = runChild([&] { open(); },
                             [&] {
                                 auto p = accept(false);
                                 ASSERT_TRUE(p);
                                 p->hello(0x7fffffff);
                                 p->readFrame();
                             });
    EXPECT_EQ(r.status, 1);
    // In mode 3 the report names the refused size, here 0x7fffffff as a decimal number.
    EXPECT_NE(r.err.find("unusable buffer size of 2147483647 words"), std::string::npos) << r.err;
}

TEST_F(RemoteTest, SizeNotReceived)
{
    run(
        [&] {
            auto p = accept(false);
            ASSERT_TRUE(p);
            // The test number, then only 2 bytes of the 4-byte size word.
            p->sendBytes(p->word(12345678) + bytes({1, 0}));
        },
        [&] { EXPECT_EQ(open(0)->status(), -1); });
    ChildResult r = runChild([&] { open(); },
                             [&] {
                                 auto p = accept(false);
                                 ASSERT_TRUE(p);
                                 // Only the test number is sent, so the child gives up waiting for
                                 // the size.
                                 p->sendBytes(p->word(12345678));
                             });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it announced no buffer size"), std::string::npos) << r.err;
}

// A service that closes during the set-up after a pause (inetd does so once
// a service has been started too often): the client waited for the bytes
// first, and that wait's "try again" is no reason of the close.
TEST_F(RemoteTest, ServiceClosingDuringSetUpGivesNoStaleReason)
{
    struct Case {
        const char *what;
        int32 sent;  // the test number sent, 0: none
        const char *message;
    };
    const Case cases[] = {
        {"before the test number", 0, "the service's greeting was not understood"},
        {"after the test number", 12345678, "it announced no buffer size"},
        {"a wrong test number", 87654321, "the service's greeting was not understood"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ChildResult r = runChild([&] { open(); },
                                 [&] {
                                     auto p = accept(false);
                                     ASSERT_TRUE(p);
                                     // The pauses make the client wait for data first, so any "try
                                     // again" from that wait comes before the close.
                                     std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                     if (k.sent != 0)
                                         p->sendBytes(p->word(k.sent));
                                     std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                     p->close();
                                 });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        // The reason given for the close must not be the error from that earlier wait.
        EXPECT_EQ(r.err.find(std::strerror(EAGAIN)), std::string::npos) << r.err;
    }
}

TEST_F(RemoteTest, NoServiceGivesStatusOrCantOpcon)
{
    ::close(listen_);
    listen_ = -1;
    // With no listener, mode 0 gives status -1, and mode 3 in the child gives exit status 1.
    EXPECT_EQ(open(0)->status(), -1);
    ChildResult r = runChild([&] { open(); }, [] {});
    EXPECT_EQ(r.status, 1);
    // What failed and the system's reason, never an error number of 0.
    EXPECT_NE(r.err.find("through the remote service"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the connection failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("errno"), std::string::npos) << r.err;
}

TEST_F(RemoteTest, GatedbgChoosesTheService)
{
    const std::string prog = std::string(KV_TESTBIN_DIR) + "/remotegate_prog";
    {
        // Each line's last argument is the login value that the started program replies, so the
        // object id shows which service ran.
        std::ofstream f(conf_);
        f << "# services for the remote tests\n"
          << "srvgate stream tcp nowait nobody " << prog << " remotegate_prog " << dir_ << " 11\n"
          << "othersvc stream tcp nowait nobody " << prog << " remotegate_prog " << dir_ << " 13\n"
          << "srvgate-deb stream tcp nowait nobody " << prog << " remotegate_prog " << dir_
          << " 17\n";
    }
    struct Case {
        const char *gatedbg;
        const char *service;
        bool startLocal;
        int32 login;  // from the started program; 5 from the listener of srvgate-deb
    };
    const Case cases[] = {
        {nullptr, "srvgate", true, 11},
        {"othersvc", "othersvc", true, 13},
        {"1", "srvgate-deb", false, 5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.gatedbg != nullptr ? k.gatedbg : "unset");
        EnvSet env("GATEDBG", k.gatedbg);
        auto client = [&] {
            auto c = open();
            EXPECT_EQ(c->service(), String(k.service));
            EXPECT_EQ(c->startLocal(), k.startLocal);
            c->connect(false);
            EXPECT_EQ(c->objId(), k.login);
            DbConnection::dispose(c.release());
        };
        // Started services need no listener thread; only the "1" case is served here.
        if (k.startLocal)
            client();
        else
            run([&] { acceptLogin(false)->readFrame(); }, client);
    }
    // "1" never starts the service: without the listener there is no
    // connection, although the inetd line exists.
    ::close(listen_);
    listen_ = -1;
    EnvSet env("GATEDBG", "1");
    auto c = open(0);
    EXPECT_EQ(c->status(), -1);
    EXPECT_EQ(c->socket()->status(), SocketConnection::ERR_CONNECT);
}

TEST_F(RemoteTest, TcpToAnotherHostWithPortFromTheServiceText)
{
    // A result of 1 means the address names another host, which this test needs so that the
    // connection goes over TCP.
    if (hostLoc(String("127.0.0.1")) != 1)
        GTEST_SKIP() << "the loopback address names this host here";
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // The service name is unknown, so only the port after the slash can lead to the test's
    // listener.
    const std::string svc = "nosuchservice/" + std::to_string(ntohs(a.sin_port));
    EnvSet env("GATEDBG", svc.c_str());
    std::string req;
    run(
        [&] {
            // This peer answers in swapped order, so the client must convert.
            GatePeer p(::accept(fd, nullptr, nullptr), true);
            p.hello(64);
            p.readFrame();
            p.reply(5, 0);
            req = p.readFrame();
            p.reply(3, 0);
            p.readFrame();
        },
        [&] {
            auto c = std::make_unique<RemoteConnection>(String("127.0.0.1"), String("alpha"), 3,
                                                        String(), nullptr);
            ASSERT_EQ(c->status(), 0);
            EXPECT_TRUE(c->isInvert());
            c->connect(false);
            EXPECT_EQ(static_cast<int32>((*c)(DBM_CHECKPOINT) << int32{1}), 3);
            DbConnection::dispose(c.release());
        });
    ::close(fd);
    // The checkpoint request in big order: 16 bytes, object 5, operation 27, one word, the value
    // 1.
    EXPECT_EQ(req, bytes({0, 0, 0, 16, 0, 0, 0, 5, 0, 27, 0, 1, 0, 0, 0, 1}));
}

// ---- the login ----------------------------------------------------------------------

class Credentials : public StringRefStringRefBaseAction {
public:
    explicit Credentials(int result = 0) : result_(result) {}
    // execute always refuses; cancel is the method that supplies the credentials here.
    int execute(String &, String &) override { return -1; }
    int cancel(String &user, String &password) override
    {
        // Only the first call's password text is kept, to check what it holds before the callback
        // has changed anything.
        if (++calls == 1)
            firstText = toCharPtr(password);
        user = "ann";
        password = "secret";
        return result_;
    }
    int calls = 0;
    std::string firstText;

private:
    int result_;
};

TEST_F(RemoteTest, CallbackRefusedTwiceThenAccepted)
{
    // With 2 refusals the third attempt succeeds; with 4 all three allowed attempts fail, and the
    // connection reports InvalidLogin.
    for (int refusals : {2, 4}) {
        SCOPED_TRACE(refusals);
        std::vector<std::string> logins;
        bool swapped = true;
        Credentials cb;
        auto service = [&] {
            auto p = accept(swapped);
            ASSERT_TRUE(p);
            p->hello(64);
            for (;;) {
                std::string f = p->readFrame();
                if (f.empty() || p->opOf(f) != DBM_CONNECT)
                    break;
                logins.push_back(f);
                if (static_cast<int>(logins.size()) <= refusals)
                    p->reply(-1, InvalidLogin::CODE_, p->text("ann") + p->text("alpha"));
                else
                    p->reply(6, 0);
            }
        };
        auto client = [&] {
            RemoteConnection *c =
                new RemoteConnection(String(host_.c_str()), String("alpha"), 0, String(), &cb);
            c->connect(true);
            if (refusals == 2) {
                EXPECT_EQ(c->status(), 0);
                EXPECT_EQ(c->objId(), 6);
                // A connection that logged in is disposed, which sends the disconnect; a failed
                // one is simply deleted.
                DbConnection::dispose(c);
            } else {
                EXPECT_EQ(c->status(), -1);
                EXPECT_EQ(Exception::last()->code(), InvalidLogin::CODE_);
                delete c;
            }
        };
        run(service, client);
        EXPECT_EQ(logins.size(), 3u) << "at most three attempts";
        EXPECT_EQ(cb.calls, 3);
        // Before the callback fills it, the password argument holds the host name.
        EXPECT_EQ(cb.firstText, host_) << "the second text starts as the host";
        GatePeer p(-1, swapped);
        for (const std::string &f : logins) {
            FrameReader r(p, f);
            r.word();
            // Skips the version word and the five process texts, to reach the secondary login
            // fields.
            for (int i = 0; i < 5; ++i)
                r.text();
            EXPECT_EQ(r.word(), 1) << "secondary";
            EXPECT_EQ(r.text(), "ann");
            EXPECT_EQ(r.word(), 1) << "a password follows";
            EXPECT_EQ(r.text(), "secret");
            EXPECT_TRUE(r.atEnd());
        }
    }
}

TEST_F(RemoteTest, CallbackGivingUpSendsNoLogin)
{
    Credentials cb(-1);
    int frames = 0;
    run(
        [&] {
            auto p = accept(false);
            ASSERT_TRUE(p);
            p->hello(64);
            while (!p->readFrame().empty())
                ++frames;
        },
        [&] {
            RemoteConnection *c =
                new RemoteConnection(String(host_.c_str()), String("alpha"), 3, String(), &cb);
            c->connect(false);
            EXPECT_EQ(c->status(), -1);
            delete c;
        });
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(cb.calls, 1);
}

// ---- through the finders -------------------------------------------------------------

TEST_F(RemoteTest, FindServerReachesARemoteDescription)
{
    testing::Installation inst;
    // The description names the server id 7 and this host; SERVERS makes "alpha" the server found
    // by an empty name.
    inst.write("alpha.rsv", "ServerId\t\t7\nHost\t\t" + host_ + "\n");
    EnvSet velmoria("VELMORIA", inst.dir().c_str());
    EnvSet servers("SERVERS", "alpha");
    std::string last;
    run(
        [&] {
            auto p = acceptLogin(false, 64, 21);
            ASSERT_TRUE(p);
            last = p->readFrame();
        },
        [&] {
            DbConnection *c = DbConnection::findServer(String(), true, 3);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->getType(), 'r');
            EXPECT_EQ(c->serverId(), 7);
            EXPECT_EQ(c->name(), String(host_.c_str()));
            EXPECT_EQ(c->objId(), 21);
            // A second lookup returns the same object, so each lookup is matched by its own
            // dispose; after both, no connection remains in the list.
            EXPECT_EQ(DbConnection::findServer(String("alpha"), true, 3), c) << "reused";
            DbConnection::dispose(c);
            DbConnection::dispose(c);
            EXPECT_EQ(DbConnection::head(), nullptr);
        });
    // The disconnect is addressed to object 21, the id from the login reply.
    EXPECT_EQ(last, bytes({12, 0, 0, 0, 21, 0, 0, 0, 9, 0, 0, 0}))
        << "the disconnect, addressed to the login's id";

    // A refused login is reported with the service's InvalidLogin fields.
    ChildResult r =
        runChild([&] { DbConnection::findServer(String(), true, 3); },
                 [&] {
                     auto p = accept(false);
                     ASSERT_TRUE(p);
                     p->hello(64);
                     p->readFrame();
                     // The refusal's user and server texts appear in the child's report.
                     p->reply(-1, InvalidLogin::CODE_, p->text("bob") + p->text("alpha"));
                     p->readFrame();
                 });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Login refused for bob on alpha."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kv
