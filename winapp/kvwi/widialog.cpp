// widialog.cpp
//    The dialog routine: measures and breaks the text, draws the framed
//    window and its buttons, and runs the key loop.
//
// Process-wide state: the window of a message still shown (msgWindow, -1
// when none).  Only one dialog runs at a time: the process has one thread
// and a dialog does not report anything itself.
#include "winapp/kvwi/widialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kfound/basic/kvctype.h"
#include "kfound/basic/stop.h"
#include "kfound/itypes/kstring.h"
#include "kfound/msgtable/msgfile.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/wifrontend.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

namespace {

int16 msgWindow = -1;
bool msgCurrent = false;
std::string abortLog = "/tmp/wm_abort";

// A formatted dialog text holds at most this many characters.
constexpr int TEXT_MAX = 2047;
// Button geometry: each button takes 16 columns, its frame 14, its text 12.
constexpr int BUTTON_STEP = 16;
constexpr int BUTTON_TEXT = 12;
constexpr int32 ATTR_DIALOG = 0x400000;
constexpr int32 ATTR_ERROR = 0x100800;
constexpr int32 BORDER_DOUBLE = 243;
constexpr int32 ATTR_CURRENT = 512;

// The text of a dialog as it is stored: bounded, with its line count and
// the width it asks for (the longest line + 3, at least 16; a tab counts 4).
class DialogText {
public:
    void put(char c)
    {
        if (static_cast<int>(text_.size()) >= TEXT_MAX)
            return;
        text_ += c;
        if (c == '\n') {
            ++lines_;
            column_ = 0;
            return;
        }
        column_ += c == '\t' ? 4 : 1;
        width_ = std::max(width_, column_ + 3);
    }
    static int sink(int c, void *self)
    {
        static_cast<DialogText *>(self)->put(static_cast<char>(c));
        return 0;
    }
    const std::string &text() const { return text_; }
    int lines() const { return lines_; }
    int width() const { return width_; }

private:
    std::string text_;
    int lines_ = 1;
    int column_ = 0;
    int width_ = 16;
};

struct Button {
    int bit;
    std::string text;
};

std::vector<Button> buttonsOf(int flags)
{
    std::vector<Button> b;
    for (int k = 0; k < 8; ++k) {
        if ((flags & (1 << k)) == 0)
            continue;
        char key[16];
        std::snprintf(key, sizeof key, "DLG_MSG%d", k + 1);
        b.push_back({1 << k, WiErrmsg(key)});
    }
    return b;
}

// The first letter of a button's text, after leading blanks, upper-cased.
char hotLetter(const std::string &text)
{
    const size_t at = text.find_first_not_of(' ');
    return at == std::string::npos ? '\0' : toUpperCase(text[at]);
}

// Frame characters: top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.  The highlighted frame has a double right and bottom
// edge: it seems to stand out of the dialog.
constexpr unsigned char FRAME_NORMAL[8] = {G_UL, G_HORIZ, G_UR, G_VERT,
                                           G_LR, G_HORIZ, G_LL, G_VERT};
constexpr unsigned char FRAME_CURRENT[8] = {G_UL,   G_HORIZ,   G_UR, G_D_VERT,
                                            G_D_LR, G_D_HORIZ, G_LL, G_VERT};

void drawButton(const Button &b, int line, int col, bool current, int32 attr)
{
    const unsigned char *f = current ? FRAME_CURRENT : FRAME_NORMAL;
    auto put = [](unsigned char c) { WiPutc(static_cast<char>(c)); };
    WiMoveTo(line, col);
    put(f[0]);
    for (int k = 0; k < BUTTON_TEXT; ++k)
        put(f[1]);
    put(f[2]);
    WiMoveTo(line + 1, col);
    put(f[7]);
    if (current)
        WiSetAttr(ATTR_CURRENT);
    const String label = String(b.text.substr(0, BUTTON_TEXT).c_str()).center(BUTTON_TEXT);
    std::string cell = label.isNull() ? std::string() : std::string(toCharPtr(label));
    cell.resize(BUTTON_TEXT, ' ');
    WiPuts(cell.c_str());
    if (current)
        WiSetAttr(attr);
    put(f[3]);
    WiMoveTo(line + 2, col);
    put(f[6]);
    for (int k = 0; k < BUTTON_TEXT; ++k)
        put(f[5]);
    put(f[4]);
}

// A dialog answered by nobody: leave a trace and end the process.
[[noreturn]] void runaway(int code)
{
    const int fd =
        ::open(abortLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "Wm(%d) in loop in _WiVDialog, c = %d\n",
                                    static_cast<int>(::getpid()), code);
        (void)!::write(fd, line, static_cast<size_t>(n));
        ::close(fd);
    }
    if (!stopInProgress())
        stop(FATAL_STOP);
    ::_exit(1);
}

