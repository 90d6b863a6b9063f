// cell.h
//    Cell: a one-line input field whose editing the window manager does.
//    The cell hands it the text, the field's length and width and, for a
//    masked cell, the two parts of the compiled edit mask, and gets back
//    the edited text and the key that ended the editing.
//
// Invariants: the window is one line high, without border, fieldWidth_
// wide.  length_ is at most 511 (the window manager's bound of a field).
// maskAttr_ and maskDisplay_ are both null for a plain cell.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/winobj.h"

namespace kv {

class StrHistory;

class Cell : public WinObj {
public:
    Cell(int32 mode, int32 length, int32 fieldWidth, int32 extra, const String &maskAttr,
         const String &maskDisplay, int32 row, int32 col, StrHistory *history);
    ~Cell() override;

    // Shows the window with line wrap off.
    bool display(int32 row, int32 col) override;

    const String &value() const { return value_; }
    // Does not redraw.
    void setValue(const String &value) { value_ = value; }

protected:
    String value_;
    int32 mode_;        // field mode, sent as an unsigned 16-bit value
    int32 length_;      // the longest text
    int32 fieldWidth_;  // shown width
    int32 extra_;       // passed through; 0 in every cell
    String maskAttr_;
    String maskDisplay_;
    StrHistory *history_;  // asked on HELP; not owned, may be null
};

}  // namespace kv
