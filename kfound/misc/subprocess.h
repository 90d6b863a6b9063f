// subprocess.h
//    Subprocess: a program run as a child of this process, its standard
//    streams given or piped, and waited for.
//
//      Subprocess child;
//      Subprocess::Options o;
//      o.output = Subprocess::Stream::pipe;
//      if (child.start({"sh", "-c", command}, o)) {
//          ... read child.output() to its end ...
//          const int status = child.wait();     // wait status, -1: none
//      }
//
// Signals.  The child starts with the signal state this process was
// started with (sighand.h), not the one it made for itself: what was
// ignored then stays ignored (`nohup`, `trap '' HUP`, a shell's background
// job), everything else is at its default disposition, and only the
// start's mask is blocked.  SIGCHLD is always at its default: a shell that
// cannot wait for its children is no use.  Every signal is blocked from
// before the fork until the child has its own dispositions, so no handler
// of this process runs in the child (a stop there would remove this
// process's temporary files, or give its terminal back); a signal sent to
// the child meanwhile waits and takes effect with the child's own
// disposition.  Options.signals = Signals::defaults gives the child every
// disposition at its default and an empty mask instead, as a program
// started afresh from a login shell has them.
//
// Descriptors.  Standard input, output and error are this process's, or
// /dev/null, or one end of a new pipe whose other end the caller then owns
// (input(), output(), errors(); close-on-exec in this process); standard
// error may also go where the output goes.  Every other descriptor is
// inherited as it is: whatever lacks close-on-exec reaches the program.
// The working directory and the environment are this process's.
//
// The program.  The names tried are options.programs in order, or argv[0]
// alone; a name holding "/" is run as it stands, any other one is looked
// for along PATH (unset: the system's default path, as execvp does it;
// looked up before the fork, so that the child only calls exec).  When no
// name can be run, the child ends with options.execFailedStatus (127, what
// a shell answers, unless set) and execError() tells why after the wait:
// EACCES when a name was found but not executable, otherwise the last
// try's error.  A file without the magic of an executable is not handed to
// a shell.
//
// A held child (options.held) waits before exec, its signals already set,
// until release(): the caller may first announce the child's pid to a
// party that must know it before the program runs.  Any other child
// borrows this process's memory until its exec (vfork), so start() returns
// only once the program runs or could not be run: a large process is not
// copied for a child that throws the copy away at once.
//
// wait() waits through interruptions by signals; SIGCHLD set to be
// ignored by this process makes the system reap children itself, and the
// wait then fails (-1, ECHILD).  The object waits for a child it started
// when it ends (after closing its pipe ends and releasing it), unless the
// child was waited for or detached: no child is left a zombie behind it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kfound/misc/uniquefd.h"

namespace kv {

class Subprocess {
public:
    enum class Stream {
        inherit,  // this process's descriptor
        null,     // /dev/null
        pipe,     // a new pipe to or from this process
        output,   // standard error only: where standard output goes
    };
    enum class Signals {
        asAtStart,  // the state this process was started with (see above)
        defaults,   // every disposition at its default, nothing blocked
    };
    struct Options {
        Stream input = Stream::inherit;
        Stream output = Stream::inherit;
        Stream errors = Stream::inherit;
        // The programs tried in order; empty: argv[0].
        std::vector<std::string> programs;
        bool held = false;
        int execFailedStatus = 127;
        Signals signals = Signals::asAtStart;
    };

    Subprocess() = default;
    ~Subprocess();
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    // Starts the child with the arguments argv (argv[0] the name it sees
    // for itself).  False with errno set when no child was started (no
    // arguments, no pipe or /dev/null, fork failed, or this object's
    // earlier child is not yet waited for); a program that cannot be run
    // is no failure here (see above).
    bool start(const std::vector<std::string> &argv, const Options &options);
    bool start(const std::vector<std::string> &argv) { return start(argv, Options()); }

    // The child's process id, -1 when none was started or it was detached.
    pid_t pid() const { return pid_; }
    // This process's ends of the pipes: the child's standard input (write
    // to it, then close it), its output and its errors (read them).  A
    // write to the input of a child that has closed it raises SIGPIPE here.
    UniqueFd &input() { return input_; }
    UniqueFd &output() { return output_; }
    UniqueFd &errors() { return errors_; }

    // Lets a held child go on to its program; nothing for any other.
    void release() { gate_.reset(); }

    // The child's wait status (sys/wait.h), or -1 with errno set when
    // there is no child to wait for or the wait failed.  A held child is
    // released first.  Called again, it returns the same status.
    int wait();
    // After wait(): why the program could not be run (an errno value), or
    // 0 when it ran.
    int execError() const { return execError_; }

    // Gives up the child: it is released, never waited for here, and its
    // pid returned.  The pipe ends stay with this object.
    pid_t detach();

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
    int execError_ = 0;
    UniqueFd input_, output_, errors_;
    UniqueFd gate_;    // held child: closing it lets the child go
    UniqueFd report_;  // the errno of a failed exec, from the child
};

// True for a wait status of a child that ended normally with status 0.
bool exitedZero(int waitStatus);
// A wait status as a shell tells it: the exit status, or 128 plus the
// signal that ended the child; -1 for -1 (no child).
int shellStatus(int waitStatus);

}  // namespace kv
