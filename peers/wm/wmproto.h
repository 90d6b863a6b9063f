// wmproto.h
//    The window manager's own view of its wire: the command table (input
//    and output formats of every command index), the coding of parameters,
//    and the IPC key of a terminal.  Written for velwm alone: it shares no
//    code with the toolkit, so that the two sides can disagree visibly.
//
// A request body is the command index (16 bits, big-endian) followed by the
// input parameters; a reply body holds the output parameters only.  By
// format letter:
//    C  1 byte          I  16 bits, big-endian      L  32 bits, big-endian
//    F  8 bytes, a double in this host's byte order
//    S  the text and its terminating NUL (a null text is one NUL)
// Any other letter takes no bytes.  A body holds at most 1020 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::velwm {

inline constexpr int COMMAND_COUNT = 42;
inline constexpr size_t MAX_BODY = 1020;

// Command indices the window manager treats specially.
enum Cmd : int {
    CMD_CREATE = 2,
    CMD_DELETE = 3,
    CMD_DELETEALL = 4,
    CMD_SWITCHTO = 5,
    CMD_REFRESH = 6,
    CMD_REDRAW = 7,
    CMD_SETBORDER = 8,
    CMD_STATUSLINE = 9,
    CMD_GETATTR = 10,
    CMD_ORGCOL = 11,
    CMD_ORGROW = 12,
    CMD_LINE = 13,
    CMD_COL = 14,
    CMD_WIDTH = 15,
    CMD_HEIGHT = 16,
    CMD_INCHAR = 17,
    CMD_INATTR = 18,
    CMD_GETTAB = 19,
    CMD_SETTAB = 20,
    CMD_PARENT = 21,
    CMD_FLUSH = 22,
    CMD_GETC = 23,
    CMD_GETS = 24,
    CMD_KEYHELP = 25,
    CMD_INTERRUPTS = 26,
    CMD_CURRENT = 27,
    CMD_CREATEPROCES = 28,
    CMD_DELETEPROCES = 29,
    CMD_SETTTY = 30,
    CMD_RESETTTY = 31,
    CMD_GETFIELD = 32,
    CMD_APLHELP = 33,
    CMD_SETAPLHELP = 34,
    CMD_PROCESS = 35,
    CMD_SETRAW = 36,
    CMD_KEYREADY = 37,
    CMD_SETSERVICES = 38,
    CMD_MOVE = 39,
    CMD_RESIZE = 40,
    CMD_SERVICE = 41,
};

struct CommandFormat {
    const char *name;  // the request's name, for logs
    const char *in;    // input letters
    const char *out;   // output letters
};

// The formats of a command index; null for 0, 1 and indices outside the table.
const CommandFormat *commandFormat(int index) noexcept;

// One decoded or to-be-encoded parameter.
struct Param {
    char kind = 'L';
    int32_t num = 0;   // C, I (sign-extended), L
    double dbl = 0;    // F
    std::string text;  // S
};

Param numParam(char kind, int32_t v);
Param textParam(std::string s);

// Decodes the parameters of `format` from `data`.  False (with a reason in
// `error`) when the bytes end early or a text has no NUL; `used` is the
// number of bytes read.
bool decodeParams(const char *format, const uint8_t *data, size_t size, std::vector<Param> &out,
                  size_t &used, std::string &error);

// Appends the parameters of `format` to `out`; a missing parameter is sent
// as zero or the empty text.
void encodeParams(const char *format, const std::vector<Param> &params, std::vector<uint8_t> &out);

// The key of a terminal's IPC object (channel 0 the semaphore set, 's' the
// request queue, 'r' the reply queue), from the file's status; -1 when the
// file cannot be opened.
key_t ttyKey(const std::string &path, int channel);

// A parameter list as one log line: numbers in decimal, texts quoted.
std::string describeParams(const std::vector<Param> &params);

}  // namespace kv::velwm
