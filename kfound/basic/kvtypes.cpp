// kvtypes.cpp
//    Anchors the foundation library so it always has at least one unit.
#include "kfound/basic/kvtypes.h"

namespace kv {
static_assert(sizeof(int32) == 4 && sizeof(int16) == 2, "fixed widths");
}
