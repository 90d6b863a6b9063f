// window.cpp
//    Window: creation and deletion at the window manager, the current-window
//    bookkeeping, output, keys and fields.
//
// Invariants: wid is -1 exactly while the window is not shown; a shown
// window other than window 0 is in the chain headwin/next exactly once;
// currwin is the id the window manager has as this process's current window,
// except after the last shown window was deleted, when it still names that
// window (the next window created becomes current without a switch).
#include "winapp/window/window.h"

#include <cstring>
#include <string>

#include "kfound/basic/kvctype.h"
#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/itypes/num.h"
#include "kfound/msgtable/msgfile.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wiexec.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

// Keeps each toolkit Window in step with a window at the window manager, connecting the process on
// the first request that needs it. Creating sends a create request, stores the returned id, makes
// the window current and pushes it on the headwin chain. Destroying sends a delete, unlinks the
// window and asks the manager which window is now current. Output, cursor and key methods first
// call makeCurrent, which sends a switch only when the window is not the recorded current one or a
// dialog message is current. The static members hold the connection flag, the root window (id 0),
// currwin, the chain and the default parent.
bool Window::wmConnection = false;
Window *Window::rootWindow_ = nullptr;
// Stays -1 until connect sets it to 0, the root window's id.
int32 Window::currwin = -1;
Window *Window::headwin = nullptr;
Window *Window::defWinPar = nullptr;

namespace {

// The text of a String for a request: the null and the high value are empty.
const char *textOf(const String &s) { return s.isNull() || s.isHigh() ? "" : toCharPtr(s); }

// Whether requests can still reach the window manager (not after the
// process has left it, nor once the transport has failed).
bool reachable() { return wiConnected() && !wiBroken(); }

}  // namespace

// Replaces every byte below 0x20 and DEL with '?', e.g. "a\tb" becomes "a?b". The copy is taken by
// length, so an embedded NUL is replaced too. When nothing changes, the original String is
// returned; null and high values pass through unchanged.
String drawable(const String &text)
{
    if (text.isNull() || text.isHigh())
        return text;
    std::string t(toCharPtr(text), static_cast<std::size_t>(text.length()));
    bool changed = false;
    for (char &c : t) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
            changed = true;
        }
    }
    return changed ? String(static_cast<int32>(t.size()), t.data()) : text;
}

Window::Window() = default;

Window::Window(Window &parent, int32 row, int32 col, int32 height, int32 width, int32 border,
               const String &label, int32 attr)
{
    display(&parent, row, col, height, width, border, label, attr);
}

Window::Window(int32 row, int32 col, int32 height, int32 width, int32 border, const String &label,
               int32 attr)
{
    display(row, col, height, width, border, label, attr);
}

Window::Window(int32 height, int32 width, int32 border, const String &label, int32 attr)
{
    // Row and column -1 leave the placement to the window manager.
    display(-1, -1, height, width, border, label, attr);
}

Window::~Window()
{
    // The root window has id 0 and a hidden one -1, so neither sends a delete.
    if (wid > 0)
        destroyWindow();
}

void Window::connect()
{
    // Runs once per process. The root window object gets id 0 and is current until the first
    // window is created.
    if (wmConnection)
        return;
    const String name = argVal(0);
    // The terminal and program names go as text; a null or high-value String is sent as empty.
    WiConnect(textOf(getTty()), textOf(name), nullptr);
    wmConnection = true;
    rootWindow_ = new Window;
    rootWindow_->wid = 0;
    currwin = 0;
}

void Window::needConnection()
{
    if (!wmConnection)
        connect();
}

Window *Window::rootWindow()
{
    needConnection();
    return rootWindow_;
}

Window *Window::setDefPar(Window *w)
{
    Window *old = defWinPar;
    defWinPar = w;
    return old;
}

// Window 0 always counts as shown because the root is never in the chain.
bool Window::isShown(int32 id)
{
    for (const Window *w = headwin; w != nullptr; w = w->next)
        if (w->wid == id)
            return true;
    return id == 0;
}

void Window::createWindow(int32 parent, int32 row, int32 col, int32 height, int32 width,
                          int32 border, const String &label, int32 attr)
{
    needConnection();
    const int16 id = WiCreate(static_cast<int16>(parent), static_cast<int16>(row),
                              static_cast<int16>(col), static_cast<int16>(height),
                              static_cast<int16>(width), border, textOf(label), attr);
    if (id < 0)
        return;  // no window was made: this one stays hidden
    wid = id;
    // The window manager makes a new window current, so no switch request is needed. This is also
    // what ends the stale currwin left by deleting the last window.
    currwin = wid;
    next = headwin;
    headwin = this;
}

