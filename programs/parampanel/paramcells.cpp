// paramcells.cpp
//    Cells of the tuner's panels.
#include "programs/parampanel/paramcells.h"

#include <string>

#include "winapp/winobj/fstrcell.h"

namespace kv {

namespace {

// Text cells: 50 columns shown, and as long as the window manager lets a
// field be (scrolling sideways), because an edit hands back only what the
// field held: a shorter field would drop the tail of a longer value (a
// list of database directories) at the first change.
constexpr int32 TEXT_LENGTH = 511;
constexpr int32 TEXT_WIDTH = 50;

}  // namespace

std::unique_ptr<StrCell> makeParamCell(const CellPlace &place)
{
    if (paramEntry(place.entry).text)
        return std::make_unique<StrCell>(TEXT_LENGTH, TEXT_WIDTH, place.mode, place.row, place.col,
                                         nullptr);
    // The first place takes the sign too: a digit-only place would draw a
    // negative value as an empty cell while the value still goes back to
    // the server.  Whatever else is typed there is refused as no number.
    return std::make_unique<FStrCell>(
        String(("x" + std::to_string(NUMBER_WIDTH - 1) + "n").c_str()), 0, place.row, place.col);
}

void putParam(StrCell &cell, const ServerParams &params, int32 entry)
{
    if (paramEntry(entry).text)
        cell.setValue(params.text(entry));
    else
        cell.setValue(toString(params.num(entry), 0, -10));
}

Decimal takeParam(const StrCell &cell, ServerParams &params, int32 entry)
{
    if (paramEntry(entry).text) {
        params.setText(entry, cell.value());
        return Decimal::number;
    }
    int32 v = 0;
    const Decimal read = readDecimal(cell.value(), v);
    if (read == Decimal::number)
        params.setNum(entry, v);
    return read;
}

}  // namespace kv
