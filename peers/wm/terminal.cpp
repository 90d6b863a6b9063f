// terminal.cpp
//    Drawing and reading the terminal through ncursesw.
#include "peers/wm/terminal.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include "peers/wm/charset.h"
#include "peers/wm/keymap.h"

namespace kv::velwm {

namespace {

constexpr int32_t WA_HIGHLIGHT = 512;
constexpr int32_t WA_HOTKEY = 2048;
constexpr int32_t WA_ERROR = 0x100000;
constexpr int32_t WA_DIALOG = 0x400000;

// The terminal's own line drawing for the codes that have it.
const cchar_t *lineDrawing(uint8_t code)
{
    switch (code) {
    case 0xA0: return WACS_VLINE;
    case 0xA1: return WACS_HLINE;
    case 0xA2: return WACS_LLCORNER;
    case 0xA3: return WACS_BTEE;
    case 0xA4: return WACS_LRCORNER;
    case 0xA5: return WACS_RTEE;
    case 0xA6: return WACS_PLUS;
    case 0xA7: return WACS_LTEE;
    case 0xA8: return WACS_ULCORNER;
    case 0xA9: return WACS_TTEE;
    case 0xAA: return WACS_URCORNER;
    case 0xB0: return WACS_D_VLINE;
    case 0xB1: return WACS_D_HLINE;
    case 0xB2: return WACS_D_LLCORNER;
    case 0xB3: return WACS_D_BTEE;
    case 0xB4: return WACS_D_LRCORNER;
    case 0xB5: return WACS_D_RTEE;
    case 0xB6: return WACS_D_PLUS;
    case 0xB7: return WACS_D_LTEE;
    case 0xB8: return WACS_D_ULCORNER;
    case 0xB9: return WACS_D_TTEE;
    case 0xBA: return WACS_D_URCORNER;
    default: return nullptr;
    }
}

attr_t videoOf(int32_t a, short &pair)
{
    attr_t v = A_NORMAL;
    pair = 0;
    if (a & WA_HIGHLIGHT)
        v |= A_REVERSE;
    if (a & WA_HOTKEY)
        v |= A_UNDERLINE | A_BOLD;
    if (a & WA_ERROR)
        pair = has_colors() ? 1 : 0, v |= has_colors() ? A_NORMAL : A_BOLD;
    else if (a & WA_DIALOG)
        pair = has_colors() ? 2 : 0, v |= has_colors() ? A_NORMAL : A_BOLD;
    return v;
}

}  // namespace

bool Terminal::open(int in, int out, std::string &error)
{
    if (open_)
        return true;
    if (!::isatty(in)) {
        error = "standard input is not a terminal";
        return false;
    }
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    if (::tcgetattr(in, &modes_) == 0)
        saved_ = true;
    in_ = in;
    // Close-on-exec like every descriptor of velwm's: the program it starts
    // must not hold the terminal through them.
    inFile_ = ::fdopen(::fcntl(in, F_DUPFD_CLOEXEC, 0), "r");
    outFile_ = ::fdopen(::fcntl(out, F_DUPFD_CLOEXEC, 0), "w");
    if (inFile_ == nullptr || outFile_ == nullptr) {
        error = std::string("cannot open the terminal streams: ") + std::strerror(errno);
        return false;
    }
    // ncurses catches SIGTSTP for itself when it is at its default, and its
    // handler gives the screen up and takes it again from inside the signal:
    // beside the loop, which does the same on SIGCONT, and in the keeper,
    // which inherits the handler with a copy of the screen as it was at the
    // fork.  Whichever redrew last, `fg` could leave the terminal blank and
    // in the shell's modes.  A disposition that is not the default keeps
    // ncurses out of it; velwm is then stopped as by SIGSTOP.
    const auto tstp = ::signal(SIGTSTP, SIG_IGN);
    SCREEN *s = newterm(nullptr, outFile_, inFile_);
    ::signal(SIGTSTP, tstp);
    if (s == nullptr) {
        error = "the terminal type is unknown (TERM)";
        std::fclose(inFile_);
        std::fclose(outFile_);
        inFile_ = outFile_ = nullptr;
        return false;
    }
    // A terminal that cannot place its cursor (TERM=dumb) would show the
    // screen as one line scrolling by, and velwm would hold it all the same.
    const char *cup = tigetstr(const_cast<char *>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
        error = "the terminal type cannot place the cursor (TERM)";
        delscreen(s);
        // newterm has set its own modes already: the error is to be read.
        if (saved_)
            ::tcsetattr(in, TCSADRAIN, &modes_);
        std::fclose(inFile_);
        std::fclose(outFile_);
        inFile_ = outFile_ = nullptr;
        return false;
    }
    screen_ = s;
    set_term(s);
    // Until the screen has been through one endwin and refresh, ncurses
    // takes itself for a low-level caller and writes out every cursor
    // motion at once: a full screen would reach the terminal as one write
    // per line.  One such round before the modes and the keypad are set,
    // and an update is one write.
    refresh();
    endwin();
    refresh();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_WHITE, COLOR_RED);
        init_pair(2, COLOR_BLACK, COLOR_CYAN);
    }
    getmaxyx(stdscr, rows_, cols_);
    open_ = true;
    return true;
}

