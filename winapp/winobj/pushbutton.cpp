// pushbutton.cpp
//    PushButton: its drawing and its key loop.
#include "winapp/winobj/pushbutton.h"

#include "kfound/basic/kvctype.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"

namespace kv {

namespace {

// A key that may be another object's hot letter: letters and digits,
// accented letters included.
bool isLetterKey(unsigned char key) { return (_kvx_ctype[key + 1] & CT_ALNUM) != 0; }

}  // namespace

PushButton::PushButton(int32 row, int32 col, const String &text, int32 width, BaseAction *action)
    : TextButton(row, col, text, width, action)
{
    width_ = textWidth_;
}

PushButton::~PushButton() = default;

bool PushButton::display(int32 row, int32 col)
{
    if (!wi->hidden())
        return front();
    WinObj::display(row, col);
    wi->wrap(false);
    draw(false, false);
    return true;
}

void PushButton::draw(bool focused, bool pressed) { drawFrame(focused, pressed, 1); }

// Not pressed: the brackets fill the width ("[" n blanks "]").  Pressed:
// one blank on each side, as if the button had sunk in.
void PushButton::drawFrame(bool focused, bool pressed, int32 brackets)
{
    if (wi->hidden())
        return;
    Window &w = *wi;
    const int32 attr = focused ? WA_HIGHLIGHT : 0;
    const String open(brackets, '['), close(brackets, ']');
    w.setAttr(attr).goTo(0, 0);
    if (pressed)
        w << " " << open << String(textWidth_ - 2 * brackets - 2, ' ') << close << " ";
    else
        w << open << String(textWidth_ - 2 * brackets, ' ') << close;
    w.goTo(0, (textWidth_ - text_.length()) / 2);
    drawText(attr);
    w.setAttr(0);
    Window::refresh();
}

int32 PushButton::execute(unsigned char key)
{
    const bool wasHidden = wi->hidden();
    display(-1, -1);
    draw(true, false);
    wi->goTo(0, 0);
    int32 r = WO_NORESULT;
    for (;;) {
        if (isHotKey(key)) {
            lastKey_ = WK_ENTER;
            key = 0;
        } else {
            lastKey_ = wi->getKey();
        }
        const unsigned char k = lastKey_;
        if (k == ' ' || k == WK_ENTER) {
            draw(true, true);
            if (action_ != nullptr)
                r = action_->execute();
            draw(true, false);
            if (r == WO_ACCEPT || r == WO_CANCEL)
                break;
        } else if (k == WK_END || k == WK_CURS_UP || k == WK_CURS_DOWN || k == WK_CURS_LEFT ||
                   k == WK_CURS_RIGHT || k == WK_TAB || k == WK_CTRLX) {
            break;
        } else if (isLetterKey(k) && !isHotKey(k)) {
            break;  // another object's hot letter, perhaps: the panel decides
        } else if (isHotKey(k)) {
            key = k;  // pressed by its own hot letter
        }
    }
    draw(false, false);
    if (wasHidden)
        unDisplay();
    return lastKey_ == WK_END ? WO_CANCEL : r;
}

}  // namespace kv
