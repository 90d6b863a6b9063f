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

class PrServerConnection;

// WiConnect's opener: the front end, or null for the window manager.
WiFrontEnd *wiOpenFrontEnd();
// The requests' interface over a connection made elsewhere (the
// connection is owned by the result and deleted by its close()).
WiFrontEnd *wiFrontEndOn(PrServerConnection *conn);

}  // namespace kv
