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
    const int fd = ::open(abortLog.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        const std::string piece = *p == '\t' ? std::string(4, ' ') : std::string(1, *p);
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

    int16 remembered = WiCurrent();
    const int32 attr = (flags & DLG_ERROR) != 0 ? ATTR_ERROR : ATTR_DIALOG;
    const bool near = (flags & DLG_NEAR_CURSOR) != 0 || (flags & DLG_BUTTONS) == 0;
    remembered = removeMessage(remembered);
    if ((flags & DLG_CLEAR_ONLY) != 0)
        return 0;

    const std::vector<Button> buttons = buttonsOf(flags);
    const int n = static_cast<int>(buttons.size());
    int current = 0;
    for (int k = 0; k < n; ++k) {
        if ((buttons[k].bit & defBtn) != 0) {
            current = k;
            break;
        }
    }
    // Rows below the text: a blank line and the buttons, or a margin.
    const int below = n > 0 ? 5 : 2;

    const int16 defPar = static_cast<int16>(WiDefPar());
    const int16 parent = n > 0 ? 0 : defPar;
    const int rows = WiHeight(parent), cols = WiWidth(parent);
    width = std::max(width, n * BUTTON_STEP + 3);
    // The frame takes a column on either side.
    width = std::min(width, cols - 2) & ~1;
    width = std::max(width, 2);

    const std::vector<std::string> broken = centerMessage(text, width);
    const int nBroken = static_cast<int>(broken.size());
    // Every broken line keeps its row above the buttons.
    const int needed = std::max(lines, nBroken) + below;
    const int height = std::max(1, std::min(needed, rows - 2));
    const int x0 = (width - BUTTON_STEP * n + 3) / 2;
    // A question cut short, or buttons cut off, would be answered blind.
    if (n > 0 &&
        (needed > height || x0 < 0 || x0 + BUTTON_STEP * (n - 1) + BUTTON_TEXT + 2 > width)) {
        WiTooSmall(title);
        return 0;
    }

    int line, col;
    if (near) {
        col = WiCol(defPar) + 2;
        line = WiLine(defPar) + 1;
    } else {
        col = WiWidth(0) / 2 - width / 2;
        line = 14 - height / 2;
    }
    // On the screen with the frame, however small the screen.
    line = std::max(1, std::min(line, rows - height - 1));
    col = std::max(1, std::min(col, cols - width - 1));

    const int16 wid = WiCreate(parent, static_cast<int16>(line), static_cast<int16>(col),
                               static_cast<int16>(height), static_cast<int16>(width),
                               BORDER_DOUBLE | attr, title, attr);
    if (wid < 0)
        return 0;
    WiWrap(false);
    WiCursor(false);
    WiSetAttr(attr);
    const int textRows = n > 0 ? height - 3 : height;
    for (int k = 0; k < nBroken && k < textRows; ++k) {
        WiMoveTo(k, 0);
        WiPuts(broken[static_cast<size_t>(k)].c_str());
    }
    WiRefresh();
    if (n == 0) {
        msgWindow = wid;
        msgCurrent = true;
        return 0;
    }

    const int top = height - 3;
    auto draw = [&](int k) {
        drawButton(buttons[static_cast<size_t>(k)], top, x0 + BUTTON_STEP * k, k == current, attr);
    };
    for (int k = 0; k < n; ++k)
        draw(k);
    WiRefresh();
    const int32 savedDefPar = WiDefPar();
    WiSetDefPar(0);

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
            draw(was);
            draw(current);
            WiRefresh();
        } else if (c < 0x80 && c > ' ') {
            const char letter = toUpperCase(static_cast<char>(c));
            for (int k = 0; k < n && chosen < 0; ++k)
                if (hotLetter(buttons[static_cast<size_t>(k)].text) == letter)
                    chosen = k;
            if (chosen < 0)
                code = n;
        }
        if (chosen < 0 && keys > DLG_MAX_KEYS)
            runaway(code);
    }

    WiDelete(wid);
    if (remembered >= 0)
        WiSwitchTo(remembered);
    WiSetDefPar(savedDefPar);
    WiCursor(true);
    WiRefresh();
    return buttons[static_cast<size_t>(chosen)].bit;
}

void WiTooSmall(const char *title)
{
    if (wiBroken())
        return;
    const int16 remembered = WiCurrent();
    const int rows = WiHeight(0), cols = WiWidth(0);
    const std::string text = WiErrmsg("DLG_TOOSMALL");
    const int width = std::max(2, std::min(static_cast<int>(text.size()), cols - 2));
    const std::vector<std::string> broken = centerMessage(text.c_str(), width);
    const int height = std::max(1, std::min(static_cast<int>(broken.size()), rows - 2));
    const int line = std::max(1, (rows - height) / 2), col = std::max(1, (cols - width) / 2);
    const int16 wid =
        WiCreate(0, static_cast<int16>(line), static_cast<int16>(col), static_cast<int16>(height),
                 static_cast<int16>(width), BORDER_DOUBLE | ATTR_ERROR, title, ATTR_ERROR);
    if (wid < 0)
        return;
    WiWrap(false);
    WiCursor(false);
    WiSetAttr(ATTR_ERROR);
    for (int k = 0; k < height; ++k) {
        WiMoveTo(k, 0);
        WiPuts(broken[static_cast<size_t>(k)].c_str());
    }
    WiRefresh();
    const int32 savedDefPar = WiDefPar();
    WiSetDefPar(0);
    WiGetc();
    if (wiBroken())
        lostWindowManager();
    WiDelete(wid);
    if (remembered >= 0)
        WiSwitchTo(remembered);
    WiSetDefPar(savedDefPar);
    WiCursor(true);
    WiRefresh();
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
