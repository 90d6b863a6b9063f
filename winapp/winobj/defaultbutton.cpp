// defaultbutton.cpp
//    DefaultButton: a push button in double brackets.
#include "winapp/winobj/defaultbutton.h"

namespace kv {

DefaultButton::DefaultButton(int32 row, int32 col, const String &text, int32 width,
                             BaseAction *action)
    : PushButton(row, col, text, width, action)
{}

DefaultButton::~DefaultButton() = default;

bool DefaultButton::isDefault() const { return true; }

void DefaultButton::draw(bool focused, bool pressed) { drawFrame(focused, pressed, 2); }

}  // namespace kv