void Window::unlink()
{
    // Walking pointer-to-pointer unlinks the head like any other entry; a window not in the chain
    // is left alone.
    for (Window **p = &headwin; *p != nullptr; p = &(*p)->next) {
        if (*p == this) {
            *p = next;
            break;
        }
    }
    next = nullptr;
}

void Window::destroyWindow()
{
    // Once the manager cannot be reached, only local state is cleared.
    const bool live = reachable();
    if (live)
        WiDelete(static_cast<int16>(wid));
    unlink();
    // With the chain empty, currwin keeps the deleted id, as the file's invariant says.
    if (headwin != nullptr && live)
        currwin = WiCurrent();
    wid = -1;
}

void Window::display(int32 row, int32 col, int32 height, int32 width, int32 border,
                     const String &label, int32 attr)
{
    if (!hidden())
        return;
    // Without a default parent, the window goes into window 0.
    createWindow(defWinPar != nullptr ? defWinPar->wid : 0, row, col, height, width, border, label,
                 attr);
}

void Window::display(Window *parent, int32 row, int32 col, int32 height, int32 width, int32 border,
                     const String &label, int32 attr)
{
    KV_ASSERT(parent != (0));
    if (!hidden())
        return;
    createWindow(parent->wid, row, col, height, width, border, label, attr);
}

void Window::unDisplay()
{
    if (!hidden())
        destroyWindow();
}

int32 Window::switchTo(int32 id)
{
    needConnection();
    // On -1 the switch failed and currwin keeps its old value.
    const int32 prevwin = WiSwitchTo(static_cast<int16>(id));
    if (prevwin == -1)
        return -1;
    // A message the dialog left shown is current at the window manager
    // without the toolkit's knowledge; so is whatever followed the deletion
    // of the last shown window.
    if (prevwin != wiMessageWindow() && isShown(currwin))
        KV_ASSERT(prevwin == currwin);
    currwin = id;
    wiMessageLeft();
    return prevwin;
}

bool Window::front() { return !hidden() && switchTo(wid) != -1; }

bool Window::makeCurrent()
{
    if (hidden())
        return false;
    // For example, writing to A, A, then B sends one switch, before B. Writing to A again would
    // send a second switch.
    return (wid == currwin && !wiMessageCurrent()) || front();
}

void Window::flush()
{
    if (wmConnection)
        WiFlush();
}

void Window::refresh()
{
    // The flush comes first, so queued output is on screen before the refresh.
    KV_ASSERT(wmConnection);
    WiFlush();
    WiRefresh();
}

void Window::redraw()
{
    KV_ASSERT(wmConnection);
    WiRedraw();
}

void Window::beep()
{
    if (!makeCurrent())
        return;
    // Flushing makes the bell sound at once instead of waiting in the buffer.
    WiPutc('\a');
    WiFlush();
}

void Window::setBorder(int32 border, const String &label)
{
    if (!makeCurrent())
        return;
    // Queued text is flushed before the border request so that it lands before the border changes.
    WiFlush();
    WiSetBorder(border, textOf(label));
}

// Without a connection these queries return -1 (false for move and resize) and send nothing.
int32 Window::height() const { return wmConnection ? WiHeight(static_cast<int16>(wid)) : -1; }
int32 Window::width() const { return wmConnection ? WiWidth(static_cast<int16>(wid)) : -1; }
int32 Window::line() const { return wmConnection ? WiLine(static_cast<int16>(wid)) : -1; }
int32 Window::column() const { return wmConnection ? WiCol(static_cast<int16>(wid)) : -1; }
int32 Window::orgRow() const { return wmConnection ? WiOrgRow(static_cast<int16>(wid)) : -1; }
int32 Window::orgCol() const { return wmConnection ? WiOrgCol(static_cast<int16>(wid)) : -1; }
bool Window::move() { return wmConnection && WiMove(static_cast<int16>(wid)); }
bool Window::resize() { return wmConnection && WiResize(static_cast<int16>(wid)); }

bool Window::keyReady() { return wmConnection && WiKeyReady() != 0; }

void Window::setRaw(int32 mode)
{
    needConnection();
    WiSetRaw(static_cast<int16>(mode));
}

void Window::setServices(bool on)
{
    needConnection();
    WiSetServices(on);
}

int Window::execCommand(char *info, char *cmd)
{
    needConnection();
    return WiExecCmd(info, cmd);
}

bool Window::execService(const String &name)
{
    needConnection();
    return WiService(textOf(name)) != 0;
}

void Window::keyHelp(unsigned char key, String &label)
{
    needConnection();
    char buf[WI_LABEL_MAX + 1];
    // strncpy leaves the text unterminated when _CharName is longer than WI_LABEL_MAX, hence the
    // explicit NUL. The window manager gets this default label and returns the label for the key.
    std::strncpy(buf, _CharName(key), WI_LABEL_MAX);
    buf[WI_LABEL_MAX] = '\0';
    label = WiKeyHelp(key, buf);
}

