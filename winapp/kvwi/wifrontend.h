// wifrontend.h
//    What the window requests need of a connection to a remote front end,
//    the other way a full-screen program can show its windows.
//
// In front-end mode every request travels as a numbered command over a
// socket connection instead of the window manager's queues.  The request
// functions (wirequest.cpp) speak to the front end only through this
// interface; the socket connection that implements it, and the steps of
// WiConnect that make it (a listening socket when PRDBG asks for one, or a
// standard input that is a connected socket), plug in through
// wiSetFrontEndOpener.  While no opener is installed a program always uses
// the window manager of its terminal.
#pragma once

#include <cstddef>

#include "kfound/basic/kvtypes.h"

namespace kv {

class WiFrontEnd {
public:
    virtual ~WiFrontEnd() = default;

    // Begins command code; the command open before it is complete.
    virtual void command(int32 code) = 0;
    // The command being built (0 when none) and the last command sent.
    virtual int32 currCmd() const = 0;
    virtual int32 lastCmd() const = 0;

    // Arguments of the open command.
    virtual void putLong(int32 v) = 0;
    virtual void putText(const char *text) = 0;  // null: the empty text
    virtual void putC(char c) = 0;

    // Sends what is pending.
    virtual void flush() = 0;
    // Reply values of the open command; reading sends what is pending first.
    virtual int32 getLong() = 0;
    // Copies at most size - 1 characters of a reply text and a NUL.
    virtual void getText(char *buf, std::size_t size) = 0;

    // Ends the connection: sends the closing command (code 77) and closes.
    virtual void close() = 0;
};

// The front end of the process, null in local mode.
WiFrontEnd *wiFrontEnd();
// Installs (null: removes) the front end; the caller keeps ownership.
void wiSetFrontEnd(WiFrontEnd *fe);

// Makes the front-end connection when the environment asks for one (PRDBG
// 1 or 2, a standard input that is a connected socket); returns it, or null
// for local mode.  A connection that cannot be made ends the process.
using WiFrontEndOpener = WiFrontEnd *(*)();
void wiSetFrontEndOpener(WiFrontEndOpener opener);
WiFrontEndOpener wiFrontEndOpener();

}  // namespace kv
