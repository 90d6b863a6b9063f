// ipclink_test.cpp
//    The same-host transport's System V side against the stand-in server:
//    the keys, split requests and replies, and the liveness guard.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kfound/misc/osquery.h"
#include "testsupport/process.h"
#include "testsupport/velserver.h"
#include "testsupport/wait.h"
#include "velmoria/dbconn/ipclink.h"
#include "velmoria/tests/ipc_testenv.h"

namespace kv {
namespace {

using testing::ServerProcess;

testing::ServerSetup withFaults(const char *faults)
{
    testing::ServerSetup s;
    s.faults = faults;
    return s;
}

// Written from the key rules by hand.
TEST(IpcKeys, Table)
{
    struct Case {
        int32 id;
        char which;
        key_t key;
    } cases[] = {
        {0x12345, 0, 0x1234500},
        {0x12345, 's', 0x1234573},
        {0x12345, 'c', 0x1234563},
        {0x12345, 'r', 0x1234572},
        {0x7f012345, 0, 0x1234500},
        {0x7f012345, 's', 0x1234573},
        {0x1, 0, 0x100},
        {0xffffff, 'r', static_cast<key_t>(0xffffff72)},
        {0x1000000, 0, -1},
        {0, 's', -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ipcKey(c.id, c.which), c.key) << std::hex << c.id << " " << c.which;
}

// How long a test waits for a process to come to a state; it only matters
// when the test fails.
constexpr double STATE_TIMEOUT = 60.0;

// The system call a process (or thread: /proc/PID/task/TID) sits in, as
// /proc shows it; -1 when it runs or is gone.
long syscallOf(const std::string &procDir)
{
    std::ifstream f(procDir + "/syscall");
    long nr = -1;
    return f >> nr ? nr : -1;
}

// Whether the process comes to sit in the system call nr within
// STATE_TIMEOUT.  Only for a child (or the test itself): /proc may refuse
// another process's system call.
bool inSyscall(pid_t pid, long nr)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    return testing::waitUntil([&] { return syscallOf(dir) == nr; }, STATE_TIMEOUT);
}

// Whether the process comes to sleep (state 'S', which /proc shows to
// anyone) within STATE_TIMEOUT.
bool comesToSleep(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    return testing::waitUntil(
        [&] {
            std::ifstream f(path);
            std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // The state follows the command name, which may hold blanks and
            // parentheses itself.
            const std::size_t close = stat.rfind(')');
            return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
        },
        STATE_TIMEOUT);
}

// Messages waiting on a queue, or -1.
long messagesOn(int queue)
{
    struct msqid_ds ds {};
    return ::msgctl(queue, IPC_STAT, &ds) == 0 ? static_cast<long>(ds.msg_qnum) : -1;
}

// The guard's interval for one test: the tests of the alarm wait for it a
// fraction of a second instead of GUARD_SECONDS.
class GuardInterval {
public:
    explicit GuardInterval(int32 milliseconds) { IpcLink::setGuardIntervalForTest(milliseconds); }
    ~GuardInterval() { IpcLink::setGuardIntervalForTest(0); }
    GuardInterval(const GuardInterval &) = delete;
    GuardInterval &operator=(const GuardInterval &) = delete;
};

constexpr int32 SHORT_GUARD_MS = 100;
constexpr double SHORT_GUARD = SHORT_GUARD_MS / 1000.0;
// What a loaded machine (or a sanitizer build) may add to a timed wait: a
// bound on wall-clock time tells the guard's interval apart from a wait
// that never ends, not the scheduler's mood.
constexpr double SLACK = 3.0;

// A request buffer: header at word 0, data words after it.
struct Buf {
    int32 w[256] = {};
    void header(int32 type, int32 obj, int16 op, uint16 lenFlags)
    {
        std::memcpy(&w[0], &type, 4);
        std::memcpy(&w[1], &obj, 4);
        std::memcpy(reinterpret_cast<char *>(w) + 8, &op, 2);
        std::memcpy(reinterpret_cast<char *>(w) + 10, &lenFlags, 2);
    }
    int32 objId() const { return w[1]; }
    int16 op() const
    {
        int16 v;
        std::memcpy(&v, reinterpret_cast<const char *>(w) + 8, 2);
        return v;
    }
    uint16 lenFlags() const
    {
        uint16 v;
        std::memcpy(&v, reinterpret_cast<const char *>(w) + 10, 2);
        return v;
    }
};

class IpcLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::startFrameOnce("ipctest"); }

