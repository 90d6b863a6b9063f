// velserver.cpp
//    The stand-in server's process, its raw client and its log.
#include "testsupport/velserver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <unistd.h>

// The test's own environment, copied entry by entry into the server's in start().
extern char **environ;

namespace kv::testing {

Words &Words::l(int32_t v)
{
    unsigned char b[4];
    // Copied in host byte order, with no conversion to any fixed order.
    std::memcpy(b, &v, 4);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
}

Words &Words::s(const std::string &t)
{
    // The length word counts the bytes without padding; "abc" becomes length 3, three bytes and
    // one zero byte, eight bytes in all, while "" writes only a zero length word, the same words
    // as nullText().
    l(static_cast<int32_t>(t.size()));
    bytes.insert(bytes.end(), t.begin(), t.end());
    while (bytes.size() % 4)
        bytes.push_back(0);
    return *this;
}

int32_t uniqueServerId()
{
    static int counter = 0;
    // The pid modulo 0xfffff, plus one so it is never zero, fills bits 4 to 23 and the counter's
    // low four bits fill bits 0 to 3; pid 1000 with counter 0 gives (1001 << 4) | 0 = 0x3e90, and
    // the seventeenth id of a process repeats the first.
    const int32_t id = ((static_cast<int32_t>(::getpid()) % 0xfffff) + 1) << 4 | (counter++ & 0xf);
    return id & 0xffffff;
}

key_t keyBase(int32_t id)
{
    // The low byte stays zero so that callers can add a channel letter: id 0x3e90 gives base
    // 0x3e9000 and its 's' queue key 0x3e9073.
    return static_cast<key_t>((static_cast<uint32_t>(id) & 0xffffffu) << 8);
}

void removeIpcObjects(int32_t id)
{
    const key_t base = keyBase(id);
    // With nsems 0 and no flags semget only looks up an existing set and creates nothing; a
    // negative result means nothing is there.
    const int s = ::semget(base, 0, 0);
    if (s >= 0)
        ::semctl(s, 0, IPC_RMID);
    // Each queue is looked up and removed on its own, so objects left over in part are removed
    // too.
    for (int c : {'s', 'c', 'r'}) {
        const int q = ::msgget(base + c, 0);
        if (q >= 0)
            ::msgctl(q, IPC_RMID, nullptr);
    }
}

bool anyIpcObjectLeft(int32_t id)
{
    // The same lookups as removeIpcObjects, reporting the first object found instead of removing
    // it.
    const key_t base = keyBase(id);
    if (::semget(base, 0, 0) >= 0)
        return true;
    for (int c : {'s', 'c', 'r'})
        if (::msgget(base + c, 0) >= 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------

int32_t Reader::l()
{
    EXPECT_LE(pos + 4, bytes.size()) << "reply shorter than expected";
    // EXPECT_LE only records the failure, so this check still keeps the read inside bytes and
    // returns 0 past the end.
    if (pos + 4 > bytes.size())
        return 0;
    int32_t v;
    std::memcpy(&v, bytes.data() + pos, 4);
    pos += 4;
    return v;
}

std::string Reader::s()
{
    const int32_t n = l();
    // Length 0 and 0x7fffffff are markers and have no bytes after them, so pos stays just after
    // the length word.
    if (n == 0)
        return "(null)";
    if (n == 0x7fffffff)
        return "(high value)";
    EXPECT_GT(n, 0);
    const size_t len = static_cast<size_t>(n);
    EXPECT_LE(pos + len, bytes.size());
    // A negative length or one running past the reply gives "" with the failure already recorded,
    // and pos stays after the length word.
    if (n < 0 || pos + len > bytes.size())
        return "";
    std::string t(reinterpret_cast<const char *>(bytes.data() + pos), len);
    // Skips the padding as Words::s wrote it: length 5 moves pos by (5 + 3) / 4 * 4 = 8.
    pos += (len + 3) / 4 * 4;
    return t;
}

Header headerOf(const std::vector<unsigned char> &text)
{
    Header h;
    // A text shorter than the eight header bytes leaves every field zero, so more() is false and
    // readReply stops there.
    if (text.size() >= 8) {
        std::memcpy(&h.objId, text.data(), 4);
        std::memcpy(&h.op, text.data() + 4, 2);
        std::memcpy(&h.lengthFlags, text.data() + 6, 2);
    }
    return h;
}

std::vector<unsigned char> headerBytes(int32_t objId, int16_t op, uint16_t lengthFlags)
{
    std::vector<unsigned char> b(8);
    std::memcpy(b.data(), &objId, 4);
    std::memcpy(b.data() + 4, &op, 2);
    std::memcpy(b.data() + 6, &lengthFlags, 2);
    return b;
}

// ---------------------------------------------------------------------------

RawClient::RawClient(int32_t serverId)
{
    const key_t base = keyBase(serverId);
    sem_ = ::semget(base, 0, 0);
    qs_ = ::msgget(base + 's', 0);
    qc_ = ::msgget(base + 'c', 0);
    qr_ = ::msgget(base + 'r', 0);
    // The message type used before login: (pid | 0x40000000) + 1, so pid 1000 gives 0x400003e9.
    type_ = (static_cast<long>(::getpid()) | 0x40000000L) + 1;
}

bool RawClient::send(char which, const std::vector<unsigned char> &text, long type)
{
    struct {
        long mtype;
        unsigned char text[2048];
    } f{};
    // A type of 0 means this client's current type_.
    f.mtype = type != 0 ? type : type_;
    std::memcpy(f.text, text.data(), text.size());
    // msgsnd's size counts only the text after mtype, so the buffer's unused bytes are not sent.
    return ::msgsnd(queue(which), &f, text.size(), 0) == 0;
}

std::optional<std::vector<unsigned char>> RawClient::receive(double timeout, long type)
{
    struct {
        long mtype;
        unsigned char text[4096];
    } f{};
    // Polled without blocking: no signal of the test's may interrupt it.
    ssize_t n = -1;
    bool failed = false;
    waitUntil(
        [&] {
            // MSG_NOERROR cuts a longer message to the buffer's 4096 bytes instead of failing;
            // ENOMSG (nothing yet) and EINTR keep the poll going, while any other error ends it
            // early.
            n = ::msgrcv(qr_, &f, sizeof f.text, type != 0 ? type : type_,
                         IPC_NOWAIT | MSG_NOERROR);
            failed = n < 0 && errno != ENOMSG && errno != EINTR;
            return n >= 0 || failed;
        },
        timeout);
    // Both a timeout and a failed receive give nullopt, and the two cannot be told apart.
    if (n < 0)
        return std::nullopt;
    return std::vector<unsigned char>(f.text, f.text + n);
}

RawReply RawClient::readReply(double timeout)
{
    RawReply r;
    for (;;) {
        auto part = receive(timeout);
        if (!part)
            return r;
        const Header h = headerOf(*part);
        // The reply's value and code come from the first part's header only.
        if (r.parts.empty()) {
            r.value = h.objId;
            r.code = h.op;
        }
        // The eight header bytes of each part are dropped, so data reads the parts' words as one
        // run.
        r.data.bytes.insert(r.data.bytes.end(), part->begin() + 8, part->end());
        r.parts.push_back(*part);
        // A part whose header lacks the continuation flag ends the reply; a part missing before
        // that returns with received false and the parts so far.
        if (!h.more())
            break;
    }
    r.received = true;
    return r;
}

bool RawClient::request(int op, const Words &args)
{
    std::vector<unsigned char> text =
        headerBytes(0x70000000, static_cast<int16_t>(op), static_cast<uint16_t>(args.count()));
    text.insert(text.end(), args.bytes.begin(), args.bytes.end());
    return send('s', text);
}

RawReply RawClient::call(int op, const Words &args, double timeout)
{
    // A failed send returns an empty reply (received false) at once, without waiting for the
    // timeout.
    if (!request(op, args))
        return RawReply();
    return readReply(timeout);
}

Words RawClient::loginWords(int32_t uid, int32_t gid, const std::string &program,
                            const std::string &node, bool secondary)
{
    Words w;
    // The words follow the order given in the declaration's comment; 0x4000044d is the version
    // word as the suite sends it.
    w.l(0x4000044d).l(uid).l(gid);
    w.s(program).s("").s(node).nullText().l(secondary ? 1 : 0);
    return w;
}

int32_t RawClient::login(const std::string &program, bool secondary)
{
    // Reset to the pre-login type, so that a second login on one client waits for its reply on the
    // pid type and not on the previous session's.
    type_ = (static_cast<long>(::getpid()) | 0x40000000L) + 1;
    // User and group ids are masked to their low 16 bits.
    RawReply r = call(8, loginWords(static_cast<int32_t>(::geteuid() & 0xffff),
                                    static_cast<int32_t>(::getegid() & 0xffff), program, "testnode",
                                    secondary));
    lastLogin_ = r;
    if (!r.received)
        return -1;
    // Only an accepted login (code 0, value at least 0) moves the client to the session's type,
    // value + 1: value 3 gives type 4, and value 0 gives type 1, since a message type must be
    // positive.
    if (r.code == 0 && r.value >= 0)
        type_ = static_cast<long>(r.value) + 1;
    return r.value;
}

// The value of semaphore n, or -1 when the set is missing.
int RawClient::semValue(int n) const { return ::semctl(sem_, n, GETVAL); }

// ---------------------------------------------------------------------------

ServerProcess::ServerProcess(Setup setup) : setup_(std::move(setup))
{
    id_ = setup_.id != 0 ? setup_.id : uniqueServerId();
    // The servers directory must exist before writeDescription opens its file there, because
    // ofstream does not create directories.
    std::filesystem::create_directories(dir_ / "servers");
    writeDescription();
    if (!setup_.faults.empty())
        writeFaults(setup_.faults);
    // Started after the description and faults files are written, because start() passes
    // faultsPath() on the command line.
    start();
}

ServerProcess::~ServerProcess()
{
    stop();
    // Objects are removed only at an id made here; IPC objects at an id the test chose are left to
    // the test, and dir_ is destroyed after this body, so the directory goes last.
    if (setup_.id == 0)
        removeIpcObjects(id_);
}

void ServerProcess::writeDescription()
{
    std::ofstream f(dir_ / "servers" + "/" + setup_.name + ".sv");
    char id[32];
    // The id in hex with a 0x prefix, for example 0x3e90.
    std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(id_));
    // extraKeys is appended as it stands, so it must end its own lines.
    f << "# test server\nServerId\t\t" << id << "\n" << setup_.extraKeys;
}

void ServerProcess::writeFaults(const std::string &text)
{
    std::ofstream f(faultsPath());
    f << text;
}

void ServerProcess::start()
{
    int out[2];
    if (::pipe(out) < 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {KV_BIN_DIR "/velserver"};
    if (setup_.log) {
        args.push_back("--log");
        args.push_back(logPath());
    }
    if (!setup_.faults.empty()) {
        args.push_back("--faults");
        args.push_back(faultsPath());
    }
    args.push_back(setup_.name);
    std::vector<std::string> env;
    std::vector<std::string> replaced = setup_.env;
    // Adding "VELMORIA=" makes the filter drop the test's own VELMORIA, which is set afresh below.
    replaced.push_back("VELMORIA=");
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // The entry's "NAME=" prefix; an entry without '=' gives npos + 1 = 0, an empty name, and
        // is skipped.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (name.empty())
            continue;
        // An entry is dropped when some replaced entry begins with its "NAME=": setup env
        // "PATH=/x" drops the test's PATH, and /x is appended below.
        if (std::none_of(replaced.begin(), replaced.end(), [&](const std::string &r) {
                return r.compare(0, name.size(), name) == 0;
            }))
            env.push_back(entry);
    }
    env.push_back("VELMORIA=" + dir());
    env.insert(env.end(), setup_.env.begin(), setup_.env.end());

    // Taken before fork so that the child can tell whether this process is still its parent.
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // A test that dies without stopping its server (a crash, or the
        // time limit of the test runner) takes the server along: on SIGTERM
        // it stops and removes its IPC objects, which would otherwise
        // outlive every later run.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // PR_SET_PDEATHSIG does not fire for a parent that had already gone before prctl ran, so
        // the child checks its parent and exits at once in that case.
        if (::getppid() != test)
            ::_exit(127);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        execChild(args, &env);
    }
    ::close(out[1]);
    out_ = out[0];
    // Text left over from an earlier run of this object must not be mixed into the new server's
    // lines.
    unread_.clear();
    if (setup_.waitReady)
        ready_ = waitForLine("velserver " + setup_.name + " ready", 20.0);
}

bool ServerProcess::waitForLine(const std::string &expect, double timeout)
{
    // No pipe is left after waitExit, so no line can arrive.
    if (out_ < 0)
        return false;
    bool seen = false;
    readUntil(
        out_, unread_,
        [&](const std::string &) {
            // Complete lines are taken off one by one; a part line waits for
            // the rest.
            for (size_t nl; !seen && (nl = unread_.find('\n')) != std::string::npos;) {
                lastLine_ = unread_.substr(0, nl);
                unread_.erase(0, nl + 1);
                // Lines after a match stay in unread_ for the next call, and lastLine_ ends at the
                // matching line or at the last complete line read.
                seen = lastLine_ == expect;
            }
            return seen;
        },
        timeout);
    return seen;
}

int ServerProcess::signalAndWait(int sig, double timeout)
{
    // An already reaped server is not signalled again; its stored status is returned.
    if (pid_ <= 0)
        return status_;
    ::kill(pid_, sig);
    return waitExit(timeout);
}

int ServerProcess::waitExit(double timeout)
{
    if (pid_ > 0) {
        status_ = reapWithin(pid_, timeout);
        // With pid_ cleared, repeated waits and stop() return the stored status.
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    return status_;
}

void ServerProcess::stop()
{
    if (pid_ > 0)
        signalAndWait(SIGTERM);
}

std::vector<std::string> ServerProcess::logLines() const
{
    std::vector<std::string> lines;
    // A missing log file gives an empty list.
    std::ifstream f(logPath());
    std::string line;
    while (std::getline(f, line))
        lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------

Env suiteEnv(const ServerProcess &server, const std::string &servers)
{
    Env env{{"VELMORIA", server.dir()}, {"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}};
    // SERVERS is set only when a list is given, so an empty string leaves it out.
    if (!servers.empty())
        env["SERVERS"] = servers;
    return env;
}

long logNumber(const std::string &line, const std::string &key)
{
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1;
    // Skips the quote, the key, the closing quote and the colon: for "op" in {"op":8} start points
    // at "8".
    const char *start = line.c_str() + at + key.size() + 3;
    char *end = nullptr;
    const long v = std::strtol(start, &end, 10);
    // A null or other non-number leaves end at start, giving -1.
    return end == start ? -1 : v;
}

std::vector<LoggedMessage> serverLog(const ServerProcess &server)
{
    std::vector<LoggedMessage> msgs;
    for (const std::string &line : server.logLines()) {
        LoggedMessage m;
        m.line = line;
        m.op = static_cast<int>(logNumber(line, "op"));
        m.pid = logNumber(line, "pid");
        // The suite's programs send no text holding "]", so the array ends
        // at the first one.
        const size_t at = line.find("\"args\":[");
        if (at != std::string::npos) {
            const size_t end = line.find(']', at);
            if (end != std::string::npos)
                m.args = line.substr(at + 7, end - at - 6);
        }
        msgs.push_back(m);
    }
    return msgs;
}

std::vector<LoggedMessage> messagesOf(const ServerProcess &server, pid_t pid)
{
    std::vector<LoggedMessage> mine;
    for (auto &m : serverLog(server))
        if (m.pid == pid)
            mine.push_back(m);
    return mine;
}

// Each poll re-reads and re-parses the whole log.
bool waitForOp(const ServerProcess &server, pid_t pid, int op, double timeout)
{
    return waitUntil(
        [&] {
            for (auto &m : messagesOf(server, pid))
                if (m.op == op)
                    return true;
            return false;
        },
        timeout);
}

// Counts the messages of every client process together.
int countOp(const ServerProcess &server, int op)
{
    int n = 0;
    for (auto &m : serverLog(server))
        if (m.op == op)
            ++n;
    return n;
}

std::string writeFile(const ServerProcess &server, const std::string &name, const std::string &text)
{
    const std::string path = server.dir() + "/" + name;
    // Written in text mode, replacing any earlier file of that name; the name's directories must
    // already exist.
    std::ofstream(path) << text;
    return path;
}

void addDescription(const ServerProcess &home, const ServerProcess &other)
{
    std::ifstream in(other.dir() + "/servers/" + other.name() + ".sv");
    std::ofstream out(home.dir() + "/servers/" + other.name() + ".sv");
    // Copies other's description as it stands, so its ServerId leads clients to other's IPC
    // objects.
    out << in.rdbuf();
}

void addDeadDescription(const ServerProcess &home, const std::string &name)
{
    const int32_t id = uniqueServerId();
    // Objects left at the new id's keys are removed, so the description names a server with
    // nothing behind it.
    removeIpcObjects(id);
    char text[64];
    std::snprintf(text, sizeof text, "ServerId\t\t0x%x\n", static_cast<unsigned>(id));
    std::ofstream(home.dir() + "/servers/" + name + ".sv") << text;
}

}  // namespace kv::testing
