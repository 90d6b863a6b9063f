// velserver_test.cpp
//    velserver end to end: start-up and stop, the same-host protocol driven
//    by a raw queue client (golden bytes), and every operation the suite
//    sends.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/golden_frames.h"
#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

// Copies a whole golden frame, header included.
template <std::size_t N>
std::vector<unsigned char> bytesOf(const unsigned char (&a)[N])
{
    return std::vector<unsigned char>(a, a + N);
}

// True if any line of the server's log contains piece.
bool logHas(const ServerProcess &sv, const std::string &piece)
{
    for (const std::string &l : sv.logLines())
        if (l.find(piece) != std::string::npos)
            return true;
    return false;
}

// Local seconds counted from the fixed base that the server's clock also uses, as the checks
// within 5 s of op 35 and op 28 show. The base is subtracted from UTC seconds, and the zone's
// offset from UTC (tm_gmtoff) is added.
int32_t suiteClock()
{
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    return static_cast<int32_t>(now - 441763200 + local.tm_gmtoff);
}

// Returns the whole file as bytes, or an empty vector if the file cannot be opened.
std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
}

// Reads four big-endian bytes starting at at as a signed 32-bit word. The caller must ensure at +
// 4 does not exceed the size.
int32_t bigEndian(const std::vector<unsigned char> &b, std::size_t at)
{
    return static_cast<int32_t>((static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) |
                                (b[at + 2] << 8) | b[at + 3]);
}

// ---------------------------------------------------------------------------
// Start-up and stop

TEST(VelserverLife, ReadyLineObjectsAndCleanStopOnSigterm)
{
    // A default ServerProcess sets up the sample installation and waits for the ready line.
    ServerProcess sv;
    ASSERT_TRUE(sv.ready()) << sv.lastLine();
    // The semaphore set sits at the base key, and the three queues sit at base + 's', base + 'c'
    // and base + 'r'.
    key_t base = keyBase(sv.id());
    int sem = ::semget(base, 0, 0);
    ASSERT_GE(sem, 0);
    struct semid_ds ds {};
    union {
        int val;
        struct semid_ds *buf;
    } arg;
    arg.buf = &ds;
    // IPC_STAT through a semun-like union. The set must hold two semaphores with owner-only
    // permissions, semaphore 0 at 1 while the server runs and semaphore 1 at 0.
    ASSERT_EQ(::semctl(sem, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(ds.sem_nsems, 2u);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(::semctl(sem, 0, GETVAL), 1);
    EXPECT_EQ(::semctl(sem, 1, GETVAL), 0);
    for (int c : {'s', 'c', 'r'}) {
        int q = ::msgget(base + c, 0);
        ASSERT_GE(q, 0) << static_cast<char>(c);
        struct msqid_ds qs {};
        ASSERT_EQ(::msgctl(q, IPC_STAT, &qs), 0);
        EXPECT_EQ(qs.msg_perm.mode & 0777, 0600u);
    }
    // The sample installation is in place.
    EXPECT_TRUE(std::filesystem::exists(sv.dir() + "/alpha/db/orders.db"));
    EXPECT_TRUE(std::filesystem::exists(sv.dir() + "/alpha/journal/jrn000003.jnl"));
    EXPECT_EQ(std::filesystem::file_size(sv.dir() + "/alpha/alpha.state"), 84u);

    // After SIGTERM the server must exit with 0 and leave no object behind.
    int st = sv.signalAndWait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_FALSE(anyIpcObjectLeft(sv.id()));

    // ipcs prints keys as 0x followed by eight hex digits, so the base key in that form must not
    // appear in its output.
    char key[16];
    std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(base));
    FILE *p = ::popen("ipcs 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    ::pclose(p);
    EXPECT_EQ(out.find(key), std::string::npos) << out;

    // The state file tells how the server stopped.
    std::vector<unsigned char> state = readFile(sv.dir() + "/alpha/alpha.state");
    ASSERT_EQ(state.size(), 84u);
    // The stop reason at offset 12 holds the number of the signal that stopped the server.
    EXPECT_EQ(bigEndian(state, 12), SIGTERM);
}

TEST(VelserverLife, SigintAndSemaphoreOneStopCleanly)
{
    {
        ServerProcess sv;
        ASSERT_TRUE(sv.ready());
        int st = sv.signalAndWait(SIGINT);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_FALSE(anyIpcObjectLeft(sv.id()));
    }
    {
        ServerProcess sv;
        ASSERT_TRUE(sv.ready());
        RawClient c(sv.id());
        ASSERT_TRUE(c.ok());
        // Raising semaphore 1 by one asks the server to stop, and the stop reason recorded is then
        // 0.
        struct sembuf up {
            1, 1, 0
        };
        ASSERT_EQ(::semop(c.semaphores(), &up, 1), 0);
        int st = sv.waitExit();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_FALSE(anyIpcObjectLeft(sv.id()));
        EXPECT_EQ(bigEndian(readFile(sv.dir() + "/alpha/alpha.state"), 12), 0);
    }
}

TEST(VelserverLife, KilledServerReadsAsNotRunning)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.semValue(0), 1);
    // SIGKILL gives the server no chance to remove its objects or rewrite its state file.
    sv.signalAndWait(SIGKILL);
    // SEM_UNDO gives semaphore 0 back; the objects stay until removed.
    EXPECT_EQ(c.semValue(0), 0);
    EXPECT_TRUE(anyIpcObjectLeft(sv.id()));
    // The state file still says the server was running: a failure.
    EXPECT_EQ(bigEndian(readFile(sv.dir() + "/alpha/alpha.state"), 12), -1);
}

