// report.h
//    The four report handlers every user-visible report goes through, the
//    reporting functions that feed them, and the assertion reports.
//
// A report is formatted here (with the suite's own format engine, for the
// functions that take a format), given a title from the library's message
// keys "ERROR", "FATALERROR", "WARNING" and "NOTICE", and handed to the
// handler in one of four process-wide slots: display, display-error, fatal
// and abort/retry/ignore.  The defaults write to standard error; the window
// toolkit replaces them by dialogs, the detached daemons by system-log
// writers.  A fatal report stops the process abnormally after its handler
// returns.
//
// The text a handler receives is finished: no handler ever uses it as a
// format, so a "%" in it is shown as it stands.
#pragma once

#include <cstdio>
#include <span>

#include "kfound/basic/kvtypes.h"
#include "kfound/expr/format.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// A report handler: (flags, title, text) -> result.  Title and text may be
// null (the clear request of msgCtrl passes both null).
using MsgHandler = int (*)(int flags, const char *title, const char *text);

// Flags passed to a handler: the presentation setting (pres_flag) or'ed with
// the kind of the report.
enum : int {
    DSP_NOWAIT = 1,      // presentation: show without waiting for acknowledgement
    DSP_WAIT = 2,        // presentation: show and wait (the initial setting)
    DSP_CLEAR = 4,       // remove the messages that are shown; print nothing
    DSP_FATAL = 8,       // kind: fatal error
    DSP_ERROR = 0x10,    // kind: error (display-error reports, abort/retry/ignore)
    DSP_MESSAGE = 0x40,  // kind: plain message (display, notice, warning); with
                         // DSP_FATAL, the text of a planned stop (help, version)
};

// Results of the abort/retry/ignore handler; the answer abort stops the
// process and does not return.
enum : int {
    ARI_IGNORE = 0,
    ARI_RETRY = 1,
};

// Install a handler into a slot; return the previous one.  Null empties the
// slot.
MsgHandler displayHandler(MsgHandler h);
MsgHandler displayErrorHandler(MsgHandler h);
MsgHandler fatalErrorHandler(MsgHandler h);
MsgHandler ariErrorHandler(MsgHandler h);

// Call a slot's handler; -1 when the slot is empty.  execFatalError stops the
// process abnormally after its handler returns; with an empty slot (before
// start-up) it writes the text to standard error and exits with status 1.
int execDisplay(int flags, const char *title, const char *text);
int execDisplayError(int flags, const char *title, const char *text);
int execFatalError(int flags, const char *title, const char *text);
int execAriError(int flags, const char *title, const char *text);

// Sets the presentation flags.  A value with DSP_CLEAR calls the display
// handler once with flags DSP_CLEAR and null title and text, and then the
// setting goes back to DSP_WAIT.
void msgCtrl(int32 flags);
// The current presentation flags.
int32 presFlag();

// Installs the default handlers (called by start-up).
void _initHandlers();

// The default handlers.  handlerDefault writes the text to standard error
// (each character mapped to plain ASCII) and a newline; the title is not
// written.  A control character other than newline and tab is shown as a
// visible escape ("^[" for ESC, "\x9b" for a C1 byte), and the lines after
// the first of an error or fatal report are indented by two blanks: a text
// from outside (a server's error field) can neither drive the terminal nor
// forge a line of its own.  ariHandlerDefault writes the text and the prompt, then reads one
// line from standard input (a terminal, a pipe or a file alike; nothing
// after that line): a line beginning with "i" answers ignore, "a" abort,
// anything else (an empty line too) retry.  End of input answers abort.
int handlerDefault(int flags, const char *title, const char *text);
int ariHandlerDefault(int flags, const char *title, const char *text);
int xputc(int c, std::FILE *stream);

// The reports with a format, C twins.  The text is built with the format
// engine from the format (usually a message-key text) and the arguments.
void vError(const char *fmt, std::span<const FmtArg> args);
void vWarning(const char *fmt, std::span<const FmtArg> args);
void vNotice(const char *fmt, std::span<const FmtArg> args);
int vAriError(const char *fmt, std::span<const FmtArg> args);

// Fatal error: fatal handler, title "ERROR", then the abnormal stop.
template <class... A>
void Error(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    vError(fmt, p.span());
}
// Warning: display-error handler, title "WARNING".
template <class... A>
void Warning(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    vWarning(fmt, p.span());
}
// Notice: display handler, title "NOTICE".
template <class... A>
void Notice(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    vNotice(fmt, p.span());
}
// Abort/retry/ignore question: returns ARI_RETRY or ARI_IGNORE.
template <class... A>
int AriError(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vAriError(fmt, p.span());
}

// Finished texts (C forms of fatalError, displayError and display).
int fatalErrorText(const char *text);
void displayErrorText(const char *text);
int displayText(const char *title, const char *text);

// The String forms.  Formats are C text or String alike; the texts of
// fatalError, displayError and display are finished texts.
template <class... A>
void error(const String &fmt, const A &...args)
{
    Error(toCharPtr(fmt), args...);
}
template <class... A>
void warning(const String &fmt, const A &...args)
{
    Warning(toCharPtr(fmt), args...);
}
template <class... A>
void notice(const String &fmt, const A &...args)
{
    Notice(toCharPtr(fmt), args...);
}
template <class... A>
int ariError(const String &fmt, const A &...args)
{
    return AriError(toCharPtr(fmt), args...);
}
// Fatal handler, title "FATALERROR", then the abnormal stop.
int fatalError(const String &text);
// Display-error handler, title "ERROR".
void displayError(const String &text);
// Display handler with the given title.
int display(const String &title, const String &text);

int execDisplay(int flags, const String &title, const String &text);
int execDisplayError(int flags, const String &title, const String &text);
int execFatalError(int flags, const String &title, const String &text);
int execAriError(int flags, const String &title, const String &text);

// The assertion reports: fatal errors with fixed texts naming the source
// file (relative to the source tree) and line.
void _assert(const char *expr, const char *file, int line);
void _precond(const char *expr, const char *file, int line);
void _postcond(const char *expr, const char *file, int line);
void _abnormal(const char *file, int line);

// Whether verbosity level n is on (KVVERBOSELEVEL, read once).
bool KvVerboseLevel(unsigned n);

// SIG_IGN ignores SIGTERM, SIGINT and SIGQUIT (saving their handlers),
// SIG_DFL puts the saved handlers back, any other handler is installed for
// the three; then the hook, if any, is told whether interrupts are enabled.
void enableInterrupts(void (*handler)(int));
void (*setEnableIntHandler(void (*hook)(int)))(int);

}  // namespace kv

// Checks that stop the process with the fixed texts when they fail.
#define KV_ASSERT(e) ((e) ? (void)0 : ::kv::_assert(#e, __FILE__, __LINE__))
#define KV_PRECOND(e) ((e) ? (void)0 : ::kv::_precond(#e, __FILE__, __LINE__))
#define KV_POSTCOND(e) ((e) ? (void)0 : ::kv::_postcond(#e, __FILE__, __LINE__))
#define KV_ABNORMAL() ::kv::_abnormal(__FILE__, __LINE__)
