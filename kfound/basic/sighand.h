// sighand.h
//    The signal dispositions every program runs with, and their handlers.
//
// SIGINT and SIGTERM stop abnormally with the signal number as exit status;
// the crash signals report, write the abnormal-stop record and end in
// abort() with a core dump; SIGPIPE is a fatal report.  SIGXFSZ is ignored:
// a write beyond the file-size limit then fails with EFBIG and is reported
// by its writer like a full disk, instead of killing the process with its
// temporary files left behind.  A SIGINT that was
// ignored when the program started (a background job of a shell) stays
// ignored.  All dispositions use sigaction without SA_RESTART.
//
// Running out of memory is a fatal report too (setupOutOfMemory).
#pragma once

#include <csignal>

namespace kv {

// Installs the start-up dispositions; called by startUp.  First records the
// signal state the process was started with (recordStartSignals).
void setupSignals();

// The signal state the process was started with, before this program changed
// anything: the signals that were ignored, and the signal mask.  A command
// the program starts gets it back, so that what the user ignored (`nohup`,
// `trap '' HUP`, a shell's background job) stays ignored there too, and only
// what the program caught or blocked itself is reset.  Before it was
// recorded: nothing ignored, nothing blocked.
void recordStartSignals();
const sigset_t &signalsIgnoredAtStart();
const sigset_t &signalMaskAtStart();

// SIGINT, SIGTERM: stop(ABNORMAL_STOP | sig).
void stopThis(int sig);
// Crash signals: default disposition back, stop ends in abort(), the fatal
// report "INT_SIG" with the program name and signal number.
void abortHand(int sig);
// SIGPIPE: the fatal report "BROKPIPE" with the program name.
void brokenPipe(int sig);

// Makes a failed operator new the fatal report "OUTOFMEM" with the program
// name (exit status 1, stop functions run) instead of an uncaught
// std::bad_alloc, which would end in abort() without them.  A small block is
// kept back from now on and given up for the report.  Called by startUp.
void setupOutOfMemory();

}  // namespace kv
