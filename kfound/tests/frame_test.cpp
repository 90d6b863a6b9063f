// frame_test.cpp
//    Start-up, signals, stops, the abnormal-stop record and detaching, each
//    checked on a real process (frame_prog).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/wait.h"

namespace fs = std::filesystem;

namespace {

// Built by joining string literals at compile time. This path is the one executed in every run,
// whatever argv0 a run gives.
const std::string PROG = KV_TESTBIN_DIR "/frame_prog";

using Env = std::vector<std::pair<std::string, std::string>>;

// The outcome of one run: the waitpid status, which is -1 until the process is reaped, and all
// text read from its standard output and error.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
    // True only for a normal exit with that code; a death by a signal never matches.
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// One run of frame_prog with its own arguments and environment, standard
// input from /dev/null, no core file.
class Proc {
public:
    // Forks and execs frame_prog. The constructor returns as soon as the child exists, and the
    // caller reads its output through waitFor() or finish().
    Proc(const std::vector<std::string> &args, const Env &env, bool ignoreSigint = false,
         const std::string &argv0 = PROG)
    {
        int out[2], err[2];
        // The pipes are close-on-exec. dup2 gives the copies on 1 and 2 no such flag, while the
        // originals close at exec, so the program keeps only its standard output and error. A pipe
        // therefore reaches its end once every process holding it has closed it.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // Standard input from /dev/null leaves the terminal value empty, as the record's last
            // field expects.
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // Crash tests leave no core files.
            struct rlimit none {
                0, 0
            };
            setrlimit(RLIMIT_CORE, &none);
            // Set in both cases because an ignored SIGINT survives exec, and the program is
            // checked for keeping one that was ignored at its start.
            signal(SIGINT, ignoreSigint ? SIG_IGN : SIG_DFL);
            // The signal mask also survives exec, so the runner's blocked signals are cleared.
            sigset_t all;
            sigemptyset(&all);
            sigprocmask(SIG_SETMASK, &all, nullptr);
            // Without PFA no run keeps a record unless recordEnv() asks for one. LANGUAGE is unset
            // so that its built-in default applies.
            unsetenv("PFA");
            unsetenv("LANGUAGE");
            setenv("DATADIR", KV_DATA_DIR, 1);
            // FRAME_SELF lets the exec modes start the same program again.
            setenv("FRAME_SELF", PROG.c_str(), 1);
            // The test's own variables come last and override the ones set above.
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            // argv0 is only the word the program sees as its name; execv still runs PROG.
            std::vector<char *> argv{const_cast<char *>(argv0.c_str())};
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(PROG.c_str(), argv.data());
            // _exit keeps the forked child from running the test runner's exit handlers and
            // flushing its buffers. The status 127 marks a failed exec.
            _exit(127);
        }
        // The parent's copies of the write ends must be closed, or the pipes would never reach
        // their end.
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    // Kills and reaps a run that a failed assertion left behind. After finish() pid_ is -1, and
    // nothing is done.
    ~Proc()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }

    pid_t pid() const { return pid_; }

    // Reads standard output until it holds text (or 10 seconds pass).
    bool waitFor(const std::string &text)
    {
        // One deadline covers the whole wait. Each pump() waits at most 100 ms, so the clock is
        // checked between reads.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (result_.out.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            // Both pipes have ended, so the text can only be in what was already read.
            if (!pump(100))
                return result_.out.find(text) != std::string::npos;
        }
        return true;
    }

    // Alive once the signals sent to it have been dealt with?
    bool aliveAfterSignals()
    {
        // signalsSettled comes from the test support and is polled for up to 20 seconds. After
        // that, a WNOHANG waitpid that returns 0 and a State line without 'Z' show that the child
        // is still running.
        if (!kv::testing::waitUntil([&] { return kv::testing::signalsSettled(pid_); }, 20.0))
            return false;
        int status;
        return waitpid(pid_, &status, WNOHANG) == 0 && !zombie();
    }
    bool zombie() const
    {
        // A status file that cannot be read, or that has no State line, counts as a zombie, so a
        // process that is gone is never reported alive.
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(stat, line);)
            if (line.rfind("State:", 0) == 0)
                return line.find('Z') != std::string::npos;
        return true;
    }

    Result finish()
    {
        // Drains both pipes to their end before waiting, so a child blocked on a full pipe cannot
        // deadlock the wait. Afterwards pid_ is -1, and a second call returns the same result.
        while (pump(-1)) {}
        if (pid_ > 0) {
            waitpid(pid_, &result_.status, 0);
            pid_ = -1;
        }
        return result_;
    }

