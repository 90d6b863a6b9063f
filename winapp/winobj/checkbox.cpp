// checkbox.cpp
//    CheckBox: its drawing and its key loop.
#include "winapp/winobj/checkbox.h"

#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"

namespace kv {

CheckBox::CheckBox(int32 row, int32 col, const String &text, bool value, int32 width)
    : TextButton(row, col, text, width, nullptr), value_(value)
{
    // The pattern is three characters wide and a blank follows it, which makes the window four
    // columns wider than the text.
    width_ = textWidth_ + 4;
}

CheckBox::~CheckBox() = default;

bool CheckBox::display(int32 row, int32 col)
{
    // A box that is already shown is only brought to the front, not drawn again.
    if (!wi->hidden())
        return front();
    WinObj::display(row, col);
    wi->wrap(false);
    draw(false);
    return true;
}

void CheckBox::draw(bool focused)
{
    if (wi->hidden())
        return;
    Window &w = *wi;
    // An inactive box shows the inactive pattern whatever its value.
    const String &pattern = !active_ ? inactivePttr_ : value_ ? selectPttr_ : unSelectPttr_;
    w.setAttr(focused ? WA_HIGHLIGHT : 0).goTo(0, 0) << pattern;
    w.setAttr(0);
    if (!text_.isNull()) {
        w << " ";
        drawText(0);
    }
    Window::flush();
    Window::refresh();
}

int32 CheckBox::execute(unsigned char key)
{
    const bool wasHidden = wi->hidden();
    display(-1, -1);
    draw(true);
    wi->goTo(0, 0);
    for (;;) {
        // The hot key the box was run with counts as one space, on the first pass only, since key
        // is then cleared. Each space toggles the value and redraws the box; any other key leaves
        // the loop and stays in lastKey_.
        if (isHotKey(key)) {
            lastKey_ = ' ';
            key = 0;
        } else {
            lastKey_ = wi->getKey();
        }
        if (lastKey_ != ' ')
            break;
        value_ = !value_;
        draw(true);
        wi->goTo(0, 0);
    }
    int32 r;
    if (action_ != nullptr)
        r = action_->execute();
    else
        r = lastKey_ == WK_END ? WO_CANCEL : WO_CONTINUE;
    draw(false);
    // A box that was hidden before the run is hidden again.
    if (wasHidden)
        unDisplay();
    return r;
}

}  // namespace kv
