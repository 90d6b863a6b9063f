// ipcconnection_test.cpp
//    Finding a server and talking to it through DbConnection over the
//    same-host transport, against the stand-in server: login, requests that
//    split, connection reuse, refused logins and the fatal reports.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/process.h"
#include "testsupport/velserver.h"
#include "testsupport/wait.h"
#include "velmoria/dbconn/configfile.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/ipcconnection.h"
#include "velmoria/dbconn/ipclink.h"
#include "velmoria/except/exception.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

using testing::EnvSet;
using testing::ServerProcess;
using testing::ServerSetup;

ServerSetup setup(const std::string &faults = "", const std::string &extra = "")
{
    ServerSetup s;
    s.faults = faults;
    s.extraKeys = extra;
    return s;
}

// A client of one stand-in server: VELMORIA and SERVERS point at it.
class ServerClient {
public:
    explicit ServerClient(const ServerSetup &s)
        : server(s), velmoria("VELMORIA", server.dir().c_str()), servers("SERVERS", "alpha")
    {}
    ServerProcess server;
    EnvSet velmoria;
    EnvSet servers;

    // Log lines holding every one of the texts; waits until there are want
    // of them (or a generous time has passed), since the server writes a
    // line after it has read the message.
    int countLog(std::initializer_list<const char *> texts, int want = 1) const
    {
        int n = 0;
        testing::waitUntil([&] { return (n = countOnce(texts)) >= want; }, 30.0);
        return n;
    }
    int countOnce(std::initializer_list<const char *> texts) const
    {
        int n = 0;
        for (const std::string &l : server.logLines()) {
            bool all = true;
            for (const char *t : texts)
                all = all && l.find(t) != std::string::npos;
            n += all ? 1 : 0;
        }
        return n;
    }
};

class IpcConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }
};

TEST_F(IpcConnectionTest, FindLoginRequestDispose)
{
    ServerClient sc(setup("", "StandinCheckpointBits\t8\n"));
    ASSERT_TRUE(sc.server.ready());
    DbConnection *c = DbConnection::findServer(String(), true, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getType(), 'i');
    EXPECT_EQ(c->serverId(), sc.server.id());
    EXPECT_EQ(static_cast<IpcConnection *>(c)->getClientId(), 1)
        << "the first client of the server";
    int32 v = static_cast<int32>((*c)(DBM_CHECKPOINT) << static_cast<int32>(1));
    EXPECT_EQ(v, 8);
    EXPECT_EQ(Exception::last()->code(), 0);
    DbConnection::dispose(c);
    EXPECT_EQ(DbConnection::head(), nullptr);
    EXPECT_EQ(sc.countLog({"\"op\":8", "\"ipctest\"", "\"reply\":1"}), 1);
    EXPECT_EQ(sc.countLog({"\"op\":27", "\"client\":1", "\"args\":[1]", "\"reply\":8"}), 1);
    EXPECT_EQ(sc.countLog({"\"op\":9", "\"client\":1"}), 1);
}

TEST_F(IpcConnectionTest, TwoFindsShareOneConnection)
{
    ServerClient sc(setup());
    ASSERT_TRUE(sc.server.ready());
    DbConnection *a = DbConnection::findServer("alpha", true, 3);
    DbConnection *b = DbConnection::findServer(String(), true, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->nRef(), 2);
    DbConnection::dispose(b);
    EXPECT_EQ(sc.countOnce({"\"op\":9"}), 0) << "the first release only detaches";
    EXPECT_EQ(int32((*a)(DBM_OP_2)), 0) << "and the connection still works";
    DbConnection::dispose(a);
    EXPECT_EQ(sc.countLog({"\"op\":8"}), 1);
    EXPECT_EQ(sc.countLog({"\"op\":9"}), 1);
}

