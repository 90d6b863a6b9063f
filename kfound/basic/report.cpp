// report.cpp
//    The report slots, the reporting functions, the default handlers and the
//    assertion reports.
//
// The slots are plain process-wide variables: the process has one thread,
// and reports may come from signal handlers (which then stop the process).
#include "kfound/basic/report.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kfound/basic/kvctype.h"
#include "kfound/basic/stop.h"
#include "kfound/misc/environ.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

// The title of a report: the text of a library message key, or the key
// itself before start-up opened the message tables.
class ReportTitle {
public:
    explicit ReportTitle(const char *key)
        : text_(msgTablesReady() ? String(libMsg(key)) : String(key))
    {}
    const char *text() const { return text_.isHigh() ? "(high value)" : toCharPtr(text_); }

private:
    String text_;
};

MsgHandler display_handler = nullptr;
MsgHandler display_error_handler = nullptr;
MsgHandler fatal_error_handler = nullptr;
MsgHandler ari_error_handler = nullptr;

int32 pres_flag = DSP_WAIT;

// Set once the user answered abort: the stop that follows may ask again
// (a stop function failing), and must not.
bool aborting = false;

MsgHandler swap(MsgHandler &slot, MsgHandler h)
{
    MsgHandler old = slot;
    slot = h;
    return old;
}

const char *orEmpty(const char *s) { return s != nullptr ? s : ""; }

// Writes a report's text to a terminal or log so that it can only ever be
// read, never act: a control character other than newline and tab shows as
// "^X" (DEL as "^?"), a C1 control byte as "\xHH", so that no text (a
// server's included) can move the cursor, clear the screen, set the window
// title or overwrite a line.  With indent, every line after the first is
// indented by two blanks, so that no line of an error can pass for a report
// of its own.
void putVisible(const char *text, std::FILE *stream, bool indent)
{
    // Standard error is unbuffered: collected here, a report is a few
    // writes rather than one per character (no allocation: this also
    // reports running out of memory).
    char buf[512];
    std::size_t n = 0;
    const auto put = [&](const char *s, std::size_t len) {
        if (n + len > sizeof buf) {
            std::fwrite(buf, 1, n, stream);
            n = 0;
        }
        std::memcpy(buf + n, s, len);
        n += len;
    };
    for (const char *p = orEmpty(text); *p != '\0'; ++p) {
        const int c = kalv_toascii(static_cast<unsigned char>(*p));
        const char plain = static_cast<char>(c);
        if (c == '\n') {
            put(&plain, 1);
            if (indent && p[1] != '\0')
                put("  ", 2);
        } else if (c == '\t') {
            put(&plain, 1);
        } else if (c < 0x20 || c == 0x7f) {
            const char caret[2] = {'^', static_cast<char>(c ^ 0x40)};
            put(caret, 2);
        } else if (c >= 0x80 && c < 0xa0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
            put(hex, 4);
        } else {
            put(&plain, 1);
        }
    }
    if (n > 0)
        std::fwrite(buf, 1, n, stream);
}

// A fatal report marked as a plain message too is a planned stop's text
// (help, version), laid out as it stands.
bool isErrorKind(int flags)
{
    return (flags & (DSP_FATAL | DSP_ERROR)) != 0 && (flags & DSP_MESSAGE) == 0;
}

// A fatal report with nobody to show it: before start-up installed the
// handlers.  The text must not be lost and the caller must not go on as if
// it had succeeded.
[[noreturn]] void fatalWithoutHandler(const char *text)
{
    std::fflush(stdout);
    putVisible(text, stderr, true);
    xputc('\n', stderr);
    std::fflush(stderr);
    std::exit(1);
}

int fatalReport(const char *titleKey, const char *text)
{
    if (fatal_error_handler == nullptr)
        fatalWithoutHandler(text);
    const ReportTitle title(titleKey);
    const int r = fatal_error_handler(pres_flag | DSP_FATAL, title.text(), orEmpty(text));
    stop(FATAL_STOP);  // exit status 1: a fatal error never reads as success
    return r;
}

}  // namespace

MsgHandler displayHandler(MsgHandler h) { return swap(display_handler, h); }
MsgHandler displayErrorHandler(MsgHandler h) { return swap(display_error_handler, h); }
MsgHandler fatalErrorHandler(MsgHandler h) { return swap(fatal_error_handler, h); }
MsgHandler ariErrorHandler(MsgHandler h) { return swap(ari_error_handler, h); }

int execDisplay(int flags, const char *title, const char *text)
{
    return display_handler != nullptr ? display_handler(flags, title, text) : -1;
}
int execDisplayError(int flags, const char *title, const char *text)
{
    return display_error_handler != nullptr ? display_error_handler(flags, title, text) : -1;
}
int execFatalError(int flags, const char *title, const char *text)
{
    if (fatal_error_handler == nullptr)
        fatalWithoutHandler(text);
    const int r = fatal_error_handler(flags, title, text);
    stop(FATAL_STOP);  // exit status 1: a fatal error never reads as success
    return r;
}
int execAriError(int flags, const char *title, const char *text)
{
    return ari_error_handler != nullptr ? ari_error_handler(flags, title, text) : -1;
}