// The window manager went away during the dialog: the transport has
// already said so on standard error.
[[noreturn]] void lostWindowManager()
{
    if (!stopInProgress())
        stop(FATAL_STOP);
    ::_exit(1);
}

// Removes the message still shown; returns the window current afterwards.
int16 removeMessage(int16 remembered)
{
    if (msgWindow < 0)
        return remembered;
    WiSwitchTo(msgWindow);
    WiDelete(msgWindow);
    if (remembered != msgWindow)
        WiSwitchTo(remembered);
    else
        remembered = WiCurrent();
    WiRefresh();
    msgWindow = -1;
    msgCurrent = false;
    return remembered;
}

int frontEndDialog(WiFrontEnd *fe, int flags, int defBtn, int lines, int width, const char *title,
                   const char *text)
{
    fe->command(FE_DIALOG);
    fe->putLong(flags);
    fe->putLong(defBtn);
    fe->putLong(lines);
    fe->putLong(width);
    fe->putText(title);
    fe->putText(text);
    return fe->getLong();
}

// Removes a dialog's window and gives back the current window, default
// parent and cursor it found.
void closeDialog(int16 wid, int16 remembered, int32 savedDefPar)
{
    WiDelete(wid);
    if (remembered >= 0)
        WiSwitchTo(remembered);
    WiSetDefPar(savedDefPar);
    WiCursor(true);
    WiRefresh();
}

// Where a dialog goes and what it shows, worked out before anything is
// drawn.
struct DialogLayout {
    std::vector<Button> buttons;
    int16 defPar = 0;
    int16 parent = 0;        // the whole screen for a question, else the default parent
    int rows = 0, cols = 0;  // the parent's size
    int width = 0, height = 0;
    int line = 0, col = 0;
    int x0 = 0;                       // column of the first button
    std::vector<std::string> broken;  // the text's lines
};

// The button of defBtn highlighted first (the first button when none is).
int defaultButton(const std::vector<Button> &buttons, int defBtn)
{
    for (size_t k = 0; k < buttons.size(); ++k)
        if ((buttons[k].bit & defBtn) != 0)
            return static_cast<int>(k);
    return 0;
}

// Sizes a dialog within its parent: wide enough for its buttons, inside
// the frame, every broken line a row above the buttons.  False: a question
// that would not show whole, which must not be asked (a question cut short,
// or buttons cut off, would be answered blind).
bool sizeDialog(DialogLayout &d, int lines, int width, const char *text)
{
    const int n = static_cast<int>(d.buttons.size());
    // Rows below the text: a blank line and the buttons, or a margin.
    const int below = n > 0 ? 5 : 2;
    d.defPar = static_cast<int16>(WiDefPar());
    d.parent = n > 0 ? 0 : d.defPar;
    d.rows = WiHeight(d.parent);
    d.cols = WiWidth(d.parent);
    width = std::max(width, n * BUTTON_STEP + 3);
    // The frame takes a column on either side.
    width = std::min(width, d.cols - 2) & ~1;
    d.width = std::max(width, 2);

    d.broken = centerMessage(text, d.width);
    const int needed = std::max(lines, static_cast<int>(d.broken.size())) + below;
    d.height = std::max(1, std::min(needed, d.rows - 2));
    d.x0 = (d.width - BUTTON_STEP * n + 3) / 2;
    return n == 0 || (needed <= d.height && d.x0 >= 0 &&
                      d.x0 + BUTTON_STEP * (n - 1) + BUTTON_TEXT + 2 <= d.width);
}