Window &Window::operator<<(const String &text)
{
    // Null and high-value Strings write nothing and, when the window is hidden, do not connect.
    if (text.isNull() || text.isHigh() || !makeCurrent())
        return *this;
    WiPuts(toCharPtr(text));
    return *this;
}

Window &Window::operator<<(const char *text)
{
    // Passing "%s" sends any '%' in the text literally; for example "b%d" is written as b%d.
    if (makeCurrent())
        WiPrintf("%s", text);
    return *this;
}

Window &Window::operator<<(const Num &n)
{
    if (makeCurrent())
        WiPrintf("%N", n);
    return *this;
}

Window &Window::operator<<(char c)
{
    if (makeCurrent())
        WiPutc(c);
    return *this;
}

// Delegates to the char operator, so the byte is written unchanged.
Window &Window::operator<<(unsigned char c) { return *this << static_cast<char>(c); }

Window &Window::operator<<(int32 n)
{
    if (makeCurrent())
        WiPrintf("%ld", n);
    return *this;
}

Window &Window::operator<<(long n)
{
    if (makeCurrent())
        WiPrintf("%ld", n);
    return *this;
}

Window &Window::goTo(int32 line, int32 col)
{
    if (makeCurrent())
        WiMoveTo(line, col);
    return *this;
}

Window &Window::eraseEol()
{
    if (makeCurrent())
        WiEraEol();
    return *this;
}

Window &Window::erase()
{
    if (makeCurrent())
        WiErase();
    return *this;
}

Window &Window::scroll(int32 n)
{
    if (makeCurrent())
        WiScroll(n);
    return *this;
}

Window &Window::setAttr(int32 attr)
{
    if (makeCurrent())
        WiSetAttr(attr);
    return *this;
}

Window &Window::setBackGr(int32 attr)
{
    if (makeCurrent())
        WiSetBackGr(attr);
    return *this;
}

Window &Window::delLines(int32 a, int32 b)
{
    if (makeCurrent())
        WiDelLines(a, b);
    return *this;
}

Window &Window::insLines(int32 a, int32 b)
{
    if (makeCurrent())
        WiInsLines(a, b);
    return *this;
}

Window &Window::delChar(int32 n)
{
    if (makeCurrent())
        WiDelChar(n, 0);
    return *this;
}

Window &Window::insChar(int32 n)
{
    if (makeCurrent())
        WiInsChar(n, 0);
    return *this;
}

Window &Window::cursor(bool on)
{
    if (makeCurrent())
        WiCursor(on);
    return *this;
}

Window &Window::wrap(bool on)
{
    if (makeCurrent())
        WiWrap(on);
    return *this;
}

Window &Window::setScroll(int32 a, int32 b, int32 c, int32 d)
{
    if (makeCurrent())
        WiSetScroll(a, b, c, d);
    return *this;
}

unsigned char Window::getKey()
{
    if (!makeCurrent())
        return 0;
    // Pending output is flushed so that it is visible while the program waits for the key.
    WiFlush();
    return static_cast<unsigned char>(WiGetc());
}

Window &Window::operator>>(unsigned char &key)
{
    key = getKey();
    return *this;
}

int32 Window::getField(int32 a, String &datum, int32 mode, int32 length, int32 width, int32 e,
                       const String &q, const String &r)
{
    // A null or high-value datum counts as empty.
    const int32 have = datum.isNull() || datum.isHigh() ? 0 : datum.length();
    // Limit is WI_FIELD_MAX. For example, datum 512 and length 10 gives an error naming 512,
    // returns -1 and leaves the datum untouched; 511 and 511 is edited. The message names the
    // larger of the two sizes.
    if (have > WI_FIELD_MAX || length > WI_FIELD_MAX) {
        std::string text;
        const FmtArg args[] = {have > length ? have : length, WI_FIELD_MAX};
        vformat(text, WiErrmsg("FIELD_LONG"), args);
        displayError(String(text.c_str()));
        return -1;
    }
    if (!makeCurrent())
        return -1;
    // The buffer holds up to WI_FIELD_MAX characters plus the NUL, which the check above
    // guarantees.
    char field[WI_FIELD_MAX + 1];
    std::memcpy(field, textOf(datum), static_cast<size_t>(have));
    field[have] = '\0';
    const int key = WiGetField(static_cast<int16>(a), field, static_cast<uint16>(mode),
                               static_cast<int16>(length), static_cast<int16>(width),
                               static_cast<int16>(e), textOf(q), textOf(r));
    // Re-terminates the buffer in case the window manager filled all of it.
    field[WI_FIELD_MAX] = '\0';
    // The datum is replaced with the edited text, whatever key ended the edit.
    datum = field;
    return key;
}

}  // namespace kv
