// screen.cpp
//    Windows, the screen output language and the composition of the screen.
#include "peers/wm/screen.h"

#include <algorithm>

#include "peers/wm/charset.h"

namespace kv::velwm {

namespace {

// Bounds the window count that create checks, and the depth of the parent walk in origin.
constexpr int MAX_WINDOWS = 4096;
// Numbers in an output sequence are bounded here before any use.
constexpr int32_t SEQ_NUMBER_MAX = 99999;
// A sequence with more numbers than this is read to its end but not obeyed. write holds the list
// at one past this bound, so its size alone marks the sequence as refused.
constexpr size_t SEQ_NUMBERS_MAX = 8;

// Takes a long so that sums of cursor and argument, or a negated argument, can be bounded before
// narrowing to int. For example, clampInt(-5, 0, 9) gives 0 and clampInt(12, 0, 9) gives 9.
int clampInt(long v, int lo, int hi)
{
    return static_cast<int>(std::max<long>(lo, std::min<long>(hi, v)));
}

// The attribute of the two numbers of an attribute sequence: hi is the
// attribute shifted right by 15 as a signed 16-bit value, lo its low 15 bits.
int32_t joinAttr(int32_t hi, int32_t lo)
{
    // hi is sign-extended through int16 so that a negative high part keeps its sign after the
    // shift. hi = 1, lo = 2 gives 32770; hi = -1, lo = 5 gives 0xFFFF8005, which is -32763.
    uint32_t h = static_cast<uint32_t>(static_cast<int16_t>(hi));
    return static_cast<int32_t>((h << 15) | (static_cast<uint32_t>(lo) & 0x7FFFu));
}

}  // namespace

// The ring sits at lines -1 and height and columns -1 and width, which at() maps into the extra
// border of cells. An unframed window is left untouched.
void WmWindow::drawFrame()
{
    if (!framed())
        return;
    // Any nonzero frame kind other than BORDER_DOUBLE draws the single set of marks.
    const bool dbl = (border & 0xFF) == BORDER_DOUBLE;
    // The frame cells take the border's upper bits as their attribute, with the kind byte cleared.
    const int32_t fa = border & ~0xFF;
    const uint8_t ul = dbl ? 0xB8 : 0xA8, ur = dbl ? 0xBA : 0xAA, ll = dbl ? 0xB2 : 0xA2,
                  lr = dbl ? 0xB4 : 0xA4, hz = dbl ? 0xB1 : 0xA1, vt = dbl ? 0xB0 : 0xA0;
    for (int c = 0; c < width; ++c) {
        at(-1, c) = {hz, fa};
        at(height, c) = {hz, fa};
    }
    for (int r = 0; r < height; ++r) {
        at(r, -1) = {vt, fa};
        at(r, width) = {vt, fa};
    }
    at(-1, -1) = {ul, fa};
    at(-1, width) = {ur, fa};
    at(height, -1) = {ll, fa};
    at(height, width) = {lr, fa};
    // The label sits centred in the top line.
    if (!label.empty()) {
        // A label longer than the width is cut to the width. With width 10 and label "abc", len is
        // 3 and start is 3, so the label fills columns 3..5.
        const int len =
            static_cast<int>(std::min<size_t>(label.size(), static_cast<size_t>(width)));
        const int start = (width - len) / 2;
        for (int i = 0; i < len; ++i) {
            const uint8_t ch = static_cast<uint8_t>(label[static_cast<size_t>(i)]);
            // A label byte with no Unicode mapping is skipped, and the frame mark stays in its
            // column.
            if (internalToUnicode(ch) != 0)
                at(-1, start + i) = {ch, fa};
        }
    }
}

// Lines outside the inner area are ignored and columns are clamped. A cursor on the frame (-1 or
// width) can therefore be passed as it stands. When c0 > c1 nothing is written.
void WmWindow::eraseCells(int r, int c0, int c1)
{
    if (r < 0 || r >= height)
        return;
    c0 = std::max(c0, 0);
    c1 = std::min(c1, width - 1);
    for (int c = c0; c <= c1; ++c)
        at(r, c) = {' ', backAttr};
}

// Window 0 has no frame (border 0) and lives only in windows_, never in stack_, so compose paints
// it first on its own.
Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols)
{
    WmWindow root;
    root.id = 0;
    root.height = rows;
    root.width = cols;
    // The buffer includes the unused frame ring, so at(r, c) indexes the same way for every
    // window.
    root.cells.assign(static_cast<size_t>((rows + 2) * (cols + 2)), Cell{});
    root.scrollBottom = rows - 1;
    windows_.emplace(0, std::move(root));
}

