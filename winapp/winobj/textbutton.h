// textbutton.h
//    TextButton: the base of the one-line objects that show a text with a
//    hot letter (push and default buttons, check boxes, radio buttons).
//
// The text is given with a '~' before the hot letter ("O~thers..."); the
// first '~' is removed and the character after it becomes the hot letter.
// Without '~' the first character is the hot letter.  The WinObj hot-key
// field keeps the hot letter's index in the text.
#pragma once

#include "winapp/winobj/winobj.h"

namespace kv {

class TextButton : public WinObj {
public:
    // width -1: as wide as the text (without the '~').
    TextButton(int32 row, int32 col, const String &text, int32 width, BaseAction *action);
    ~TextButton() override;

    // The hot letter; 0 when its index lies outside the text (an empty text,
    // a '~' at the end), -1 when there is none.
    int32 hotKey() const override;
    const String &text() const { return text_; }

protected:
    // Writes the text at the cursor with attr; the hot letter of an active
    // button also carries WA_HOTKEY.
    void drawText(int32 attr);
    // Whether a key typed is this button's hot letter (case ignored).
    bool isHotKey(unsigned char key) const;

    String text_;
    int32 textWidth_;
};

}  // namespace kv
