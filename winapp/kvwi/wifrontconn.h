// wifrontconn.h
//    The toolkit's front-end mode over the front-end command connection:
//    the first steps of WiConnect that find a remote front end (a socket it
//    was asked to listen on, or a standard input that is a connected
//    socket), and the WiFrontEnd the requests speak to.
//
// PRDBG 1 listens for one front end on a unix socket of the service
// "kalvexec-deb" (in a directory only this user can enter), PRDBG 2 on TCP
// (loopback address only); any other value leaves it out.  A standard input
// that is a connected socket then becomes the front end in any case (the
// program was started by one).  A connection that cannot be made is the
// connection's fatal error: one system-log entry, exit status 1.
#pragma once

#include "winapp/kvwi/wifrontend.h"

namespace kv {

// WiConnect's opener: the front end, or null for the window manager.
WiFrontEnd *wiOpenFrontEnd();

}  // namespace kv