// A test that dies without stopping its server (a crash, the runner's time
// limit) must not leave the server and its IPC objects behind.
TEST(VelserverLife, AServerEndsWithTheTestThatStartedIt)
{
    // The child reports the server's id, pid and directory through this pipe. O_CLOEXEC keeps both
    // ends out of any program started by exec, so a failed write leaves read at end of file
    // instead of waiting on the server.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    struct Started {
        int32_t id;
        pid_t pid;
        char dir[256];
    };
    // inChild runs the lambda in a child process and returns its exit code. The ServerProcess is
    // never destroyed, so only the child's end can stop the server.
    const int code = inChild([&] {
        ::close(report[0]);
        // Never destroyed: the process ends as a dying test would.
        auto *sv = new ServerProcess;
        // An id of 0 marks a server that did not get ready. The directory is copied into the fixed
        // buffer so the struct can pass through the pipe as raw bytes.
        Started s{sv->ready() ? sv->id() : 0, sv->pid(), {}};
        std::snprintf(s.dir, sizeof s.dir, "%s", sv->dir().c_str());
        return ::write(report[1], &s, sizeof s) == static_cast<ssize_t>(sizeof s) ? 0 : 1;
    });
    ::close(report[1]);
    Started s{};
    // A short read or end of file leaves got false.
    const bool got = ::read(report[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
    ::close(report[0]);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(got);
    ASSERT_NE(s.id, 0) << "the server did not start";
    // Only once the server runs no more are its files no longer written.
    auto ended = [&] { return processEnded(s.pid); };
    EXPECT_TRUE(waitUntil(ended, 10.0)) << "the server outlived the process that started it";
    EXPECT_FALSE(anyIpcObjectLeft(s.id)) << "the server did not stop cleanly";
    if (!ended()) {
        ::kill(s.pid, SIGKILL);
        waitUntil(ended, 10.0);
    }
    removeIpcObjects(s.id);
    std::filesystem::remove_all(s.dir);
}

TEST(VelserverLife, RunningServerIsKeptAndStaleObjectsAreReplaced)
{
    ServerProcess first;
    ASSERT_TRUE(first.ready());

    // A second server with the same id, started without waiting for readiness, must exit with 1
    // while the first one runs.
    ServerProcess::Setup same;
    same.id = first.id();
    same.waitReady = false;
    {
        ServerProcess second(same);
        int st = second.waitExit();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 1);
    }
    RawClient c(first.id());
    EXPECT_EQ(c.semValue(0), 1);  // the running server is untouched

    // After SIGKILL the objects stay behind, and a new server with the same id must replace them
    // and become ready.
    first.signalAndWait(SIGKILL);
    ASSERT_TRUE(anyIpcObjectLeft(first.id()));
    same.waitReady = true;
    ServerProcess third(same);
    EXPECT_TRUE(third.ready());
    third.signalAndWait(SIGTERM);
    EXPECT_FALSE(anyIpcObjectLeft(first.id()));
}

TEST(VelserverLife, RefusedStarts)
{
    // Each case must make the server exit with 1 before it becomes ready.
    struct Case {
        std::string extra;
        int32_t id;
    } cases[] = {
        {"Locks\t\tplenty\n", 0},  // a tunable that is not a number
        {"", 0x3000000},           // low 24 bits 0: the key would be IPC_PRIVATE
    };
    for (const Case &k : cases) {
        ServerProcess::Setup s;
        s.extraKeys = k.extra;
        s.id = k.id;
        s.waitReady = false;
        ServerProcess sv(s);
        int st = sv.waitExit();
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 1) << k.extra;
        EXPECT_FALSE(sv.ready());
    }
    // Command-line mistakes.
    for (const char *cmd : {" 2>/dev/null", " --bogus alpha 2>/dev/null", " a b 2>/dev/null",
                            " --log 2>/dev/null", " nosuchserver 2>/dev/null"}) {
        // system runs the line through the shell, so VELMORIA is set for that command only and
        // stderr is discarded. Each command line must exit with 1.
        std::string line = std::string("VELMORIA=/nonexistent ") + KV_BIN_DIR "/velserver" + cmd;
        int st = std::system(line.c_str());
        ASSERT_TRUE(WIFEXITED(st)) << cmd;
        EXPECT_EQ(WEXITSTATUS(st), 1) << cmd;
    }
}

// ---------------------------------------------------------------------------
// Login, unknown clients, disconnect, batches, split requests

TEST(VelserverProtocol, LoginRequestAndReplyGoldenBytes)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_TRUE(c.ok());

    // The golden login holds fixed user and group ids. This process's effective ids (low 16 bits)
    // are copied over them in host byte order, since the server checks them against the sending
    // process.
    std::vector<unsigned char> login = bytesOf(golden::LOGIN_REQUEST);
    int32_t uid = static_cast<int32_t>(::geteuid() & 0xffff),
            gid = static_cast<int32_t>(::getegid() & 0xffff);
    std::memcpy(&login[golden::LOGIN_UID_OFFSET], &uid, 4);
    std::memcpy(&login[golden::LOGIN_GID_OFFSET], &gid, 4);
    // The login is sent under this process's pid with bit 0x40000000 set, plus one, and the reply
    // is awaited under the same type.
    long type = (static_cast<long>(::getpid()) | 0x40000000L) + 1;
    ASSERT_TRUE(c.send('s', login, type));
    auto reply = c.receive(10.0, type);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, bytesOf(golden::LOGIN_REPLY));

    // Exactly one log line, the login. obj 1879048192 is 0x70000000 in decimal, and 1073742925 is
    // 0x4000044d.
    std::vector<std::string> lines = sv.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "{\"op\":8,\"client\":1,\"pid\":" + std::to_string(::getpid()) +
                            ",\"obj\":1879048192,\"args\":[1073742925," + std::to_string(uid) +
                            "," + std::to_string(gid) +
                            ",\"syncmark\",\"-t alpha\",\"vhost\",null,0],\"reply\":1}");
}

TEST(VelserverProtocol, LoginIsCheckedAgainstTheProcess)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());

    // Claiming another user.
    RawReply r = c.call(8, RawClient::loginWords(static_cast<int32_t>((::geteuid() + 1) & 0xffff),
                                                 0, "x", "n", false));
    // An effective uid one above our own is refused with value -1 and code 33.
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.code, 33);  // InvalidLogin, recorded at the client

    // A process that does not exist.
    long ghost = (0x3ffffff0L | 0x40000000L) + 1;
    // The type is built from pid 0x3ffffff0 the same way a login type is built from a pid, and
    // that login is refused the same way.
    c.setType(ghost);
    r = c.call(
        8, RawClient::loginWords(static_cast<int32_t>(::geteuid() & 0xffff), 0, "x", "n", false));
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.code, 33);

    // The refused logins left no client behind.
    RawClient d(sv.id());
    // A fresh client gets id 1 again, and the client list (op 10, selector 1) starts with this
    // process's pid. So neither refusal registered a client.
    ASSERT_EQ(d.login(), 1);
    RawReply list = d.call(10, Words().l(1));
    EXPECT_EQ(list.data.l(), ::getpid());
}

