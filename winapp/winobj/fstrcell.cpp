// fstrcell.cpp
//    FStrCell: compiling its mask.
#include "winapp/winobj/fstrcell.h"

#include "kfound/basic/report.h"
#include "kfound/expr/mask.h"

namespace kv {

namespace {

String compiled(const String &mask)
{
    KV_ASSERT(mask[0] != '\1');
    String c = mask;
    c.compileMask();
    // An invalid mask (a count above 511, a check digit that is not last)
    // compiles to nothing: there would be no field to edit.
    KV_ASSERT(!c.isNull());
    return c;
}

}  // namespace

FStrCell::FStrCell(const String &mask, int32 mode, int32 row, int32 col)
    : StrCell(mode, compiled(mask), row, col)
{}

FStrCell::~FStrCell() = default;

}  // namespace kv