    // Logs in through the link; returns the client id.
    static int32 login(IpcLink &link)
    {
        int32 type = (static_cast<int32>(::getpid()) | IPC_LOGINBIT) + 1;
        testing::Words args;
        args.l(0x4000044d)
            .l(static_cast<int32>(::geteuid() & 0xffff))
            .l(static_cast<int32>(::getegid() & 0xffff));
        args.s("ipclink_test").s("").s("node").nullText().l(0);
        Buf b;
        b.header(type, 0x70000000, 8, static_cast<uint16>(args.count()));
        std::memcpy(&b.w[3], args.bytes.data(), args.bytes.size());
        EXPECT_TRUE(link.sendPart(b.w, static_cast<int32>(8 + args.bytes.size()), false));
        Buf r;
        EXPECT_EQ(link.receivePart(r.w, type, false), 8);
        return r.objId();
    }

    // The 300-word debug request: type "trace" and 148 one-letter texts.
    static std::vector<int32> debugWords()
    {
        testing::Words w;
        w.s("trace").l(148);
        for (int i = 0; i < 148; ++i)
            w.s(std::string(1, static_cast<char>('a' + i % 26)));
        std::vector<int32> out(w.count());
        std::memcpy(out.data(), w.bytes.data(), w.bytes.size());
        return out;
    }
};

TEST_F(IpcLinkTest, SetupRefusesWhatDoesNotRun)
{
    IpcLink none;
    EXPECT_EQ(none.open(testing::uniqueServerId()), IpcLink::Setup::noObject);
    EXPECT_STREQ(none.failedCall(), "semget");
    IpcLink keyless;
    EXPECT_EQ(keyless.open(0x3000000), IpcLink::Setup::noKeys);
}

TEST_F(IpcLinkTest, SplitRequestAndSplitReply)
{
    ServerProcess server(withFaults("34 pad 600\n"));
    ASSERT_TRUE(server.ready());
    IpcLink link;
    ASSERT_EQ(link.open(server.id()), IpcLink::Setup::ok);
    link.setPolicy(true, "alpha");
    int32 id = login(link);
    ASSERT_GE(id, 1);
    int32 type = id + 1;

    std::vector<int32> words = debugWords();
    ASSERT_EQ(words.size(), 300u);
    Buf b;
    b.header(type, 0x70000000, 34, static_cast<uint16>(253 | 0x4000));
    std::memcpy(&b.w[3], words.data(), 253 * 4);
    ASSERT_TRUE(link.sendPart(b.w, 8 + 253 * 4, true));
    EXPECT_EQ(link.partState(), 1) << "the acknowledgement is due";
    b.header(type, 0x70000000, 34, 47);
    std::memcpy(&b.w[3], words.data() + 253, 47 * 4);
    ASSERT_TRUE(link.sendPart(b.w, 8 + 47 * 4, false));
    EXPECT_EQ(link.partState(), 0);

    // 600 padding words: parts of 253, 253 and 94 words.
    const int expect[] = {253, 253, 94};
    int32 next = 0;
    for (int part = 0; part < 3; ++part) {
        Buf r;
        int32 n = link.receivePart(r.w, type, false);
        ASSERT_EQ(n, 8 + expect[part] * 4) << "part " << part;
        EXPECT_EQ(r.w[0], type);
        EXPECT_EQ(r.lenFlags() & 0x3fff, expect[part]);
        EXPECT_EQ((r.lenFlags() & 0x4000) != 0, part < 2);
        if (part == 0) {
            EXPECT_EQ(r.objId(), 0);
        }
        for (int i = 0; i < expect[part]; ++i)
            ASSERT_EQ(r.w[3 + i], next++);
    }
    auto lines = server.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"op\":34"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("\"parts\":2"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("\"x\""), std::string::npos) << "the last parameter arrived";
}

