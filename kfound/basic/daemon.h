// daemon.h
//    How a process of the suite relates to other processes: detaching as a
//    daemon, and starting a service program that signals its readiness.
#pragma once

#include <sys/types.h>

#include "kfound/basic/report.h"

namespace kv {

// Detaches: the parent stops normally with status 0; the child starts a new
// session, takes the new pid into the process record, has /dev/null on
// descriptors 0, 1 and 2 (so no file opened later becomes "standard error"),
// keeps none of the other descriptors it was started with (see
// recordInheritedDescriptors), works in "/" with umask 027, and installs
// each non-null handler for the fatal, display-error and display reports.
// Fork failure: fatal "CANTFORK1ST"; see also beginDaemon.
void turnIntoDaemon(MsgHandler fatal, MsgHandler displayError, MsgHandler display);

// Notes the descriptors above 2 that the process was started with (startUp
// does it first of all).  They are the caller's: a pipe it reads to its end
// (`$(...)`), a file it holds locked (`flock 9`).  A daemon that kept them
// would hold the caller's command or lock for as long as it runs, and hand
// them to every command it starts; so the child of beginDaemon closes those
// that are still open and not close-on-exec (a file of the program's own,
// opened close-on-exec under a number that was inherited, stays).
void recordInheritedDescriptors();

// turnIntoDaemon in two steps, for a program that must check its start as
// the daemon (its server connection carries the daemon's pid) while the
// user still sees the reports and the exit status:
//   beginDaemon()  forks; the parent waits.  The child takes its pid into
//                  the process record, closes the caller's descriptors above
//                  2 and goes on, still on the terminal.
//   daemonReady()  the child leaves the terminal as turnIntoDaemon does and
//                  lets the parent stop normally with status 0.
// A child that ends before daemonReady (a fatal error on the terminal) makes
// the parent stop with the child's exit status (1 when a signal ended it),
// so that the command the user typed fails with it.  beginDaemon: fork
// failure is fatal "CANTFORK1ST"; no socket pair for the child's word
// (descriptors exhausted) is fatal "CANTPAIR1ST" with the OS reason, before
// the fork.  daemonReady without beginDaemon only detaches.
void beginDaemon();
void daemonReady(MsgHandler fatal, MsgHandler displayError, MsgHandler display);

// Starts argv[0] (searched along PATH) with the null-terminated argv and
// waits up to waitSeconds for SIGUSR1 from that child.  Returns the child's
// pid once it is ready; -1 when the fork fails, the child ends first, or the
// time runs out (the child is then left running).  SIGUSR1 from any other
// process is not taken as readiness.
pid_t execProcess(const char **argv, int waitSeconds = 30);

// Tells the parent that this process is ready (SIGUSR1).
void processReady();

// execProcess's SIGUSR1 handler: records the signal.
void setProcSignal(int sig);

}  // namespace kv
