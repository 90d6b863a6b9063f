// winobj.cpp
//    WinObj: its window, and where that window is shown.
#include "winapp/winobj/winobj.h"

#include "kfound/basic/report.h"
#include "winapp/window/window.h"

namespace kv {

WinObj::WinObj(int32 row, int32 col) : wi(new Window), row_(row), col_(col) {}

WinObj::~WinObj() { delete wi; }

bool WinObj::front()
{
    KV_ASSERT(! wi->hidden());
    return wi->front();
}

void WinObj::unDisplay() { wi->unDisplay(); }

// The position is the argument when it is not -1, else the object's own,
// else derived from the root window's cursor: two lines below it, one
// column to its right.
bool WinObj::display(int32 row, int32 col)
{
    if (row == -1)
        row = row_;
    if (col == -1)
        col = col_;
    if (row == -1 || col == -1) {
        Window *root = Window::rootWindow();
        if (row == -1)
            row = root->line() + 2;
        if (col == -1)
            col = root->column() + 1;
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