// A fake server: the test owns the objects and checks the bytes of a split
// request as the kernel holds them, and that the second part waits for the
// acknowledgement.
TEST_F(IpcLinkTest, SplitRequestBytesOnTheQueues)
{
    int32 id = testing::uniqueServerId();
    key_t base = ipcKeyBase(id);
    int sem = ::semget(base, 2, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(sem, 0);
    int qs = ::msgget(base + 's', IPC_CREAT | IPC_EXCL | 0600);
    int qc = ::msgget(base + 'c', IPC_CREAT | IPC_EXCL | 0600);
    int qr = ::msgget(base + 'r', IPC_CREAT | IPC_EXCL | 0600);
    struct sembuf up {
        0, 1, 0
    };
    ASSERT_EQ(::semop(sem, &up, 1), 0);

    std::vector<int32> words = debugWords();
    pid_t child = ::fork();
    if (child == 0) {
        IpcLink link;
        if (link.open(id) != IpcLink::Setup::ok)
            ::_exit(2);
        Buf b;
        b.header(7, 0x70000000, 34, static_cast<uint16>(253 | 0x4000));
        std::memcpy(&b.w[3], words.data(), 253 * 4);
        if (!link.sendPart(b.w, 8 + 253 * 4, true))
            ::_exit(3);
        b.header(7, 0x70000000, 34, 47);
        std::memcpy(&b.w[3], words.data() + 253, 47 * 4);
        ::_exit(link.sendPart(b.w, 8 + 47 * 4, false) ? 0 : 4);
    }
    struct {
        long mtype;
        unsigned char text[2048];
    } f{};
    ssize_t n = ::msgrcv(qs, &f, sizeof f.text, 0, 0);
    ASSERT_EQ(n, 8 + 253 * 4);
    EXPECT_EQ(f.mtype, 7);
    const unsigned char head1[] = {0x00, 0x00, 0x00, 0x70, 0x22, 0x00, 0xfd, 0x40};
    EXPECT_EQ(std::memcmp(f.text, head1, 8), 0);
    EXPECT_EQ(std::memcmp(f.text + 8, words.data(), 253 * 4), 0);
    // The second part waits for the acknowledgement: the child comes to
    // receive with nothing on 'c' (a part sent early ends the wait at once).
    const std::string childDir = "/proc/" + std::to_string(child);
    EXPECT_TRUE(testing::waitUntil(
        [&] { return syscallOf(childDir) == SYS_msgrcv || messagesOn(qc) != 0; }, STATE_TIMEOUT));
    EXPECT_EQ(messagesOn(qc), 0) << "nothing on 'c' before the acknowledgement";
    EXPECT_EQ(syscallOf(childDir), SYS_msgrcv) << "the child waits for the acknowledgement";
    struct {
        long mtype;
    } ack{7};
    ASSERT_EQ(::msgsnd(qr, &ack, 0, 0), 0);
    n = ::msgrcv(qc, &f, sizeof f.text, 0, 0);
    ASSERT_EQ(n, 8 + 47 * 4);
    EXPECT_EQ(f.mtype, 7);
    const unsigned char head2[] = {0x00, 0x00, 0x00, 0x70, 0x22, 0x00, 0x2f, 0x00};
    EXPECT_EQ(std::memcmp(f.text, head2, 8), 0);
    EXPECT_EQ(std::memcmp(f.text + 8, words.data() + 253, 47 * 4), 0);
    int st = 0;
    ::waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ::semctl(sem, 0, IPC_RMID);
    for (int q : {qs, qc, qr})
        ::msgctl(q, IPC_RMID, nullptr);
}

// Sends a one-part debug request and waits for its reply.
int32 debugRoundTrip(IpcLink &link, int32 type)
{
    Buf b;
    testing::Words w;
    w.s("trace").l(0);
    b.header(type, 0x70000000, 34, static_cast<uint16>(w.count()));
    std::memcpy(&b.w[3], w.bytes.data(), w.bytes.size());
    if (!link.sendPart(b.w, static_cast<int32>(8 + w.bytes.size()), false))
        return -100;
    Buf r;
    return link.receivePart(r.w, type, false) < 0 ? -200 : r.objId();
}

// A guard that never fires would leave the test waiting for ever: the
// process dies by SIGALRM instead, long after any guard should have fired.
void failInsteadOfHanging()
{
    Signal(SIGALRM, SIG_DFL);
    ::alarm(120);
}

// The objects of a server that the test plays itself: semaphore 0 raised
// (it runs), nobody reading.
struct FakeServer {
    int32 id = testing::uniqueServerId();
    int sem = -1, qs = -1, qc = -1, qr = -1;
    struct Message {
        long mtype;
        char text[IPC_TEXTBYTES];
    };

    FakeServer()
    {
        key_t base = ipcKeyBase(id);
        sem = ::semget(base, 2, IPC_CREAT | IPC_EXCL | 0600);
        qs = ::msgget(base + 's', IPC_CREAT | IPC_EXCL | 0600);
        qc = ::msgget(base + 'c', IPC_CREAT | IPC_EXCL | 0600);
        qr = ::msgget(base + 'r', IPC_CREAT | IPC_EXCL | 0600);
        sembuf up = {0, 1, 0};
        if (sem >= 0)
            ::semop(sem, &up, 1);
    }
    ~FakeServer() { testing::removeIpcObjects(id); }
    bool ok() const { return sem >= 0 && qs >= 0 && qc >= 0 && qr >= 0; }

    // Fills queue 's' to the last byte with messages of type 1; how many it
    // took.
    int fillQueueS()
    {
        Message m{};
        m.mtype = 1;
        int n = 0;
        for (std::size_t size : {sizeof m.text, std::size_t{1}}) {
            while (::msgsnd(qs, &m, size, IPC_NOWAIT) == 0)
                ++n;
            if (errno != EAGAIN)
                return -1;
        }
        return n;
    }
    void takeOneFromS()
    {
        Message m{};
        ::msgrcv(qs, &m, sizeof m.text, 0, IPC_NOWAIT);
    }
    // Empties queue 's'; the type of the last message on it.
    long lastTypeOnS()
    {
        Message m{};
        long type = -1;
        while (::msgrcv(qs, &m, sizeof m.text, 0, IPC_NOWAIT) >= 0)
            type = m.mtype;
        return type;
    }
    // What the owner of queue 's' may do to it: set its byte limit.
    bool limitQueueS(unsigned long bytes)
    {
        struct msqid_ds ds {};
        if (::msgctl(qs, IPC_STAT, &ds) != 0)
            return false;
        ds.msg_qbytes = bytes;
        return ::msgctl(qs, IPC_SET, &ds) == 0;
    }
    void stopRunning()
    {
        sembuf down = {0, -1, 0};
        ::semop(sem, &down, 1);
    }
};

// A child whose standard error is kept: body's value is its exit code, and
// a body that never ends dies by SIGALRM (failInsteadOfHanging).
struct ChildEnd {
    int status = -1;  // wait status; -1: it had to be killed
    std::string err;
};

ChildEnd runChild(const std::function<int()> &body)
{
    ChildEnd end;
    int err[2];
    if (::pipe(err) != 0)
        return end;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(err[0]);
        ::dup2(err[1], 2);
        failInsteadOfHanging();
        ::_exit(body());
    }
    ::close(err[1]);
    // Reaped first: a child that hangs is killed, which ends its output.
    end.status = child > 0 ? testing::reapWithin(child, STATE_TIMEOUT) : -1;
    char buf[256];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        end.err.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    return end;
}

