// terminal.h
//    The real terminal, drawn with ncursesw from the composed cells: the
//    internal character set in UTF-8, line graphics with the terminal's own
//    line drawing, attributes as video attributes.  Keys are read without
//    waiting and mapped to internal key codes.  The terminal's modes are
//    saved before the first change and restored by close(), also from the
//    signal path of the main loop.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

#include "peers/wm/screen.h"

namespace kv::velwm {

class Terminal {
public:
    Terminal() = default;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    ~Terminal() { close(); }

    // Takes the terminal on descriptors `in` and `out`.
    bool open(int in, int out, std::string &error);
    void close();
    bool isOpen() const { return open_; }
    // Gives the terminal its own modes back for a while (a program writes
    // on it directly); draw does nothing until resume.
    void suspend();
    void resume();
    bool suspended() const { return suspended_; }
    // Puts velwm's own modes back on the terminal, which another process
    // (the shell that saw velwm stopped) has changed meanwhile.
    void retake();
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The terminal has changed its size (while suspended: applied on resume).
    void resize(int rows, int cols);
    // The bytes that end what open() began on the screen (attributes,
    // cursor, the terminal's own screen), for a process that must give the
    // terminal back without ncurses.
    std::string leaveSequence() const;

    void draw(const std::vector<Cell> &cells, int rows, int cols, int curRow, int curCol,
              bool cursorVisible, bool full);
    void beep();
    // Appends the internal codes of the keys waiting on the terminal.
    void readKeys(std::vector<uint8_t> &out);

private:
    bool open_ = false;
    bool suspended_ = false;
    bool saved_ = false;
    int in_ = -1;
    struct termios modes_ {};
    int rows_ = 24, cols_ = 80;
    int pendingRows_ = 0, pendingCols_ = 0;
    void *screen_ = nullptr;  // SCREEN *
    FILE *inFile_ = nullptr, *outFile_ = nullptr;
};

}  // namespace kv::velwm
