// passloop.h
//    The passes of the journal daemons (jrnarchive, jrnreplicate): one pass,
//    or a pass every given number of seconds until SIGTERM, answered with
//    one last pass and a normal end.
//
// While a program repeats, SIGTERM stays blocked from the moment the loop is
// made until the process ends, and the only place it is taken is the wait
// between two passes (sigtimedwait) or the check after a pass (the signal
// is then pending).  So a SIGTERM that arrives during a pass, just before
// the wait, or during the wait is never lost and never interrupts a lock,
// a server request or the wait for a backup command; the last pass always
// runs whole.  Commands must not inherit this mask (runCommand in backup.h
// gives them the mask the program was started with).
//
// Use:
//     PassLoop loop(seconds);          // before detaching and connecting
//     loop.detach(foreground);         // a repeating daemon forks; the user's
//                                      // command waits for it
//     ... connect, ask the server, check the journals, take the run lock ...
//     loop.ready();                    // the daemon leaves the terminal
//     do { pass(); } while (loop.next());
//
// Between detach and ready the process is already the daemon (the server
// sees its pid) but still reports on the terminal, so a start that fails -
// a server that is not listed or not running, a journal directory that is
// not there, another run of the program - is told to the user with exit
// status 1 and leaves no daemon behind.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// The SIGTERM handler of a repeating program: sets the going-down flag.
// (With SIGTERM blocked it only runs if a program unblocks the signal.)
void serverDying(int sig);

class PassLoop {
public:
    // seconds 0: one pass; SIGTERM keeps the frame's default (the process
    // stops with the signal's number).  Otherwise the loop repeats every
    // `seconds` seconds; a negative value is the caller's to refuse.
    explicit PassLoop(int32 seconds);
    PassLoop(const PassLoop &) = delete;
    PassLoop &operator=(const PassLoop &) = delete;

    bool repeating() const { return seconds_ != 0; }

    // A repeating loop without `foreground` begins to detach
    // (beginDaemon): the process forks, the parent waits, and the child goes
    // on on the terminal.  Does nothing otherwise.
    void detach(bool foreground);

    // After the start was checked, a detaching child leaves the terminal
    // (daemonReady) and from then on sends its fatal errors, warnings,
    // notices and abort/retry/ignore questions to the system log under the
    // program's name (daemonlog.h); the waiting parent ends with status 0.
    // Does nothing otherwise.
    void ready();

    // After a pass: waits for the next one unless the program is going
    // down (a SIGTERM ends the wait at once).  True while another pass is
    // to run: one pass without repeating; while repeating, every pass until
    // SIGTERM and then exactly one more.
    bool next();

    // Whether SIGTERM has been seen (always true for a single pass).
    bool goingDown();

private:
    // Takes a pending SIGTERM, waiting at most `ms` milliseconds (0: only
    // a look), into the going-down flag.
    void takeSignal(long long ms);

    int32 seconds_;
    int countdown_;
    bool detaching_ = false;
};

}  // namespace kv
