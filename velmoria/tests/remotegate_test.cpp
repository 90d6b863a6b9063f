// remotegate_test.cpp
//    RemoteConnection against the real remote service: srvgate as the debug
//    service of GATEDBG=1 in a private socket directory, relaying to a
//    stand-in server.  Both peers are built apart from the client's framing,
//    so these cases check that the two agree: both byte orders, a small
//    buffer that splits requests and replies, keep-waiting frames while the
//    server is slow, the service's own error and a refused login.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/velserver.h"
#include "velmoria/conn/sockconn.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/remoteconnection.h"
#include "velmoria/except/exception.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

using testing::EnvSet;
using testing::Installation;
using testing::ServerProcess;
using testing::ServerSetup;

std::string thisHost()
{
    char self[256] = {};
    ::gethostname(self, sizeof self - 1);
    return self;
}

// srvgate's debug service for one server installation, until destroyed.
class Gate {
public:
    Gate(const ServerProcess &server, std::vector<std::string> options,
         const std::string &faults = "")
    {
        log_ = dir_ + "/gate.log";
        std::vector<std::string> args = {KV_BIN_DIR "/srvgate", "--service", "srvgate-deb",
                                         "--sockdir",           dir_,        "--velmoria",
                                         server.dir(),          "--log",     log_};
        if (!faults.empty()) {
            std::ofstream(dir_ + "/faults") << faults;
            args.push_back("--faults");
            args.push_back(dir_ + "/faults");
        }
        args.insert(args.end(), options.begin(), options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            // Gone with the test process, and never holding its output open.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int out = ::open((dir_ + "/gate.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            testing::execChild(args);
        }
        SocketConnection::setSocketDir(dir_.c_str());
        // The service's start line comes once it listens (its socket file a
        // moment before).
        ready_ = testing::waitUntil([&] { return count(" mode=service ") > 0; }, 20.0);
    }
    ~Gate()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        SocketConnection::setSocketDir("/tmp/");
    }
    bool ready() const { return ready_; }
    // Lines of the service's log holding the text.
    int count(const std::string &text) const
    {
        std::ifstream f(log_);
        std::string line;
        int n = 0;
        while (std::getline(f, line))
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    testing::TempDir tmp_{"remotegate_test"};
    const std::string dir_ = tmp_.path();
    std::string log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The client side: a ".rsv" description of the server on this host.
class RemoteGateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }
    void SetUp() override
    {
        inst_.write("alpha.rsv", "ServerId\t\t1\nHost\t\t" + thisHost() + "\n");
        velmoria_ = std::make_unique<EnvSet>("VELMORIA", inst_.dir().c_str());
        servers_ = std::make_unique<EnvSet>("SERVERS", "alpha");
        gatedbg_ = std::make_unique<EnvSet>("GATEDBG", "1");
    }
    void TearDown() override
    {
        gatedbg_.reset();
        servers_.reset();
        velmoria_.reset();
    }

    Installation inst_;
    std::unique_ptr<EnvSet> velmoria_, servers_, gatedbg_;
};

struct GateCase {
    const char *name;
    std::vector<std::string> options;
    const char *serverFaults;
    int minWaits;  // keep-waiting frames the service must have sent
};

void PrintTo(const GateCase &k, std::ostream *os) { *os << k.name; }

class RemoteGateCases : public RemoteGateTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(RemoteGateCases, LoginCheckpointSplitRequestAndReply)
{
    const GateCase &k = GetParam();
    ServerSetup s;
    s.faults = k.serverFaults;
    s.extraKeys = "StandinCheckpointBits\t8\n";
    ServerProcess server(s);
    ASSERT_TRUE(server.ready());
    Gate gate(server, k.options);
    ASSERT_TRUE(gate.ready());

    DbConnection *c = DbConnection::findServer(String(), true, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getType(), 'r');
    EXPECT_EQ(static_cast<int32>((*c)(DBM_CHECKPOINT) << int32{1}), 8);
    EXPECT_EQ(Exception::last()->code(), 0);

    // 3 + 148 * 2 = 300 data words out, 600 padding words back.
    DbConnection &r = (*c)(DBM_DEBUG);
    r << String("trace") << int32{148};
    for (int i = 0; i < 148; ++i)
        r << String(1, static_cast<char>('a' + i % 26));
    std::vector<int32> got(600);
    for (int32 &w : got)
        *c >> w;
    EXPECT_EQ(static_cast<int32>(*c), 0);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i) << "word " << i;
    EXPECT_FALSE(c->broken());
    EXPECT_EQ(static_cast<int32>((*c)(DBM_OP_2)), 0) << "the next request after a split reply";
    DbConnection::dispose(c);
    EXPECT_EQ(DbConnection::head(), nullptr);
    EXPECT_GE(gate.count("op=21"), k.minWaits);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, RemoteGateCases,
    ::testing::Values(GateCase{"same", {}, "34 pad 600\n", 0},
                      GateCase{"swapped", {"--swap"}, "34 pad 600\n", 0},
                      GateCase{"swappedEightWords", {"--swap", "--words", "8"}, "34 pad 600\n", 0},
                      GateCase{"slowServer",
                               {"--swap", "--words", "8", "--slow", "50"},
                               "34 pad 600\n27 delay 0.4\n",
                               1}),
    [](const auto &info) { return std::string(info.param.name); });

// The client in a child process; its exit status and standard error.
std::pair<int, std::string> inChild(void (*client)())
{
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(p[1], 2);
        ::close(p[0]);
        ::close(p[1]);
        client();
        ::_exit(0);
    }
    ::close(p[1]);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, err};
}

TEST_F(RemoteGateTest, ServiceErrorAndRefusedLoginAreFatal)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    {
        Gate gate(server, {"--swap"}, "27 shadow \"no checkpoints today\"\n");
        ASSERT_TRUE(gate.ready());
        auto [status, err] = inChild([] {
            DbConnection *c = DbConnection::findServer(String(), true, 3);
            (void)static_cast<int32>((*c)(DBM_CHECKPOINT) << int32{1});
        });
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find("no checkpoints today"), std::string::npos) << err;
    }
    {
        Gate gate(server, {}, "login refuse \"not today\"\n");
        ASSERT_TRUE(gate.ready());
        auto [status, err] = inChild([] { DbConnection::findServer(String(), true, 3); });
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find("Login refused"), std::string::npos) << err;
        EXPECT_NE(err.find("not today"), std::string::npos) << err;
        EXPECT_EQ(DbConnection::findServer(String("alpha"), true, 0), nullptr)
            << "quietly without abortOnInit";
        EXPECT_EQ(Exception::last()->code(), InvalidLogin::CODE_);
    }
}

}  // namespace
}  // namespace kv