void Screen::resize(int rows, int cols)
{
    // Sizes below 1 and an unchanged size are ignored.
    if (rows < 1 || cols < 1 || (rows == rows_ && cols == cols_))
        return;
    WmWindow &root = windows_.at(0);
    std::vector<Cell> cells(static_cast<size_t>((rows + 2) * (cols + 2)), Cell{});
    const int keepRows = std::min(rows, root.height), keepCols = std::min(cols, root.width);
    for (int r = 0; r < keepRows; ++r)
        for (int c = 0; c < keepCols; ++c)
            cells[static_cast<size_t>((r + 1) * (cols + 2) + c + 1)] = root.at(r, c);
    // This must be read before height changes. A region that covered the whole old screen grows to
    // cover the whole new one.
    const bool wholeRegion = root.scrollTop == 0 && root.scrollBottom == root.height - 1;
    root.cells = std::move(cells);
    root.height = rows;
    root.width = cols;
    // The cursor is clamped from above only.
    root.curRow = std::min(root.curRow, rows - 1);
    root.curCol = std::min(root.curCol, cols - 1);
    root.scrollTop = wholeRegion ? 0 : std::min(root.scrollTop, rows - 1);
    // A partial region is clamped, with bottom kept at or below the last line and never above top.
    root.scrollBottom =
        wholeRegion ? rows - 1 : std::clamp(root.scrollBottom, root.scrollTop, rows - 1);
    rows_ = rows;
    cols_ = cols;
}

