// valuetypes.cpp
//    PLACEHOLDER text of a Time, used only until the real value types are on
//    main (see valuetypes.h).
#include "velmoria/conn/valuetypes.h"

#if !__has_include("kfound/itypes/timestamp.h")
#include "kfound/expr/format.h"

namespace kv {

String toString(Time t, int32 flags) {
    if (t.isNull()) return String();
    const int32 s = t.seconds();
    const int32 day = ((s % 86400) + 86400) % 86400;
    return doFormat("%02d:%02d:%02d", day / 3600, day / 60 % 60, day % 60);
}

}  // namespace kv
#endif
