// main.cpp
//    velfront: the stand-in remote front end.  It joins a full-screen
//    program's front-end connection in one of three ways, receives its
//    numbered commands, logs each one as a JSON line and answers those that
//    want a reply from a script.  See README.md.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "peers/frontend/fecommand.h"
#include "peers/frontend/felink.h"
#include "peers/frontend/ferender.h"
#include "peers/frontend/fescript.h"

using namespace velfront;

namespace {

// Sent first under --listen and expected first under --connect; read back in the other byte order,
// it tells a side to swap.
constexpr int32_t TEST_NUMBER = 12345678;
// Bounds for --bufsize and for the buffer size a connecting program asks for.
constexpr int32_t MIN_BUF = 32;
constexpr int32_t MAX_BUF = 16392;

const char *const USAGE =
    "usage: velfront [options] --connect unix:PATH | --connect tcp:HOST:PORT\n"
    "       velfront [options] --listen unix:PATH | --listen tcp:PORT\n"
    "       velfront [options] -- PROGRAM [ARGS...]\n"
    "       velfront [options] --fd N\n"
    "options:\n"
    "  --script FILE      replies per command number\n"
    "  --log FILE         append one JSON line per command received\n"
    "  --bufsize N        buffer size in bytes (default 4096)\n"
    "  --compress         ask for / use compression\n"
    "  --no-compress      do not (the default when connecting)\n"
    "  --order other      numbers in the other byte order (--listen, program)\n"
    "  --wait MS          how long --connect retries (default 10000)\n"
    "  --part-wait MS     how long the rest of a begun message may take (default 30000)\n"
    "  --screen ROWSxCOLS show the windows in a screen of that size\n"
    "  --dump FILE        write the screen to FILE at each refresh and at the end\n"
    "  --fault KIND[:CMD] misbehave when answering (lie, odd, cut, stall, close) or after\n"
    "                     connecting (mute)\n";

struct Options {
    std::string connect, listen, script, log, fault;
    int fd = -1;
    int faultCode = -1;
    int32_t bufSize = 4096;
    // faultCode -1 means the fault fires on whichever command is answered first.
    int compress = -1;  // -1: the mode's default
    bool other = false;
    int waitMs = 10000;
    int rows = 0, cols = 0;
    std::string dump;
    std::vector<std::string> program;
};

// Made only with --screen or --dump; an empty dumpPath turns dumping off.
std::unique_ptr<Renderer> renderer;
std::string dumpPath;

void dumpScreen()
{
    if (!renderer || dumpPath.empty())
        return;
    // Writing PATH.new and renaming it over PATH means a reader sees either the old screen or the
    // whole new one.
    const std::string tmp = dumpPath + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << renderer->text();
    }
    std::rename(tmp.c_str(), dumpPath.c_str());
}

// Close-on-exec: a program started on the socket must not inherit it.
int logFd = -1;

void logLine(const std::string &line)
{
    if (logFd < 0)
        return;
    const std::string text = line + '\n';
    // Partial writes continue and EINTR retries; any other error or a zero-length write drops the
    // rest of the line.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(logFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void die(const std::string &why, int status = 1)
{
    std::fprintf(stderr, "velfront: %s\n", why.c_str());
    // Goes to the log only when one is open; status 2 marks a bad command line or script.
    logLine("{\"error\":" + jsonText(why) + "}");
    std::exit(status);
}

// Waits until the peer closes (after a fault, the program's turn to fail).
void awaitClose(int fd)
{
    char buf[256];
    // Any read error ends the wait the same way as a close.
    while (::read(fd, buf, sizeof buf) > 0) {}
}

int unixListen(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof a.sun_path)
        die("cannot make a socket for " + path);
    std::strcpy(a.sun_path, path.c_str());
    ::unlink(path.c_str());
    // umask 077 during bind creates the socket file without group or other access; the old mask
    // comes back whether bind succeeded or not.
    const mode_t old = ::umask(077);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::umask(old);
    // Backlog 1: only one program is expected.
    if (rc != 0 || ::listen(fd, 1) != 0)
        die("cannot listen on " + path + ": " + std::strerror(errno));
    return fd;
}

