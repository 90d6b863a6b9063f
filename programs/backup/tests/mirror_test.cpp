// mirror_test.cpp
//    Journal mirroring: the local command road, the remote-shell client
//    against peers that stay silent or refuse, and the remote road through
//    Debian's rsh server to the real jrnreceive and a velserver on a mirror
//    host made of private namespaces (mirror_host.h).
#include "programs/backup/mirror.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kfound/basic/procconf.h"
#include "programs/backup/rshell.h"
#include "programs/backup/tests/gate.h"
#include "programs/backup/tests/mirror_host.h"
#include "programs/backup/tests/warnings.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

std::string str(const String &s) { return s.isNull() ? std::string() : toCharPtr(s); }

std::string journalBytes(int32_t owner, int32_t closed, const std::string &next,
                         const std::string &data)
{
    std::string h(80, '\0');
    const auto put = [&h](int at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            h[static_cast<size_t>(at + i)] =
                static_cast<char>((static_cast<uint32_t>(v) >> (24 - 8 * i)) & 0xff);
    };
    put(0, 0x01020304);
    put(4, owner);
    put(8, closed);
    h.replace(16, next.size(), next);
    return h + data;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 151 + seed * 13 + i / 241) & 0xff);
    return s;
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void appendBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

bool anyContains(const std::vector<std::string> &texts, const std::string &part)
{
    for (const auto &t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

std::string joined(const std::vector<std::string> &texts)
{
    std::string all;
    for (const auto &t : texts)
        all += t + "\n";
    return all;
}

class Mirror : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static char name[] = "mirror_test";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        static int argc = 1;
        ::setenv("DATADIR", KV_DATA_DIR, 1);
        kv::startUp("mirror_test", argc, argv);
    }
};

// ---- command texts
// --------------------------------------------------------------------

TEST_F(Mirror, LocalCommandTemplates)
{
    struct Case {
        const char *tmpl;
        const char *name;
        const char *command;  // nullptr: refused
    };
    const Case cases[] = {
        {"cp %s /tmp", "/j/jrn1.jnl", "cp '/j/jrn1.jnl' /tmp"},
        {"gzip -c %s > /backup/100%%", "/j/a b", "gzip -c '/j/a b' > /backup/100%"},
        {"%s", "/j/it's;rm -rf x", "'/j/it'\\''s;rm -rf x'"},
        {"cp \"%s\" /tmp", "/j/$(x)", "cp \"\"'/j/$(x)'\"\" /tmp"},
        {"cp '%s' /tmp", "/j/it's", "cp '''/j/it'\\''s''' /tmp"},
        {"cp %s %s", "/j/x", nullptr},
        {"cp /tmp", "/j/x", nullptr},
        {"cp %d %s", "/j/x", nullptr},
        {"cp %s /tmp%", "/j/x", nullptr},
        {"cp %S /tmp", "/j/x", nullptr},
        {"", "/j/x", nullptr},
    };
    for (const Case &c : cases) {
        const String cmd = mirrorCommand(String(c.tmpl), String(c.name));
        const String why = mirrorTemplateError(String(c.tmpl));
        if (c.command != nullptr) {
            EXPECT_EQ(str(cmd), c.command) << c.tmpl;
            EXPECT_TRUE(why.isNull()) << c.tmpl;
        } else {
            EXPECT_TRUE(cmd.isNull()) << c.tmpl << " gave " << str(cmd);
            EXPECT_FALSE(why.isNull()) << c.tmpl;
        }
    }
    // The built command is bounded.
    EXPECT_TRUE(
        mirrorCommand(String("cp %s /tmp"), String(std::string(4090, 'a').c_str())).isNull());
}

TEST_F(Mirror, ReceiverCommandLineQuotesEveryText)
{
    EXPECT_EQ(str(receiverCommand(String("mirror"), String("jrn000003.jnl"), 0, 80, 0, String())),
              "jrnreceive !e/etc/vel.env -b -s 'mirror' -f 'jrn000003.jnl' -o 0 -l 80 -c 0");
    EXPECT_EQ(
        str(receiverCommand(String("m x"), String("a'b;$(c)"), 2147483647, 0, -1, String("n `d`"))),
        "jrnreceive !e/etc/vel.env -b -s 'm x' -f 'a'\\''b;$(c)' -o 2147483647 -l 0 -c -1 "
        "-n 'n `d`'");
}