// A round trip timed inside the child, which may end by a fatal report:
// the child marks the start and, at its exit, writes "round trip SECONDS"
// to standard error.  The time spent forking, logging in and ending the
// process is left out, so that a loaded machine does not blur the bounds.
double gRoundTripStart = 0;

void markRoundTripStart()
{
    gRoundTripStart = testing::nowSeconds();
    std::atexit(
        [] { std::fprintf(stderr, "round trip %.6f\n", testing::nowSeconds() - gRoundTripStart); });
}

// The time the child wrote, or -1.
double roundTripOf(const std::string &err)
{
    const std::size_t at = err.find("round trip ");
    return at == std::string::npos ? -1.0 : std::strtod(err.c_str() + at + 11, nullptr);
}

// A server slower than several alarms: each alarm finds it running and the
// wait goes on, until its reply.
TEST_F(IpcLinkTest, LivenessServerAnswersAfterSeveralAlarms)
{
    GuardInterval guard(SHORT_GUARD_MS);
    constexpr double delay = 0.5;
    static_assert(delay >= 4 * SHORT_GUARD, "the wait outlasts several alarms");
    ServerProcess server(withFaults("34 delay 0.5\n"));
    ASSERT_TRUE(server.ready());
    IpcLink link;
    ASSERT_EQ(link.open(server.id()), IpcLink::Setup::ok);
    link.setPolicy(true, "alpha");
    int32 type = login(link) + 1;
    const double t0 = testing::nowSeconds();
    EXPECT_EQ(debugRoundTrip(link, type), 0);
    const double took = testing::nowSeconds() - t0;
    EXPECT_GE(took, delay - 0.01) << "the reply only after the delay";
    EXPECT_LT(took, delay + SLACK);
    EXPECT_TRUE(link.isValid());
    struct sigaction now {};
    ::sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "SIGALRM is left ignored";
    EXPECT_EQ(::alarm(0), 0u) << "no alarm left armed";
}