TEST_F(IpcConnectionTest, SplitRequestAndSplitReply)
{
    ServerClient sc(setup("34 pad 600\n"));
    ASSERT_TRUE(sc.server.ready());
    DbConnection *c = DbConnection::findServer(String(), true, 3);
    ASSERT_NE(c, nullptr);
    // 3 + 148 * 2 = 300 data words.
    DbConnection &r = (*c)(DBM_DEBUG);
    r << String("trace") << static_cast<int32>(148);
    for (int i = 0; i < 148; ++i)
        r << String(1, static_cast<char>('a' + i % 26));
    std::vector<int32> got(600);
    for (int32 &w : got)
        *c >> w;
    EXPECT_EQ(int32(*c), 0);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], i) << "word " << i;
    EXPECT_EQ(static_cast<IpcConnection *>(c)->getActBuffSize(), 12 + 94 * 4)
        << "the last part held 94 words";
    EXPECT_EQ(int32((*c)(DBM_OP_2)), 0) << "the next request after a split reply";
    DbConnection::dispose(c);
    EXPECT_EQ(sc.countLog({"\"op\":34", "\"parts\":2", "\"reply\":0"}), 1);
}

// Runs body in a child process that ends with 0 when body returns true;
// a body that blocks is ended after a few seconds (status 3).
#define KV_EXPECT_WITHIN_SECONDS(body)                                \
    EXPECT_EXIT(                                                      \
        {                                                             \
            std::thread([] {                                          \
                std::this_thread::sleep_for(std::chrono::seconds(5)); \
                std::fputs("blocked\n", stderr);                      \
                ::_exit(3);                                           \
            }).detach();                                              \
            ::_exit((body)() ? 0 : 2);                                \
        },                                                            \
        ::testing::ExitedWithCode(0), "")

// Whether a message of the type waited on the server's reply queue (it is
// taken off).
bool replyWaiting(int32 serverId, long type)
{
    testing::RawClient raw(serverId);
    struct {
        long mtype;
        char text[1024];
    } f{};
    if (::msgrcv(raw.queue('r'), &f, sizeof f.text, type, IPC_NOWAIT | MSG_NOERROR) < 0)
        return false;
    return true;
}

TEST_F(IpcConnectionTest, SplitLoginReply)
{
    // A login reply in several parts: the client reads all of them under the
    // login's type before it takes its id, and the next request is answered.
    for (const char *faults :
         {"login pad 600\n", "login short-part 1\n", "login short-part 1\nlogin pad 300\n"}) {
        SCOPED_TRACE(faults);
        ServerClient sc(setup(faults, "StandinCheckpointBits\t8\n"));
        ASSERT_TRUE(sc.server.ready());
        const int32 id = sc.server.id();
        KV_EXPECT_WITHIN_SECONDS(([id] {
            DbConnection *c = DbConnection::findServer(String(), true, 3);
            if (c == nullptr || static_cast<IpcConnection *>(c)->getClientId() != 1)
                return false;
            const long loginType = (static_cast<long>(::getpid()) | IPC_LOGINBIT) + 1;
            if (replyWaiting(id, loginType))
                return false;
            const int32 v = static_cast<int32>((*c)(DBM_CHECKPOINT) << static_cast<int32>(1));
            const bool ok = v == 8 && Exception::last()->code() == 0;
            DbConnection::dispose(c);
            return ok;
        }));
    }
}

TEST_F(IpcConnectionTest, StaleRepliesAreNotTaken)
{
    // A reply planted under the type the next client will use, and one under
    // the login's type, before the client logs in: neither is read as an
    // answer.  The stand-in server itself queues nothing for a type that
    // names no client.
    ServerClient sc(setup("", "StandinCheckpointBits\t0\n"));
    ASSERT_TRUE(sc.server.ready());
    const int32 id = sc.server.id();
    testing::RawClient raw(id);
    testing::Words fields;
    fields.l(0x70000000).l(27);
    std::vector<unsigned char> stale =
        testing::headerBytes(-1, 22, static_cast<uint16_t>(fields.count()));
    stale.insert(stale.end(), fields.bytes.begin(), fields.bytes.end());
    ASSERT_TRUE(raw.send('r', stale, 2));  // client id 1 -> type 2

    // A request from nobody, before any login: logged, never answered.
    raw.setType(2);
    ASSERT_TRUE(raw.request(27, testing::Words().l(0)));
    EXPECT_EQ(sc.countLog({"\"op\":27", "no logged-in client"}), 1);

    KV_EXPECT_WITHIN_SECONDS(([id, stale] {
        testing::RawClient r(id);
        const long loginType = (static_cast<long>(::getpid()) | IPC_LOGINBIT) + 1;
        if (!r.send('r', stale, loginType))
            return false;
        DbConnection *c = DbConnection::findServer(String(), true, 3);
        if (c == nullptr || static_cast<IpcConnection *>(c)->getClientId() != 1)
            return false;
        const int32 v = static_cast<int32>((*c)(DBM_CHECKPOINT) << static_cast<int32>(1));
        const bool ok = v == 0 && Exception::last()->code() == 0;
        DbConnection::dispose(c);
        return ok;
    }));
    EXPECT_EQ(sc.countLog({"\"op\":27", "\"client\":1", "\"reply\":0"}), 1);
}

