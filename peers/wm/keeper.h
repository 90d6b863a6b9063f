// keeper.h
//    The keeper of a program run under `velwm -- PROGRAM`: a small process
//    between the window manager and the program (velwm -> keeper ->
//    program) that outlives a window manager killed without warning.
//
// While velwm runs, the keeper only waits for the program and ends with
// its exit status (128 + the signal when it was killed), which velwm then
// takes as its own.  velwm ending in order (a signal it catches, a hang-up,
// a control "quit") writes 'q' on the watch pipe first: the keeper ends the
// program (SIGTERM, then SIGKILL after a grace time) and ends with it.
//
// When the watch pipe reaches its end without that 'q', velwm has died
// (SIGKILL, a crash) and nobody would give the terminal back.  Then the
// keeper
//   1. gives the terminal its modes back, but only while it still has the
//      window manager's modes (a shell that took the terminal back since
//      has set its own, which stay), and leaves the window manager's screen;
//   2. removes the dead window manager's IPC objects, so that the
//      program's wait for an answer fails at once;
//   3. waits for the program to end (at most a grace time, then SIGTERM,
//      then SIGKILL), so that its last words are in the capture;
//   4. writes what the program wrote on its standard error (the capture) on
//      the terminal, and ends with the program's status.
#pragma once

#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace kv::velwm {

struct KeeperSetup {
    std::vector<std::string> program;  // PROGRAM ARGS, looked up along PATH
    int watchFd = -1;                  // read end of the watch pipe
    std::vector<int> closeFds;         // velwm's own descriptors (the watch pipe's write end)
    int ttyFd = -1;                    // the terminal, -1 headless
    bool haveShellModes = false;
    struct termios shellModes {};  // the terminal's modes before velwm
    bool haveWmModes = false;
    struct termios wmModes {};       // the modes velwm set
    std::string leaveScreen;         // bytes that leave velwm's screen (attributes, cursor, screen)
    int sem = -1, sq = -1, rq = -1;  // the window manager's IPC objects
    int captureFd = -1;              // the program's standard error, -1: inherited as it is
    int shownFd = -1;                // where the capture is written after velwm died
};

// Forks the keeper, which forks and runs the program.  The keeper's
// process id, or -1 (errno set) when it could not be forked.
pid_t startKeeper(const KeeperSetup &setup);

// Writes what the capture file holds, from its start, to `fd`.
void showCapture(int captureFd, int fd);

// A file for a program's standard error: unlinked, opened for appending;
// -1 when none can be made.
int makeCapture();

// Exit status of a wait status: the exit code, or 128 + the signal.
int exitStatusOf(int waitStatus);

}  // namespace kv::velwm