TEST_F(IpcLinkTest, LivenessObjectsRemovedWhileWaiting)
{
    ServerProcess server(withFaults("34 drop\n"));
    ASSERT_TRUE(server.ready());
    int32 id = server.id();
    // An alarm far off: only the removal can end the wait in time.
    constexpr int32 guardMs = 60000;
    GuardInterval guard(guardMs);
    const double t0 = testing::nowSeconds();
    EXPECT_EXIT(
        {
            IpcLink link;
            if (link.open(id) != IpcLink::Setup::ok)
                ::_exit(2);
            link.setPolicy(true, "alpha");
            int32 type = login(link) + 1;
            const pid_t waiter = ::getpid();
            if (::fork() == 0) {
                // Asleep after the login can only be waiting for the reply.
                comesToSleep(waiter);
                testing::removeIpcObjects(id);
                ::_exit(0);
            }
            debugRoundTrip(link, type);
            ::_exit(5);
        },
        ::testing::ExitedWithCode(1), "The server alpha has stopped");
    EXPECT_LT(testing::nowSeconds() - t0, guardMs / 2000.0) << "at once, not after the alarm";
    server.stop();
}

TEST_F(IpcLinkTest, LivenessServerKilledSemaphoreFalls)
{
    ServerProcess server(withFaults("34 die-undo\n"));
    ASSERT_TRUE(server.ready());
    int32 id = server.id();
    // Long enough that "found at the first alarm" (under one and a half
    // intervals) holds on a loaded machine, short beside the real 10 s.
    constexpr int32 intervalMs = 2000;
    constexpr double interval = intervalMs / 1000.0;
    GuardInterval guard(intervalMs);
    ChildEnd end = runChild([id] {
        IpcLink link;
        if (link.open(id) != IpcLink::Setup::ok)
            return 2;
        link.setPolicy(true, "alpha");
        int32 type = login(link) + 1;
        markRoundTripStart();
        debugRoundTrip(link, type);
        return 5;
    });
    ASSERT_TRUE(WIFEXITED(end.status)) << end.status << "\n" << end.err;
    EXPECT_EQ(WEXITSTATUS(end.status), 1) << end.err;
    EXPECT_NE(end.err.find("The server alpha has stopped"), std::string::npos) << end.err;
    const double took = roundTripOf(end.err);
    EXPECT_GE(took, interval) << "the queues stay, so only the alarm finds it\n" << end.err;
    EXPECT_LT(took, 1.5 * interval) << "found at the first alarm after the server ended\n"
                                    << end.err;
    testing::removeIpcObjects(id);
}

