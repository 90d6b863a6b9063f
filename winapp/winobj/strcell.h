// strcell.h
//    StrCell: an input cell for a text, plain or (FStrCell) masked.
//
// Leaving a cell without changing its text keeps the value exactly as it
// was: the window manager only ever hands back the field's part of a text
// (at most `length` characters, for a masked cell the input positions,
// without trailing blanks), so a longer or padded value would otherwise be
// cut by merely passing through the cell.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/cell.h"

namespace kv {

class StrCell : public Cell {
public:
    // A plain text cell.
    StrCell(int32 length, int32 fieldWidth, int32 mode, int32 row, int32 col, StrHistory *history);
    ~StrCell() override;

    // Shows the cell with its value; a cell shown already comes to the front.
    bool display(int32 row, int32 col) override;
    // Lets the window manager edit the value (the key is not used): the
    // action's result, else WO_CANCEL on END and WO_CONTINUE otherwise; an
    // inactive cell returns WO_NORESULT at once.
    int32 execute(unsigned char key) override;
    // Draws the value again; nothing while hidden.
    void writeStr();

protected:
    // A masked cell on a compiled mask (MASK_MARK, display part, MASK_MARK,
    // attribute part): length and width are the display part's layout.
    StrCell(int32 mode, const String &compiledMask, int32 row, int32 col);

private:
    // The value as shown in the field: laid out through the mask for a
    // masked cell, control characters as "?" for a plain one.
    String shown() const;
    // What the window manager hands back for a field started with the
    // value and left unchanged.
    String unedited() const;
    void drawValue();
};

}  // namespace kv
