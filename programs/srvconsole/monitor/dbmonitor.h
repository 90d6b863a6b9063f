// dbmonitor.h
//    DbMonitor: the statistics window of the console.  It asks one server
//    for its counters, shows them with the rates per second since the
//    previous request, the share of locks and cache in use and the cache hit
//    ratio (two of them as bars), and draws the screen again at every key
//    until END.  Optionally PROCESS shows the server's clients.
//
// Screen (inside a framed window the window manager places and sizes): the
// labels at column 14, the values at column 46, rows 2 to 15; the hit-ratio
// box at rows 17-19 and the cache box at rows 20-22, each 60 columns inside,
// their bars at rows 18 and 21 from column 6.  Every label is a message key
// of the program's message file.
//
// The counters are 32-bit and may wrap: a rate is computed from the
// difference taken modulo 2^32, so a wrapped counter never shows a negative
// rate; nor does a server clock set back (its rates show "N/A" once).  The
// previous values survive between runs of execute(): the first screen of a
// second visit already shows rates, against the last request of the visit
// before.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"
#include "winapp/window/window.h"

namespace kv {

class DbConnection;
class Num;

class DbMonitor : public Window {
public:
    // One statistics reply, in the order the server sends it.
    struct Statistics {
        Time clock;          // the server's clock
        int32 trans = 0;     // transactions ended
        int32 methods = 0;   // methods served
        int32 transact = 0;  // transactions open
        int32 tlocks = 0;    // locks held by transactions
        int32 rlocks = 0;    // read locks
        int32 mlocks = 0;    // locks the server can hold
        int32 mcache = 0;    // cache in use
        int32 tcache = 0;    // cache size
        int32 accesses = 0;  // cache accesses
        int32 hits = 0;      // cache hits
    };

    // Connects to the server (null name: the first one of SERVERS); a
    // server that cannot be reached is a fatal error.  No window is shown
    // yet.  refreshInterval 0 redraws at each key; a positive one redraws
    // every that many seconds and reads no keys.
    DbMonitor(const String &server, int32 refreshInterval, bool showClients);
    // Gives the connection back, then the window goes.
    ~DbMonitor() override;

    // Runs the screen until END; returns 0.  On a screen smaller than
    // 24x69 only the notice that it is too small, until a key.
    int32 execute();
    // Draws the fixed part: the window, the labels, "N/A" for the values not
    // computed yet, the two boxes.
    void display();
    // One statistics request and the values drawn again; refreshScreen asks
    // for a screen refresh at the end.
    void displayMon(bool refreshScreen);
    // The statistics request itself.
    void refresh(Statistics &s);
    // A box of 60 columns inside at (row, col), its title centred on top.
    void box(int32 row, int32 col, const String &title);
    // A bar of 60 columns at (row, col): the percentage's share highlighted,
    // the rest plain; the percentage is taken as 0 to 100.
    void showPercent(int32 row, int32 col, const Num &percentage);
    // The clients of the server in a window of their own (inside the
    // monitor when it is shown, on the screen otherwise), until END.
    void displayProclist();

    const String &title() const { return title_; }

private:
    // Writes a value at column 46 of a row, after erasing the old one.
    Window &valueAt(int32 row);

    DbConnection *connection_;
    int32 refreshInterval_;
    // The previous counters; meaningful only once counted_ is set (any
    // value, -1 included, is a counter a server may report).
    int32 prevMethods_ = -1;
    int32 prevTrans_ = -1;
    int32 prevAccesses_ = -1;
    int32 prevHits_ = -1;
    Time prevTime_;
    bool counted_ = false;
    String title_;
    bool showClients_;
};

}  // namespace kv