WmWindow *Screen::find(int id)
{
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

const WmWindow *Screen::find(int id) const
{
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

int Screen::create(pid_t owner, int parent, int row, int col, int height, int width, int32_t border,
                   int32_t attr, const std::string &label)
{
    // A missing or unknown parent falls back to window 0.
    if (windows_.size() > MAX_WINDOWS)
        return -1;
    const WmWindow *par = find(parent);
    if (par == nullptr)
        par = find(0);
    // Ids are tried round-robin from nextId_ through 1..32767, wrapping to 1. Id 0 is never handed
    // out, and a freed id is not reused at once. After 32767 taken ids the result is -1.
    int id = -1;
    for (int tries = 0; tries < 32767; ++tries) {
        int cand = nextId_;
        nextId_ = nextId_ >= 32767 ? 1 : nextId_ + 1;
        if (windows_.find(cand) == windows_.end()) {
            id = cand;
            break;
        }
    }
    if (id < 0)
        return -1;
    WmWindow w;
    w.id = id;
    w.owner = owner;
    w.parent = par->id;
    w.border = border;
    w.attr = attr;
    w.label = label;
    // A negative size fills the parent's inner area minus this window's own frame. A framed child
    // of a 24x80 parent gets 22x78, so its frame fits inside.
    const int frame = w.framed() ? 2 : 0;
    w.height = height < 0 ? par->height - frame : height;
    w.width = width < 0 ? par->width - frame : width;
    // Sizes are kept within the screen. Positions may reach twice the screen size, so a window can
    // lie partly or wholly off screen; compose clips it.
    w.height = clampInt(w.height, 1, rows_);
    w.width = clampInt(w.width, 1, cols_);
    // A negative row centres the window in the parent: parent height 24 and window height 10 give
    // row 7.
    w.row = row < 0 ? (par->height - w.height) / 2 : clampInt(row, 0, 2 * rows_);
    w.col = col < 0 ? (par->width - w.width) / 2 : clampInt(col, 0, 2 * cols_);
    w.textAttr = w.backAttr = attr;
    w.scrollTop = 0;
    w.scrollBottom = w.height - 1;
    // The window is filled with spaces in its attribute first; drawFrame then overwrites the ring.
    w.cells.assign(static_cast<size_t>((w.height + 2) * (w.width + 2)), Cell{' ', attr});
    w.drawFrame();
    windows_.emplace(id, std::move(w));
    stack_.push_back(id);
    return id;
}

// Depth-first: appends every descendant of id in stacking order, each one after its parent.
void Screen::childrenOf(int id, std::vector<int> &out) const
{
    for (int s : stack_) {
        const WmWindow *w = find(s);
        if (w != nullptr && w->parent == id) {
            out.push_back(s);
            childrenOf(s, out);
        }
    }
}

bool Screen::remove(int id)
{
    if (id == 0 || find(id) == nullptr)
        return false;
    // The window itself comes first in the list, and each listed id is erased from both the map
    // and the stack.
    std::vector<int> gone{id};
    childrenOf(id, gone);
    for (int g : gone) {
        windows_.erase(g);
        stack_.erase(std::remove(stack_.begin(), stack_.end(), g), stack_.end());
    }
    return true;
}

void Screen::removeOwned(pid_t owner)
{
    // Ids are collected before any removal because remove changes stack_. An id already removed as
    // a descendant makes remove return false.
    std::vector<int> ids;
    for (int s : stack_)
        if (find(s)->owner == owner)
            ids.push_back(s);
    for (int id : ids)
        remove(id);
}

// The window and its descendants move to the top in their old relative order; the others keep
// theirs. With stack [1,2,3,4], where 4 is a child of 2, raise(2) gives [1,3,2,4].
void Screen::raise(int id)
{
    if (id == 0 || find(id) == nullptr)
        return;
    std::vector<int> moving{id};
    childrenOf(id, moving);
    std::vector<int> kept, moved;
    for (int s : stack_)
        (std::find(moving.begin(), moving.end(), s) != moving.end() ? moved : kept).push_back(s);
    kept.insert(kept.end(), moved.begin(), moved.end());
    stack_ = std::move(kept);
}

int Screen::topOf(pid_t owner) const
{
    // Scans from the top down, so the first match is the topmost window.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if (find(*it)->owner == owner)
            return *it;
    return 0;
}

void Screen::origin(const WmWindow &w, int &row, int &col) const
{
    row = w.row;
    col = w.col;
    // The offsets of every ancestor up to window 0 are summed. Positions are relative to the
    // parent's inner area, so a parent's frame does not shift its children.
    int p = w.id == 0 ? -1 : w.parent;
    // Parents always exist and form a tree ending at window 0; the bound
    // guards the walk all the same.
    for (int depth = 0; p >= 0 && depth < MAX_WINDOWS; ++depth) {
        const WmWindow *pw = find(p);
        if (pw == nullptr)
            break;
        row += pw->row;
        col += pw->col;
        p = pw->id == 0 ? -1 : pw->parent;
    }
}

void Screen::setBorder(WmWindow &w, int32_t border, const std::string &label)
{
    // A frame that comes or goes leaves the inner size alone; the old
    // frame's cells are cleared first.
    for (int c = -1; c <= w.width; ++c) {
        // The buffer already holds the ring, so changing the frame needs no reallocation. The old
        // ring is blanked to default cells.
        w.at(-1, c) = Cell{};
        w.at(w.height, c) = Cell{};
    }
    for (int r = 0; r < w.height; ++r) {
        w.at(r, -1) = Cell{};
        w.at(r, w.width) = Cell{};
    }
    w.border = border;
    w.label = label;
    w.drawFrame();
}

void Screen::moveTo(WmWindow &w, int r, int c)
{
    // A framed window lets the cursor reach the ring (-1 to height or width). The flag lets
    // putChar place exactly one character there.
    const int lo = w.framed() ? -1 : 0;
    w.curRow = clampInt(r, lo, w.framed() ? w.height : w.height - 1);
    w.curCol = clampInt(c, lo, w.framed() ? w.width : w.width - 1);
    w.onFrameByMove =
        w.framed() && (w.curRow < 0 || w.curCol < 0 || w.curRow >= w.height || w.curCol >= w.width);
}

void Screen::scrollUp(WmWindow &w, int top, int bottom, int n)
{
    n = std::min(n, bottom - top + 1);
    for (int r = top; r <= bottom; ++r)
        for (int c = 0; c < w.width; ++c)
            w.at(r, c) = r + n <= bottom ? w.at(r + n, c) : Cell{' ', w.backAttr};
}

void Screen::scrollDown(WmWindow &w, int top, int bottom, int n)
{
    n = std::min(n, bottom - top + 1);
    // Walks from the bottom up so each source line is read before it is overwritten.
    for (int r = bottom; r >= top; --r)
        for (int c = 0; c < w.width; ++c)
            w.at(r, c) = r - n >= top ? w.at(r - n, c) : Cell{' ', w.backAttr};
}

void Screen::newline(WmWindow &w)
{
    w.curCol = 0;
    // At the region's bottom the region scrolls instead of the cursor moving. Below the region the
    // cursor stops at the last line, and on the bottom frame line it stays where it is.
    if (w.curRow == w.scrollBottom) {
        scrollUp(w, w.scrollTop, w.scrollBottom, 1);
    } else if (w.curRow < w.height - 1) {
        ++w.curRow;
    }
}

void Screen::putChar(WmWindow &w, uint8_t ch)
{
    const bool inside = w.curRow >= 0 && w.curRow < w.height && w.curCol >= 0 && w.curCol < w.width;
    // Outside the window, a character is written only right after a move onto the frame.
    if (inside || w.onFrameByMove) {
        // An unmapped byte is not stored, but it still advances the cursor.
        if (internalToUnicode(ch) != 0)
            w.at(w.curRow, w.curCol) = {ch, w.textAttr};
    } else {
        return;  // past the right edge with wrap off: dropped
    }
    // The permission to write on the frame is used up by one character.
    w.onFrameByMove = false;
    ++w.curCol;
    if (w.curCol >= w.width) {
        // A mark put on the right frame never wraps: it must not scroll the
        // window when it stands beside the last line.
        if (w.wrap && inside && w.curRow >= 0 && w.curRow < w.height) {
            newline(w);
        } else {
            // Parked at width, the cursor is outside, so later characters are dropped until a move
            // or line change.
            w.curCol = w.width;
        }
    }
    // On the top or bottom frame line the column stays on the ring; after this, further characters
    // there are dropped.
    if (w.curRow < 0 || w.curRow >= w.height)
        w.curCol = std::min(w.curCol, w.width - 1);
}

void Screen::write(WmWindow &w, const std::string &bytes, OutputState &st, int tab)
{
    // st carries the mode, numbers and sign across calls, so a sequence split between two runs
    // continues. Any byte after ESC other than '[' is consumed and ends the sequence.
    for (unsigned char ch : bytes) {
        switch (st.mode) {
        case OutputState::Mode::escape:
            if (ch == '[') {
                st.mode = OutputState::Mode::csi;
                st.nums.clear();
                st.digits = false;
                st.negative = false;
                st.foreign = false;
            } else {
                st.mode = OutputState::Mode::text;  // an unknown sequence shows nothing
            }
            continue;
        case OutputState::Mode::csi:
            // Foreign sequences skip bytes below 0x40 except '('; their final byte then ends them
            // through the last branch without being obeyed.
            if (st.foreign && ch < 0x40 && ch != '(') {
                continue;  // the rest of a sequence that is not ours
            } else if (ch >= '0' && ch <= '9') {
                if (!st.digits) {
                    st.nums.push_back(0);
                    st.digits = true;
                }
                int32_t &n = st.nums.back();
                // Values are capped, so "1234567" reads as 99999.
                n = std::min<int32_t>(SEQ_NUMBER_MAX, n * 10 + (ch - '0'));
            } else if (ch == '-' && !st.digits) {
                // A minus before digits toggles the sign, so "--5" reads as 5.
                st.negative = !st.negative;
            } else if (ch == ';') {
                // An empty parameter counts as 0: ESC[;5H gives nums [0, 5].
                if (!st.digits)
                    st.nums.push_back(0);
                if (st.negative && !st.nums.empty())
                    st.nums.back() = -st.nums.back();
                st.digits = false;
                st.negative = false;
                if (st.nums.size() > SEQ_NUMBERS_MAX)
                    st.nums.resize(SEQ_NUMBERS_MAX + 1);  // too many: the sequence is dropped
            } else if ((ch >= 0x3C && ch <= 0x3F) || (ch >= 0x20 && ch <= 0x2F && ch != '(')) {
                st.foreign = true;  // private markers and intermediates: no sequence of ours
            } else {
                // The sign applies only when digits followed it: ESC[-H carries no number.
                if (st.negative && st.digits && !st.nums.empty())
                    st.nums.back() = -st.nums.back();
                st.mode = OutputState::Mode::text;
                // Any byte that ends a sequence, control bytes included, is consumed. Only
                // printable finals of a sequence of ours reach sequence().
                if (!st.foreign && st.nums.size() <= SEQ_NUMBERS_MAX && ch >= 0x20 && ch < 0x7F)
                    sequence(w, static_cast<char>(ch), st.nums, tab);
            }
            continue;
        case OutputState::Mode::text: break;
        }
        switch (ch) {
        case 27: st.mode = OutputState::Mode::escape; break;
        case '\n': newline(w); break;
        case '\r': w.curCol = 0; break;
        case '\b':
            if (w.curCol > 0)
                --w.curCol;
            break;
        case '\t': {
            const int t = tab > 0 ? tab : 8;
            // The cursor moves to the next multiple of the tab, capped at the last column; a tab
            // of 0 or less uses 8. Column 5 with tab 8 goes to 8, and a cursor on the left frame
            // counts as column 0.
            w.curCol = std::min(w.width - 1, (std::max(w.curCol, 0) / t + 1) * t);
            break;
        }
        // The bell is only recorded; takeBell reports it and clears it.
        case 7: bell_ = true; break;
        default:
            // Control bytes, DEL and bytes that isKeyCode accepts are not printed.
            if (ch >= 0x20 && !isKeyCode(ch) && ch != 0x7F)
                putChar(w, ch);
            break;
        }
    }
}

void Screen::sequence(WmWindow &w, char final, const std::vector<int32_t> &nums, int tab)
{
    auto num = [&](size_t i, int32_t dflt) { return i < nums.size() ? nums[i] : dflt; };
    // Lines or columns counted from 1; 0 or absent: the cursor's.
    auto lineArg = [&](size_t i) {
        int32_t v = num(i, 0);
        return v <= 0 ? w.curRow : v - 1;
    };
    auto colArg = [&](size_t i) {
        int32_t v = num(i, 0);
        return v <= 0 ? w.curCol : v - 1;
    };
    switch (final) {
    case 'H': moveTo(w, num(0, 1) - 1, num(1, 1) - 1); break;
    case 'f': moveTo(w, w.curRow + num(0, 0), w.curCol + num(1, 0)); break;
    case 'K':
        // 2 erases the whole cursor line; any other value erases from the cursor to the end of the
        // line.
        if (num(0, 0) == 2)
            w.eraseCells(w.curRow, 0, w.width - 1);
        else
            w.eraseCells(w.curRow, w.curCol, w.width - 1);
        break;
    case 'J':
        if (num(0, 0) == 2) {
            for (int r = 0; r < w.height; ++r)
                w.eraseCells(r, 0, w.width - 1);
            moveTo(w, 0, 0);
        } else {
            w.eraseCells(w.curRow, w.curCol, w.width - 1);
            for (int r = std::max(w.curRow + 1, 0); r < w.height; ++r)
                w.eraseCells(r, 0, w.width - 1);
        }
        break;
    case 'M':
    case 'L': {
        const int at = clampInt(lineArg(1), 0, w.height - 1);
        const int n = clampInt(num(0, 1), 1, w.height);
        const int bottom =
            at <= w.scrollBottom && at >= w.scrollTop ? w.scrollBottom : w.height - 1;
        if (final == 'M')
            scrollUp(w, at, bottom, n);
        else
            scrollDown(w, at, bottom, n);
        break;
    }
    case 'P':
    case '(': {
        // Nothing happens while the cursor is on the top or bottom frame line.
        if (w.curRow < 0 || w.curRow >= w.height)
            break;
        const int at = clampInt(colArg(1), 0, w.width - 1);
        const int n = clampInt(num(0, 1), 1, w.width);
        const int r = w.curRow;
        if (final == 'P') {
            for (int c = at; c < w.width; ++c)
                w.at(r, c) = c + n < w.width ? w.at(r, c + n) : Cell{' ', w.backAttr};
        } else {
            for (int c = w.width - 1; c >= at; --c)
                w.at(r, c) = c - n >= at ? w.at(r, c - n) : Cell{' ', w.backAttr};
        }
        break;
    }
    case 'y': {
        const int n = num(0, 1);
        // A positive count scrolls the region up, a negative one scrolls it down, and 0 does
        // nothing.
        if (n > 0)
            scrollUp(w, w.scrollTop, w.scrollBottom, clampInt(n, 1, w.height));
        else if (n < 0)
            scrollDown(w, w.scrollTop, w.scrollBottom,
                       clampInt(-static_cast<long>(n), 1, w.height));
        break;
    }
    case 'r': {
        // The first and third numbers give top and bottom, counted from 1; the second is unused.
        // ESC[5;0;2r gives 4 and 1, swapped to a region of 1..4.
        int top = clampInt(num(0, 1) - 1, 0, w.height - 1);
        int bottom = clampInt(num(2, w.height) - 1, 0, w.height - 1);
        if (bottom < top)
            std::swap(top, bottom);
        w.scrollTop = top;
        w.scrollBottom = bottom;
        break;
    }
    // textAttr colours new characters; backAttr colours erased and scrolled-in cells.
    case 'z': w.textAttr = joinAttr(num(0, 0), num(1, 0)); break;
    case 'F': w.backAttr = joinAttr(num(0, 0), num(1, 0)); break;
    case 'h':
    case 'l':
        // Mode 7 sets wrapping and mode 5 sets the cursor; 'h' turns it on and 'l' turns it off.
        if (num(0, 0) == 7)
            w.wrap = final == 'h';
        else if (num(0, 0) == 5)
            w.cursorOn = final == 'h';
        break;
    case 'k':
        if (labelOf_ != nullptr) {
            // The key number is bounded to 0..255. Control bytes of the label are dropped, and
            // nothing is written when no label source is set.
            const std::string text = labelOf_(clampInt(num(0, 0), 0, 255));
            OutputState plain;
            for (char c : text)
                if (static_cast<unsigned char>(c) >= 0x20)
                    putChar(w, static_cast<uint8_t>(c));
        }
        break;
    default: break;  // unknown: shows nothing
    }
    (void)tab;
}

std::vector<Cell> Screen::compose() const
{
    std::vector<Cell> out(static_cast<size_t>(rows_ * cols_));
    // Window 0 is painted first, then the stack from bottom to top, so higher windows cover lower
    // ones. Each window, with its frame if it has one, is clipped to the screen.
    auto paint = [&](const WmWindow &w) {
        int orow = 0, ocol = 0;
        origin(w, orow, ocol);
        const int f = w.framed() ? 1 : 0;
        for (int r = -f; r < w.height + f; ++r) {
            const int sr = orow + r;
            if (sr < 0 || sr >= rows_)
                continue;
            for (int c = -f; c < w.width + f; ++c) {
                const int sc = ocol + c;
                if (sc < 0 || sc >= cols_)
                    continue;
                out[static_cast<size_t>(sr * cols_ + sc)] = w.at(r, c);
            }
        }
    };
    paint(*find(0));
    for (int id : stack_)
        paint(*find(id));
    return out;
}

std::string Screen::rowText(const std::vector<Cell> &cells, int cols, int row)
{
    std::string s;
    for (int c = 0; c < cols; ++c) {
        const char32_t u = internalToUnicode(cells[static_cast<size_t>(row * cols + c)].ch);
        // Cells with no Unicode mapping show as a space. cells must hold at least (row + 1) * cols
        // entries.
        appendUtf8(s, u == 0 ? U' ' : u);
    }
    return s;
}

}  // namespace kv::velwm