TEST(VelserverFiles, CreatedForTheServerAccountAndGroupOnly)
{
    // Whatever umask the starter had.
    const mode_t old = ::umask(0);
    // Starting under umask 0 makes the modes below come from the server alone. The old mask is
    // restored right after.
    ServerProcess sv;
    ::umask(old);
    ASSERT_TRUE(sv.ready());
    const std::string base = sv.dir() + "/alpha";
    // Directories must be 0750, data, journal and state files 0640, and the log 0600.
    struct Case {
        std::string path;
        mode_t mode;
    } cases[] = {
        {base, 0750},
        {base + "/db", 0750},
        {base + "/db/accounts.db", 0640},
        {base + "/journal", 0750},
        {base + "/journal/jrn000003.jnl", 0640},
        {base + "/alpha.state", 0640},
        {sv.logPath(), 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st {};
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST(VelserverProtocol, UnknownClientAndDisconnect)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());

    // A type that names no client gets no reply: one left on the queue
    // would be read by whoever gets the id next.  The server logs it.
    c.setType(5000);
    // A 0.5 s wait is taken as long enough to conclude that no reply comes.
    RawReply r = c.call(27, Words().l(0), 0.5);
    EXPECT_FALSE(r.received);
    EXPECT_TRUE(logHas(sv, "{\"op\":27,\"client\":null,"));
    EXPECT_TRUE(logHas(sv, "\"malformed\":\"no logged-in client\""));

    // The login assigns id 1 and message type 2, one above the id.
    int32_t id = c.login();
    ASSERT_EQ(id, 1);
    EXPECT_EQ(c.type(), 2);
    r = c.call(27, Words().l(0));
    EXPECT_EQ(r.code, 0);
    // A message type wider than 32 bits is no client's, though its low
    // bits name this one: its disconnect must not log this client out.
    ASSERT_TRUE(c.send('s', headerBytes(0x70000000, 9, 0), (1L << 32) + c.type()));
    // A request from the same client must still be answered after the wide-typed disconnect.
    r = c.call(27, Words().l(0));
    EXPECT_TRUE(r.received) << "the client is still logged in";
    EXPECT_TRUE(logHas(sv, "{\"op\":9,\"client\":null,"));
    // Disconnect is op 9 and gets no reply. Afterwards, requests under the old type go unanswered.
    c.disconnect();
    EXPECT_FALSE(c.receive(0.5)) << "a disconnect has no reply";
    r = c.call(27, Words().l(0), 0.5);
    EXPECT_FALSE(r.received) << "logged out: nobody to answer";
    EXPECT_TRUE(logHas(sv, "{\"op\":9,\"client\":1,"));
}

TEST(VelserverProtocol, BatchIsAnsweredOnceForItsLastMessage)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    long type = c.type();

    // Builds the header of a later message in a batch: a 4-byte message type followed by the usual
    // 8-byte header. The first message in a buffer has no such type word.
    auto fullHeader = [&](int op, uint16_t len) {
        std::vector<unsigned char> h(4);
        int32_t t = static_cast<int32_t>(type);
        std::memcpy(h.data(), &t, 4);
        std::vector<unsigned char> rest = headerBytes(0x70000000, static_cast<int16_t>(op), len);
        h.insert(h.end(), rest.begin(), rest.end());
        return h;
    };
    // Two void operations, then a checkpoint: one queue message.
    std::vector<unsigned char> text = headerBytes(0x70000000, 3, 0);
    // The buffer holds op 3 with no data, op 13 with the single word 42 and op 27 with the single
    // word 1. Only op 27 gets an answer.
    std::vector<unsigned char> h2 = fullHeader(13, 1);
    text.insert(text.end(), h2.begin(), h2.end());
    Words one;
    one.l(42);
    text.insert(text.end(), one.bytes.begin(), one.bytes.end());
    std::vector<unsigned char> h3 = fullHeader(27, 1);
    text.insert(text.end(), h3.begin(), h3.end());
    Words flags;
    flags.l(1);
    text.insert(text.end(), flags.bytes.begin(), flags.bytes.end());
    ASSERT_TRUE(c.send('s', text));
    RawReply r = c.readReply();
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(c.receive(0.3)) << "only the last message is answered";
    EXPECT_TRUE(logHas(sv, "{\"op\":3,\"client\":1,"));
    EXPECT_TRUE(logHas(sv, "\"op\":13,\"client\":1,\"pid\":" + std::to_string(::getpid()) +
                               ",\"obj\":1879048192,\"args\":[42]}"));
    EXPECT_TRUE(logHas(sv, "\"op\":27,\"client\":1,\"pid\":" + std::to_string(::getpid()) +
                               ",\"obj\":1879048192,\"args\":[1],\"reply\":0}"));

    // A buffer of void messages only gets no answer at all.
    std::vector<unsigned char> voids = headerBytes(0x70000000, 19, 0);
    // The buffer holds ops 19 and 20, neither of which has a reply, so nothing is sent back.
    std::vector<unsigned char> h4 = fullHeader(20, 0);
    voids.insert(voids.end(), h4.begin(), h4.end());
    ASSERT_TRUE(c.send('s', voids));
    EXPECT_FALSE(c.receive(0.5));
    // Eleven messages in one buffer are more than a client ever batches.
    std::vector<unsigned char> eleven = headerBytes(0x70000000, 3, 0);
    // One header plus ten more makes eleven messages, which is refused with -18.
    for (int i = 0; i < 10; ++i) {
        std::vector<unsigned char> h = fullHeader(3, 0);
        eleven.insert(eleven.end(), h.begin(), h.end());
    }
    ASSERT_TRUE(c.send('s', eleven));
    r = c.readReply();
    EXPECT_EQ(r.code, -18);
}

TEST(VelserverProtocol, SplitRequestIsAcknowledgedOnce)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // The data are "trace" (a length word and two character words), a count word and 148
    // one-letter texts of two words each. That is 3 + 1 + 296 = 300 words: 253 for the first part
    // and 47 for the second.
    Words data;
    data.s("trace").l(golden::SPLIT_REQUEST_PARAMS);
    for (int i = 0; i < golden::SPLIT_REQUEST_PARAMS; ++i)
        data.s(std::string(1, static_cast<char>('a' + i % 26)));
    ASSERT_EQ(data.count(), static_cast<size_t>(golden::SPLIT_REQUEST_WORDS));

    // The first part is the golden header plus 253 words, 1020 bytes in all, sent on queue 's'.
    // The second part goes on queue 'c' after the acknowledgement.
    std::vector<unsigned char> part1 = bytesOf(golden::SPLIT_REQUEST_PART1_HEADER);
    part1.insert(part1.end(), data.bytes.begin(), data.bytes.begin() + 253 * 4);
    std::vector<unsigned char> part2 = bytesOf(golden::SPLIT_REQUEST_PART2_HEADER);
    part2.insert(part2.end(), data.bytes.begin() + 253 * 4, data.bytes.end());
    ASSERT_EQ(part1.size(), 1020u);
    ASSERT_EQ(part2.size(), 8u + 47 * 4);

    ASSERT_TRUE(c.send('s', part1));
    auto ack = c.receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->size(), static_cast<size_t>(golden::ACK_TEXT_BYTES));
    ASSERT_TRUE(c.send('c', part2));
    RawReply r = c.readReply();
    ASSERT_TRUE(r.received);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(c.receive(0.3)) << "one acknowledgement, one reply";

    // The log joins both parts into one request. The letters cycle a to z, so parameters 146 and
    // 147 are 'a' + 146 % 26 = 'q' and 'r'.
    std::string want = "\"op\":34,\"client\":1,\"pid\":" + std::to_string(::getpid()) +
                       ",\"obj\":1879048192,\"parts\":2,\"args\":[\"trace\",148,\"a\",\"b\"";
    EXPECT_TRUE(logHas(sv, want));
    EXPECT_TRUE(logHas(sv, "\"q\",\"r\"],\"reply\":0}"));  // parameters 146 and 147
}

