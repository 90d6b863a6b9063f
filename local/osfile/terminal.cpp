// terminal.cpp
//    Single-key terminal input.
#include "local/osfile/terminal.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

#include "kfound/basic/stop.h"

namespace kv {

namespace {

bool isSet = false;
struct termios saved {};

// A stop while a key is awaited must not leave the user's terminal without
// echo and line editing.
void restoreAtStop()
{
    if (isSet)
        resetTerminal();
}

}  // namespace

void setTerminal()
{
    struct termios t {};
    if (::tcgetattr(0, &t) != 0)
        return;
    saved = t;
    t.c_lflag &= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 1;
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    const long disabled = ::fpathconf(0, _PC_VDISABLE);
    t.c_cc[VSUSP] = static_cast<cc_t>(disabled == -1 ? 0 : disabled);
    onStop(restoreAtStop);
    if (::tcsetattr(0, TCSANOW, &t) == 0)
        isSet = true;
}

void resetTerminal()
{
    ::tcsetattr(0, TCSANOW, &saved);
    isSet = false;
}

bool terminalIsSet() { return isSet; }

int getChar()
{
    const bool own = !isSet;
    if (own)
        setTerminal();
    unsigned char c = 0;
    ssize_t n;
    do
        n = ::read(0, &c, 1);
    while (n < 0 && errno == EINTR);
    if (own && isSet)
        resetTerminal();
    return n == 1 ? c : -1;
}

}  // namespace kv
