// stop.h
//    The one way out of every program: stop(status), and the functions that
//    other parts register to run on the way out.
//
// A stop status is a 32-bit word.  Bit 31 (ABNORMAL_STOP) marks an abnormal
// stop: the registered abnormal-stop functions run and one line is appended
// to the abnormal-stop record (see record.cpp).  The exit status of the
// process is always the low byte of the status.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

inline constexpr int32 ABNORMAL_STOP = INT32_MIN;  // bit 31
// The status a fatal report stops with: abnormal, exit status 1.  A fatal
// error must never look like success to a calling script.
inline constexpr int32 FATAL_STOP = ABNORMAL_STOP | 1;

using StopFunc = void (*)();

// Ends the process: abnormal-stop functions (abnormal stops only), then the
// stop functions, each list most recently registered first; the record line
// on an abnormal stop; then exit with status & 0xff, or abort() when a crash
// signal is being handled.  Returns only when a stop is already running (a
// stop function that fails, a signal arriving during the stop).
void stop(int32 status);

// Register f to run at every stop / at abnormal stops only.  A function
// already in the list is not added twice.  Registrations are never undone.
void onStop(StopFunc f);
void onAbnormalStop(StopFunc f);

// Appends the abnormal-stop record line; called by stop() only.  The
// argument (the exit status) is not written.
void processFailure(int status);

// True once a stop has begun.
bool stopInProgress();

// Makes the coming stop end in abort() (core dump) instead of exit; set by
// the crash-signal handler before it reports.
void setAbortOnExit();

}  // namespace kv
