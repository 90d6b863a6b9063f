// sighand.h
//    The signal dispositions every program runs with, and their handlers.
//
// SIGINT and SIGTERM stop abnormally with the signal number as exit status;
// the crash signals report, write the abnormal-stop record and end in
// abort() with a core dump; SIGPIPE is a fatal report.  A SIGINT that was
// ignored when the program started (a background job of a shell) stays
// ignored.  All dispositions use sigaction without SA_RESTART.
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

}  // namespace kv