TEST_F(IpcConnectionTest, SecondaryConnectionStopAndHalt)
{
    ServerClient sc(setup());
    ASSERT_TRUE(sc.server.ready());
    DbConnection *c = DbConnection::createSecConn(String());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sc.countLog({"\"op\":8", "\"ipctest\""}), 1);
    // The secondary flag is the last login word.
    bool secondary = false;
    for (const std::string &l : sc.server.logLines())
        if (l.find("\"op\":8") != std::string::npos)
            secondary = l.find(",1],") != std::string::npos;
    EXPECT_TRUE(secondary);
    EXPECT_EQ(DbConnection::createSecConn("alpha"), c) << "reused like any other";
    DbConnection::dispose(c);
    DbConnection::dispose(c);
    EXPECT_EQ(sc.countLog({"\"op\":9"}), 1);

    // A connection that never logs in: it can stop the server and wait for
    // the halt, and its release sends nothing.
    DbConnection *d = DbConnection::findServer("alpha", false, 3);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(DbConnection::stopServer("alpha"));
    EXPECT_EQ(d->nRef(), 1);
    EXPECT_TRUE(d->waitForServerHalt());
    DbConnection::dispose(d);
    EXPECT_EQ(DbConnection::head(), nullptr);
    EXPECT_EQ(sc.server.waitExit(), 0);
    EXPECT_FALSE(DbConnection::stopServer("alpha")) << "no server any more";
}

