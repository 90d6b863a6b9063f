// process.h
//    Processes in a test: running a program of the build (or a system tool)
//    with a chosen environment and collecting its output and exit status,
//    reaping a child within a time, running a body in a forked child, and
//    reading a descriptor until a text arrives.
//
// The environment a program sees is the test's own minus every variable the
// suite reads to find servers, message files and the remote service; each
// run names those explicitly (Env), so a developer's own settings never leak
// into a test.
//
// Exit statuses: a wait status as the system gives it ("wait status"), or
// the shell's form ("exit status": the exit code, 128 + n after signal n).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::testing {

// Variables a run sets on top of the cleaned environment.
using Env = std::map<std::string, std::string>;

// A program's run: its exit status (-1 when it did not run or had to be
// killed) and what it wrote.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// The test's environment without the suite's variables, plus extra.
std::vector<std::string> childEnvironment(const Env &extra);

// In a forked child: becomes the program at the path argv[0] with these
// arguments and, when env is given, exactly that environment (else the
// current one).  A program that cannot be run ends the child with 127.
[[noreturn]] void execChild(const std::vector<std::string> &argv,
                            const std::vector<std::string> *env = nullptr);

// Reaps the child within timeout seconds, killing (and reaping) it when the
// time runs out.  Its wait status, or -1 when it had to be killed.
int reapWithin(pid_t pid, double timeout);

// Whether the process runs no more: it is gone, or a zombie nobody has
// reaped yet (a process that is not this one's child).
bool processEnded(pid_t pid);

// The exit status of a wait status; -1 stays -1.
int exitStatus(int waitStatus);

// Whether the process has dealt with every signal sent to it: none waits
// in its pending sets (a signal it ignores is dropped at once; a fatal one
// leaves it a zombie or gone).  What a signal did is then final.
bool signalsSettled(pid_t pid);

// A started program whose standard output and error are pipes read here;
// standard input is /dev/null.  The destructor kills and reaps a program
// that was not finished.
class Child {
public:
    // program: a program of the build by name, or any program by its path.
    // stderrFd >= 0: the program's standard error is that descriptor
    // instead of a pipe.
    Child(const std::string &program, const std::vector<std::string> &args, const Env &env,
          int stderrFd = -1);
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Whether the program still runs (it is not reaped here).
    bool running() const;

    // Reads both pipes to their end and reaps the program; kills it (and
    // fails the test) after timeout seconds.
    RunResult finish(double timeout = 30.0);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Two ways a program's standard output is lost, each with the system's
// reason the program should name: a full disk and a closed descriptor.
struct LostOutput {
    const char *redirect;
    const char *reason;
};
inline constexpr LostOutput LOST_OUTPUTS[] = {{">/dev/full", "No space left on device"},
                                              {">&-", "Bad file descriptor"}};

// Runs a program to its end (see Child).
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const Env &env);

// The same with its standard streams redirected as the shell's redirection
// text says (">/dev/full", "<&-", "2>&-"), which the program is started
// with: a stream closed here is closed when the program starts.
RunResult runRedirected(const std::string &program, const std::vector<std::string> &args,
                        const std::string &redirect, const Env &env);

// Runs a command with every standard stream on /dev/null; its exit code, or
// -1 when it did not exit normally.
int runQuietly(const std::vector<std::string> &argv);

// The first of the usual system directories holding the tool, or "".
std::string systemTool(const char *name);

// The suite's programs: every kv_program(NAME ...) in a CMakeLists.txt below
// the source tree's programs/.
std::vector<std::string> suitePrograms();

// Runs body in a forked child: the value body returns is the child's exit
// code (0: every step passed, else the number of the failed step).  Returns
// that code, or 1000 + the signal that ended the child (-1: not started).
int inChild(const std::function<int()> &body);

// As inChild, handing body the write end of a pipe: what the child writes
// there comes back with its code (a child whose cause could not be set up
// there returns 77 by the suite's habit).
struct ChildSaid {
    int code;
    std::string said;
};
ChildSaid inChildSaying(const std::function<int(int fd)> &body);

// Reads fd, appending to got, until done(got) holds; false when the time
// runs out or the descriptor ends first.
bool readUntil(int fd, std::string &got, const std::function<bool(const std::string &)> &done,
               double timeout);

}  // namespace kv::testing