void Terminal::suspend()
{
    if (!open_ || suspended_)
        return;
    curs_set(1);
    endwin();
    if (saved_)
        ::tcsetattr(in_, TCSADRAIN, &modes_);
    suspended_ = true;
}

void Terminal::resume()
{
    if (!suspended_)
        return;
    suspended_ = false;
    reset_prog_mode();
    if (pendingRows_ > 0)
        resize(pendingRows_, pendingCols_);
}

void Terminal::retake()
{
    if (open_ && !suspended_)
        reset_prog_mode();
}

void Terminal::resize(int rows, int cols)
{
    if (!open_ || rows <= 0 || cols <= 0)
        return;
    if (suspended_) {
        pendingRows_ = rows;
        pendingCols_ = cols;
        return;
    }
    pendingRows_ = pendingCols_ = 0;
    resizeterm(rows, cols);
    getmaxyx(stdscr, rows_, cols_);
}

std::string Terminal::leaveSequence() const
{
    std::string out;
    if (!open_)
        return out;
    for (const char *cap : {"sgr0", "cnorm", "rmcup"}) {
        const char *s = tigetstr(const_cast<char *>(cap));
        if (s != nullptr && s != reinterpret_cast<char *>(-1))
            out += s;
    }
    return out;
}

void Terminal::close()
{
    if (open_) {
        if (!suspended_) {
            curs_set(1);
            endwin();
        }
        suspended_ = false;
        delscreen(static_cast<SCREEN *>(screen_));
        screen_ = nullptr;
        open_ = false;
    }
    if (inFile_ != nullptr)
        std::fclose(inFile_);
    if (outFile_ != nullptr)
        std::fclose(outFile_);
    inFile_ = outFile_ = nullptr;
    if (saved_) {
        ::tcsetattr(in_, TCSADRAIN, &modes_);
        saved_ = false;
    }
}

void Terminal::draw(const std::vector<Cell> &cells, int rows, int cols, int curRow, int curCol,
                    bool cursorVisible, bool full)
{
    if (!open_ || suspended_)
        return;
    if (full)
        clearok(curscr, TRUE);
    const int rr = std::min(rows, rows_), cc = std::min(cols, cols_);
    for (int r = 0; r < rr; ++r) {
        for (int c = 0; c < cc; ++c) {
            const Cell &cell = cells[static_cast<size_t>(r * cols + c)];
            short pair = 0;
            const attr_t v = videoOf(cell.attr, pair);
            if (cell.ch >= 0x20 && cell.ch < 0x7F) {
                // Plain ASCII goes the narrow way: far cheaper per cell.
                mvaddch(r, c, static_cast<chtype>(cell.ch) | v | COLOR_PAIR(pair));
                continue;
            }
            cchar_t cch;
            if (const cchar_t *line = lineDrawing(cell.ch)) {
                wchar_t wc[CCHARW_MAX + 1] = {};
                attr_t a = 0;
                short p = 0;
                getcchar(line, wc, &a, &p, nullptr);
                setcchar(&cch, wc, static_cast<attr_t>(a | v), pair, nullptr);
            } else {
                char32_t u = internalToUnicode(cell.ch);
                wchar_t wc[2] = {static_cast<wchar_t>(u == 0 ? U' ' : u), 0};
                setcchar(&cch, wc, v, pair, nullptr);
            }
            mvadd_wch(r, c, &cch);
        }
    }
    if (cursorVisible)
        move(std::min(curRow, rows_ - 1), std::min(curCol, cols_ - 1));
    curs_set(cursorVisible ? 1 : 0);
    refresh();
}

void Terminal::beep()
{
    if (open_ && !suspended_)
        ::beep();
}

void Terminal::readKeys(std::vector<uint8_t> &out)
{
    if (!open_)
        return;
    for (int i = 0; i < 256; ++i) {
        wint_t ch = 0;
        const int r = get_wch(&ch);
        if (r == ERR)
            return;
        const int code = mapTerminalKey(r == KEY_CODE_YES, static_cast<uint32_t>(ch));
        if (code >= 0)
            out.push_back(static_cast<uint8_t>(code));
    }
}

}  // namespace kv::velwm