// The parts after the first of a split request: each repeats the first
// part's header, and every part but the last is full.
TEST(VelserverProtocol, SplitRequestPartsAreChecked)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // A valid full first part: the golden header followed by 253 zero words.
    std::vector<unsigned char> part1 = bytesOf(golden::SPLIT_REQUEST_PART1_HEADER);
    part1.resize(1020, 0);
    struct Case {
        const char *what;
        std::vector<unsigned char> part2;
    } cases[] = {
        {"a part of another operation", headerBytes(0x70000000, 27, 0)},
        {"a part of another object", headerBytes(0x70000001, 34, 0)},
        {"a part with the reserved bit set", headerBytes(0x70000000, 34, 0x8000)},
        {"a part with more to come that is not full",
         [] {
             auto t = headerBytes(0x70000000, 34, 0x4000 | 10);
             t.resize(t.size() + 10 * 4, 0);
             return t;
         }()},
    };
    // Each case sends a new first part, takes its acknowledgement, then sends the bad second part.
    // The server must answer that part with -18.
    for (const Case &k : cases) {
        ASSERT_TRUE(c.send('s', part1)) << k.what;
        ASSERT_TRUE(c.receive()) << k.what << ": the acknowledgement";
        ASSERT_TRUE(c.send('c', k.part2)) << k.what;
        RawReply r = c.readReply();
        ASSERT_TRUE(r.received) << k.what;
        EXPECT_EQ(r.code, -18) << k.what;  // MsgOutOfBounds
    }
    EXPECT_EQ(c.call(2).code, 0) << "the server still serves";
}

TEST(VelserverProtocol, MalformedMessagesGetAnErrorReply)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // Each text goes out as one queue message and must be answered with -18 rather than ignored.
    struct Case {
        const char *what;
        std::vector<unsigned char> text;
    } cases[] = {
        {"shorter than a header", {1, 2, 3}},
        {"length beyond the bytes", headerBytes(0x70000000, 27, 5)},
        {"split part of the wrong size", headerBytes(0x70000000, 27, 0x4000 | 253)},
        {"bytes after the last message",
         [] {
             auto t = headerBytes(0x70000000, 3, 0);
             t.push_back(0);
             t.push_back(0);
             t.push_back(0);
             t.push_back(0);
             return t;
         }()},
        {"text length word out of range",
         [] {
             // Op 25 with a text length word of 70000, well beyond the 65536 the reader already
             // refuses.
             auto t = headerBytes(0x70000000, 25, 1);
             Words w;
             w.l(70000);
             t.insert(t.end(), w.bytes.begin(), w.bytes.end());
             return t;
         }()},
        {"debug count beyond the data",
         [] {
             // Op 34 with the text "x" and then a count of 1000, while the header allows only 3
             // words.
             auto t = headerBytes(0x70000000, 34, 3);
             Words w;
             w.s("x").l(1000);
             t.insert(t.end(), w.bytes.begin(), w.bytes.end());
             return t;
         }()},
        {"words after the arguments",
         [] {
             // Op 27 takes one argument, so the second word is left over.
             auto t = headerBytes(0x70000000, 27, 2);
             Words w;
             w.l(0).l(0);
             t.insert(t.end(), w.bytes.begin(), w.bytes.end());
             return t;
         }()},
        {"first part of a split request that is not full",
         [] {
             // A first part with the continuation bit must hold 253 words, not 100.
             auto t = headerBytes(0x70000000, 34, 0x4000 | 100);
             t.resize(t.size() + 100 * 4, 0);
             return t;
         }()},
        {"reserved bit of the length word set", headerBytes(0x70000000, 2, 0x8000)},
        {"a message of a batch under another type",
         [&c] {
             // The second message of the batch carries a type one above this client's.
             auto t = headerBytes(0x70000000, 3, 0);
             Words w;
             w.l(static_cast<int32_t>(c.type() + 1));
             t.insert(t.end(), w.bytes.begin(), w.bytes.end());
             auto h = headerBytes(0x70000000, 2, 0);
             t.insert(t.end(), h.begin(), h.end());
             return t;
         }()},
        {"a message with a reply before the last of a batch",
         [&c] {
             // Op 27, which has a reply, is followed by op 2 in the same buffer, although only the
             // last message of a batch may have one.
             auto t = headerBytes(0x70000000, 27, 1);
             Words w;
             w.l(0).l(static_cast<int32_t>(c.type()));
             t.insert(t.end(), w.bytes.begin(), w.bytes.end());
             auto h = headerBytes(0x70000000, 2, 0);
             t.insert(t.end(), h.begin(), h.end());
             return t;
         }()},
    };
    for (const Case &k : cases) {
        ASSERT_TRUE(c.send('s', k.text)) << k.what;
        RawReply r = c.readReply();
        ASSERT_TRUE(r.received) << k.what;
        EXPECT_EQ(r.code, -18) << k.what;  // MsgOutOfBounds
    }
    // An oversized queue message (beyond 1020 bytes) is refused as well.
    std::vector<unsigned char> big(1500, 0);
    // 1500 bytes exceed the 1020-byte largest part.
    ASSERT_TRUE(c.send('s', big));
    EXPECT_EQ(c.readReply().code, -18);
    // And the server still serves.
    EXPECT_EQ(c.call(2).code, 0);
}

TEST(VelserverProtocol, AbandonedSplitRequestDoesNotHangTheServer)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    // The child logs in, sends a full first part and exits before any second part. A new login
    // must still be answered within 5 s.
    pid_t child = ::fork();
    if (child == 0) {
        RawClient c(sv.id());
        if (c.login() != 1)
            ::_exit(2);
        std::vector<unsigned char> part1 = headerBytes(0x70000000, 34, 0x4000 | 253);
        part1.resize(1020, 0);
        c.send('s', part1);
        ::_exit(0);  // dies before its second part
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_EQ(WEXITSTATUS(st), 0);
    RawClient c(sv.id());
    double t0 = nowSeconds();
    ASSERT_GE(c.login(), 1);
    EXPECT_LT(nowSeconds() - t0, 5.0);
    EXPECT_EQ(c.call(2).code, 0);
}

// ---------------------------------------------------------------------------
// Operations

