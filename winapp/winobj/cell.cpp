// cell.cpp
//    Cell: the field's settings and its one-line window.
#include "winapp/winobj/cell.h"

#include <algorithm>

#include "winapp/window/window.h"

namespace kv {

namespace {

// The window manager edits at most 511 characters (Window::getField).
constexpr int32 MAX_FIELD = 511;

}  // namespace

Cell::Cell(int32 mode, int32 length, int32 fieldWidth, int32 extra, const String &maskAttr,
           const String &maskDisplay, int32 row, int32 col, StrHistory *history)
    : WinObj(row, col), mode_(mode), length_(std::clamp<int32>(length, 0, MAX_FIELD)),
      fieldWidth_(fieldWidth), extra_(extra), maskAttr_(maskAttr), maskDisplay_(maskDisplay),
      history_(history)
{
    border_ = 0;
    height_ = 1;
    width_ = fieldWidth;
}

Cell::~Cell() = default;

bool Cell::display(int32 row, int32 col)
{
    WinObj::display(row, col);
    wi->wrap(false);
    return true;
}

}  // namespace kv
