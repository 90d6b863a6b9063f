// radiobutton.cpp
//    RadioButton: its options, its drawing and its key loop.
#include "winapp/winobj/radiobutton.h"

#include "kfound/basic/report.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"

namespace kv {

RadioButton::RadioButton(int32 row, int32 col, const String &title, int32 width, char mark)
    : TextButton(row, col, title, width, nullptr), mark_(mark)
{
    // The 4 extra columns widen the window beyond the title's text width.
    width_ = textWidth_ + 4;
}

RadioButton::~RadioButton()
{
    // nopts_ is the index of the last option, not a count: every loop over opts_ runs to it
    // inclusively.
    for (int32 k = 0; k <= nopts_; ++k)
        delete opts_[k];
}

void RadioButton::addItem(const String &text, bool selected)
{
    // Refuses an option whose index would reach MAX_OPTIONS.
    if (nopts_ + 1 >= MAX_OPTIONS)
        return;
    const int32 k = ++nopts_;
    // Option k sits k rows below the line two rows under the button's row, two columns in.
    CheckBox *box = new CheckBox(row_ + 2 + k, col_ + 2, text, false, -1);
    String on("(");
    on += mark_;
    on += ")";
    box->setSelectPttr(on);
    box->setUnSelectPttr(String("( )"));
    box->setInactivePttr(String("(\xFF)"));
    opts_[k] = box;
    // Selecting a new option clears the one selected before, so at most one is ever on.
    if (selected) {
        if (selected_ != -1)
            opts_[selected_]->setValue(false);
        selected_ = k;
        box->setValue(true);
    }
}

void RadioButton::setValue(int32 v)
{
    // Named as the assertion reports them.
    const int32 nopts = nopts_, selected = selected_;
    // v must name an existing option, and one must already be selected.
    KV_ASSERT(v <= nopts);
    KV_ASSERT(v >= 0);
    KV_ASSERT(selected != (-1));
    opts_[selected_]->setValue(false);
    selected_ = v;
    opts_[selected_]->setValue(true);
}

void RadioButton::select(int32 n)
{
    if (selected_ != -1) {
        opts_[selected_]->setValue(false);
        opts_[selected_]->draw(false);
    }
    // Out-of-range indexes wrap: below 0 gives the last option, past the last gives the first
    // (three options: select(3) selects 0).
    if (n < 0)
        n = nopts_;
    else if (n > nopts_)
        n = 0;
    selected_ = n;
    opts_[selected_]->setValue(true);
    opts_[selected_]->draw(false);
}

bool RadioButton::display(int32 row, int32 col)
{
    if (!wi->hidden())
        return front();
    WinObj::display(row, col);
    wi->wrap(false);
    draw(false);
    return true;
}

void RadioButton::unDisplay()
{
    for (int32 k = 0; k <= nopts_; ++k)
        opts_[k]->unDisplay();
    WinObj::unDisplay();
}

void RadioButton::draw(bool focused)
{
    if (wi->hidden())
        return;
    wi->goTo(0, 0);
    drawText(focused ? WA_HIGHLIGHT : 0);
    wi->setAttr(0);
    // Each option redraws itself at its own place.
    for (int32 k = 0; k <= nopts_; ++k)
        opts_[k]->display(-1, -1);
    Window::flush();
    Window::refresh();
}

int32 RadioButton::execute(unsigned char key)
{
    const int32 selected = selected_;
    // A run needs an option already selected.
    KV_ASSERT(selected != (-1));
    const bool wasHidden = wi->hidden();
    display(-1, -1);
    draw(true);
    wi->goTo(0, 0);
    lastKey_ = key;
    for (bool done = false; !done;) {
        // The button's own hot letter, passed in or typed, steps to the next option, wrapping
        // after the last.
        if (isHotKey(lastKey_))
            select(selected_ + 1);
        lastKey_ = wi->getKey();
        switch (lastKey_) {
        case WK_END:
        case WK_ENTER:
        case WK_CURS_LEFT:
        case WK_CURS_RIGHT:
        case WK_TAB:
        case WK_CTRLX: done = true; break;
        case WK_CURS_UP: select(selected_ - 1); break;
        case WK_CURS_DOWN: select(selected_ + 1); break;
        default:
            if (isHotKey(lastKey_))
                break;  // the next option, at the top of the loop
            // Any other key selects the first option whose hot letter matches it ignoring case;
            // options without a hot letter are skipped.
            for (int32 k = 0; k <= nopts_; ++k) {
                if (opts_[k]->hotKey() > 0 && toUpperCase(static_cast<char>(opts_[k]->hotKey())) ==
                                                  toUpperCase(static_cast<char>(lastKey_))) {
                    select(k);
                    break;
                }
            }
            break;
        }
        draw(true);
        wi->goTo(0, 0);
    }
    // The result is taken before the button is redrawn unfocused and, if it was hidden before the
    // run, removed.
    const int32 r = endResult();
    draw(false);
    if (wasHidden)
        unDisplay();
    return r;
}

}  // namespace kv