int tcpListen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Loopback only. Port 0 lets the system choose, and the printed line reports the real port
    // from getsockname.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, 1) != 0)
        die(std::string("cannot listen on TCP: ") + std::strerror(errno));
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    std::printf("velfront listening on %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    return fd;
}

// The program checks that its peer's own socket file is fresh and private:
// bind one beside its socket (".cl" and the number of its ".sv" name).
int unixConnect(const std::string &path, std::string &mine)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For example, /tmp/d/.sv42 gives /tmp/d/.cl42; a name without the .sv prefix gives .cl
    // followed by velfront's pid.
    mine =
        dir + "/" +
        (base.rfind(".sv", 0) == 0 ? ".cl" + base.substr(3) : ".cl" + std::to_string(::getpid()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un me{}, peer{};
    me.sun_family = peer.sun_family = AF_UNIX;
    if (fd < 0 || mine.size() >= sizeof me.sun_path || path.size() >= sizeof peer.sun_path)
        die("socket name too long: " + path);
    std::strcpy(me.sun_path, mine.c_str());
    std::strcpy(peer.sun_path, path.c_str());
    ::unlink(mine.c_str());
    const mode_t old = ::umask(077);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me);
    ::umask(old);
    if (rc != 0 || ::chmod(mine.c_str(), 0700) != 0) {
        // The program may not have made its directory yet: try again.
        const int e = errno;
        ::close(fd);
        ::unlink(mine.c_str());
        errno = e;
        // Returns -1 with errno kept so joinAccepting can retry and report the last cause.
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(mine.c_str());
        errno = e;
        return -1;
    }
    return fd;
}

// A number of the command line, whole and within [min, max]; anything else
// ends velfront with status 2.  atoi took "70000" for a port and "1x" for 1:
// a port cut to 16 bits is another program's.
int wholeNumber(const std::string &text, long min, long max, const std::string &what)
{
    char *end = nullptr;
    errno = 0;
    // For example, "70000" with a maximum of 65535 and "1x" both end with status 2.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || v < min ||
        v > max)
        die(what + " " + text + ": not a number from " + std::to_string(min) + " to " +
                std::to_string(max),
            2);
    return static_cast<int>(v);
}

