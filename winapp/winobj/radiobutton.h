// radiobutton.h
//    RadioButton: a titled group of up to 11 exclusive options.
//
// The title is one line; option k (from 0) is a check box of its own two
// rows below the title and two columns in, at row + 2 + k, drawn "(*)"
// (with the button's mark) when selected and "( )" otherwise.  The cursor
// keys move the selection (wrapping round), an option's hot letter selects
// it and the button's own hot letter selects the next one; the keys that
// move the focus in a panel (and END, ENTER) end it.
//
// The option boxes belong to the radio button: it shows, removes and
// deletes them with itself.
#pragma once

#include "winapp/winobj/checkbox.h"
#include "winapp/winobj/textbutton.h"

namespace kv {

class RadioButton : public TextButton {
public:
    static constexpr int32 MAX_OPTIONS = 11;

    // No options yet; the window is textWidth + 4 wide.
    RadioButton(int32 row, int32 col, const String &title, int32 width, char mark);
    ~RadioButton() override;

    bool display(int32 row, int32 col) override;
    // Removes the options' windows too.
    void unDisplay() override;
    // An option must be selected.
    int32 execute(unsigned char key) override;

    // Ignored once MAX_OPTIONS exist.  selected: this option becomes the
    // selected one.
    void addItem(const String &text, bool selected);
    // The selected option's index, -1 while none is.
    int32 value() const { return selected_; }
    // Selects v (0..last option) without drawing; an option must already be
    // selected.
    void setValue(int32 v);
    // Nothing while the window is not shown.
    void draw(bool focused);

private:
    // Selects option n (below 0: the last, past the last: the first) and
    // redraws the two options that changed.
    void select(int32 n);

    int32 nopts_ = -1;     // index of the last option
    int32 selected_ = -1;  // -1 while none is selected
    char mark_;
    CheckBox *opts_[MAX_OPTIONS] = {};
};

}  // namespace kv
