// winobj.cpp
//    WinObj: its window, and where that window is shown.
#include "winapp/winobj/winobj.h"

#include <algorithm>

#include "kfound/basic/report.h"
#include "winapp/window/window.h"

namespace kv {

WinObj::WinObj(int32 row, int32 col) : wi(new Window), row_(row), col_(col) {}

WinObj::~WinObj() { delete wi; }

bool WinObj::front()
{
    // The assertion's text is the expression as written, and it is what the
    // user reads: keep its spacing.
    // clang-format off
    KV_ASSERT(! wi->hidden());
    // clang-format on
    return wi->front();
}

void WinObj::unDisplay() { wi->unDisplay(); }

namespace {

// Where a window of size `size` (-1: the window manager fills the room
// less the frame; else bounded by the screen, as the window manager bounds
// it) starts so that it lies in a room of `room` lines or columns with its
// frame: `at` moved back as far as needed, never before the frame.  A
// window larger than the room starts right after the frame.
int32 inside(int32 at, int32 size, int32 room, int32 frame)
{
    const int32 shown = size < 0 ? room - 2 * frame : std::min(size, room);
    return std::max(frame, std::min(at, room - shown - frame));
}

}  // namespace

// The position is the argument when it is not -1, else the object's own,
// else derived from the root window's cursor: two lines below it, one
// column to its right.  A box, menu or panel of its own is then kept on
// the screen (at the edge of a small one): the window manager would cut
// what lies outside, and a question cut off is answered blind.  Objects
// inside a panel stay where the panel puts them; the panel itself checks
// that they fit (Panel::execute).
bool WinObj::display(int32 row, int32 col)
{
    if (row == -1)
        row = row_;
    if (col == -1)
        col = col_;
    Window *root = Window::rootWindow();
    if (row == -1)
        row = root->line() + 2;
    if (col == -1)
        col = root->column() + 1;
    const Window *parent = Window::defPar();
    if (parent == nullptr || parent->id() == 0) {
        const int32 frame = framed() ? 1 : 0;
        row = inside(row, height_, root->height(), frame);
        col = inside(col, width_, root->width(), frame);
    }
    wi->display(row, col, height_, width_, border_, label_, nattr_);
    width_ = wi->width();
    height_ = wi->height();
    return true;
}

bool WinObj::isDefault() const { return false; }

int32 WinObj::hotKey() const { return hotKey_; }

void WinObj::enter() {}

void WinObj::leave() {}

}  // namespace kv