int tcpConnect(const std::string &hostPort)
{
    // Split at the last colon. A bad port or host is fatal; only a failed connect returns -1 and
    // is retried.
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos)
        die("tcp:HOST:PORT expected");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port =
        htons(static_cast<uint16_t>(wholeNumber(hostPort.substr(colon + 1), 1, 65535, "port")));
    if (::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr) != 1)
        die("not an IPv4 address: " + hostPort.substr(0, colon));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Answers one command, or misbehaves as the fault asks (then false: the
// conversation is over once the program has closed).
bool answer(Link &link, const Command &cmd, Script &script, Options &opt,
            const std::vector<Value> *given)
{
    // A model reply takes precedence; the script, and its per-command counter, is used only when
    // given is null.
    const std::vector<Value> values = given != nullptr ? *given : script.reply(cmd);
    Header h;
    h.op = static_cast<int16_t>(cmd.code);
    const std::string body = encodeReply(values, link.swap());
    if (!opt.fault.empty() && opt.fault != "mute" &&
        (opt.faultCode < 0 || opt.faultCode == cmd.code)) {
        const std::string kind = opt.fault;
        // Clearing the fault makes it fire once. With :CMD it waits for that command code; "mute"
        // is handled in joinAccepting.
        opt.fault.clear();
        logLine("{\"fault\":" + jsonText(kind) + ",\"cmd\":" + std::to_string(cmd.code) + "}");
        Header lie = h;
        if (kind == "lie") {
            lie.lenWord = 0x3ffc;  // 16380 bytes: more than any buffer of this peer
            link.sendRaw(encodeHeader(lie, link.swap()));
        } else if (kind == "odd") {
            // A length word of 6 followed by 8 zero bytes.
            lie.lenWord = 6;
            link.sendRaw(encodeHeader(lie, link.swap()) + std::string(8, '\0'));
        } else if (kind == "cut" || kind == "stall") {
            const std::string whole = encodeMessage(h, body + std::string(8, '\0'), link.swap());
            // Only the first 16 bytes go out. "cut" also closes our writing side; "stall" leaves
            // it open, so the program waits for bytes that never come.
            link.sendRaw(whole.substr(0, 12 + 4));
            if (kind == "cut") {
                ::shutdown(link.fd(), SHUT_WR);
            }
        } else if (kind == "close") {
            ::shutdown(link.fd(), SHUT_WR);
        } else {
            die("unknown fault " + kind, 2);
        }
        // After any fault velfront only reads until the program closes, then returns false so run
        // ends.
        awaitClose(link.fd());
        logLine("{\"end\":\"peer closed\"}");
        return false;
    }
    std::string why;
    if (!link.send(h, body, why))
        die(why);
    return true;
}

int run(Link &link, Script &script, Options &opt, Message *first)
{
    CommandReader reader(link);
    for (;;) {
        Command cmd;
        std::string why;
        // first is handed to the reader so a message read during the hand-shake is taken as the
        // first command.
        if (!reader.next(cmd, why, first)) {
            // An empty why means the peer closed in order; anything else is fatal.
            if (!why.empty())
                die(why);
            logLine("{\"end\":\"peer closed\"}");
            dumpScreen();
            return 0;
        }
        first = nullptr;
        logLine(toJson(cmd));
        std::vector<Value> modelReply;
        // A missing model, or a command it leaves to the script, means modelReply is ignored.
        const bool modelled = renderer && renderer->apply(cmd, modelReply);
        if (renderer && renderer->takeRefresh())
            dumpScreen();
        // Commands with no reply letters get no answer even when the model filled one.
        if (cmd.info->reply[0] != '\0' &&
            !answer(link, cmd, script, opt, modelled ? &modelReply : nullptr))
            return 0;
    }
}

std::string helloJson(int32_t size, bool compress, bool swap)
{
    // Written as the first log line of each way of joining, to record the settings in effect.
    return "{\"hello\":{\"bufsize\":" + std::to_string(size) +
           ",\"compress\":" + (compress ? "true" : "false") + ",\"order\":\"" +
           (swap ? "other" : "same") + "\"}}";
}

// The command line; a bad one ends velfront with status 2.
Options parseArgs(int argc, char **argv)
{
    Options opt;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die(a + " needs a value\n" + USAGE, 2);
            return argv[++i];
        };
        // Everything after "--" belongs to the program, even words that look like options.
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--connect") {
            opt.connect = value();
        } else if (a == "--fd") {
            opt.fd = wholeNumber(value(), 0, INT32_MAX, a);
        } else if (a == "--listen") {
            opt.listen = value();
        } else if (a == "--script") {
            opt.script = value();
        } else if (a == "--log") {
            opt.log = value();
        } else if (a == "--bufsize") {
            opt.bufSize = wholeNumber(value(), MIN_BUF, MAX_BUF, a);
        } else if (a == "--compress") {
            opt.compress = 1;
        } else if (a == "--no-compress") {
            opt.compress = 0;
        } else if (a == "--order") {
            // Any value other than "other" selects the same byte order.
            opt.other = value() == "other";
        } else if (a == "--wait") {
            opt.waitMs = wholeNumber(value(), 0, INT32_MAX, a);
        } else if (a == "--part-wait") {
            // Stored on Link itself, so it applies to every link made later.
            Link::setPartWait(wholeNumber(value(), 1, INT32_MAX, a));
        } else if (a == "--fault") {
            opt.fault = value();
            const size_t colon = opt.fault.find(':');
            if (colon != std::string::npos) {
                // For example, "--fault cut:6" gives fault "cut" and faultCode 6.
                opt.faultCode = wholeNumber(opt.fault.substr(colon + 1), 0, INT32_MAX, a);
                opt.fault.resize(colon);
            }
        } else if (a == "--screen") {
            const std::string v = value();
            // For example, "24x80"; rows run from 1 to 200 and columns from 1 to 400.
            if (std::sscanf(v.c_str(), "%dx%d", &opt.rows, &opt.cols) != 2 || opt.rows < 1 ||
                opt.cols < 1 || opt.rows > 200 || opt.cols > 400)
                die("--screen ROWSxCOLS expected", 2);
        } else if (a == "--dump") {
            opt.dump = value();
        } else if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else {
            die("unknown argument " + a + "\n" + USAGE, 2);
        }
    }
    for (; i < argc; ++i)
        opt.program.push_back(argv[i]);
    const int ways = (opt.connect.empty() ? 0 : 1) + (opt.listen.empty() ? 0 : 1) +
                     (opt.program.empty() ? 0 : 1) + (opt.fd < 0 ? 0 : 1);
    // The four ways exclude each other: exactly one must be given.
    if (ways != 1)
        die(std::string("give exactly one of --connect, --listen, --fd or a program\n") + USAGE, 2);
    return opt;
}