// Near the default parent's cursor or about the middle of the screen, then
// moved back onto the screen with the frame, however small the screen.
void placeDialog(DialogLayout &d, bool near)
{
    if (near) {
        d.col = WiCol(d.defPar) + 2;
        d.line = WiLine(d.defPar) + 1;
    } else {
        d.col = WiWidth(0) / 2 - d.width / 2;
        d.line = 14 - d.height / 2;
    }
    d.line = std::max(1, std::min(d.line, d.rows - d.height - 1));
    d.col = std::max(1, std::min(d.col, d.cols - d.width - 1));
}

// Opens the dialog's window and writes the text in the rows the buttons
// leave; the window, negative when the window manager refused it.
int16 showDialogText(const DialogLayout &d, const char *title, int32 attr)
{
    const int16 wid = WiCreate(d.parent, static_cast<int16>(d.line), static_cast<int16>(d.col),
                               static_cast<int16>(d.height), static_cast<int16>(d.width),
                               BORDER_DOUBLE | attr, title, attr);
    if (wid < 0)
        return wid;
    WiWrap(false);
    WiCursor(false);
    WiSetAttr(attr);
    const int nBroken = static_cast<int>(d.broken.size());
    const int textRows = d.buttons.empty() ? d.height : d.height - 3;
    for (int k = 0; k < nBroken && k < textRows; ++k) {
        WiMoveTo(k, 0);
        WiPuts(d.broken[static_cast<size_t>(k)].c_str());
    }
    WiRefresh();
    return wid;
}

void drawButtonAt(const DialogLayout &d, int k, int current, int32 attr)
{
    drawButton(d.buttons[static_cast<size_t>(k)], d.height - 3, d.x0 + BUTTON_STEP * k,
               k == current, attr);
}

// The first button whose text starts with letter, -1 when none does.
int buttonOfLetter(const std::vector<Button> &buttons, char letter)
{
    for (size_t k = 0; k < buttons.size(); ++k)
        if (hotLetter(buttons[k].text) == letter)
            return static_cast<int>(k);
    return -1;
}

// Reads keys until one chooses a button, moving the highlight from
// current; returns the chosen button.  Keys without a choice, DLG_MAX_KEYS
// of them, mean nobody answers: the process ends.
int chooseButton(const DialogLayout &d, int current, int32 attr)
{
    const int n = static_cast<int>(d.buttons.size());
    int chosen = -1;
    int code = 0;
    for (int keys = 1; chosen < 0; ++keys) {
        const int c = WiGetc();
        if (wiBroken())
            lostWindowManager();
        if (c == WK_END || c == WK_ENTER) {
            chosen = current;
        } else if (c == WK_CURS_LEFT || c == WK_CURS_RIGHT) {
            code = c;
            const int was = current;
            current = (current + (c == WK_CURS_LEFT ? n - 1 : 1)) % n;
            drawButtonAt(d, was, current, attr);
            drawButtonAt(d, current, current, attr);
            WiRefresh();
        } else if (c < 0x80 && c > ' ') {
            chosen = buttonOfLetter(d.buttons, toUpperCase(static_cast<char>(c)));
            if (chosen < 0)
                code = n;
        }
        if (chosen < 0 && keys > DLG_MAX_KEYS)
            runaway(code);
    }
    return chosen;
}

}  // namespace

int16 wiMessageWindow() { return msgWindow; }
bool wiMessageCurrent() { return msgCurrent; }
void wiMessageLeft() { msgCurrent = false; }
void WiSetAbortLog(const char *path) { abortLog = path != nullptr ? path : ""; }

