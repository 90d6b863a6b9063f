// server_harness.h
//    Test support: a running velserver in a private temporary installation,
//    and a raw System V client that builds its words by hand (independent of
//    the server's codec and of the client library).
//
// Each ServerProcess takes a server id made from the test process id and a
// counter, and its own $VELMORIA directory, so tests run in parallel; the
// destructor stops the server, removes any IPC object left at its keys and
// deletes the directory.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace kv::testing {

inline double nowSeconds()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// In a forked child: becomes the program at the path argv[0] with these
// arguments and, when env is given, exactly that environment (else the
// current one).  A program that cannot be run ends the child with 127.
[[noreturn]] inline void execChild(const std::vector<std::string> &argv,
                                   const std::vector<std::string> *env = nullptr)
{
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    if (env == nullptr) {
        ::execv(av[0], av.data());
    } else {
        for (const auto &e : *env)
            ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        ::execve(av[0], av.data(), ev.data());
    }
    ::_exit(127);
}

// Reaps the child within `timeout` seconds, killing (and reaping) it when
// the time runs out.  Its wait status, or -1 when it had to be killed.
inline int reapWithin(pid_t pid, double timeout)
{
    const double until = nowSeconds() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return st;
        if (r < 0 && errno != EINTR)
            return -1;
        if (nowSeconds() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            return -1;
        }
        ::usleep(2000);
    }
}

inline int32_t uniqueServerId()
{
    static int counter = 0;
    int32_t id = ((static_cast<int32_t>(::getpid()) % 0xfffff) + 1) << 4 | (counter++ & 0xf);
    return id & 0xffffff;
}

inline key_t keyBase(int32_t id) { return static_cast<key_t>((static_cast<uint32_t>(id) & 0xffffffu) << 8); }

// Removes whatever is left at a server's keys.
inline void removeIpcObjects(int32_t id)
{
    key_t base = keyBase(id);
    int s = ::semget(base, 0, 0);
    if (s >= 0)
        ::semctl(s, 0, IPC_RMID);
    for (int c : {'s', 'c', 'r'}) {
        int q = ::msgget(base + c, 0);
        if (q >= 0)
            ::msgctl(q, IPC_RMID, nullptr);
    }
}