// The script, the log and the screen model the options ask for.
void openOutputs(const Options &opt, Script &script)
{
    std::string why;
    if (!opt.script.empty() && !script.load(opt.script, why))
        die(why, 2);
    if (!opt.log.empty()) {
        // O_CLOEXEC keeps a started program from inheriting the log; O_APPEND makes separate runs
        // add to one file.
        logFd = ::open(opt.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (logFd < 0)
            die("cannot open the log " + opt.log, 2);
    }
    if (opt.rows > 0)
        renderer = std::make_unique<Renderer>(opt.rows, opt.cols);
    else if (!opt.dump.empty())
        renderer = std::make_unique<Renderer>(24, 80);
    dumpPath = opt.dump;
}

// --fd: a socket inherited from the program, which took its settings from
// the same options: no hand-shake.
int joinInherited(Options &opt, Script &script)
{
    // Compression is on only with --compress, because an inherited socket has no hand-shake to
    // agree on it.
    Link link(opt.fd, opt.other, opt.bufSize, opt.compress == 1);
    logLine(helloJson(opt.bufSize, opt.compress == 1, opt.other));
    return run(link, script, opt, nullptr);
}

// -- PROGRAM: the program takes the connection over on its standard input,
// with the settings the accepting side would have put into its environment.
// velfront ends with the program's status.
int joinStarted(Options &opt, Script &script)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        die(std::string("socketpair: ") + std::strerror(errno));
    const bool compress = opt.compress == 1;
    const pid_t pid = ::fork();
    if (pid < 0)
        die(std::string("fork: ") + std::strerror(errno));
    // In the child, the socket end becomes standard input, and COMPRESS and COMBUFFSIZE pass on
    // the settings a hand-shake would have carried. Exit status 127 reports that exec failed.
    if (pid == 0) {
        ::dup2(sv[1], 0);
        ::close(sv[0]);
        ::close(sv[1]);
        ::setenv("COMPRESS", compress ? "1" : "0", 1);
        ::setenv("COMBUFFSIZE", std::to_string(opt.bufSize).c_str(), 1);
        std::vector<char *> args;
        for (std::string &s : opt.program)
            args.push_back(s.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "velfront: cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(sv[1]);
    logLine(helloJson(opt.bufSize, compress, opt.other));
    {
        Link link(sv[0], opt.other, opt.bufSize, compress);
        // run returns once the program closes its side; then its status is collected.
        run(link, script, opt, nullptr);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // For example, a program killed by signal 15 gives status 143.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// --listen: the program connects, learns the number order from our test
// number and sends its buffer size and compression wish first.
int joinConnecting(Options &opt, Script &script)
{
    // die does not return; the -1 only gives the conditional a type.
    const int lfd = opt.listen.rfind("unix:", 0) == 0 ? unixListen(opt.listen.substr(5))
                    : opt.listen.rfind("tcp:", 0) == 0
                        ? tcpListen(wholeNumber(opt.listen.substr(4), 0, 65535, "port"))
                        : (die("--listen unix:PATH or tcp:PORT", 2), -1);
    int fd;
    do
        fd = ::accept(lfd, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    ::close(lfd);
    // The socket file goes after the one accept, so no second program can connect.
    if (opt.listen.rfind("unix:", 0) == 0)
        ::unlink(opt.listen.c_str() + 5);
    if (fd < 0)
        die(std::string("accept: ") + std::strerror(errno));
    // The link starts at MAX_BUF without compression until the first message names the program's
    // own size.
    Link link(fd, opt.other, MAX_BUF, false);
    // Our test number in our own order: the program learns from it
    // whether to convert.
    if (!link.sendRaw(put32(TEST_NUMBER, opt.other)))
        die("cannot send the test number");
    Message first;
    std::string why;
    if (!link.readPlain(first, why, 30000))
        die(why.empty() ? "the program closed before its first message" : why);
    // The buffer size travels in the first header's objId; for example, 4096 is accepted and 20000
    // is fatal.
    const int32_t size = first.h.objId;
    if (size < MIN_BUF || size > MAX_BUF)
        die("the program's first header asks for a buffer of " + std::to_string(size) + " bytes");
    if (first.h.bodyLength() > size - 12)
        die("the program's first message does not fit its own buffer");
    // Rounded down to a multiple of 4, so 4098 becomes 4096.
    link.setBufSize(size & ~3);
    // Like the processes an accepting side starts on the socket, the
    // exchange after the first message is compressed when asked for.
    link.setCompress(first.h.type != -1);
    logLine(helloJson(size, first.h.type != -1, opt.other));
    // A first message with op -1 and an empty body is only the hand-shake; anything else is
    // replayed to run as the first command.
    const bool hello = first.h.op == -1 && first.body.empty();
    return run(link, script, opt, hello ? nullptr : &first);
}

// --connect: the program accepts; we send the hand-shake.
int joinAccepting(Options &opt, Script &script)
{
    std::string mine;
    int fd = -1;
    const auto began = std::chrono::steady_clock::now();
    // Retries every 20 ms until waitMs has passed, since the program may not be listening yet.
    for (;;) {
        if (opt.connect.rfind("unix:", 0) == 0)
            fd = unixConnect(opt.connect.substr(5), mine);
        else if (opt.connect.rfind("tcp:", 0) == 0)
            fd = tcpConnect(opt.connect.substr(4));
        else
            die("--connect unix:PATH or tcp:HOST:PORT", 2);
        if (fd >= 0)
            break;
        if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(opt.waitMs))
            die("cannot connect to " + opt.connect + ": " + std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The test number is read in our own order; the swap decision comes from comparing it.
    Link link(fd, false, opt.bufSize & ~3, false);
    char test[4];
    std::string why;
    if (!link.readExactly(test, 4, 30000, why))
        die("no test number from the program" + (why.empty() ? "" : ": " + why));
    const int32_t t = get32(test, false);
    bool swap;
    if (t == TEST_NUMBER)
        swap = false;
    else if (t == static_cast<int32_t>(__builtin_bswap32(TEST_NUMBER)))
        swap = true;
    else
        die("the program's test number is neither form");
    // The numbers travel in the program's order: --order has nothing to
    // change here (it matters where we accept or start the program).
    Link conv(::dup(fd), swap, opt.bufSize & ~3, false);
    // Once connected, the client socket file is no longer needed.
    if (!mine.empty())
        ::unlink(mine.c_str());
    // mute: connect and take the test number, then send nothing until the program closes.
    if (opt.fault == "mute") {
        logLine("{\"fault\":\"mute\"}");
        awaitClose(fd);
        return 0;
    }
    Header h;
    // type 1 asks for compression and -1 declines; objId carries our buffer size, with an empty
    // body.
    h.type = opt.compress == 1 ? 1 : -1;
    h.objId = opt.bufSize;
    if (!conv.sendPlain(h, "", why))
        die(why);
    logLine(helloJson(opt.bufSize, opt.compress == 1, swap));
    // The accepting program exchanges plain messages whatever we asked.
    return run(conv, script, opt, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    Options opt = parseArgs(argc, argv);
    // With SIGPIPE ignored, writing to a closed peer returns an error instead of killing velfront.
    std::signal(SIGPIPE, SIG_IGN);
    Script script;
    openOutputs(opt, script);
    if (opt.fd >= 0)
        return joinInherited(opt, script);
    if (!opt.program.empty())
        return joinStarted(opt, script);
    if (!opt.listen.empty())
        return joinConnecting(opt, script);
    return joinAccepting(opt, script);
}
