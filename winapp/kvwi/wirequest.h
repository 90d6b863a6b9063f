// wirequest.h
//    The window requests: every operation a program asks of the window
//    manager (or the front end), and the output buffer all screen text goes
//    through.
//
// Each request works in both modes.  Locally it fills the parameter slots
// in the order of its command's input format, sends the command through
// the transport and reads its results from the slots.  With a front end it
// sends the front-end command with its arguments as longs and texts, and
// reads a long (or a text) back.
//
// Window ids are the 16-bit ids WiCreate returned; -1 stands for no window.
// Texts come back copied into the caller's buffer, bounded: a field text
// (WiGetField, WiGets) holds at most WI_FIELD_MAX characters, a key label at
// most WI_LABEL_MAX.
//
// Screen output is buffered: WiPutc stores up to WI_OUTBUF characters and
// every request sends what is buffered first (as one request 22), so a
// screen update costs one message pair plus the request that needs an
// answer.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

inline constexpr int WI_FIELD_MAX = 511;
inline constexpr int WI_LABEL_MAX = 15;
inline constexpr int WI_OUTBUF = 1008;

// Front-end command codes of the requests, and those without a local
// command.
enum WiFrontEndCode : int32 {
    FE_APLHELP = 4,
    FE_COL = 5,
    FE_CREATE = 6,
    FE_CREATEPROCES = 7,
    FE_CURRENT = 8,
    FE_DELETE = 9,
    FE_DELETEALL = 10,
    FE_DELETEPROCES = 11,
    FE_DIALOG = 12,
    FE_GETC = 13,
    FE_GETFIELD = 14,
    FE_GETTAB = 15,
    FE_GETS = 16,
    FE_HEIGHT = 17,
    FE_INCHAR = 19,
    FE_INTERRUPTS = 20,
    FE_KEYHELP = 21,
    FE_KEYREADY = 22,
    FE_LINE = 23,
    FE_MOVE = 24,
    FE_ORGCOL = 25,
    FE_ORGROW = 26,
    FE_PARENT = 27,
    FE_PROCESS = 28,
    FE_OUTPUT = 29,
    FE_REDRAW = 30,
    FE_REFRESH = 31,
    FE_RESETTTY = 32,
    FE_RESIZE = 33,
    FE_SERVICE = 34,
    FE_SETAPLHELP = 35,
    FE_SETBORDER = 36,
    FE_SETRAW = 37,
    FE_SETSERVICES = 38,
    FE_SETTAB = 39,
    FE_SETTTY = 40,
    FE_SWITCHTO = 41,
    FE_WIDTH = 42,
    FE_STATUSLINE = 43,
    FE_GETATTR = 44,
    FE_INATTR = 45,
    FE_DEFPAR = 46,
    FE_SETDEFPAR = 47,
    FE_END = 77,
};

// Windows.  Row and column -1 let the window manager place the window.
int16 WiCreate(int16 parent, int16 row, int16 col, int16 height, int16 width, int32 border,
               const char *label, int32 attr);
void WiDelete(int16 wid);
void WiDeleteAll();
// Makes wid current; the previously current id, -1 when refused.
int16 WiSwitchTo(int16 wid);
void WiRefresh();
void WiRedraw();
void WiSetBorder(int32 border, const char *label);
void WiStatusLine(bool on);
int32 WiGetAttr();
int16 WiOrgCol(int16 wid);
int16 WiOrgRow(int16 wid);
int16 WiLine(int16 wid);
int16 WiCol(int16 wid);
int16 WiWidth(int16 wid);
int16 WiHeight(int16 wid);
// A character: locally the low byte of the answer (0-255).
int32 WiInChar(int16 a, int16 b);
int32 WiInAttr(int16 a, int16 b);
int16 WiGetTab();
void WiSetTab(int16 n);
int16 WiParent(int16 wid);
int16 WiCurrent();
bool WiMove(int16 wid);
bool WiResize(int16 wid);
// The default parent window: kept here (0 until set) unless a front end
// keeps it.
int32 WiDefPar();
void WiSetDefPar(int32 wid);

// Output.
void WiPutc(char c);
void WiFlush();

// Keys and fields.  WiGetc: one internal key code 0-255.
int WiGetc();
// Sends the text in buf; the answer is copied back into buf (which holds
// WI_FIELD_MAX + 1 bytes) and buf returned.
char *WiGets(char *buf);
// The label of a key: buf (WI_LABEL_MAX + 1 bytes) holds the key's name on
// the way out and its label on the way back; buf is returned.
char *WiKeyHelp(unsigned char key, char *buf);
// Edits a field: text (WI_FIELD_MAX + 1 bytes) holds the datum and gets the
// edited text; returns the key that ended the editing.
int WiGetField(int16 a, char *text, uint16 mode, int16 length, int16 width, int16 e, const char *q,
               const char *r);
int16 WiKeyReady();
void WiSetRaw(int16 mode);
void WiInterrupts(int16 on);
void WiSetServices(bool on);
int32 WiService(const char *name);

// Processes: 0 = registration not accepted, non-zero = registered.
int16 WiCreateProces(int32 pid, const char *name, const char *a, const char *b);
int16 WiDeleteProces(int32 pid);
int16 WiProcess(int16 n);

// Terminal modes and help, passed through to the window manager.
void WiSettty();
void WiResettty();
void WiAplHelp();
void WiSetAplHelp(const char *a, const char *b);

}  // namespace kv