std::vector<std::string> centerMessage(const char *text, int w)
{
    std::vector<std::string> out;
    w = std::max(w, 1);
    auto centred = [w](const std::string &s) {
        const String c = String(s.c_str()).center(w);
        return c.isNull() ? std::string() : std::string(toCharPtr(c));
    };
    std::string line;
    for (const char *p = text != nullptr && !isHighCharPtr(text) ? text : ""; *p != '\0'; ++p) {
        if (*p == '\n') {
            out.push_back(centred(line));
            line.clear();
            continue;
        }
        // A control character would be read by the window manager as part
        // of the screen language (cursor moves, erasing) and could blank or
        // forge the text around it: it shows as "?", as in the cells.
        const unsigned char b = static_cast<unsigned char>(*p);
        const char shown = b < 0x20 || b == 0x7f ? '?' : *p;
        const std::string piece = *p == '\t' ? std::string(4, ' ') : std::string(1, shown);
        for (char c : piece) {
            if (static_cast<int>(line.size()) < w) {
                line += c;
                continue;
            }
            // The line is full: cut at its last blank, the blank dropped.
            if (c == ' ') {
                out.push_back(centred(line));
                line.clear();
                continue;
            }
            const size_t blank = line.rfind(' ');
            if (blank == std::string::npos) {
                out.push_back(line);
                line = std::string(1, c);
            } else {
                out.push_back(centred(line.substr(0, blank)));
                line = line.substr(blank + 1) + c;
            }
        }
    }
    out.push_back(centred(line));
    return out;
}

int _WiVDialog(int flags, int defBtn, int lines, int width, const char *title, const char *text)
{
    if (WiFrontEnd *fe = wiFrontEnd())
        return frontEndDialog(fe, flags, defBtn, lines, width, title, text);
    if (wiBroken())
        return 0;

    const int16 remembered = removeMessage(WiCurrent());
    if ((flags & DLG_CLEAR_ONLY) != 0)
        return 0;

    DialogLayout d;
    d.buttons = buttonsOf(flags);
    if (!sizeDialog(d, lines, width, text)) {
        WiTooSmall(title);
        return 0;
    }
    placeDialog(d, (flags & DLG_NEAR_CURSOR) != 0 || (flags & DLG_BUTTONS) == 0);
    const int32 attr = (flags & DLG_ERROR) != 0 ? ATTR_ERROR : ATTR_DIALOG;
    const int16 wid = showDialogText(d, title, attr);
    if (wid < 0)
        return 0;
    if (d.buttons.empty()) {
        msgWindow = wid;
        msgCurrent = true;
        return 0;
    }

    const int current = defaultButton(d.buttons, defBtn);
    for (int k = 0; k < static_cast<int>(d.buttons.size()); ++k)
        drawButtonAt(d, k, current, attr);
    WiRefresh();
    const int32 savedDefPar = WiDefPar();
    WiSetDefPar(0);
    const int chosen = chooseButton(d, current, attr);
    closeDialog(wid, remembered, savedDefPar);
    return d.buttons[static_cast<size_t>(chosen)].bit;
}

void WiTooSmall(const char *title)
{
    if (wiBroken())
        return;
    const int16 remembered = WiCurrent();
    // A notice without buttons, in the middle of the whole screen.
    DialogLayout d;
    d.rows = WiHeight(0);
    d.cols = WiWidth(0);
    const std::string text = WiErrmsg("DLG_TOOSMALL");
    d.width = std::max(2, std::min(static_cast<int>(text.size()), d.cols - 2));
    d.broken = centerMessage(text.c_str(), d.width);
    d.height = std::max(1, std::min(static_cast<int>(d.broken.size()), d.rows - 2));
    d.line = std::max(1, (d.rows - d.height) / 2);
    d.col = std::max(1, (d.cols - d.width) / 2);
    const int16 wid = showDialogText(d, title, ATTR_ERROR);
    if (wid < 0)
        return;
    const int32 savedDefPar = WiDefPar();
    WiSetDefPar(0);
    WiGetc();
    if (wiBroken())
        lostWindowManager();
    closeDialog(wid, remembered, savedDefPar);
}

int WiTextDialog(int flags, int defBtn, const char *title, const char *text)
{
    DialogText t;
    for (const char *p = text != nullptr && !isHighCharPtr(text) ? text : ""; *p != '\0'; ++p)
        t.put(*p);
    return _WiVDialog(flags, defBtn, t.lines(), t.width(), title, t.text().c_str());
}

int WiVDialog(int flags, int defBtn, const char *title, const char *fmt,
              std::span<const FmtArg> args)
{
    DialogText t;
    if (fmt != nullptr)
        doFormat(DialogText::sink, &t, fmt, args);
    return _WiVDialog(flags, defBtn, t.lines(), t.width(), title, t.text().c_str());
}

}  // namespace kv