TEST(VelserverOps, CheckpointAnswersConfiguredBitsAndRecordsState)
{
    // Sets 24 checkpoint bits and a journal rotation at each checkpoint.
    ServerProcess::Setup s;
    s.extraKeys = "StandinCheckpointBits\t24\nStandinJournalRotate\t1\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    // Reads the checkpoint counter at offset 0 of the state file, before the checkpoint and again
    // after it.
    int32_t before = bigEndian(readFile(sv.dir() + "/alpha/alpha.state"), 0);
    RawReply r = c.call(27, Words().l(3));
    EXPECT_EQ(r.value, 24);
    EXPECT_EQ(r.code, 0);
    std::vector<unsigned char> state = readFile(sv.dir() + "/alpha/alpha.state");
    EXPECT_EQ(bigEndian(state, 0), before + 1);
    // The checkpoint closed the current journal and started the next.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&state[20])), "jrn000004.jnl");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&state[52])), "jrn000003.jnl");
    // jrn000003's header must now show it closed (1 at 8) and name jrn000004 as next (from 16).
    std::vector<unsigned char> h = readFile(sv.dir() + "/alpha/journal/jrn000003.jnl");
    EXPECT_EQ(bigEndian(h, 8), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&h[16])), "jrn000004.jnl");
    EXPECT_TRUE(logHas(sv, "\"op\":27,\"client\":1,"));
    EXPECT_TRUE(logHas(sv, "\"args\":[3],\"reply\":24}"));
}

// A consumer scans the journal directory while the server closes its
// current journal: the scan must never find two current journals of the
// owner.  The test holds the current journal's whole-file lock, as a scan
// does, while the checkpoint waits for it.
TEST(VelserverOps, ClosingAJournalNeverShowsTwoCurrentOnes)
{
    ServerProcess::Setup s;
    s.extraKeys = "StandinJournalRotate\t1\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    const std::string dir = sv.dir() + "/alpha/journal/";
    // Lists the journals whose header names this server as owner (word at 4) and shows them not
    // closed (0 at 8), sorted by name.
    auto currentJournals = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            std::vector<unsigned char> h = readFile(e.path());
            if (h.size() >= 80 && bigEndian(h, 4) == sv.id() && bigEndian(h, 8) == 0)
                names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // A lock request of the server waiting in the kernel's lock table.
    auto serverWaitsForLock = [&] {
        // Linux /proc/locks marks a blocked request with "->". One with the server's pid means the
        // checkpoint is waiting on the test's lock.
        std::ifstream locks("/proc/locks");
        const std::string waiter = "-> POSIX  ADVISORY  WRITE " + std::to_string(sv.pid()) + " ";
        for (std::string l; std::getline(locks, l);)
            if (l.find(waiter) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_EQ(currentJournals(), std::vector<std::string>{"jrn000003.jnl"});

    // With l_start and l_len both 0, the write lock covers the whole file. F_SETLK fails at once
    // instead of waiting if the lock is already held.
    int fd = ::open((dir + "jrn000003.jnl").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
    ASSERT_TRUE(c.request(27, Words().l(0)));
    EXPECT_TRUE(waitUntil(serverWaitsForLock, 10.0));
    // While the server waits, jrn000003 must still be the only current journal.
    EXPECT_EQ(currentJournals(), std::vector<std::string>{"jrn000003.jnl"});
    ::close(fd);  // releases the lock

    // Once the lock is released the checkpoint completes, and jrn000004 alone is current.
    EXPECT_EQ(c.readReply().code, 0);
    EXPECT_EQ(currentJournals(), std::vector<std::string>{"jrn000004.jnl"});
}

// The count of checkpoints kept over restarts, at the end of its 32 bits:
// it stays there, and the server goes on answering.
TEST(VelserverOps, CheckpointCountStopsAtItsEnd)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    const std::string path = sv.dir() + "/alpha/alpha.state";
    // The server is stopped first so that its own rewrite of the state file cannot undo the edit.
    sv.signalAndWait(SIGTERM);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // 7f ff ff fe big-endian is INT32_MAX - 1. The first checkpoint reaches INT32_MAX, and the
        // second must leave it there.
        f.write("\x7f\xff\xff\xfe", 4);
    }
    sv.start();
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.call(27, Words().l(0)).code, 0) << "checkpoint " << i;
        EXPECT_EQ(bigEndian(readFile(path), 0), INT32_MAX) << "checkpoint " << i;
    }
    // signalAndWait returns the raw wait status, and 0 means a normal exit with 0.
    EXPECT_EQ(sv.signalAndWait(SIGTERM), 0);
}

TEST(VelserverOps, StateFileListsSavedVersions)
{
    ServerProcess::Setup s;
    s.extraKeys = "StandinSavedVersions\t3\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    const std::string path = sv.dir() + "/alpha/alpha.state";
    std::vector<unsigned char> state = readFile(path);
    // After the 84 bytes come a count word at 84 and three 8-byte versions from 88, oldest first,
    // with the newest at 104.
    ASSERT_EQ(state.size(), 84u + 4 + 3 * 8);
    EXPECT_EQ(bigEndian(state, 84), 3);
    const std::vector<unsigned char> newest(state.end() - 8, state.end());

    // A checkpoint drops the oldest version and saves a new one.
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    EXPECT_EQ(c.call(27, Words().l(0)).code, 0);
    state = readFile(path);
    ASSERT_EQ(state.size(), 84u + 4 + 3 * 8);
    EXPECT_EQ(bigEndian(state, 84), 3);
    // The previous newest version has moved down to 96, and a new entry now sits at 104.
    EXPECT_EQ(std::vector<unsigned char>(state.begin() + 96, state.begin() + 104), newest);
    EXPECT_NE(std::vector<unsigned char>(state.end() - 8, state.end()), newest);

    // The stop rewrites the file with the versions kept.
    sv.signalAndWait(SIGTERM);
    state = readFile(path);
    ASSERT_EQ(state.size(), 84u + 4 + 3 * 8);
    EXPECT_EQ(bigEndian(state, 12), SIGTERM);
}

