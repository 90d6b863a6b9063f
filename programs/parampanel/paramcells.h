// paramcells.h
//    The input cells of the tuner's panels and how a parameter travels
//    between a cell and the parameter block: numbers as decimal text in a
//    masked cell as wide as the longest long, texts unchanged in a cell
//    of 50 columns.
#pragma once

#include <memory>

#include "kfound/basic/kvtypes.h"
#include "programs/parampanel/serverparams.h"
#include "winapp/winobj/strcell.h"

namespace kv {

// Where one parameter is edited: its entry, its place in the panel and,
// for a text, the field mode the window manager gets.
struct CellPlace {
    int32 entry;
    int32 row;
    int32 col;
    int32 mode;
};

// Columns of a number cell: every long, "-2147483648" included, is shown
// whole, and what is typed there is what is sent.
inline constexpr int32 NUMBER_WIDTH = 11;

// A masked cell of NUMBER_WIDTH places for a number entry (the first one
// takes any character, so that a sign fits; the others digits only), a
// cell of 50 columns for a text.
std::unique_ptr<StrCell> makeParamCell(const CellPlace &place);

// The cell shows the entry's value.
void putParam(StrCell &cell, const ServerParams &params, int32 entry);
// The entry takes the cell's text back (a text always reads as
// Decimal::number); for a number that cannot be read, params is unchanged.
Decimal takeParam(const StrCell &cell, ServerParams &params, int32 entry);

}  // namespace kv
