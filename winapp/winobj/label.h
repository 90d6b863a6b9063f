// label.h
//    Label: a static text in a window of its own, word-wrapped when it is
//    wider than its given width.  Panels keep labels in their label array;
//    a label never takes the focus.
//
// Invariants: after setValue, height_ and width_ are the size the window
// is shown with: one line as wide as the text (or as the wrap width when it
// is given and the text fits), or the wrapped text's line count + 2 lines
// of the wrap width.  A wrapped text ends every line, the last included,
// with a newline.  The wrap width is -1 (the text's own length) or at least
// 2: a width of 1 leaves no room for a piece of a broken word.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/winobj.h"

namespace kv {

class Label : public WinObj {
public:
    // wrapWidth -1: one line as wide as the text; attr -1: no attribute of
    // its own.
    Label(const String &text, int32 row, int32 col, int32 wrapWidth, int32 attr);
    ~Label() override;

    // Shows the window with line wrap off and draws the text; a label that
    // is shown already is drawn again.
    bool display(int32 row, int32 col) override;
    // A label is not focusable: running one is a failed assertion.
    int32 execute(unsigned char key) override;

    // Sets the text (wrapped when wider than the wrap width) and the size
    // of the window; does not redraw.
    void setValue(const String &text);
    const String &value() const { return text_; }

    // Wraps text to lines of width w (at least 2) at single blanks; a word
    // longer than w is broken after w - 1 characters.  Returns the number
    // of lines + 1.
    static int32 wrap(String &text, int32 w);

private:
    String text_;
    int32 attr_;
    int32 wrapWidth_;
};

}  // namespace kv