// A child forked after its parent waited on the server has no timer of its
// parent's: its own waits must still be guarded.
TEST_F(IpcLinkTest, LivenessInAChildForkedAfterWaiting)
{
    GuardInterval guard(SHORT_GUARD_MS);
    ServerProcess server(withFaults("34 die-undo\n"));
    ASSERT_TRUE(server.ready());
    int32 id = server.id();
    IpcLink parent;
    ASSERT_EQ(parent.open(id), IpcLink::Setup::ok);
    parent.setPolicy(true, "alpha");
    ASSERT_GE(login(parent), 1) << "the login's reply was waited for under the guard";
    EXPECT_EXIT(
        {
            failInsteadOfHanging();
            IpcLink link;
            if (link.open(id) != IpcLink::Setup::ok)
                ::_exit(2);
            link.setPolicy(true, "alpha");
            int32 type = login(link) + 1;
            debugRoundTrip(link, type);
            ::_exit(5);
        },
        ::testing::ExitedWithCode(1), "The server alpha has stopped");
    testing::removeIpcObjects(id);
}

// A full queue makes the sender wait for room as long as the server runs; a
// server that stops meanwhile ends the wait, and so does a byte limit lowered
// below the part, for no room made could ever hold it.  The test is the
// server here: it owns the objects and fills queue 's'.
TEST_F(IpcLinkTest, SendWaitsOnAFullQueue)
{
    enum class Then { roomMade, serverStops, limitBelowPart };
    struct Case {
        const char *what;
        Then then;
        int exitCode;
        const char *says;  // on standard error, when the send fails
    } cases[] = {
        {"room made", Then::roomMade, 0, nullptr},
        {"server stops", Then::serverStops, 1, "The server alpha has stopped"},
        {"limit below the part", Then::limitBelowPart, 1,
         "Cannot send a message to the server alpha: Message too long"},
    };
    GuardInterval guard(SHORT_GUARD_MS);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer fake;
        ASSERT_TRUE(fake.ok());
        int queued = fake.fillQueueS();
        ASSERT_GT(queued, 0);
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(err[1], 2);
            failInsteadOfHanging();
            IpcLink link;
            if (link.open(fake.id) != IpcLink::Setup::ok)
                ::_exit(2);
            link.setPolicy(true, "alpha");
            Buf b;
            b.header(7, 0x70000000, 2, 0);
            ::_exit(link.sendPart(b.w, 8, false) ? 0 : 3);
        }
        ::close(err[1]);
        ASSERT_TRUE(inSyscall(child, SYS_msgsnd)) << "the sender waits for room";
        switch (c.then) {
        case Then::roomMade: fake.takeOneFromS(); break;
        case Then::serverStops: fake.stopRunning(); break;
        case Then::limitBelowPart: ASSERT_TRUE(fake.limitQueueS(4)); break;
        }
        int st = testing::reapWithin(child, 60);
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(err[0]);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), c.exitCode) << text;
        if (c.says != nullptr) {
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_NE(fake.lastTypeOnS(), 7) << "the part never went out";
        } else {
            EXPECT_EQ(fake.lastTypeOnS(), 7) << "the part went out once there was room";
        }
    }
}

TEST_F(IpcLinkTest, QuietPolicyGivesUp)
{
    ServerProcess server(withFaults("34 drop\n"));
    ASSERT_TRUE(server.ready());
    IpcLink link;
    ASSERT_EQ(link.open(server.id()), IpcLink::Setup::ok);
    link.setPolicy(false, "alpha");
    int32 type = login(link) + 1;
    const std::string waiter = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid));
    std::thread remover([&] {
        testing::waitUntil([&] { return syscallOf(waiter) == SYS_msgrcv; }, STATE_TIMEOUT);
        testing::removeIpcObjects(server.id());
    });
    EXPECT_EQ(debugRoundTrip(link, type), -200);
    remover.join();
    EXPECT_FALSE(link.isValid());
    Buf b;
    EXPECT_EQ(link.receivePart(b.w, type, false), -1) << "nothing is read once invalid";
}

TEST_F(IpcLinkTest, StopAndWaitForHalt)
{
    ServerProcess server;
    ASSERT_TRUE(server.ready());
    IpcLink link;
    ASSERT_EQ(link.open(server.id()), IpcLink::Setup::ok);
    EXPECT_TRUE(link.serverRuns());
    EXPECT_TRUE(link.stopSv());
    EXPECT_TRUE(link.waitForServerHalt());
    EXPECT_EQ(server.waitExit(), 0);
    IpcLink after;
    EXPECT_NE(after.open(server.id()), IpcLink::Setup::ok);
}

}  // namespace
}  // namespace kv