TEST(VelserverOps, ServerInfoAndSetParams)
{
    ServerProcess::Setup s;
    s.extraKeys =
        "Schemas\t\tsales:/db/sales,hr:/db/hr\nCkpointFreq\t120\nRunLogFile\t/var/log/alpha\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // Op 6 with selector 1 answers value 2 and the Schemas text.
    RawReply r = c.call(6, Words().l(1));
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(r.data.s(), "sales:/db/sales,hr:/db/hr");

    // Selector 2 answers 28 parameters. The kinds string says for each position whether to read a
    // long (L) or a text (S).
    auto readParams = [&]() {
        RawReply p = c.call(6, Words().l(2));
        EXPECT_EQ(p.value, 0);
        std::vector<std::string> v;
        const char *kinds = "LSLLLLLLLSLLSSLLLLLLSLLLLLSS";
        for (const char *k = kinds; *k; ++k)
            v.push_back(*k == 'L' ? std::to_string(p.data.l()) : p.data.s());
        EXPECT_TRUE(p.data.atEnd());
        return v;
    };
    std::vector<std::string> v = readParams();
    ASSERT_EQ(v.size(), 28u);
    EXPECT_EQ(v[0], std::to_string(sv.id()));
    EXPECT_EQ(v[1], "sales:/db/sales,hr:/db/hr");
    EXPECT_EQ(v[2], "120");
    EXPECT_EQ(v[9], sv.dir() + "/alpha/journal");
    EXPECT_EQ(v[12], sv.dir() + "/alpha/db");
    EXPECT_EQ(v[13], sv.dir() + "/alpha/alpha.state");
    EXPECT_EQ(v[20], "/var/log/alpha");
    EXPECT_EQ(v[26], "(null)");

    // Op 33 takes the settable parameters in order. freq comes back as v[2], dir as v[9], "/db2"
    // as v[12], "/log2" as v[20] and "repo" as v[27].
    auto setParams = [&](int32_t freq, int32_t low, int32_t up, const std::string &dir) {
        Words w;
        w.l(freq).l(low).l(up).l(500).l(50).l(25).l(32).s(dir).l(8192).l(3).s("/db2").l(4096).l(99);
        w.l(0).l(1).l(1).l(7).s("/log2").l(60).l(5).l(1800).l(4).s("repo");
        return c.call(33, w).value;
    };
    EXPECT_EQ(setParams(200, 10, 20, "/j2"), 0);
    v = readParams();
    EXPECT_EQ(v[2], "200");
    EXPECT_EQ(v[9], "/j2");
    EXPECT_EQ(v[12], "/db2");
    EXPECT_EQ(v[13], sv.dir() + "/alpha/alpha.state");  // not settable
    EXPECT_EQ(v[16], "0");
    EXPECT_EQ(v[19], "1");  // flags are kept as 0 or 1
    EXPECT_EQ(v[20], "/log2");
    EXPECT_EQ(v[25], "4");
    EXPECT_EQ(v[27], "repo");
    // Refused: a negative count, bounds out of order.
    EXPECT_EQ(setParams(-5, 10, 20, "/j3"), -1);
    EXPECT_EQ(setParams(200, 30, 20, "/j3"), -1);
    EXPECT_EQ(readParams()[9], "/j2");

    // The transaction check.
    EXPECT_EQ(c.call(6, Words().l(8)).value, 0);
    // Beginning a transaction (op 28) makes selector 8 answer 1, and the unknown selector 99
    // answers -1.
    c.call(28, Words().l(0));
    EXPECT_EQ(c.call(6, Words().l(8)).value, 1);
    EXPECT_EQ(c.call(6, Words().l(99)).value, -1);
}

TEST(VelserverOps, ClientsListsRealClientsFirst)
{
    ServerProcess::Setup s;
    s.extraKeys = "StandinSecondaries\tmirror1\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    // a and b log in as ids 1 and 2. a then makes two more requests, so a has three in all.
    RawClient a(sv.id()), b(sv.id());
    ASSERT_EQ(a.login("firstprog"), 1);
    ASSERT_EQ(b.login("secondprog"), 2);
    a.call(2);
    a.call(2);
    // Op 10 with selector 1 answers the row count as its value. Each row is a pid, six texts and a
    // request count, with real clients first and then the secondary under the server's own pid.
    RawReply r = b.call(10, Words().l(1));
    ASSERT_EQ(r.value, 3);
    struct Row {
        int32_t pid;
        std::string tty, time, command, node, user, start;
        int32_t count;
    };
    std::vector<Row> rows;
    for (int i = 0; i < r.value; ++i) {
        Row w;
        w.pid = r.data.l();
        w.tty = r.data.s();
        w.time = r.data.s();
        w.command = r.data.s();
        w.node = r.data.s();
        w.user = r.data.s();
        w.start = r.data.s();
        w.count = r.data.l();
        rows.push_back(w);
    }
    EXPECT_EQ(rows[0].pid, ::getpid());
    EXPECT_EQ(rows[0].command, "firstprog");
    EXPECT_EQ(rows[0].node, "testnode");
    EXPECT_EQ(rows[0].tty, "(null)");
    EXPECT_EQ(rows[0].count, 3);  // login and two requests
    EXPECT_EQ(rows[0].start.size(), 5u);
    EXPECT_EQ(rows[1].command, "secondprog");
    EXPECT_EQ(rows[1].count, 2);  // login and this request
    EXPECT_EQ(rows[2].pid, sv.pid());
    EXPECT_NE(rows[2].command.find("mirror1"), std::string::npos);
}

TEST(VelserverOps, StatisticsGrowAsTheServerServes)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    // Op 35 answers 11 longs, the clock at index 0 and counters after it. Only the relations
    // checked below are relied on.
    auto stats = [&]() {
        RawReply r = c.call(35);
        EXPECT_EQ(r.value, 0);
        std::vector<int32_t> v;
        for (int i = 0; i < 11; ++i)
            v.push_back(r.data.l());
        EXPECT_TRUE(r.data.atEnd());
        return v;
    };
    std::vector<int32_t> s1 = stats();
    EXPECT_NEAR(s1[0], suiteClock(), 5);
    // Five op 2 requests, then a transaction begun with op 28 and ended with op 29.
    for (int i = 0; i < 5; ++i)
        c.call(2);
    c.call(28, Words().l(0));
    c.call(29, Words().l(1));
    std::vector<int32_t> s2 = stats();
    EXPECT_EQ(s2[1], s1[1] + 1);  // transactions ended
    EXPECT_GT(s2[2], s1[2]);      // methods
    EXPECT_GT(s2[9], s1[9]);      // cache accesses
    EXPECT_GT(s2[10], s1[10]);    // hits
    EXPECT_LE(s2[10], s2[9]);
    EXPECT_LE(s2[4] + s2[5], s2[6]);  // locks in use within the total
    EXPECT_LE(s2[7], s2[8]);          // cache in use within the total
}