// ---- the local road
// --------------------------------------------------------------------

TEST_F(Mirror, LocalCommandCopiesEveryJournal)
{
    TempDir src("mirror-src"), dst("mirror-dst");
    const std::vector<std::string> closedNames = {"jrn000001.jnl",    "a b.jnl",         "it's.jnl",
                                                  "$(touch ran).jnl", "`touch ran`.jnl", "-n.jnl"};
    StringList closed;
    for (size_t i = 0; i < closedNames.size(); ++i) {
        writeBytes(src / closedNames[i],
                   journalBytes(1, 1, "", pattern(100 + i, static_cast<unsigned>(i))));
        closed.add(String((src / closedNames[i]).c_str()));
    }
    writeBytes(src / "jrn000009.jnl", journalBytes(1, 0, "", "current"));
    const String current((src / "jrn000009.jnl").c_str());
    String lastFile;
    int32 lastOffset = 0;
    SentJournal lastSent;
    Warnings w;
    ASSERT_TRUE(mirror(closed, current, String(("cp %s " + dst.path()).c_str()), String(),
                       String("mirror"), lastFile, lastOffset, lastSent))
        << joined(w.all());
    for (const auto &n : closedNames)
        EXPECT_EQ(readFile(dst / n), readFile(src / n)) << n;
    EXPECT_EQ(readFile(dst / "jrn000009.jnl"), readFile(src / "jrn000009.jnl"));
    EXPECT_FALSE(fs::exists("ran"));
    EXPECT_FALSE(fs::exists(dst / "ran"));
    EXPECT_EQ(str(lastFile), str(current));
    EXPECT_EQ(lastOffset, 0);
    EXPECT_TRUE(w.all().empty()) << joined(w.all());
}

// A journal directory named relative to the working directory and
// beginning with "-": the command gets the name absolute, never as an
// option, whatever the quoting.
TEST_F(Mirror, LocalCommandNeverGetsANameAsAnOption)
{
    TempDir work("mirror-work"), dst("mirror-dst");
    fs::create_directory(work / "-n");
    writeBytes(work / "-n/jrn000001.jnl", journalBytes(1, 1, "", "closed"));
    writeBytes(work / "-n/jrn000002.jnl", journalBytes(1, 0, "", "current"));
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    for (const std::string q : {"", "\"", "'"}) {
        fs::remove(dst / "jrn000001.jnl");
        fs::remove(dst / "jrn000002.jnl");
        StringList closed;
        closed.add(String("-n/jrn000001.jnl"));
        String lastFile;
        int32 lastOffset = 0;
        SentJournal lastSent;
        Warnings w;
        EXPECT_TRUE(mirror(closed, String("-n/jrn000002.jnl"),
                           String(("cp " + q + "%s" + q + " " + dst.path()).c_str()), String(),
                           String("m"), lastFile, lastOffset, lastSent))
            << q << joined(w.all());
        EXPECT_EQ(readFile(dst / "jrn000001.jnl"), readFile(work / "-n/jrn000001.jnl")) << q;
        EXPECT_EQ(readFile(dst / "jrn000002.jnl"), readFile(work / "-n/jrn000002.jnl")) << q;
    }
    fs::current_path(before);
}

TEST_F(Mirror, LocalCommandFailures)
{
    TempDir src("mirror-src");
    writeBytes(src / "j1.jnl", journalBytes(1, 1, "", "x"));
    writeBytes(src / "j2.jnl", journalBytes(1, 0, "", "y"));
    StringList closed;
    closed.add(String((src / "j1.jnl").c_str()));
    const String current((src / "j2.jnl").c_str());
    struct Case {
        const char *tmpl;
        std::string warning;
    };
    const Case cases[] = {
        {"false %s", "Command: false '" + (src / "j1.jnl") + "' failed."},
        {"sh -c 'kill -9 $$' %s", "failed."},
        {"no-such-command-here %s", "failed."},
        {"cp %s %s", "exactly once"},
        {"cp %s /tmp%", "neither"},
    };
    for (const Case &c : cases) {
        String lastFile("previous");
        int32 lastOffset = 7;
        SentJournal lastSent;
        Warnings w;
        EXPECT_FALSE(mirror(closed, current, String(c.tmpl), String(), String("m"), lastFile,
                            lastOffset, lastSent))
            << c.tmpl;
        EXPECT_TRUE(anyContains(w.all(), c.warning)) << c.tmpl << "\n" << joined(w.all());
        EXPECT_EQ(w.all().size(), 1u) << joined(w.all());
        EXPECT_EQ(str(lastFile), "previous");
    }
    // Without a current journal the position is cleared.
    String lastFile("previous");
    int32 lastOffset = 7;
    SentJournal lastSent;
    EXPECT_TRUE(mirror(closed, String(), String("true %s"), String(), String("m"), lastFile,
                       lastOffset, lastSent));
    EXPECT_TRUE(lastFile.isNull());
}

