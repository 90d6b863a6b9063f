// oparams.h
//    OParams: the tuner's second panel, "Others Parameters": the four
//    server flags as check boxes and the log file, the times, the
//    attachment bound, the disk configuration and the object repository.
//
// The panel keeps its values in its cells and boxes from one parameter
// read to the next write: what the administrator changed here and left
// with END still goes out with the main panel's next Ok or Apply.  The
// disk configuration and object repository cells are shown only; their
// values never come back from the cells.
#pragma once

#include <array>
#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "programs/parampanel/serverparams.h"
#include "winapp/winobj/panel.h"

namespace kv {

class CheckBox;
class Label;
class StrCell;

class OParams : public Panel {
public:
    OParams();
    ~OParams() override;

    // Puts the values of a parameter read into the boxes and cells.
    void load(const ServerParams &params);
    // Takes the flags, the log file and the four numbers back into params.
    // For the first number that cannot be read: how it reads, with its
    // entry number in badEntry; else Decimal::number.
    Decimal collect(ServerParams &params, int32 &badEntry) const;

private:
    static constexpr int32 FLAGS = 4;
    static constexpr int32 CELLS = 7;
    static constexpr int32 LABELS = 7;

    std::array<std::unique_ptr<CheckBox>, FLAGS> flagBoxes_;
    std::array<std::unique_ptr<StrCell>, CELLS> cells_;
    std::array<std::unique_ptr<Label>, LABELS> labelObjs_;
    std::array<WinObj *, FLAGS + CELLS> objArray_{};
    std::array<Label *, LABELS> labelArray_{};
};

}  // namespace kv
