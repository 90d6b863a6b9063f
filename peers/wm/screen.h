// screen.h
//    The off-screen cell model: the windows of every registered process in
//    a tree and a stacking order, each with its own cells, cursor and
//    output state, composed into one screen of cells.  The terminal is
//    drawn from the composed cells; the headless control reads them.
//
// Invariants:
//  - window 0 is the whole screen, owned by nobody, never deleted, always
//    at the bottom of the stacking order (it is not in `stack_`);
//  - every other window's parent exists; deleting a window deletes its
//    children first;
//  - a window's cells cover its inner area and the frame ring around it:
//    (height + 2) x (width + 2), inner line r and column c at index
//    (r + 1) * (width + 2) + c + 1; height and width are at least 1;
//  - every number taken from a request or an output sequence is bounded
//    before it indexes the cells.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::velwm {

struct Cell {
    uint8_t ch = ' ';
    int32_t attr = 0;
    bool operator==(const Cell &) const = default;
};

inline constexpr int32_t BORDER_SINGLE = 242;
inline constexpr int32_t BORDER_DOUBLE = 243;

struct WmWindow {
    int id = 0;
    pid_t owner = 0;
    int parent = 0;
    int row = 0, col = 0;       // of the inner area, relative to the parent's inner area
    int height = 1, width = 1;  // inner size
    int32_t border = 0;         // low byte: frame kind; the rest: the frame's attribute
    int32_t attr = 0;           // window attribute: start of the text and erase attributes
    std::string label;
    std::vector<Cell> cells;
    int curRow = 0, curCol = 0;
    bool wrap = true;
    bool cursorOn = true;
    bool onFrameByMove = false;  // the cursor was moved onto the frame: one character may go there
    int32_t textAttr = 0, backAttr = 0;
    int scrollTop = 0, scrollBottom = 0;

    bool framed() const { return (border & 0xFF) != 0; }
    Cell &at(int r, int c) { return cells[static_cast<size_t>((r + 1) * (width + 2) + c + 1)]; }
    const Cell &at(int r, int c) const
    {
        return cells[static_cast<size_t>((r + 1) * (width + 2) + c + 1)];
    }
    void drawFrame();
    void eraseCells(int r, int c0, int c1);  // inner columns c0..c1 of line r
};

// The state of one output stream between two runs of output: a sequence
// may be cut at the end of a run and go on in the next.
struct OutputState {
    enum class Mode { text, escape, csi } mode = Mode::text;
    std::vector<int32_t> nums;
    bool digits = false;
    bool negative = false;
    bool foreign = false;  // a sequence of another language: consumed, not obeyed
};

class Screen {
public:
    Screen(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The terminal's new size: window 0 follows it, keeping what fits;
    // other windows keep their places and sizes, cut where they leave the
    // screen.
    void resize(int rows, int cols);

    // Creates a window inside `parent` (-1 or an unknown id: window 0);
    // -1 for row or column centres it, -1 for height or width fills the
    // parent.  The new window is on top.  Its id, or -1 when none is free.
    int create(pid_t owner, int parent, int row, int col, int height, int width, int32_t border,
               int32_t attr, const std::string &label);
    // Deletes the window and its children.  False for window 0 or an unknown id.
    bool remove(int id);
    // Deletes every window of the owner.
    void removeOwned(pid_t owner);
    WmWindow *find(int id);
    const WmWindow *find(int id) const;
    // Puts the window and its descendants on top, keeping their order.
    void raise(int id);
    // The windows above window 0, bottom first.
    const std::vector<int> &stack() const { return stack_; }
    // The topmost window of the owner, or 0.
    int topOf(pid_t owner) const;

    // Interprets output into the window.  The bell sets bellPending().
    void write(WmWindow &w, const std::string &bytes, OutputState &st, int tab);
    void setBorder(WmWindow &w, int32_t border, const std::string &label);
    // Screen position of the window's inner origin.
    void origin(const WmWindow &w, int &row, int &col) const;

    // Composes every window into one screen of cells.
    std::vector<Cell> compose() const;
    // The UTF-8 text of a composed row.
    static std::string rowText(const std::vector<Cell> &cells, int cols, int row);

    bool takeBell()
    {
        bool b = bell_;
        bell_ = false;
        return b;
    }
    // Writes a key's label (for the key-help sequence).
    void setLabelSource(std::string (*fn)(int key)) { labelOf_ = fn; }

private:
    void putChar(WmWindow &w, uint8_t ch);
    void newline(WmWindow &w);
    void scrollUp(WmWindow &w, int top, int bottom, int n);
    void scrollDown(WmWindow &w, int top, int bottom, int n);
    void sequence(WmWindow &w, char final, const std::vector<int32_t> &nums, int tab);
    void moveTo(WmWindow &w, int r, int c);
    void childrenOf(int id, std::vector<int> &out) const;

    int rows_, cols_;
    std::map<int, WmWindow> windows_;
    std::vector<int> stack_;
    int nextId_ = 1;
    bool bell_ = false;
    std::string (*labelOf_)(int) = nullptr;
};

}  // namespace kv::velwm