void msgCtrl(int32 flags)
{
    pres_flag = flags;
    if ((flags & DSP_CLEAR) != 0) {
        if (display_handler != nullptr)
            display_handler(DSP_CLEAR, nullptr, nullptr);
        pres_flag = DSP_WAIT;
    }
}

int32 presFlag() { return pres_flag; }

void _initHandlers()
{
    display_handler = handlerDefault;
    display_error_handler = handlerDefault;
    fatal_error_handler = handlerDefault;
    ari_error_handler = ariHandlerDefault;
}

int xputc(int c, std::FILE *stream) { return std::fputc(kalv_toascii(c), stream); }

int handlerDefault(int flags, const char *, const char *text)
{
    if ((flags & DSP_CLEAR) != 0)
        return -1;
    putVisible(text, stderr, isErrorKind(flags));
    xputc('\n', stderr);
    std::fflush(stderr);
    return -1;
}

namespace {

enum class Answer { Abort, Retry, Ignore };

// Reads one answer line from descriptor 0, a terminal or not (a script may
// pipe its answers in), byte by byte so that nothing after the line is
// taken from the input.  End of input, or an input that cannot be read,
// answers abort: a caller that retries until success would otherwise ask
// for ever.
Answer readAnswer()
{
    char first = '\0';
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of input before the line was complete.
            if (!any)
                return Answer::Abort;
            break;
        }
        if (c == '\n')
            break;
        if (!any)
            first = c;
        any = true;
    }
    const int a = std::toupper(static_cast<unsigned char>(first));
    if (a == 'A')
        return Answer::Abort;
    if (a == 'I')
        return Answer::Ignore;
    return Answer::Retry;
}

}  // namespace

int ariHandlerDefault(int flags, const char *, const char *text)
{
    const int savedErrno = errno;
    if (aborting || (flags & DSP_CLEAR) != 0)
        return ARI_IGNORE;
    putVisible(text, stderr, true);
    xputc('\n', stderr);
    const ReportTitle prompt("AB_RE_IG");
    for (const char *p = prompt.text(); *p != '\0'; ++p)
        xputc(*p, stderr);
    std::fflush(stderr);
    const Answer a = readAnswer();
    if (a == Answer::Ignore)
        return ARI_IGNORE;
    if (a == Answer::Retry)
        return ARI_RETRY;
    xputc('\n', stderr);
    std::fflush(stderr);
    aborting = true;
    // The exit status tells a script why: the OS error of the failed
    // operation, or 1 when there was none (status 0 would read as success).
    int32 code = savedErrno & 0xff;
    if (code == 0)
        code = 1;
    stop(ABNORMAL_STOP | code);
    // A stop already in progress: its questions are answered ignore.
    return ARI_IGNORE;
}

void vError(const char *fmt, std::span<const FmtArg> args)
{
    std::string text;
    vformat(text, fmt, args);
    fatalReport("ERROR", text.c_str());
}

void vWarning(const char *fmt, std::span<const FmtArg> args)
{
    std::string text;
    vformat(text, fmt, args);
    const ReportTitle title("WARNING");
    execDisplayError(pres_flag | DSP_MESSAGE, title.text(), text.c_str());
}

void vNotice(const char *fmt, std::span<const FmtArg> args)
{
    std::string text;
    vformat(text, fmt, args);
    const ReportTitle title("NOTICE");
    execDisplay(pres_flag | DSP_MESSAGE, title.text(), text.c_str());
}

int vAriError(const char *fmt, std::span<const FmtArg> args)
{
    std::string text;
    vformat(text, fmt, args);
    const ReportTitle title("ERROR");
    return execAriError(pres_flag | DSP_ERROR, title.text(), text.c_str());
}

int fatalErrorText(const char *text) { return fatalReport("FATALERROR", text); }

void displayErrorText(const char *text)
{
    const ReportTitle title("ERROR");
    execDisplayError(pres_flag | DSP_ERROR, title.text(), orEmpty(text));
}

int displayText(const char *title, const char *text)
{
    return execDisplay(pres_flag | DSP_MESSAGE, title, orEmpty(text));
}

namespace {
// The C text a handler gets for a String: the high value reads as its
// printed form, never as the reserved pointer.
const char *handlerText(const String &s) { return s.isHigh() ? "(high value)" : toCharPtr(s); }
}  // namespace