TEST(VelserverOps, BackupInfoFromTheRealFiles)
{
    ServerProcess::Setup s;
    s.extraKeys = "Mirroring\t1\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // Selector 8 answers the server id, a requirement word, the journal directory, the pattern of
    // journal names and then null.
    RawReply j = c.call(36, Words().l(8));
    EXPECT_EQ(j.data.l(), sv.id());
    EXPECT_EQ(j.data.l(), 3);  // archived and mirrored are required
    EXPECT_EQ(j.data.s(), sv.dir() + "/alpha/journal");
    EXPECT_EQ(j.data.s(), "^jrn[0-9]*\\.jnl$");
    EXPECT_EQ(j.data.s(), "(null)");
    EXPECT_TRUE(j.data.atEnd());

    // A file added to the database shows in the full list.
    std::ofstream(sv.dir() + "/alpha/db/extra.db") << "x";
    // Selector 15 lists groups: a directory, then its file names sorted and ended by null.
    // extra.db appears because the list is read from the directory when the request arrives.
    RawReply a = c.call(36, Words().l(15));
    EXPECT_EQ(a.data.l(), sv.id());
    EXPECT_EQ(a.data.l(), 3);
    EXPECT_EQ(a.data.s(), sv.dir() + "/alpha/db");
    std::vector<std::string> files;
    for (std::string f = a.data.s(); f != "(null)"; f = a.data.s())
        files.push_back(f);
    EXPECT_EQ(files,
              (std::vector<std::string>{"accounts.db", "extra.db", "orders.db", "orders.idx"}));
    EXPECT_EQ(a.data.s(), "(null)");  // no more groups
    EXPECT_EQ(a.data.s(), sv.dir() + "/alpha");
    EXPECT_EQ(a.data.s(), "alpha.state");
    EXPECT_EQ(a.data.s(), "(null)");
    EXPECT_EQ(a.data.s(), "(high value)");
    EXPECT_EQ(a.data.s(), sv.dir() + "/servers/alpha.sv");
    EXPECT_EQ(a.data.s(), "(null)");
    EXPECT_EQ(a.data.s(), sv.dir() + "/alpha/journal");
    EXPECT_EQ(a.data.s(), "^jrn[0-9]*\\.jnl$");
    EXPECT_EQ(a.data.s(), "(null)");
    EXPECT_TRUE(a.data.atEnd());
}

TEST(VelserverOps, NoJournalDirectory)
{
    ServerProcess::Setup s;
    // "none" means no journal directory. Its slot reads as the high value, and selector 3 is
    // refused with -1.
    s.extraKeys = "JournalDir\tnone\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    RawReply j = c.call(36, Words().l(8));
    j.data.l();
    j.data.l();
    EXPECT_EQ(j.data.s(), "(high value)");
    EXPECT_TRUE(j.data.atEnd());
    EXPECT_EQ(c.call(36, Words().l(3)).value, -1);
}

TEST(VelserverOps, ShutdownDebugOpTwoAndUnknownOperations)
{
    ServerProcess::Setup s;
    s.extraKeys = "StandinSecondaries\ts1,s2,s3\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // Op 25 shuts down the named secondary, and a second request for it fails. A null name shuts
    // down the two that remain and answers that count.
    EXPECT_EQ(c.call(25, Words().s("s2")).value, 0);
    EXPECT_EQ(c.call(25, Words().s("s2")).value, -1);  // already down
    EXPECT_EQ(c.call(25, Words().nullText()).value, 2);
    EXPECT_EQ(c.call(10, Words().l(1)).value, 1);  // only the client itself is left
    EXPECT_TRUE(logHas(sv, "\"op\":25,\"client\":1,\"pid\":" + std::to_string(::getpid()) +
                               ",\"obj\":1879048192,\"args\":[null],\"reply\":2}"));

    // Op 34 logs a high-value text as "(high value)", and op 46 also answers 0.
    EXPECT_EQ(c.call(34, Words().s("trace").l(2).s("a").highText()).value, 0);
    EXPECT_TRUE(logHas(sv, "\"args\":[\"trace\",2,\"a\",\"(high value)\"]"));
    EXPECT_EQ(c.call(46, Words().s("shadow").l(0)).value, 0);
    EXPECT_EQ(c.call(2).value, 0);

    // Op 40 is unknown to the server object: it answers -1 with code 22, and its data are the
    // object and the operation.
    RawReply u = c.call(40, Words().l(7));
    EXPECT_EQ(u.value, -1);
    EXPECT_EQ(u.code, 22);  // InvalidMsgOnObject: object, operation
    EXPECT_EQ(u.data.l(), 0x70000000);
    EXPECT_EQ(u.data.l(), 40);
    EXPECT_TRUE(logHas(sv, "\"op\":40,\"client\":1,\"pid\":" + std::to_string(::getpid()) +
                               ",\"obj\":1879048192,\"args\":[7],\"reply\":-1,\"error\":22}"));

    // A request to another object.
    std::vector<unsigned char> t = headerBytes(0x1234, 2, 0);
    // A header for object 0x1234 gets code 17, with that object id as data.
    ASSERT_TRUE(c.send('s', t));
    RawReply o = c.readReply();
    EXPECT_EQ(o.code, 17);
    EXPECT_EQ(o.data.l(), 0x1234);
}

TEST(VelserverOps, DebugWithoutSupport)
{
    ServerProcess::Setup s;
    // With StandinDebug 0, both debug operations answer -1.
    s.extraKeys = "StandinDebug\t0\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    EXPECT_EQ(c.call(34, Words().s("trace").l(0)).value, -1);
    EXPECT_EQ(c.call(46, Words().s("trace").l(0)).value, -1);
}

TEST(VelserverOps, Transactions)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);

    // Op 28 begins a transaction, 29 ends it and 30 aborts it. Op 28 answers a stamp: a time word,
    // then a word whose low 16 bits are the effective uid.
    EXPECT_EQ(c.call(29, Words().l(1)).value, -1);  // nothing to end
    EXPECT_EQ(c.call(30).value, -1);                // nothing to abort
    RawReply b = c.call(28, Words().l(0));
    EXPECT_EQ(b.code, 0);
    int32_t t = b.data.l();
    int32_t seqUid = b.data.l();
    EXPECT_NEAR(t, suiteClock(), 5);
    EXPECT_EQ(seqUid & 0xffff, static_cast<int32_t>(::geteuid() & 0xffff));
    // Beginning again while a transaction is open answers code 13 with the same stamp.
    RawReply again = c.call(28, Words().l(0));
    EXPECT_EQ(again.code, 13);  // InTrans: the client takes it as success
    EXPECT_EQ(again.data.l(), t);
    EXPECT_EQ(again.data.l(), seqUid);

    Words prep;
    // Op 45 takes a name, a count and the stamp, and it succeeds only while a transaction is open.
    prep.s("beta").l(2).l(t).l(seqUid);
    EXPECT_EQ(c.call(45, prep).value, 0);
    EXPECT_TRUE(logHas(sv, "\"args\":[\"beta\",2,{\"time\":" + std::to_string(t)));
    EXPECT_EQ(c.call(29, Words().l(1)).value, 0);
    EXPECT_EQ(c.call(45, prep).value, -1);  // no transaction any more

    // A begun transaction can be aborted once, and a second abort finds nothing.
    c.call(28, Words().l(1));
    EXPECT_EQ(c.call(30).value, 0);
    EXPECT_EQ(c.call(30).value, -1);
}