// ---- the remote-shell client against scripted peers
// --------------------------------------------------------------------

// A peer on a loopback port: reads the request, then does `then`.
class ScriptedPeer {
public:
    enum Then { SILENT, REFUSE, ACCEPT_AND_ECHO };
    // refusal: what REFUSE answers.
    explicit ScriptedPeer(Then then, std::string refusal = "\001Permission denied.\n")
        : refusal_(std::move(refusal))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(a.sin_port);
        if (::pipe2(report_, O_CLOEXEC) != 0)
            throw std::runtime_error("no report pipe");
        pid_ = ::fork();
        if (pid_ == 0)
            serve(then);
        ::close(report_[1]);
    }
    ~ScriptedPeer()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(listen_);
        ::close(report_[0]);
    }
    int port() const { return port_; }
    // "port=P request=<bytes with NUL as |>" once the request was read.
    std::string seen()
    {
        std::string s;
        char buf[512];
        for (ssize_t n; (n = ::read(report_[0], buf, sizeof buf)) > 0;)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

private:
    [[noreturn]] void serve(Then then)
    {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const int c = ::accept(listen_, reinterpret_cast<sockaddr *>(&from), &len);
        std::string request;
        int nuls = 0;
        char ch;
        while (nuls < 4 && ::read(c, &ch, 1) == 1) {
            request += ch == '\0' ? '|' : ch;
            nuls += ch == '\0';
        }
        const std::string line =
            "port=" + std::to_string(ntohs(from.sin_port)) + " request=" + request;
        (void)!::write(report_[1], line.data(), line.size());
        ::close(report_[1]);
        if (then == REFUSE) {
            (void)!::write(c, refusal_.data(), refusal_.size());
        } else if (then == ACCEPT_AND_ECHO) {
            (void)!::write(c, "", 1);
            std::string in;
            char buf[256];
            for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
                in.append(buf, static_cast<size_t>(n));
            const std::string answer = "got " + std::to_string(in.size()) + "\n";
            (void)!::write(c, answer.data(), answer.size());
        } else {
            ::pause();
        }
        ::_exit(0);
    }

    std::string refusal_;
    int listen_ = -1, port_ = 0, report_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// The receiver waits for its sender's bytes only so long: a sender whose
// host died leaves the connection open and silent.  Bytes and the end of
// the input are both something to read.
TEST_F(Mirror, InputWaitEndsWithBytesTheEndOrSilence)
{
    const struct {
        const char *what;
        bool write;        // a byte is waiting
        bool closeWriter;  // the input has ended
        bool ready;
    } cases[] = {
        {"a byte", true, false, true},
        {"the end", false, true, true},
        {"silence", false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        if (c.write) {
            ASSERT_EQ(::write(p[1], "x", 1), 1);
        }
        if (c.closeWriter)
            ::close(p[1]);
        EXPECT_EQ(inputWithin(p[0], 1), c.ready);
        ::close(p[0]);
        if (!c.closeWriter)
            ::close(p[1]);
    }
}

TEST_F(Mirror, RemoteShellProtocolAndTimeOuts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the remote-shell client connects from a reserved port, which needs root";
    {
        ScriptedPeer peer(ScriptedPeer::ACCEPT_AND_ECHO);
        RemoteShell rsh;
        ASSERT_TRUE(
            rsh.open(String("127.0.0.1"), peer.port(), String("alice"), String("do 'it'"), 5, 5))
            << rsh.error();
        const std::string data(100000, 'x');
        ASSERT_TRUE(rsh.send(data.data(), data.size())) << rsh.error();
        ASSERT_TRUE(rsh.finishSending());
        std::string answer;
        ASSERT_TRUE(rsh.readAll(answer, 100, 5)) << rsh.error();
        EXPECT_EQ(answer, "got 100000\n");
        const std::string seen = peer.seen();
        EXPECT_NE(seen.find(" request=|alice|alice|do 'it'|"), std::string::npos) << seen;
        const int from = std::atoi(seen.c_str() + 5);
        EXPECT_GE(from, 512) << seen;
        EXPECT_LE(from, 1023) << seen;
        // An answer longer than asked for is cut, not read on for ever.
    }
    {
        ScriptedPeer peer(ScriptedPeer::REFUSE);
        RemoteShell rsh;
        EXPECT_FALSE(rsh.open(String("127.0.0.1"), peer.port(), String("bob"), String("x"), 5, 5));
        EXPECT_EQ(rsh.error(), "refused by the remote shell service: Permission denied.");
    }
    {
        // Refusals without a reason: a bare newline as the first byte, the
        // refusal byte alone before the service closes, or with an empty line.
        struct Case {
            std::string answer, error;
        };
        const Case cases[] = {
            {"\n", "refused by the remote shell service"},
            {"\001", "refused by the remote shell service"},
            {"\001\n", "refused by the remote shell service"},
            {"\001x", "refused by the remote shell service: x"},
        };
        for (const Case &c : cases) {
            ScriptedPeer peer(ScriptedPeer::REFUSE, c.answer);
            RemoteShell rsh;
            EXPECT_FALSE(
                rsh.open(String("127.0.0.1"), peer.port(), String("bob"), String("x"), 5, 5));
            EXPECT_EQ(rsh.error(), c.error) << ::testing::PrintToString(c.answer);
        }
    }
    {
        // A host that takes the connection and then says nothing.
        ScriptedPeer peer(ScriptedPeer::SILENT);
        RemoteShell rsh;
        const double start = nowSeconds();
        EXPECT_FALSE(rsh.open(String("127.0.0.1"), peer.port(), String("bob"), String("x"), 1, 1));
        EXPECT_LT(nowSeconds() - start, 5.0);
        EXPECT_NE(rsh.error().find("no answer within 1 s"), std::string::npos) << rsh.error();
    }
    {
        // Nobody listens.
        ScriptedPeer peer(ScriptedPeer::SILENT);
        const int port = peer.port();
        RemoteShell rsh;
        EXPECT_FALSE(rsh.open(String("127.0.0.1"), port == 65535 ? 65534 : port + 1, String("bob"),
                              String("x"), 1, 1));
        EXPECT_FALSE(rsh.error().empty());
        EXPECT_FALSE(
            rsh.open(String("no-such-host.invalid"), port, String("bob"), String("x"), 1, 1));
        EXPECT_NE(rsh.error().find("unknown host no-such-host.invalid"), std::string::npos)
            << rsh.error();
    }
}

// ---- the remote road through the rsh server
// --------------------------------------------------------------------

// While it lives, this process's network is the mirror host's namespace
// (the server connections are System V IPC and do not change).
class InsideNetwork {
public:
    explicit InsideNetwork(pid_t pid)
    {
        own_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int theirs =
            ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = own_ >= 0 && theirs >= 0 && ::setns(theirs, CLONE_NEWNET) == 0;
        if (theirs >= 0)
            ::close(theirs);
    }
    ~InsideNetwork()
    {
        if (ok_)
            ::setns(own_, CLONE_NEWNET);
        if (own_ >= 0)
            ::close(own_);
    }
    bool ok() const { return ok_; }

private:
    int own_ = -1;
    bool ok_ = false;
};

ServerSetup mirrorSetup()
{
    ServerSetup s;
    s.name = "mirror";
    return s;
}

class RemoteMirror : public Mirror {
protected:
    void SetUp() override
    {
        const std::string why = mirrorHostUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(server_.ready()) << server_.lastLine();
        mirrorDir_ = server_.dir() + "/mirror/journal";
        for (const auto &e : fs::directory_iterator(mirrorDir_))
            fs::remove(e.path());
        host_.emplace("VELMORIA=" + server_.dir() +
                          "\nSERVERS=mirror\nDATADIR=" KV_DATA_DIR "\nLANGUAGE=english\n",
                      std::string(KV_BIN_DIR) + "/jrnreceive");
        if (!host_->ready())
            GTEST_SKIP() << host_->whyNotReady();
        inside_.emplace(host_->pid());
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override
    {
        inside_.reset();
        host_.reset();
    }
    bool pass(StringList &closed, const String &current)
    {
        return mirror(closed, current, String(), String("127.0.0.1"), String("mirror"), lastFile_,
                      lastOffset_, lastSent_);
    }
    std::string copyOf(const std::string &name) { return readFile(mirrorDir_ + "/" + name); }

    ServerProcess server_{mirrorSetup()};
    TempDir src_{"mirror-src"};
    std::string mirrorDir_;
    std::optional<MirrorHost> host_;
    std::optional<InsideNetwork> inside_;
    String lastFile_;
    int32 lastOffset_ = 0;
    SentJournal lastSent_;
};

TEST_F(RemoteMirror, PassesSendWholeJournalsThenIncrements)
{
    const std::string j1 = src_ / "jrn000001.jnl", j2 = src_ / "jrn000002.jnl",
                      j3 = src_ / "jrn 3'x.jnl";
    writeBytes(j1, journalBytes(5, 1, "jrn000002.jnl", pattern(3000, 1)));
    writeBytes(j2, journalBytes(5, 1, "jrn 3'x.jnl", pattern(10, 2)));
    writeBytes(j3, journalBytes(5, 0, "", pattern(5000, 3)));
    StringList closed;
    closed.add(String(j1.c_str()));
    closed.add(String(j2.c_str()));
    const String current(j3.c_str());
    // A longer copy of another journal of that name, left from before.
    writeBytes(mirrorDir_ + "/jrn000001.jnl", journalBytes(5, 1, "old.jnl", pattern(9000, 9)));

    // First pass: everything whole, the old copy cut where the journal ends.
    Warnings w;
    ASSERT_TRUE(pass(closed, current)) << joined(w.all()) << host_->inetdLog();
    EXPECT_EQ(copyOf("jrn000001.jnl"), readFile(j1));
    EXPECT_EQ(copyOf("jrn000002.jnl"), readFile(j2));
    // The current journal's copy is marked current too (its own flag).
    EXPECT_EQ(copyOf("jrn 3'x.jnl"), readFile(j3));
    EXPECT_EQ(str(lastFile_), j3);
    EXPECT_EQ(lastOffset_, 5080);
    EXPECT_EQ(host_->shellStarts(), 3);

    // Unchanged current journal, no closed ones: no connection at all.
    StringList none;
    ASSERT_TRUE(pass(none, current)) << joined(w.all());
    EXPECT_EQ(host_->shellStarts(), 3);

    // The current journal grew: only the new bytes go.  A byte changed in
    // the mirror's copy before the old end shows that the start was not
    // sent again.
    {
        std::fstream f(mirrorDir_ + "/jrn 3'x.jnl",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2000);
        f.put('#');
    }
    appendBytes(j3, pattern(700, 4));
    ASSERT_TRUE(pass(none, current)) << joined(w.all());
    EXPECT_EQ(host_->shellStarts(), 4);
    EXPECT_EQ(lastOffset_, 5780);
    std::string expected = readFile(j3);
    expected[2000] = '#';
    EXPECT_EQ(copyOf("jrn 3'x.jnl"), expected);

    // Closed since the last pass: its rest goes from the remembered
    // offset, with its closed flag and next name.
    appendBytes(j3, pattern(300, 5));
    writeBytes(j3, journalBytes(5, 1, "jrn000004.jnl", readFile(j3).substr(80)));
    const std::string j4 = src_ / "jrn000004.jnl";
    writeBytes(j4, journalBytes(5, 0, "", "new"));
    StringList nowClosed;
    nowClosed.add(String(j3.c_str()));
    ASSERT_TRUE(pass(nowClosed, String(j4.c_str()))) << joined(w.all());
    expected = readFile(j3);
    expected[2000] = '#';
    EXPECT_EQ(copyOf("jrn 3'x.jnl"), expected);
    EXPECT_EQ(copyOf("jrn 3'x.jnl").substr(8, 4), std::string("\0\0\0\1", 4));
    EXPECT_EQ(std::string(copyOf("jrn 3'x.jnl").c_str() + 16), "jrn000004.jnl");
    EXPECT_EQ(copyOf("jrn000004.jnl"), readFile(j4));
    EXPECT_EQ(str(lastFile_), j4);

    // Closed since the last pass without a byte more, only its header
    // changed: it still goes, for its copy's closed flag and next name, but
    // the header written anew does not make it another journal (the byte
    // changed in the copy stays).  The next current journal, longer than the
    // offset remembered for the old one, goes whole.
    writeBytes(j4, journalBytes(5, 1, "jrn000005.jnl", "new"));
    const std::string j5 = src_ / "jrn000005.jnl";
    writeBytes(j5, journalBytes(5, 0, "", pattern(200, 6)));
    {
        std::fstream f(mirrorDir_ + "/jrn000004.jnl",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(81);
        f.put('#');
    }
    StringList j4Closed;
    j4Closed.add(String(j4.c_str()));
    ASSERT_TRUE(pass(j4Closed, String(j5.c_str()))) << joined(w.all());
    expected = readFile(j4);
    expected[81] = '#';
    EXPECT_EQ(copyOf("jrn000004.jnl"), expected);
    EXPECT_EQ(copyOf("jrn000005.jnl"), readFile(j5));
    EXPECT_EQ(str(lastFile_), j5);
    EXPECT_TRUE(w.all().empty()) << joined(w.all());
}

// A journal of the remembered name that is another file now, or the same
// file written anew (a server restored from a backup and restarted under a
// running daemon writes its own bytes after the point of the backup): an
// increment from the old offset would leave the old journal's bytes before
// it in the copy, so it goes whole, while it is current and once it is
// closed.
TEST_F(RemoteMirror, AnotherFileOfTheRememberedNameGoesWhole)
{
    const std::string j1 = src_ / "jrn000001.jnl";
    const std::string restored = src_ / "restored";
    const auto removeThenWrite = [&](const std::string &bytes) {
        fs::remove(j1);
        writeBytes(j1, bytes);
    };
    const auto renameOver = [&](const std::string &bytes) {
        writeBytes(restored, bytes);
        fs::rename(restored, j1);
    };
    // cp, or tar --overwrite: the same file, cut and written anew.
    const auto writeInPlace = [&](const std::string &bytes) {
        std::ofstream(j1, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::function<void(const std::string &)> replacements[] = {removeThenWrite, renameOver,
                                                                     writeInPlace};
    for (const auto &replace : replacements) {
        Warnings w;
        lastFile_ = String();
        lastOffset_ = 0;
        writeBytes(j1, journalBytes(5, 0, "", pattern(2000, 1)));
        StringList none;
        ASSERT_TRUE(pass(none, String(j1.c_str()))) << joined(w.all());
        ASSERT_EQ(lastOffset_, 2080);

        replace(journalBytes(5, 0, "", pattern(2500, 2)));
        ASSERT_TRUE(pass(none, String(j1.c_str()))) << joined(w.all());
        EXPECT_TRUE(copyOf("jrn000001.jnl") == readFile(j1)) << "not the journal's bytes";
        EXPECT_EQ(lastOffset_, 2580);

        replace(journalBytes(5, 1, "", pattern(2600, 3)));
        StringList closed;
        closed.add(String(j1.c_str()));
        ASSERT_TRUE(pass(closed, String())) << joined(w.all());
        EXPECT_TRUE(copyOf("jrn000001.jnl") == readFile(j1)) << "not the journal's bytes";
        EXPECT_TRUE(w.all().empty()) << joined(w.all());
    }
}

// The journal written anew in place while its transfer waits for the
// answer: the last bytes kept for the next pass must be those that went
// out, or the copy of the old bytes passes for the new journal's.
TEST_F(RemoteMirror, AJournalWrittenAnewWhileItsAnswerIsAwaitedGoesWholeNextTime)
{
    TempDir scripts("mirror-wrap");
    const Gate gate(scripts / "gate");
    ASSERT_TRUE(gate.ok());
    const std::string answered = scripts / "answered";
    // The real receiver, whose answer is held back the first time until the
    // test lets it go.
    const std::string receiver = scripts / "jrnreceive";
    std::ofstream(receiver) << "#!/bin/sh\n"
                            << KV_BIN_DIR << "/jrnreceive \"$@\"\nrc=$?\n"
                            << "if [ ! -e '" << answered << "' ]; then\n"
                            << "    : > '" << answered << "'\n"
                            << "    read x < '" << gate.path() << "'\n"
                            << "fi\nexit $rc\n";
    ::chmod(receiver.c_str(), 0755);
    inside_.reset();
    host_.reset();
    host_.emplace("VELMORIA=" + server_.dir() +
                      "\nSERVERS=mirror\nDATADIR=" KV_DATA_DIR "\nLANGUAGE=english\n",
                  receiver);
    ASSERT_TRUE(host_->ready()) << host_->whyNotReady();
    inside_.emplace(host_->pid());
    ASSERT_TRUE(inside_->ok());

    const std::string j1 = src_ / "jrn000001.jnl";
    writeBytes(j1, journalBytes(5, 0, "", pattern(2000, 1)));
    StringList none;
    const String current(j1.c_str());
    Warnings w;
    bool passed = false;
    std::thread first([&] { passed = pass(none, current); });
    const bool held = waitUntil([&] { return fs::exists(answered); }, 60.0);
    // cp, or tar --overwrite: the same file, cut and written anew.
    if (held) {
        std::ofstream(j1, std::ios::binary | std::ios::trunc)
            << journalBytes(5, 0, "", pattern(2000, 2));
        gate.open();
    }
    first.join();
    ASSERT_TRUE(held) << host_->inetdLog();
    ASSERT_TRUE(passed) << joined(w.all());
    ASSERT_EQ(lastOffset_, 2080);

    ASSERT_TRUE(pass(none, current)) << joined(w.all());
    EXPECT_TRUE(copyOf("jrn000001.jnl") == readFile(j1)) << "not the journal's bytes";
}

TEST_F(RemoteMirror, FailedReceiverIsAFailureAndTheNextPassSendsWhole)
{
    const std::string j1 = src_ / "jrn000001.jnl";
    writeBytes(j1, journalBytes(5, 0, "", pattern(2000, 1)));
    StringList none;
    const String current(j1.c_str());
    ASSERT_TRUE(pass(none, current));
    ASSERT_EQ(lastOffset_, 2080);

    // The mirror's copy is gone: the next increment would leave a gap, so
    // the receiver refuses; the sender reports it and forgets the position.
    fs::remove(mirrorDir_ + "/jrn000001.jnl");
    appendBytes(j1, pattern(100, 2));
    {
        Warnings w;
        EXPECT_FALSE(pass(none, current));
        EXPECT_TRUE(anyContains(w.all(), "would leave a gap")) << joined(w.all());
        EXPECT_TRUE(anyContains(w.all(), "Could not copy file " + j1 + " to host 127.0.0.1"))
            << joined(w.all());
        EXPECT_TRUE(lastFile_.isNull());
        EXPECT_EQ(lastOffset_, 0);
        EXPECT_FALSE(fs::exists(mirrorDir_ + "/jrn000001.jnl"));
    }
    ASSERT_TRUE(pass(none, current));
    EXPECT_EQ(copyOf("jrn000001.jnl"), readFile(j1));

    // The mirror's server is gone: the receiver cannot find its directory.
    server_.signalAndWait(SIGTERM);
    appendBytes(j1, pattern(100, 3));
    {
        Warnings w;
        EXPECT_FALSE(pass(none, current));
        EXPECT_TRUE(anyContains(w.all(), "did not confirm journal file " + j1)) << joined(w.all());
        EXPECT_TRUE(lastFile_.isNull());
    }
}

TEST_F(RemoteMirror, UnreachableHostsFailQuickly)
{
    const std::string j1 = src_ / "jrn000001.jnl";
    writeBytes(j1, journalBytes(5, 1, "", "x"));
    StringList closed;
    closed.add(String(j1.c_str()));
    for (const char *host : {"127.0.0.2", "no-such-host.invalid"}) {
        Warnings w;
        lastFile_ = String("something");
        const double start = nowSeconds();
        EXPECT_FALSE(mirror(closed, String(), String(), String(host), String("mirror"), lastFile_,
                            lastOffset_, lastSent_));
        EXPECT_LT(nowSeconds() - start, 10.0);
        EXPECT_TRUE(
            anyContains(w.all(), std::string("Could not copy file ") + j1 + " to host " + host))
            << joined(w.all());
        EXPECT_TRUE(lastFile_.isNull());
    }
    EXPECT_EQ(host_->shellStarts(), 0);
}

}  // namespace
}  // namespace kv::testing