inline bool anyIpcObjectLeft(int32_t id)
{
    key_t base = keyBase(id);
    if (::semget(base, 0, 0) >= 0)
        return true;
    for (int c : {'s', 'c', 'r'})
        if (::msgget(base + c, 0) >= 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Words built by hand, in this host's order.

struct Words {
    std::vector<unsigned char> bytes;

    Words &l(int32_t v)
    {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    Words &s(const std::string &t)
    {
        l(static_cast<int32_t>(t.size()));
        bytes.insert(bytes.end(), t.begin(), t.end());
        while (bytes.size() % 4)
            bytes.push_back(0);
        return *this;
    }
    Words &nullText() { return l(0); }
    Words &highText() { return l(0x7fffffff); }
    size_t count() const { return bytes.size() / 4; }
};

// Reads reply words by hand.
struct Reader {
    std::vector<unsigned char> bytes;
    size_t pos = 0;

    int32_t l()
    {
        EXPECT_LE(pos + 4, bytes.size()) << "reply shorter than expected";
        if (pos + 4 > bytes.size())
            return 0;
        int32_t v;
        std::memcpy(&v, bytes.data() + pos, 4);
        pos += 4;
        return v;
    }
    // "(null)" for the null text, "(high value)" for the high value.
    std::string s()
    {
        int32_t n = l();
        if (n == 0)
            return "(null)";
        if (n == 0x7fffffff)
            return "(high value)";
        EXPECT_GT(n, 0);
        size_t len = static_cast<size_t>(n);
        EXPECT_LE(pos + len, bytes.size());
        if (n < 0 || pos + len > bytes.size())
            return "";
        std::string t(reinterpret_cast<const char *>(bytes.data() + pos), len);
        pos += (len + 3) / 4 * 4;
        return t;
    }
    bool atEnd() const { return pos >= bytes.size(); }
};

struct Header {
    int32_t objId = 0;
    int16_t op = 0;
    uint16_t lengthFlags = 0;
    int length() const { return lengthFlags & 0x3fff; }
    bool more() const { return (lengthFlags & 0x4000) != 0; }
};

inline Header headerOf(const std::vector<unsigned char> &text)
{
    Header h;
    if (text.size() >= 8) {
        std::memcpy(&h.objId, text.data(), 4);
        std::memcpy(&h.op, text.data() + 4, 2);
        std::memcpy(&h.lengthFlags, text.data() + 6, 2);
    }
    return h;
}

inline std::vector<unsigned char> headerBytes(int32_t objId, int16_t op, uint16_t lengthFlags)
{
    std::vector<unsigned char> b(8);
    std::memcpy(b.data(), &objId, 4);
    std::memcpy(b.data() + 4, &op, 2);
    std::memcpy(b.data() + 6, &lengthFlags, 2);
    return b;
}

// A reply as received: the parts' texts and the data words of all of them.
struct RawReply {
    bool received = false;
    std::vector<std::vector<unsigned char>> parts;
    int32_t value = 0;
    int16_t code = 0;
    Reader data;
};

// ---------------------------------------------------------------------------
// A raw client of one server.

class RawClient {
public:
    explicit RawClient(int32_t serverId)
    {
        key_t base = keyBase(serverId);
        sem_ = ::semget(base, 0, 0);
        qs_ = ::msgget(base + 's', 0);
        qc_ = ::msgget(base + 'c', 0);
        qr_ = ::msgget(base + 'r', 0);
        type_ = (static_cast<long>(::getpid()) | 0x40000000L) + 1;
    }
    bool ok() const { return sem_ >= 0 && qs_ >= 0 && qc_ >= 0 && qr_ >= 0; }
    long type() const { return type_; }
    void setType(long t) { type_ = t; }
    int queue(char which) const { return which == 's' ? qs_ : which == 'c' ? qc_ : qr_; }
    int semaphores() const { return sem_; }

    bool send(char which, const std::vector<unsigned char> &text, long type = 0)
    {
        struct {
            long mtype;
            unsigned char text[2048];
        } f{};
        f.mtype = type != 0 ? type : type_;
        std::memcpy(f.text, text.data(), text.size());
        return ::msgsnd(queue(which), &f, text.size(), 0) == 0;
    }

    // A message of our type from 'r', polling without signals.
    std::optional<std::vector<unsigned char>> receive(double timeout = 10.0, long type = 0)
    {
        struct {
            long mtype;
            unsigned char text[4096];
        } f{};
        double until = nowSeconds() + timeout;
        for (;;) {
            ssize_t n = ::msgrcv(qr_, &f, sizeof f.text, type != 0 ? type : type_, IPC_NOWAIT | MSG_NOERROR);
            if (n >= 0)
                return std::vector<unsigned char>(f.text, f.text + n);
            if (errno != ENOMSG && errno != EINTR)
                return std::nullopt;
            if (nowSeconds() > until)
                return std::nullopt;
            ::usleep(1000);
        }
    }

    // Reads the parts of one reply, following the continuation flag.
    RawReply readReply(double timeout = 10.0)
    {
        RawReply r;
        for (;;) {
            auto part = receive(timeout);
            if (!part)
                return r;
            Header h = headerOf(*part);
            if (r.parts.empty()) {
                r.value = h.objId;
                r.code = h.op;
            }
            r.data.bytes.insert(r.data.bytes.end(), part->begin() + 8, part->end());
            r.parts.push_back(*part);
            if (!h.more())
                break;
        }
        r.received = true;
        return r;
    }

    // One-part request to the server object.
    bool request(int op, const Words &args)
    {
        std::vector<unsigned char> text = headerBytes(0x70000000, static_cast<int16_t>(op),
                                                      static_cast<uint16_t>(args.count()));
        text.insert(text.end(), args.bytes.begin(), args.bytes.end());
        return send('s', text);
    }

    RawReply call(int op, const Words &args = Words(), double timeout = 10.0)
    {
        if (!request(op, args))
            return RawReply();
        return readReply(timeout);
    }

    // Logs in like a client of the suite; returns the reply value.
    int32_t login(const std::string &program = "rawclient", bool secondary = false)
    {
        type_ = (static_cast<long>(::getpid()) | 0x40000000L) + 1;
        Words w;
        w.l(0x4000044d).l(static_cast<int32_t>(::geteuid() & 0xffff)).l(static_cast<int32_t>(::getegid() & 0xffff));
        w.s(program).s("").s("testnode").nullText().l(secondary ? 1 : 0);
        RawReply r = call(8, w);
        lastLogin_ = r;
        if (!r.received)
            return -1;
        if (r.code == 0 && r.value >= 0)
            type_ = static_cast<long>(r.value) + 1;
        return r.value;
    }
    const RawReply &lastLogin() const { return lastLogin_; }

    void disconnect()
    {
        request(9, Words());
    }

    int semValue(int n) const { return ::semctl(sem_, n, GETVAL); }

private:
    int sem_ = -1, qs_ = -1, qc_ = -1, qr_ = -1;
    long type_ = 0;
    RawReply lastLogin_;
};

// ---------------------------------------------------------------------------
// A velserver process in its own installation.

struct ServerSetup {
    std::string name = "alpha";
    std::string extraKeys;    // more description lines
    std::string faults;       // contents of a --faults file ("" = none)
    bool log = true;
    bool waitReady = true;
    int32_t id = 0;           // 0: a fresh unique id
};

class ServerProcess {
public:
    using Setup = ServerSetup;

    explicit ServerProcess(Setup setup = Setup()) : setup_(std::move(setup))
    {
        id_ = setup_.id != 0 ? setup_.id : uniqueServerId();
        char tmpl[] = "/tmp/velserver-test.XXXXXX";
        char *d = ::mkdtemp(tmpl);
        if (d == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = d;
        std::filesystem::create_directories(dir_ + "/servers");
        writeDescription();
        if (!setup_.faults.empty())
            writeFaults(setup_.faults);
        start();
    }

    ~ServerProcess()
    {
        stop();
        if (setup_.id == 0)
            removeIpcObjects(id_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void writeDescription()
    {
        std::ofstream f(dir_ + "/servers/" + setup_.name + ".sv");
        char id[32];
        std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(id_));
        f << "# test server\nServerId\t\t" << id << "\n" << setup_.extraKeys;
    }

    void writeFaults(const std::string &text)
    {
        std::ofstream f(faultsPath());
        f << text;
    }

    void start()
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
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "VELMORIA=", 9) != 0)
                env.push_back(*e);
        env.push_back("VELMORIA=" + dir_);

        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            execChild(args, &env);
        }
        ::close(out[1]);
        out_ = out[0];
        if (setup_.waitReady)
            ready_ = waitForLine("velserver " + setup_.name + " ready", 20.0);
    }

    // Reads standard output until a line equal to `expect` arrives.
    bool waitForLine(const std::string &expect, double timeout)
    {
        double until = nowSeconds() + timeout;
        std::string buf;
        while (nowSeconds() < until) {
            char c;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(out_, &set);
            struct timeval tv {0, 100000};
            if (::select(out_ + 1, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            ssize_t n = ::read(out_, &c, 1);
            if (n <= 0)
                return false;
            if (c == '\n') {
                firstLine_ = buf;
                if (buf == expect)
                    return true;
                buf.clear();
            } else {
                buf += c;
            }
        }
        return false;
    }

    // Sends a signal and waits for the exit; returns the wait status.
    int signalAndWait(int sig, double timeout = 10.0)
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, sig);
        return waitExit(timeout);
    }

    int waitExit(double timeout = 10.0)
    {
        if (pid_ > 0) {
            status_ = reapWithin(pid_, timeout);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        return status_;
    }

    void stop()
    {
        if (pid_ > 0)
            signalAndWait(SIGTERM);
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::ifstream f(logPath());
        std::string line;
        while (std::getline(f, line))
            lines.push_back(line);
        return lines;
    }

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    int32_t id() const { return id_; }
    const std::string &dir() const { return dir_; }
    const std::string &name() const { return setup_.name; }
    std::string logPath() const { return dir_ + "/velserver.log"; }
    std::string faultsPath() const { return dir_ + "/faults.txt"; }
    const std::string &lastLine() const { return firstLine_; }

private:
    Setup setup_;
    int32_t id_ = 0;
    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
    int status_ = -1;
    std::string firstLine_;
};

}  // namespace kv::testing