// The wall clock set back an hour under a running server (an
// administrator's date -s, an NTP step; the end of daylight saving does the
// same to the server's local clock): a client's connected time does not turn
// negative, and no transaction stamp comes before one handed out already.
TEST(VelserverOps, WallClockSetBack)
{
    TempDir clock("velserver-clock");
    // KV_CLOCK_SHIFT names a file holding a shift in seconds, starting at 0. The op 35 check below
    // confirms that writing -3600 moved the server's clock back an hour.
    const std::string shift = clock.write("shift", "0");
    // ASan complains about link order when another library is preloaded ahead of it unless
    // verify_asan_link_order=0. Any options already set are appended after that one.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char *given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0')
        asan += std::string(":") + given;
    ServerProcess::Setup s;
    s.env = {"LD_PRELOAD=" KV_TESTBIN_DIR "/libclockshift.so", "KV_CLOCK_SHIFT=" + shift, asan};
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    // The stamp: time, then sequence number (high half) and user id.
    auto stamp = [&c]() {
        RawReply r = c.call(28, Words().l(0));
        EXPECT_EQ(r.code, 0);
        const int64_t t = r.data.l();
        const uint32_t seqUid = static_cast<uint32_t>(r.data.l());
        EXPECT_EQ(c.call(29, Words().l(1)).value, 0);
        // Puts the time above the sequence number, so stamps compare by time first and by sequence
        // second.
        return t << 16 | seqUid >> 16;
    };
    const int64_t first = stamp();

    clock.write("shift", "-3600");
    RawReply st = c.call(35);
    ASSERT_EQ(st.value, 0);
    ASSERT_NEAR(st.data.l(), suiteClock() - 3600, 5) << "the server's clock was not set back";

    // After the clock moves back an hour, the next stamp must still be greater than the first.
    EXPECT_GT(stamp(), first);
    RawReply r = c.call(10, Words().l(1));
    ASSERT_GE(r.value, 1);
    EXPECT_EQ(r.data.l(), ::getpid());
    // Skips the tty text. The next text is the connected time, which must be two digits, a colon
    // and two digits.
    r.data.s();
    const std::string connected = r.data.s();
    const bool minutesSeconds = connected.size() == 5 && connected[2] == ':' &&
                                std::isdigit(static_cast<unsigned char>(connected[0])) &&
                                std::isdigit(static_cast<unsigned char>(connected[1])) &&
                                std::isdigit(static_cast<unsigned char>(connected[3])) &&
                                std::isdigit(static_cast<unsigned char>(connected[4]));
    EXPECT_TRUE(minutesSeconds) << connected;
}

TEST(VelserverOps, StopRequestEndsTheServerWithoutReply)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    RawClient c(sv.id());
    ASSERT_EQ(c.login(), 1);
    // Op 26 gets no reply. The server must exit with 0 and remove its objects.
    ASSERT_TRUE(c.request(26, Words()));
    int st = sv.waitExit();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_FALSE(anyIpcObjectLeft(sv.id()));
}

TEST(VelserverOps, LiveJournalGrows)
{
    ServerProcess::Setup s;
    // With StandinLiveJournal 1 the current journal grows without any request. The test waits up
    // to 10 s for its size to change.
    s.extraKeys = "StandinLiveJournal\t1\n";
    ServerProcess sv(s);
    ASSERT_TRUE(sv.ready());
    std::string path = sv.dir() + "/alpha/journal/jrn000003.jnl";
    auto size0 = std::filesystem::file_size(path);
    waitUntil([&] { return std::filesystem::file_size(path) != size0; }, 10.0);
    EXPECT_GT(std::filesystem::file_size(path), size0);
    std::vector<unsigned char> h = readFile(path);
    EXPECT_EQ(bigEndian(h, 8), 0);  // still the current journal
}

TEST(VelserverOps, DeadClientsAreForgotten)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    // The child logs in as client 1 and exits without disconnecting. The server must forget it
    // once the process is gone.
    pid_t child = ::fork();
    if (child == 0) {
        RawClient c(sv.id());
        ::_exit(c.login("shortlived") == 1 ? 0 : 1);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_EQ(WEXITSTATUS(st), 0);
    RawClient c(sv.id());
    // This login gets id 2 because id 1 is still registered at that moment.
    ASSERT_EQ(c.login(), 2);
    int32_t n = 0;
    // This client and the secondary.
    waitUntil([&] { return (n = c.call(10, Words().l(1)).value) == 2; }, 10.0);
    EXPECT_EQ(n, 2);
}

// A client that dies while the server delays its answer (at its login, or
// at a request after it): the answer must not be left on the reply queue,
// where nobody reads it again.
TEST(VelserverOps, NoReplyIsLeftForAClientThatDiedDuringADelay)
{
    for (bool atLogin : {true, false}) {
        SCOPED_TRACE(atLogin ? "at the login" : "at a request");
        ServerSetup s;
        s.faults = atLogin ? "login delay 1.5\n" : "27 delay 1.5\n";
        ServerProcess sv(s);
        ASSERT_TRUE(sv.ready()) << sv.lastLine();
        // Counts the log entries before the child acts. The wait below looks for a newer entry for
        // the delayed operation.
        const int ops = static_cast<int>(serverLog(sv).size());
        pid_t child = ::fork();
        if (child == 0) {
            RawClient c(sv.id());
            if (atLogin) {
                // At login the request is sent raw under the type built from the child's pid,
                // because login() would block waiting for the reply.
                c.setType((static_cast<long>(::getpid()) | 0x40000000L) + 1);
                ::_exit(
                    c.request(8, RawClient::loginWords(static_cast<int32_t>(::geteuid() & 0xffff),
                                                       static_cast<int32_t>(::getegid() & 0xffff),
                                                       "shortlived", "testnode", false))
                        ? 0
                        : 1);
            }
            ::_exit(c.login("shortlived") >= 0 && c.request(27, Words().l(0)) ? 0 : 1);
        }
        // Gone once the server has taken the request that it delays.
        waitUntil(
            [&] {
                const auto log = serverLog(sv);
                return !log.empty() && static_cast<int>(log.size()) > ops &&
                       log.back().op == (atLogin ? 8 : 27);
            },
            10.0);
        ::kill(child, SIGKILL);
        int st = 0;
        ::waitpid(child, &st, 0);
        // Answered after the delayed one: the queue holds nothing else then.
        RawClient c(sv.id());
        // This login is answered after the delayed reply was due, and the disconnect has no reply
        // of its own.
        ASSERT_GE(c.login(), 0);
        c.disconnect();
        struct msqid_ds qs {};
        // msg_qnum counts the messages left on reply queue 'r'.
        ASSERT_EQ(::msgctl(c.queue('r'), IPC_STAT, &qs), 0);
        EXPECT_EQ(qs.msg_qnum, 0u);
    }
}

}  // namespace
}  // namespace kv::testing
