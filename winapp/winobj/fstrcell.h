// fstrcell.h
//    FStrCell: a text cell laid out and checked by an edit mask (the
//    mask syntax of the format library, e.g. "nnnnn" or "2n/2n").
//
// The value holds the characters of the mask's input positions only; the
// mask's fixed characters are drawn around them.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/strcell.h"

namespace kv {

class FStrCell : public StrCell {
public:
    // mask: a source mask, not compiled yet (assertion).  Length and width
    // are the laid-out field's.
    FStrCell(const String &mask, int32 mode, int32 row, int32 col);
    ~FStrCell() override;
};

}  // namespace kv