private:
    // Reads what is there; false once both pipes are at their end.
    bool pump(int timeoutMs)
    {
        // Only the ends still open are polled; with none left, the run's output is complete.
        std::vector<pollfd> fds;
        if (outFd_ >= 0)
            fds.push_back({outFd_, POLLIN, 0});
        if (errFd_ >= 0)
            fds.push_back({errFd_, POLLIN, 0});
        if (fds.empty())
            return false;
        // A timeout or a failed poll returns true, so the caller checks again.
        if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
            return true;
        for (const auto &p : fds) {
            if (p.revents == 0)
                continue;
            char buf[4096];
            // Each ready end gets one read of up to 4096 bytes. An end of file or an error closes
            // that end and marks it -1.
            ssize_t n = read(p.fd, buf, sizeof buf);
            // p is a copy inside fds, so the member is reached through this reference, which
            // closes it for later calls.
            int &fd = p.fd == outFd_ ? outFd_ : errFd_;
            std::string &to = p.fd == outFd_ ? result_.out : result_.err;
            if (n > 0) {
                to.append(buf, static_cast<size_t>(n));
            } else {
                close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Result result_;
};

// The temporary Proc is finished before its destructor runs, so the destructor then has nothing to
// kill.
Result run(const std::vector<std::string> &args, const Env &env = {})
{
    return Proc(args, env).finish();
}

// A last line without a newline still counts, and no empty line is added after a final newline.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Splits on tabs and keeps empty fields: "a\t\tb" gives three fields with an empty middle one, and
// a line ending in a tab ends in an empty field.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // With no tab left, substr with npos takes the rest of the line.
        out.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

std::string readFile(const fs::path &path)
{
    // A missing file gives an empty text, which recordLines() turns into no lines; the tests that
    // expect no record rely on this.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    // The temporary stream creates or truncates the file and closes it at the end of the
    // statement.
    std::ofstream(path, std::ios::binary) << text;
}

// The arguments frame_prog saw, joined with "|".
std::string argsOf(const Result &r)
{
    std::string joined;
    bool first = true;
    for (const auto &line : lines(r.out)) {
        if (line.rfind("arg=[", 0) != 0)
            continue;
        if (!first)
            joined += "|";
        first = false;
        // Drops the "arg=[" in front and the "]" at the end, so "arg=[b c]" gives "b c". An empty
        // argument gives an empty piece, as in "|x".
        joined += line.substr(5, line.size() - 6);
    }
    return joined;
}

std::string valueOf(const Result &r, const std::string &key)
{
    // The first line that begins with the key and "=" wins, and the rest of that line is the
    // value. "perms" therefore gives "111 monitor=0", both values of one line.
    for (const auto &line : lines(r.out))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    // A text that no expected value equals.
    return "(missing)";
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh directory for each test; the adm directory inside it holds the record file.
        char tmpl[] = "/tmp/frame_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directory(dir / "adm");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Environment for a run that keeps an abnormal-stop record.
    Env recordEnv(Env env = {}) const
    {
        env.push_back({"KALVIRE", dir.string()});
        env.push_back({"PFA", "db"});
        return env;
    }
    fs::path recordFile() const { return dir / "adm" / "db.pfa"; }
    std::vector<std::string> recordLines() const { return lines(readFile(recordFile())); }

    // Files no start-up file may be: a FIFO, one over 1 MiB and one with a
    // NUL byte on line 3 (the lines before it would be usable).
    void makeUnusableFiles()
    {
        // The FIFO has no writer, so opening it for reading would block.
        fifo = (dir / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        big = (dir / "big").string();
        // Four bytes plus 1 MiB, just over the limit of 1048576 bytes.
        writeFile(dir / "big", "A=1\n" + std::string(1u << 20, '#'));
        nul = (dir / "nul").string();
        writeFile(dir / "nul", std::string("KEEPME=x\nFIRST=1\nKEEP\0ME=2\n", 27));
    }

    fs::path dir;
    std::string fifo, big, nul;  // made by makeUnusableFiles
};

// --- start-up name -----------------------------------------------------------

struct NameCase {
    const char *appName;
    const char *appVersion;
    const char *name;
    const char *version;
    const char *sys;
};

TEST_F(FrameTest, StartUpNameIsSplitIntoSystemProgramAndVersion)
{
    // A "system:" prefix gives sys, and a directory part is dropped. A version given is kept, and
    // without one a trailing '-' and digits become the version, with 1.0 when there are none.
    // "tool-2-rc" keeps its whole name, and the last row's extra field yields 1.0 despite 4.0.
    const NameCase cases[] = {
        {"srvconsole", "3.3.2", "srvconsole", "3.3.2", "(null)"},
        {"prod:/opt/bin/srvconsole", "3.3.2", "srvconsole", "3.3.2", "prod"},
        {"my-tool", "", "my-tool", "1.0", "(null)"},
        {"tool-2-rc", "", "tool-2-rc", "1.0", "(null)"},
        {"/usr/bin/prog-1.2", "", "prog", "1.2", "(null)"},
        {"7zip", "", "7zip", "1.0", "(null)"},
        {"a::b-2", "", "a::b", "2", "(null)"},  // empty second field: no system part
        {"sys:prog:extra", "4.0", "prog", "1.0", "sys"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.appName) + " / " + c.appVersion);
        // An empty FRAME_APPVERSION is passed on as an empty version.
        Result r = run({}, {{"FRAME_APPNAME", c.appName}, {"FRAME_APPVERSION", c.appVersion}});
        ASSERT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(valueOf(r, "name"), c.name);
        EXPECT_EQ(valueOf(r, "version"), c.version);
        EXPECT_EQ(valueOf(r, "sys"), c.sys);
    }
}

// --- start-up flags -------------------------------------------------------

struct FlagCase {
    std::vector<std::string> args;
    // Compared with the whole "perms=" line, which also carries the monitor value.
    const char *perms;  // add, delete, update
    const char *monitor;
    const char *term;
    const char *remaining;
};

TEST_F(FrameTest, StartUpFlagsAreReadOnlyAtTheFront)
{
    // Flags are '!' words at the front, and the first other word ends them, so "!A" after "x"
    // stays an argument and "--" is not skipped. T takes the rest of its word or else the next
    // word as its value, and "!e" takes "!a" as its file name.
    const FlagCase cases[] = {
        {{"!ad", "x"}, "001 monitor=0", "", "(null)", "x"},
        {{"x", "!A"}, "111 monitor=0", "", "(null)", "x|!A"},
        {{"!"}, "111 monitor=0", "", "(null)", ""},
        {{"!iu", "!D", "z"}, "000 monitor=0", "", "(null)", "z"},
        {{"!mT", "vt100", "y"}, "111 monitor=1", "", "vt100", "y"},
        {{"!Tvt220ad"}, "111 monitor=0", "", "vt220ad", ""},  // a value ends the word
        {{"!T"}, "111 monitor=0", "", "(null)", ""},          // trailing: nothing
        {{"!aE"}, "011 monitor=0", "", "(null)", ""},
        {{"!e", "!a", "w"}, "111 monitor=0", "", "(null)", "w"},  // "!a" is the file name
        {{"!q", "--", "!a"}, "111 monitor=0", "", "(null)", "--|!a"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const auto &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        Result r = run(c.args);
        ASSERT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(valueOf(r, "perms"), c.perms);
        EXPECT_EQ(valueOf(r, "term"), c.term);
        EXPECT_EQ(argsOf(r), c.remaining);
        // The argument list must still end in a null pointer after the flags are taken out.
        EXPECT_EQ(valueOf(r, "nullend"), "1");
    }
}

TEST_F(FrameTest, EnvironmentFlagTakesGluedOrSeparateValue)
{
    writeFile(dir / "env", "FROMFILE=yes\n");
    const std::string file = (dir / "env").string();
    for (const auto &args :
         {std::vector<std::string>{"!E" + file, "x"}, std::vector<std::string>{"!E", file, "x"}}) {
        Result r = run(args, {{"FRAME_SHOW", "FROMFILE"}});
        ASSERT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(valueOf(r, "env FROMFILE"), "yes");
        // argc is 2, counting the program word and "x": the flag and its file are removed whether
        // glued or separate.
        EXPECT_EQ(valueOf(r, "argc"), "2");
        EXPECT_EQ(argsOf(r), "x");
        EXPECT_EQ(valueOf(r, "perms"), "111 monitor=0");  // path letters are not flags
    }
}

TEST_F(FrameTest, OptionsAreParsedAfterTheStartUpFlags)
{
    // "!a" is taken as a flag first, and then the parser sees -x. This gives perms 011 and extra
    // 1, with only "rest" left.
    Result r = run({"!a", "-x", "rest"}, {{"FRAME_OPTIONS", "1"}});
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(valueOf(r, "extra"), "1");
    EXPECT_EQ(valueOf(r, "perms"), "011 monitor=0");
    EXPECT_EQ(argsOf(r), "rest");
    EXPECT_EQ(valueOf(r, "nullend"), "1");

    r = run({"-x"});  // no option parser: every word stays an argument
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(valueOf(r, "extra"), "0");
    EXPECT_EQ(argsOf(r), "-x");
}

// --- environment file -------------------------------------------------------

struct EnvCase {
    const char *what;
    std::string text;
    const char *show;
    std::string expected;  // "NAME=value" per shown variable, joined with ","
};

TEST_F(FrameTest, EnvironmentFileLines)
{
    // A name of 31 letters, the longest a reference takes; a 32nd 'V' is copied as text.
    const std::string name31(31, 'V');
    const std::string big(1500, 'b');
    // A reference ends only at ':', '/' or the end of the line, and an unset name gives nothing. A
    // line over the length limit ends reading there, as does a value grown too long by expansion.
    // A line without '=' leaves the variable as it was.
    const EnvCase cases[] = {
        {"expansion", "P=$HOME/bin:$PATH\n", "P", "P=/h/bin:/p"},
        {"comment and empty", "# C=1\n\nD=2\n", "C,D", "C=(unset),D=2"},
        {"unset variable", "Z=$NOSUCHVAR/z\n", "Z", "Z=/z"},
        {"earlier line", "A1=one\nB1=$A1:two\n", "B1", "B1=one:two"},
        {"no final newline", "W=last", "W", "W=last"},
        {"dollar at end", "E=x$", "E", "E=x"},
        {"31-char name", "N=$" + name31 + "\n", "N", "N=v31"},
        {"32-char name stops at 31", "L=$" + name31 + "V/\n", "L", "L=v31V/"},
        {"not an assignment", "KEEPME\nK2=1\n", "KEEPME,K2", "KEEPME=kept,K2=1"},
        {"long line ends reading", "Q=1\nR=" + std::string(2100, 'x') + "\nS=2\n", "Q,R,S",
         "Q=1,R=(unset),S=(unset)"},
        {"long after expansion", "T=$BIG/$BIG\nU=3\n", "T,U", "T=(unset),U=(unset)"},
        {"expansion within limit", "T=$BIG\n", "T", "T=" + big},
        {"name ends only at colon or slash", "Y=$HOME$PATH\n", "Y", "Y="},
        // Each assignment replaces the one before; under the leak checker
        // of the sanitizer build the replaced copies must not be lost.
        {"assigned twice", "D=1\nD=2\nD=$D:3\n", "D", "D=2:3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "env", c.text);
        // Only the !E flag is given, so the file is read with these variables already set; name31
        // is the variable with the 31-letter name. ASAN_OPTIONS turns on leak checking in a
        // sanitizer build and is otherwise one more variable.
        Result r = run({"!E" + (dir / "env").string()}, {{"FRAME_SHOW", c.show},
                                                         {"HOME", "/h"},
                                                         {"PATH", "/p"},
                                                         {name31, "v31"},
                                                         {"KEEPME", "kept"},
                                                         {"BIG", big},
                                                         {"ASAN_OPTIONS", "detect_leaks=1"}});
        ASSERT_TRUE(r.exited(0)) << r.err;
        std::string got;
        // Collects the "env NAME=value" lines in the order FRAME_SHOW gives.
        for (const auto &line : lines(r.out)) {
            if (line.rfind("env ", 0) != 0)
                continue;
            if (!got.empty())
                got += ",";
            got += line.substr(4);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(FrameTest, MissingEnvironmentFileIsIgnored)
{
    // The missing file is skipped with no effect on the arguments.
    Result r = run({"!E" + (dir / "none").string(), "x"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(argsOf(r), "x");
}

// --- argument file ----------------------------------------------------------

struct ArgFileCase {
    const char *what;
    const char *text;
    const char *args;
};

TEST_F(FrameTest, ArgumentFileReplacesTheArguments)
{
    // Blanks and newlines separate words, and double quotes group words and are removed. An open
    // quote runs to the end of the file, and a closing quote ends the word.
    const ArgFileCase cases[] = {
        {"quotes", "a \"b c\" d\n", "a|b c|d"},
        {"ends on last word", "a b", "a|b"},
        {"empty file", "", ""},
        {"only blanks", " \n\t ", ""},
        {"unterminated quote", "\"open to the end", "open to the end"},
        {"empty quotes", "\"\" x", "|x"},
        {"quote glued to word", "\"b c\"d", "b c|d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "args", c.text);
        // The "@" word replaces the whole argument list, so "dropped" never reaches the program.
        Result r = run({"@" + (dir / "args").string(), "dropped"});
        ASSERT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(argsOf(r), c.args);
        EXPECT_EQ(valueOf(r, "nullend"), "1");
    }
}

TEST_F(FrameTest, MissingArgumentFileIsFatal)
{
    const std::string file = (dir / "none").string();
    // Exit status 1, the file named in the message and one record line together show a fatal stop.
    Result r = run({"@" + file}, recordEnv());
    EXPECT_TRUE(r.exited(1)) << r.status;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_EQ(recordLines().size(), 1u);
}

// An environment file that is no small regular file, or that holds a NUL
// byte, is ignored like a missing one, with a warning naming it (and the
// line): none is waited on, read without bound or half applied, and the
// program goes on to run.
TEST_F(FrameTest, UnusableEnvironmentFilesAreIgnoredWithAWarning)
{
    // An ASSERT inside a helper only returns from the helper, so its failure is checked here.
    ASSERT_NO_FATAL_FAILURE(makeUnusableFiles());
    const std::string good = (dir / "good").string();
    writeFile(dir / "good", "FIRST=good\n");
    struct Case {
        const char *what;
        std::vector<std::string> flags;
        std::string message;
        const char *first;  // FIRST afterwards
    } cases[] = {
        {"a FIFO",
         {"!E" + fifo},
         "The environment file " + fifo + " is not a regular file; it is ignored.",
         "(unset)"},
        {"a device",
         {"!E/dev/zero"},
         "The environment file /dev/zero is not a regular file; it is ignored.",
         "(unset)"},
        {"a directory",
         {"!E" + dir.string()},
         "The environment file " + dir.string() + " is not a regular file; it is ignored.",
         "(unset)"},
        {"over 1 MiB",
         {"!E" + big},
         "The environment file " + big + " is larger than 1048576 bytes; it is ignored.",
         "(unset)"},
        {"a NUL byte",
         {"!E" + nul},
         "The environment file " + nul + " holds a NUL byte on line 3; it is ignored.",
         "(unset)"},
        // A usable file given beside it is still read.
        {"with a usable one",
         {"!E" + fifo, "!E" + good},
         "The environment file " + fifo + " is not a regular file; it is ignored.",
         "good"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The "x" after the flags must remain the only argument.
        std::vector<std::string> args = c.flags;
        args.push_back("x");
        Result r = run(args, recordEnv({{"FRAME_SHOW", "KEEPME,FIRST,A"}, {"KEEPME", "kept"}}));
        EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(argsOf(r), "x");
        EXPECT_EQ(valueOf(r, "env KEEPME"), "kept");
        EXPECT_EQ(valueOf(r, "env FIRST"), c.first);
        EXPECT_EQ(valueOf(r, "env A"), "(unset)");
        // recordEnv() is given, yet no record appears: a warning is not an abnormal stop.
        EXPECT_FALSE(fs::exists(recordFile())) << "no abnormal stop";
    }
}

// Argument files of that kind end the program at once with a message naming
// the file (and line).
TEST_F(FrameTest, UnreadableArgumentFilesAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(makeUnusableFiles());
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"argument file that is a FIFO",
         {"@" + fifo},
         "The argument file " + fifo + " is not a regular file."},
        {"argument file that is a device",
         {"@/dev/zero"},
         "The argument file /dev/zero is not a regular file."},
        {"argument file over 1 MiB",
         {"@" + big},
         "The argument file " + big + " is larger than 1048576 bytes."},
        {"argument line with a NUL",
         {"@" + nul},
         "The argument file " + nul + " holds a NUL byte on line 3."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each refusal exits 1 and writes one record line. The file is removed so that the next
        // row counts from zero.
        Result r = run(c.args, recordEnv());
        EXPECT_TRUE(r.exited(1)) << r.status << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(recordLines().size(), 1u);
        fs::remove(recordFile());
    }
}

TEST_F(FrameTest, DefaultUserMainIsFatal)
{
    // The "base" mode calls KSApp::execute() itself, whose fatal message names the three ways a
    // program supplies its main part.
    Result r = run({}, {{"FRAME_MODE", "base"}});
    EXPECT_TRUE(r.exited(1));
    EXPECT_NE(r.err.find("KSApp::mainObject(), KSApp::execute() or UserMain()"), std::string::npos)
        << r.err;
}

// --- stops ------------------------------------------------------------------

TEST_F(FrameTest, StopRunsRegisteredFunctionsNewestFirstOnce)
{
    // Mode "stops:" registers f, g and f for every stop and h twice for abnormal ones, then stops
    // with the status. Each function runs once, newest first, and h runs before them when the top
    // bit is set, which also writes one record. The exit status keeps only the low eight bits, so
    // 0x107 exits 7.
    struct StopCase {
        const char *status;
        int exit;
        const char *order;
        size_t records;
    } cases[] = {
        {"0", 0, "g\ng: nested stop returned\nf\n", 0},
        {"0x80000000", 0, "h\ng\ng: nested stop returned\nf\n", 1},
        {"0x8000000f", 15, "h\ng\ng: nested stop returned\nf\n", 1},
        {"0x00000107", 7, "g\ng: nested stop returned\nf\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // The directory stays for all rows, so a record from an earlier row is removed first.
        fs::remove(recordFile());
        Result r = run({}, recordEnv({{"FRAME_MODE", std::string("stops:") + c.status}}));
        EXPECT_TRUE(r.exited(c.exit)) << r.status;
        EXPECT_EQ(r.out, c.order);
        EXPECT_EQ(recordLines().size(), c.records);
    }
}

TEST_F(FrameTest, SigtermExitsWithSignalNumberAndWritesOneRecordLine)
{
    // A waiting run that keeps a record; it prints "ready" once its start-up is done.
    Proc p({}, recordEnv({{"FRAME_MODE", "wait"}}));
    ASSERT_TRUE(p.waitFor("ready\n"));
    // Let a second pass so that a stop time equal to the start time would
    // show the two times sharing one buffer: the elapsed time is the point.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const pid_t pid = p.pid();
    // SIGTERM is handled as a stop, so the status shows exit 15 rather than death by the signal.
    kill(pid, SIGTERM);
    Result r = p.finish();
    EXPECT_TRUE(r.exited(15)) << r.status;

    auto rec = recordLines();
    ASSERT_EQ(rec.size(), 1u);
    // The eight tab-separated fields are the date, the start and stop times, the pid and the
    // program word. They are followed by a number that is 0 here and 11 after SIGSEGV, a non-empty
    // field, and the terminal.
    auto f = fields(rec[0]);
    ASSERT_EQ(f.size(), 8u) << rec[0];
    EXPECT_EQ(f[0].size(), 10u) << f[0];  // dd/mm/yyyy
    EXPECT_EQ(f[0][2], '/');
    EXPECT_EQ(f[1].size(), 8u) << f[1];  // hh:mm:ss
    EXPECT_EQ(f[2].size(), 8u) << f[2];
    EXPECT_NE(f[1], f[2]);
    EXPECT_EQ(f[3], std::to_string(pid));
    EXPECT_EQ(f[4], PROG);
    EXPECT_EQ(f[5], "0");
    EXPECT_FALSE(f[6].empty());
    EXPECT_EQ(f[7], "");  // standard input is no terminal

    struct stat st {};
    ASSERT_EQ(stat(recordFile().c_str(), &st), 0);
    // 0137 covers owner execute, group write and execute, and every bit for others. None may be
    // set, so the mode is at most 0640.
    EXPECT_EQ(st.st_mode & 0137, 0u);  // at most 0640
}

TEST_F(FrameTest, FatalErrorExitsOneAndWritesOneRecordLine)
{
    Result r = run({}, recordEnv({{"FRAME_MODE", "fatal"}}));
    EXPECT_TRUE(r.exited(1)) << r.status;
    // The message reaches standard error, and the stop writes one record of eight fields.
    EXPECT_NE(r.err.find("fatal error requested"), std::string::npos);
    auto rec = recordLines();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(fields(rec[0]).size(), 8u);
}

TEST_F(FrameTest, CrashSignalWritesRecordAndEndsBySigabrt)
{
    Result r = run({}, recordEnv({{"FRAME_MODE", "segv"}}));
    // Mode "segv" raises SIGSEGV. The process reports "signal 11", writes a record with 11 in
    // field 5 and then ends by SIGABRT.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
    EXPECT_NE(r.err.find("signal 11"), std::string::npos) << r.err;
    auto rec = recordLines();
    ASSERT_EQ(rec.size(), 1u);
    auto f = fields(rec[0]);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[5], "11");
}

TEST_F(FrameTest, BrokenPipeIsFatal)
{
    // SIGPIPE ends the program as a fatal error before "write returned" can be printed, so
    // standard output stays empty.
    Result r = run({}, recordEnv({{"FRAME_MODE", "pipe"}}));
    EXPECT_TRUE(r.exited(1)) << r.status;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("broken pipe"), std::string::npos) << r.err;
    EXPECT_EQ(recordLines().size(), 1u);
}

TEST_F(FrameTest, RunningOutOfMemoryIsFatalAndRunsTheStopFunctions)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under the address sanitizer the failing allocation never reaches the program's own handling.
    GTEST_SKIP() << "the sanitizer's operator new stops the process itself";
#endif
    // The allocation fails and f, registered through onStop, runs. The message begins with the
    // program's name, frameprog by default.
    Result r = run({}, recordEnv({{"FRAME_MODE", "nomem"}}));
    EXPECT_TRUE(r.exited(1)) << r.status << r.err;
    EXPECT_EQ(r.out, "f\n");
    EXPECT_NE(r.err.find("frameprog: out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(recordLines().size(), 1u);
}

TEST_F(FrameTest, AWriteBeyondTheFileSizeLimitFailsInsteadOfKilling)
{
    const std::string file = (dir / "big").string();
    Result r = run({}, {{"FRAME_MODE", "fsize"}, {"FRAME_FILE", file}});
    EXPECT_TRUE(r.exited(0)) << r.status;
    // A limit of 8 lets the first write store 8 of its 16 bytes. The second write fails with EFBIG
    // instead of SIGXFSZ ending the program.
    EXPECT_EQ(r.out, "wrote 8, then " + std::string(std::strerror(EFBIG)) + "\n");
}

TEST_F(FrameTest, SigintIgnoredAtStartStaysIgnored)
{
    {
        // SIGINT ignored at start leaves the waiting program running, and SIGTERM still stops it
        // with status 15.
        Proc p({}, {{"FRAME_MODE", "wait"}}, /*ignoreSigint=*/true);
        ASSERT_TRUE(p.waitFor("ready\n"));
        kill(p.pid(), SIGINT);
        EXPECT_TRUE(p.aliveAfterSignals());
        kill(p.pid(), SIGTERM);
        EXPECT_TRUE(p.finish().exited(15));
    }
    {
        Proc p({}, {{"FRAME_MODE", "wait"}});
        ASSERT_TRUE(p.waitFor("ready\n"));
        kill(p.pid(), SIGINT);
        // With SIGINT at its default, the program stops with status 2, the signal's number.
        EXPECT_TRUE(p.finish().exited(2));
    }
    // The "dump" mode prints the SIGINT disposition it ended up with.
    EXPECT_EQ(valueOf(Proc({}, {}, true).finish(), "sigint"), "ignored");
    EXPECT_EQ(valueOf(run({}), "sigint"), "handled");
}

TEST_F(FrameTest, ConcurrentStopsAppendWholeLines)
{
    // 24 copies, each waiting for the go file.
    constexpr int N = 24;
    const std::string go = (dir / "go").string();
    std::vector<std::unique_ptr<Proc>> procs;
    std::set<std::string> pids;
    // A long program word makes each line long enough to tear if the
    // appends were not serialised.
    const std::string argv0 = PROG + std::string(3000, '/');
    for (int i = 0; i < N; ++i) {
        // "abstop:3" waits for FRAME_GO, then stops abnormally with 3 as the exit code.
        procs.push_back(std::make_unique<Proc>(
            std::vector<std::string>{}, recordEnv({{"FRAME_MODE", "abstop:3"}, {"FRAME_GO", go}}),
            false, argv0));
        pids.insert(std::to_string(procs.back()->pid()));
    }
    // Creating the go file releases all copies at nearly the same moment.
    writeFile(go, "");
    for (auto &p : procs)
        EXPECT_TRUE(p->finish().exited(3));

    auto rec = recordLines();
    // One whole line per copy: each has eight fields and the whole program word, and the pids seen
    // equal the pids started.
    ASSERT_EQ(rec.size(), static_cast<size_t>(N));
    std::set<std::string> seen;
    for (const auto &line : rec) {
        auto f = fields(line);
        ASSERT_EQ(f.size(), 8u) << line.substr(0, 80);
        EXPECT_EQ(f[4], argv0);
        seen.insert(f[3]);
    }
    EXPECT_EQ(seen, pids);
}

TEST_F(FrameTest, RecordFieldsStayOnOneLine)
{
    // A tab, a newline and a backslash in the program word would break the line or its fields if
    // written as they are.
    const std::string odd = std::string(PROG) + "\tx\ny\\";
    Result r = Proc({}, recordEnv({{"FRAME_MODE", "fatal"}}), false, odd).finish();
    EXPECT_TRUE(r.exited(1));
    auto rec = recordLines();
    ASSERT_EQ(rec.size(), 1u);
    auto f = fields(rec[0]);
    ASSERT_EQ(f.size(), 8u);
    // They are written as \t, \n and \\, so the line still splits into eight fields.
    EXPECT_EQ(f[4], PROG + "\\tx\\ny\\\\");
}

TEST_F(FrameTest, ARecordThatDoesNotFitLeavesNoPartOfALine)
{
    // The file-size limit (a full disk alike) takes the first bytes of the
    // line and refuses the rest: the next record must still start a line.
    writeFile(recordFile(), "earlier\n");
    // "earlier\n" is 8 bytes, so under a limit of 20 the record's line can only partly fit.
    Result r = run({}, recordEnv({{"FRAME_MODE", "fatal"}, {"FRAME_FSIZE", "20"}}));
    EXPECT_TRUE(r.exited(1)) << r.status;
    // No partial line was left behind: the file is as it was.
    EXPECT_EQ(readFile(recordFile()), "earlier\n");
    // A run without the limit then adds its record as a whole second line.
    r = run({}, recordEnv({{"FRAME_MODE", "fatal"}}));
    auto rec = recordLines();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(fields(rec[1]).size(), 8u) << rec[1];
}

TEST_F(FrameTest, RecordNeedsPlainNameAndRefusesSymbolicLink)
{
    fs::create_directory(dir / "other");
    // A PFA with a path part is refused, so nothing appears either in other or in adm.
    Result r = run({}, {{"FRAME_MODE", "fatal"}, {"KALVIRE", dir.string()}, {"PFA", "../other/x"}});
    EXPECT_TRUE(r.exited(1));
    EXPECT_FALSE(fs::exists(dir / "other" / "x.pfa"));
    EXPECT_TRUE(fs::is_empty(dir / "adm"));

    writeFile(dir / "target", "keep\n");
    // The record path is a symbolic link to another file, and the target must keep its text.
    fs::create_symlink(dir / "target", recordFile());
    r = run({}, recordEnv({{"FRAME_MODE", "fatal"}}));
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(readFile(dir / "target"), "keep\n");
}

// --- detaching and starting processes ----------------------------------------

// The caller's own descriptors stay with the caller: a pipe it reads to its
// end, or a file it holds locked for as long as the command runs (`flock 9`),
// is not kept by the daemon for as long as it runs.
TEST_F(FrameTest, DaemonKeepsReportsOutOfFilesItOpens)
{
    const fs::path file = dir / "data";
    const fs::path done = dir / "done";
    writeFile(file, "original\n");
    int callers[2];
    ASSERT_EQ(pipe(callers), 0);  // not close-on-exec: handed down
    // FRAME_INHERITED names the write end, which frame_prog receives through fork and exec.
    Result r = run({}, {{"FRAME_MODE", "daemon"},
                        {"FRAME_FILE", file.string()},
                        {"FRAME_DONE", done.string()},
                        {"FRAME_INHERITED", std::to_string(callers[1])}});
    // The caller's ends are closed once the run has ended, while the daemon may still be running.
    close(callers[0]);
    close(callers[1]);
    EXPECT_TRUE(r.exited(0)) << r.status;
    // The daemon outlives run(). Its report is written under a temporary name and then renamed, so
    // the file is whole once it exists.
    ASSERT_TRUE(kv::testing::waitUntil([&] { return fs::exists(done); }, 20.0));
    // Neither the notice nor the line on standard error landed in the file the daemon opened.
    EXPECT_EQ(readFile(file), "original\n");
    // The file opened after detaching got a descriptor above 2, and the daemon leads its own
    // session. The umask is 027, the working directory is / and standard input is /dev/null.
    // procPid() is the daemon's pid, the inherited pipe end is closed and the program's own file
    // is still open.
    EXPECT_EQ(readFile(done),
              "fd>2=1 leader=1 umask=027 cwd=/ fd0=/dev/null pid=1 inherited=0 own=1\n");
}

// A start that fails before the daemon is ready fails the user's command,
// also when no descriptor is left for the word between parent and child.
TEST_F(FrameTest, DaemonStartThatFailsEndsTheCommandWithStatus1)
{
    const struct {
        const char *what;
        Env env;
        const char *says;
    } cases[] = {
        {"the child reports", {{"FRAME_MODE", "daemon-check"}}, "start check failed"},
        {"no descriptor left",
         {{"FRAME_MODE", "daemon-check"}, {"FRAME_FULL", "1"}},
         "Cannot start the background process: Too many open files."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases must end the user's command with status 1 and a message saying why.
        Result r = run({}, c.env);
        EXPECT_TRUE(r.exited(1)) << r.status << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(FrameTest, ExecProcessWaitsForReadinessOfItsOwnChild)
{
    // Each mode runs frame_prog, which starts itself again in the child mode and waits for that
    // child's readiness. The bounds in milliseconds catch both a missed signal and a wait that
    // ends too early.
    struct ExecCase {
        const char *mode;
        const char *result;
        int minMs, maxMs;
    } cases[] = {
        {"exec:ready", "ready", 0, 5000},             // signals at once: no lost signal
        {"exec:exit", "failed", 0, 5000},             // ends without signalling
        {"exec:sleep:30:pest", "failed", 900, 8000},  // SIGUSR1 from a stranger
        {"exec:linger:1", "failed", 900, 5000},       // time-out, child left running
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Measures the whole run, start-up included.
        auto start = std::chrono::steady_clock::now();
        Result r = run({}, {{"FRAME_MODE", c.mode}});
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(valueOf(r, "exec"), c.result);
        // The pest and linger rows must wait at least 900 ms. The first waits until its child ends
        // after a second of sleep, and the second until its one-second limit runs out.
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
}

}  // namespace
