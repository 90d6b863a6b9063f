// checkbox.h
//    CheckBox: a two-state value shown as "[X] text" or "[ ] text".
//
// Space (or the hot letter as the key it is run with) toggles the value;
// any other key ends it: WO_CANCEL on END, else WO_CONTINUE, or the
// action's result when it has one.  An inactive box shows the inactive
// pattern.  The radio button's options are check boxes with round
// patterns.
#pragma once

#include "winapp/winobj/textbutton.h"

namespace kv {

class CheckBox : public TextButton {
public:
    // No action; the window is textWidth + 4 wide (the pattern and a blank).
    CheckBox(int32 row, int32 col, const String &text, bool value, int32 width);
    ~CheckBox() override;

    // Shown: to the front.  Otherwise shows the window, line wrap off,
    // drawn not focused.  Always true.
    bool display(int32 row, int32 col) override;
    int32 execute(unsigned char key) override;

    bool value() const { return value_; }
    // Does not redraw.
    void setValue(bool v) { value_ = v; }
    void setSelectPttr(const String &p) { selectPttr_ = p; }
    void setUnSelectPttr(const String &p) { unSelectPttr_ = p; }
    void setInactivePttr(const String &p) { inactivePttr_ = p; }
    // Nothing while the window is not shown.
    void draw(bool focused);

private:
    bool value_;
    String selectPttr_{"[X]"};
    String unSelectPttr_{"[ ]"};
    String inactivePttr_{"[\xFF]"};
};

}  // namespace kv