int fatalError(const String &text) { return fatalErrorText(handlerText(text)); }
void displayError(const String &text) { displayErrorText(handlerText(text)); }
int display(const String &title, const String &text)
{
    return displayText(handlerText(title), handlerText(text));
}
int execDisplay(int flags, const String &title, const String &text)
{
    return execDisplay(flags, handlerText(title), handlerText(text));
}
int execDisplayError(int flags, const String &title, const String &text)
{
    return execDisplayError(flags, handlerText(title), handlerText(text));
}
int execFatalError(int flags, const String &title, const String &text)
{
    return execFatalError(flags, handlerText(title), handlerText(text));
}
int execAriError(int flags, const String &title, const String &text)
{
    return execAriError(flags, handlerText(title), handlerText(text));
}

namespace {

// The source tree's root as this file was compiled: __FILE__ of this unit
// minus its own place in the tree.  Assertion texts name files relative to
// it, whatever directory the build ran in.
std::string_view sourceRelative(const char *file)
{
    static constexpr std::string_view self = __FILE__;
    static constexpr std::string_view tail = "kfound/basic/report.cpp";
    std::string_view f = orEmpty(file);
    if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail) {
        const std::string_view root = self.substr(0, self.size() - tail.size());
        if (!root.empty() && f.substr(0, root.size()) == root)
            f.remove_prefix(root.size());
    }
    return f;
}

void assertionReport(const char *fmt, const char *expr, const char *file, int line)
{
    const std::string rel(sourceRelative(file));
    if (expr != nullptr)
        Error(fmt, expr, rel.c_str(), line);
    else
        Error(fmt, rel.c_str(), line);
}

}  // namespace

void _assert(const char *expr, const char *file, int line)
{
    assertionReport("Assertion failed (%s).\n%s:%d.\n", orEmpty(expr), file, line);
}
void _precond(const char *expr, const char *file, int line)
{
    assertionReport("Precondition failed (%s).\n%s:%d.\n", orEmpty(expr), file, line);
}
void _postcond(const char *expr, const char *file, int line)
{
    assertionReport("Postcondition failed (%s).\n%s:%d.\n", orEmpty(expr), file, line);
}
void _abnormal(const char *file, int line)
{
    assertionReport("Program reached an invalid address at %s:%d.\n", nullptr, file, line);
}

namespace {

// The verbosity table: built on the first query, kept for the process.
struct Verbosity {
    unsigned upperLevel = 0;
    std::basic_string<bool> verbose;
};

// A run of decimal digits; values above 256 count as 0.
unsigned readLevel(const char *&p, bool &any)
{
    unsigned long n = 0;
    any = false;
    while (*p >= '0' && *p <= '9') {
        any = true;
        if (n <= 100000)
            n = n * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    return n > 256 ? 0 : static_cast<unsigned>(n);
}

Verbosity buildVerbosity()
{
    Verbosity v;
    const char *p = readEnvVar("KVVERBOSELEVEL");
    if (p == nullptr)
        return v;
    bool any = false;
    v.upperLevel = readLevel(p, any);
    v.verbose.assign(v.upperLevel, true);
    while (*p == '-' || *p == '+') {
        const char sign = *p++;
        const unsigned k = readLevel(p, any);
        if (!any || k == 0)
            break;
        if (sign == '-') {
            if (k < v.upperLevel)
                v.verbose[k] = false;
            continue;
        }
        if (k >= v.upperLevel) {
            v.verbose.resize(k + 1, false);
            v.upperLevel = k + 1;
        }
        v.verbose[k] = true;
        break;
    }
    return v;
}

}  // namespace

bool KvVerboseLevel(unsigned n)
{
    static const Verbosity v = buildVerbosity();
    return n < v.upperLevel && v.verbose[n];
}

namespace {

struct sigaction savedInt[3];
bool haveSaved = false;
void (*dis_handler)(int) = nullptr;
constexpr int interruptSignals[3] = {SIGTERM, SIGINT, SIGQUIT};

void setHandler(int sig, void (*handler)(int), struct sigaction *old)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: signals interrupt blocking calls
    sigaction(sig, &sa, old);
}

}  // namespace

void enableInterrupts(void (*handler)(int))
{
    bool enabled = true;
    if (handler == SIG_IGN) {
        for (int i = 0; i < 3; ++i)
            setHandler(interruptSignals[i], SIG_IGN, &savedInt[i]);
        haveSaved = true;
        enabled = false;
    } else if (handler == SIG_DFL) {
        if (haveSaved)
            for (int i = 0; i < 3; ++i)
                sigaction(interruptSignals[i], &savedInt[i], nullptr);
    } else {
        for (int sig : interruptSignals)
            setHandler(sig, handler, nullptr);
    }
    if (dis_handler != nullptr)
        dis_handler(enabled ? 1 : 0);
}

void (*setEnableIntHandler(void (*hook)(int)))(int)
{
    void (*old)(int) = dis_handler;
    dis_handler = hook;
    return old;
}

}  // namespace kv
