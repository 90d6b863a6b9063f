// wmproto.h
//    The request protocol between a program and the window manager of its
//    terminal: the command table, the parameter slots a request is built in,
//    and the codec that turns slots into message bodies and back.
//
// A request body is the command index (16 bits, big-endian) followed by the
// parameters in the order of the command's input format; a reply body holds
// only the results, in the order of the output format.  One format letter
// is one parameter and one slot:
//
//    C   1 byte
//    I   2 bytes, big-endian; read back as a signed 16-bit value
//    L   4 bytes, big-endian, sign-extended on load
//    F   8 bytes, the host's double unchanged
//    S   the text and its NUL; a null pointer (or the high-value pointer)
//        travels as one NUL byte
//
// Any other letter takes no bytes but still uses up a slot.  A body holds at
// most WM_BODY_MAX bytes: a 1024-byte frame less the 4-byte type word of the
// 32-bit hosts the format comes from.
//
// Invariants: the table has WM_NCMDS entries, entries 0 and 1 empty; every
// format has at most WM_NSLOTS letters; texts decoded from one body are
// copied one after the other into one buffer of WM_STRBUF bytes and their
// slots point there, so a text result stays valid until the next decode.
#pragma once

#include <cstddef>

#include "kfound/basic/kvtypes.h"

namespace kv {

inline constexpr int WM_NCMDS = 42;
inline constexpr int WM_NSLOTS = 16;
inline constexpr int WM_BODY_MAX = 1020;
inline constexpr int WM_STRBUF = 1024;

// Command indices of the table.
enum WmCommandIndex : int {
    WM_CREATE = 2,
    WM_DELETE = 3,
    WM_DELETEALL = 4,
    WM_SWITCHTO = 5,
    WM_REFRESH = 6,
    WM_REDRAW = 7,
    WM_SETBORDER = 8,
    WM_STATUSLINE = 9,
    WM_GETATTR = 10,
    WM_ORGCOL = 11,
    WM_ORGROW = 12,
    WM_LINE = 13,
    WM_COL = 14,
    WM_WIDTH = 15,
    WM_HEIGHT = 16,
    WM_INCHAR = 17,
    WM_INATTR = 18,
    WM_GETTAB = 19,
    WM_SETTAB = 20,
    WM_PARENT = 21,
    WM_FLUSH = 22,
    WM_GETC = 23,
    WM_GETS = 24,
    WM_KEYHELP = 25,
    WM_INTERRUPTS = 26,
    WM_CURRENT = 27,
    WM_CREATEPROCES = 28,
    WM_DELETEPROCES = 29,
    WM_SETTTY = 30,
    WM_RESETTTY = 31,
    WM_GETFIELD = 32,
    WM_APLHELP = 33,
    WM_SETAPLHELP = 34,
    WM_PROCESS = 35,
    WM_SETRAW = 36,
    WM_KEYREADY = 37,
    WM_SETSERVICES = 38,
    WM_MOVE = 39,
    WM_RESIZE = 40,
    WM_SERVICE = 41,
};

// One parameter slot.  A request function writes the member its format
// letter names and reads back the member of the result's letter.
union WmPar {
    int16 i;
    int32 l;
    unsigned char c;
    double f;
    const char *s;
    unsigned char raw[8];
};
static_assert(sizeof(WmPar) == 8);

// One entry of the command table.  The handler is the window manager's; the
// programs' copy of the table has none.
struct WmCommand {
    void (*handler)();
    const char *in;   // input format, null: no parameters
    const char *out;  // output format, null: an empty reply
    int remote;       // 0 in every entry
};

// The table; its length is stored through n when n is not null.
const WmCommand *_WmCommands(int *n);
// The table's remote flag of a command (0 for an index outside the table).
int _WiComRem(int index);

// The slots of the current request (process-wide).
WmPar *wmPar();

// Writes the command index (withCommand) and the input parameters of index
// from the slots into out, which holds WM_BODY_MAX bytes.  Returns the byte
// count, or -1 when the index is outside the table or the body would not fit
// (nothing beyond WM_BODY_MAX is ever written).
int _EnCodeParameters(int index, unsigned char *out, bool withCommand);

// Reads a body of len bytes into the slots: with withCommand the command
// index from the body (stored through index) and then its input parameters;
// otherwise the output parameters of *index.  Texts are copied into the
// decode buffer.  Returns the bytes read, or -1 for a body that does not
// hold what the format asks for (cut short, a text without its NUL, more
// text than the buffer holds) or an index outside the table.  Bytes after
// the last parameter are not read.
int _DecodeParameters(int *index, const unsigned char *in, int len, bool withCommand);

// The big-endian 16-bit command index at the start of a request body.
int GetCmd(const unsigned char *body);

// The bytes one parameter of the format letter takes for the slot's value.
int wmParamBytes(char letter, const WmPar &slot);

}  // namespace kv
