// widialog.h
//    Message dialogs: a framed text with up to eight buttons chosen from
//    the keyboard, drawn with the window manager's own primitives, and the
//    report handlers that show every report of a full-screen program in one.
//
// Dialog flags (the first argument of the dialog routines):
//    0x01..0x80   one bit per button, in bit order; bit k is labelled with
//                 the "wi" text DLG_MSG<k+1> (OK, Yes, No, Abort, Retry,
//                 Ignore, Cancel, Help)
//    0x100        error colours
//    0x200        placed near the cursor of the default parent
//    0x400        show nothing; only remove a message still shown
// Without a button bit the dialog is a message: it is placed near the
// cursor, does not wait, and stays on the screen until the next dialog call
// removes it.  With buttons the call waits for a choice and returns the bit
// of the chosen button; ENTER and END choose the highlighted one, CURS_LEFT
// and CURS_RIGHT move the highlight (cyclically), a letter chooses the first
// button whose text starts with it.
//
// Every dialog lies on the screen with its frame (moved back from the
// cursor or the middle as far as needed).  A dialog with buttons whose text
// and buttons the screen cannot show whole is not asked: WiTooSmall says
// so, and the call returns 0, no button, once a key has closed the notice.
//
// Once the process has joined the window manager, WiHandler shows every
// display, display-error and fatal report and ARIDialog asks the
// abort/retry/ignore questions.  A fatal report is also written to standard
// error once the window manager has given the terminal back, so that its
// reason stays readable after the program has ended.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/expr/format.h"

namespace kv {

enum : int {
    // The buttons, named after their texts DLG_MSG1..DLG_MSG8.
    DLG_OK = 0x01,
    DLG_YES = 0x02,
    DLG_NO = 0x04,
    DLG_ABORT = 0x08,
    DLG_RETRY = 0x10,
    DLG_IGNORE = 0x20,
    DLG_CANCEL = 0x40,
    DLG_HELP = 0x80,
    DLG_BUTTONS = 0xff,
    DLG_ERROR = 0x100,
    DLG_NEAR_CURSOR = 0x200,
    DLG_CLEAR_ONLY = 0x400,
};

// Keys read in one dialog without a choice before the process gives up.
inline constexpr int DLG_MAX_KEYS = 1000;

// Formats fmt with the suite's format engine (at most 2047 characters) and
// shows the dialog; the bit of the chosen button, 0 without buttons.
int WiVDialog(int flags, int defBtn, const char *title, const char *fmt,
              std::span<const FmtArg> args);
template <class... A>
int WiDialog(int flags, int defBtn, const char *title, const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return WiVDialog(flags, defBtn, title, fmt, p.span());
}
// A message with the one button OK.
template <class... A>
int WiMsg(const char *fmt, const A &...args)
{
    return WiDialog(DLG_OK, 0, nullptr, fmt, args...);
}
// Shows a finished text (never read as a format).
int WiTextDialog(int flags, int defBtn, const char *title, const char *text);
// Draws the dialog for a text already measured (lines, width) and runs its
// key loop.
int _WiVDialog(int flags, int defBtn, int lines, int width, const char *title, const char *text);

// Says in a window of its own, titled `title`, that the screen is too
// small for a dialog, waits for one key and removes the window again.  The
// key answers nothing.
void WiTooSmall(const char *title);

// Breaks text into lines of at most w characters: at newlines, and a full
// line at its last blank (dropped); such lines, and the last one, are
// centred in w columns; a piece without a blank is cut at w characters.  A
// tab counts as four blanks; any other control character is shown as "?".
std::vector<std::string> centerMessage(const char *text, int w);

// The window of the message still shown, -1 when none.
int16 wiMessageWindow();
// Whether that message is still the window manager's current window (no
// switch since it was shown): output meant for another window must switch
// first.  wiMessageLeft records a switch.
bool wiMessageCurrent();
void wiMessageLeft();

// The report handlers of a full-screen program.
int WiHandler(int flags, const char *title, const char *text);
int ARIDialog(int flags, const char *title, const char *text);
// The format engine's conversion 'K': "%K_NAME" is the label of the key
// named NAME (ENTER, CURS_UP...), or NAME itself when no key has that name.
const char *keyHelpConversion(int32 letter, const char **fmt, int32 size, int32 *precision,
                              FmtArgs &args, char *work, const char *mask, int32 *decimals);

// Installs the handlers and the conversion (WiConnect does, once joined).
void wiInstallDialogs();

// Where a runaway dialog leaves its line ("/tmp/wm_abort"); for tests.
void WiSetAbortLog(const char *path);

}  // namespace kv
