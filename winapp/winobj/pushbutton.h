// pushbutton.h
//    PushButton: a one-line button, "[  text  ]", that runs its action
//    when pressed (space, ENTER or its hot letter).
//
// execute() keeps the focus while the action answers 0 (or has not run)
// and ends on the keys that move the focus in a panel (cursor keys, TAB,
// CTRLX), on END (result WO_CANCEL) and on a letter or digit that is not
// its own hot letter, so that the panel can give the focus to the object
// with that hot letter.  The result is the action's last answer, or
// WO_NORESULT when the button was not pressed or has no action.
#pragma once

#include "winapp/winobj/textbutton.h"

namespace kv {

class PushButton : public TextButton {
public:
    // The window is textWidth wide.
    PushButton(int32 row, int32 col, const String &text, int32 width, BaseAction *action);
    ~PushButton() override;

    // Shown: to the front.  Otherwise shows the window, line wrap off,
    // drawn neither focused nor pressed.  Always true.
    bool display(int32 row, int32 col) override;
    int32 execute(unsigned char key) override;
    // Nothing while the window is not shown.
    virtual void draw(bool focused, bool pressed);

protected:
    // The frame ("[", blanks, "]") in double or single brackets, then the
    // text centred in textWidth.
    void drawFrame(bool focused, bool pressed, int32 brackets);
};

}  // namespace kv
