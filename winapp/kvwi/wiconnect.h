// wiconnect.h
//    Joining and leaving the window manager of the terminal, and the local
//    transport that carries one request over its queues.
//
// A full-screen program never drives its terminal itself: the window
// manager of the terminal owns screen and keyboard, and the program
// registers with it (request 28) before it sends anything else.  While it
// registers, its messages carry the type 1; afterwards its process id.
//
// Registration, in short: the window manager must run (semaphore 0 not 0)
// and its objects must belong to this user, else "WM_NOT_RUN" (or
// "WM_FOREIGN") and exit status 1.  The request is sent under the
// registration lock; a request not taken from the queue within 5 seconds is
// "CANT_CON".  A refusal (answer 0) starts the launcher: unless SDB is set,
// wmboot is looked up along PATH; this process forks, the parent execs
// wmboot by its absolute path with the child's pid and the terminal name,
// and the child carries on as the program once the launcher signals
// SIGUSR2 (awaited at most 30 seconds).  With SDB set, or wmboot not found
// (a warning), the registration is simply tried again.
//
// A request is never sent twice: when a signal interrupts the wait for its
// reply, the request is sent again only when it still lies in the queue
// (it is taken out first), never once the window manager has taken it.
//
// A window manager that dies never answers: while a reply is awaited its
// semaphore 0 is looked at every second, and a window manager found gone
// (semaphore 0 at 0, or its objects removed, which also fails the wait at
// once) ends the process with "WM_ENDED" and status 1, without a goodbye.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// Joins the window manager of the terminal tty (or the front end).  A
// second call does nothing.  Every failure ends the process with status 1.
void WiConnect(const char *tty, const char *progName, const char *extra);
// Leaves it: unregisters (request 29, whose reply may be missing).  A
// second call does nothing.
void WiDisconnect();
// WiDisconnect, at most once per process; installed as a stop function.
void WiDisconnectAll();

// Whether WiConnect has completed and WiDisconnect has not run since.
bool wiConnected();
// Whether the transport has failed (the failure is reported and the process
// is on its way out): nothing more can be shown.
bool wiBroken();

// The local transport of one request whose parameters stand in the slots:
// buffered output is sent first, then the request, and the reply is
// decoded into the slots.  Returns the reply bytes decoded (-1 only while
// the process is already stopping).
int WmRemote(int index);

// The transport requests go through (WmRemote once connected in local mode).
using WmTransport = int (*)(int index);
WmTransport wiSetTransport(WmTransport t);
// Sends request index through the transport; the transport must be set.
int wmExec(int index);

// Runs f once the connection stands, after the dialog module has installed
// its report handlers and key-label conversion.  Functions added after the
// connection run at once.
void wiOnConnect(void (*f)());

// The window manager's ids as this process holds them (-1 when closed).
int wiSendChannel();
int wiReceiveChannel();
// The message type this process uses on the queues.
long wiMessageType();

// The launcher's SIGUSR2 is awaited at most this many seconds (30).
void WiSetBootWait(int seconds);

}  // namespace kv