TEST_F(IpcConnectionTest, LoginRefusals)
{
    struct Case {
        const char *what;
        const char *faults;
        const char *fatal;
    } cases[] = {
        {"refused by the server", "login refuse\n", "Login refused for ipctest"},
        {"client id out of range", "login reply 0x3fffffff\n", "Cannot connect to the server"},
        {"negative client id", "login reply -5\n", "Cannot connect to the server"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ServerClient sc(setup(k.faults));
        ASSERT_TRUE(sc.server.ready());
        EXPECT_EQ(DbConnection::findServer(String(), true, 0), nullptr)
            << "quietly without abortOnInit";
        EXPECT_EQ(DbConnection::head(), nullptr) << "a refused connection is never kept";
        EXPECT_EXIT(DbConnection::findServer(String(), true, 3), ::testing::ExitedWithCode(1),
                    k.fatal);
    }
}

TEST_F(IpcConnectionTest, ServerNotFound)
{
    testing::Installation inst;
    EnvSet v("VELMORIA", inst.dir().c_str());
    EnvSet s("SERVERS", "alpha;beta;gamma;delta");
    char id[32];
    std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(testing::uniqueServerId()));
    inst.write("alpha.sv", std::string("ServerId\t") + id + "\n");
    inst.write("beta.sv", "ServerId\t0x5000000\n");
    inst.write("gamma.sv", std::string("ServerId\t") + id + "\nObjectRepository\trepo\n");
    EXPECT_EQ(DbConnection::findServer("alpha", true, 0), nullptr);
    EXPECT_EQ(DbConnection::findServer("delta", true, 0), nullptr) << "no description";
    EXPECT_EQ(DbConnection::findIpc(0x5000000, "beta", true, false, 0), nullptr);

    // With abortOnInit every failure is fatal, and its text names the
    // server, the file and the system's reason, or the variable.
    const std::string servers = inst.dir() + "/servers/";
    inst.write("plain", "not a directory\n");
    const std::string plain = servers + "plain";
    struct Case {
        const char *what;
        const char *velmoria;  // null: unset
        const char *servers;
        const char *name;  // null: the first of SERVERS
        std::string fatal;
    } cases[] = {
        {"not running", inst.dir().c_str(), "alpha", "alpha", "The server alpha is not running"},
        {"no IPC objects", inst.dir().c_str(), "beta", nullptr, "The server beta is not running"},
        {"no remote description", inst.dir().c_str(), "gamma", "gamma",
         "Cannot reach the server gamma"},
        {"not listed", inst.dir().c_str(), "alpha;beta", "omega",
         "The server omega is not listed in SERVERS"},
        {"no description", inst.dir().c_str(), "delta", "delta",
         "Cannot connect to the server delta: there is no description " + servers +
             "delta.sv nor " + servers + "delta.rsv"},
        {"default without description", inst.dir().c_str(), "delta;alpha", nullptr,
         "Cannot connect to the server delta: there is no description"},
        {"VELMORIA unset", nullptr, "alpha", "alpha",
         "Cannot connect to the server alpha: VELMORIA is not set"},
        {"VELMORIA empty", "", "alpha", nullptr,
         "Cannot connect to the server alpha: VELMORIA is not set"},
        {"VELMORIA a file", plain.c_str(), "alpha", "alpha",
         "Cannot connect to the server alpha: cannot read the description " + plain +
             "/servers/alpha.sv: " + std::strerror(ENOTDIR)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EnvSet v2("VELMORIA", k.velmoria);
        EnvSet s2("SERVERS", k.servers);
        const String name = k.name != nullptr ? String(k.name) : String();
        EXPECT_EXIT(DbConnection::findServer(name, true, 3), ::testing::ExitedWithCode(1), k.fatal);
    }
}

TEST_F(IpcConnectionTest, ServerErrorsReachTheCaller)
{
    ServerClient sc(setup("27 error 13\n2 error -22 5 7\n"));
    ASSERT_TRUE(sc.server.ready());
    DbConnection *c = DbConnection::findServer(String(), true, 3);
    ASSERT_NE(c, nullptr);
    (void)int32((*c)(DBM_CHECKPOINT) << static_cast<int32>(0));
    EXPECT_EQ(Exception::last()->code(), 13) << "a positive code is recorded";
    EXPECT_EXIT((void)int32((*c)(DBM_OP_2)), ::testing::ExitedWithCode(1),
                "Invalid request on the object");
    DbConnection::dispose(c);
}

// Without abortOnComm a request the queue refuses is abandoned; the reply it
// would have had never comes, so it must not be waited for while the server
// runs.  Queue 's' is given a byte limit below any request, as its owner
// may set it.  In a child reaped within a bound (not inChild, which waits as
// long as it takes): the fault is a wait without end.
TEST_F(IpcConnectionTest, QuietSendFailureEndsTheRequest)
{
    ServerClient sc(setup());
    ASSERT_TRUE(sc.server.ready());
    const pid_t child = ::fork();
    if (child == 0) {
        DbConnection *c = DbConnection::findServer("alpha", true, 0);
        if (c == nullptr)
            ::_exit(2);
        struct msqid_ds ds {};
        const int qs = ::msgget(ipcKey(sc.server.id(), 's'), 0);
        if (qs < 0 || ::msgctl(qs, IPC_STAT, &ds) != 0)
            ::_exit(3);
        ds.msg_qbytes = 4;
        if (::msgctl(qs, IPC_SET, &ds) != 0)
            ::_exit(3);
        const int32 v = static_cast<int32>((*c)(DBM_CHECKPOINT) << static_cast<int32>(1));
        const int32 code = Exception::last()->code();
        DbConnection::dispose(c);
        ::_exit(v == -1 && code == ServerIsDead::CODE_ ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    const int st = testing::reapWithin(child, 60);
    EXPECT_EQ(testing::exitStatus(st), 0) << "-1: the client waited for a reply for ever";
    EXPECT_EQ(sc.countOnce({"\"op\":27"}), 0) << "the request never reached the server";
}

}  // namespace
}  // namespace kv
