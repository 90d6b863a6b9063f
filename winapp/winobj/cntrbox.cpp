// cntrbox.cpp
//    CntrBox: a message box laid out for 40 columns and centred.
#include "winapp/winobj/cntrbox.h"

#include "winapp/window/window.h"

namespace kv {

namespace {

constexpr int32 HEIGHT = 5;
constexpr int32 WIDTH = 40;

int32 centredRow() { return (Window::rootWindow()->height() - HEIGHT) / 2; }
int32 centredCol() { return (Window::rootWindow()->width() - WIDTH) / 2; }

}  // namespace

// The box is built at its final size, so that the button is centred in it
// and the text wraps to its width.
CntrBox::CntrBox(const String &title, const String &text)
    : MsgBox(title, text, HEIGHT, WIDTH, centredRow(), centredCol())
{}

CntrBox::~CntrBox() = default;

}  // namespace kv
