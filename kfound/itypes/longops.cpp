// longops.cpp
//    Saturating 32-bit add, mult and div (see longops.h for the rules).
#include "kfound/itypes/longops.h"

#include <cstdint>

namespace kv {

namespace {

bool isSentinel(int32 v) { return v == NULL_LONG || v == HIGH_LONG; }

int32 swapSentinel(int32 v) { return v == NULL_LONG ? HIGH_LONG : NULL_LONG; }

}  // namespace

int32 add(int32 a, int32 b)
{
    if (isSentinel(a))
        return a;
    if (isSentinel(b))
        return b;
    const std::int64_t s = std::int64_t{a} + b;
    if (a > 0 && b > 0 && s >= HIGH_LONG)
        return HIGH_LONG;
    // -HIGH_LONG itself is taken as null here: a sum of two negatives that
    // gets that far is treated as having run off the end.
    if (a < 0 && b < 0 && s <= -std::int64_t{HIGH_LONG})
        return NULL_LONG;
    return static_cast<int32>(s);
}

int32 mult(int32 a, int32 b)
{
    if (a == 0 || b == 0)
        return 0;
    if (isSentinel(a) || isSentinel(b)) {
        const bool negative = (a < 0) != (b < 0);
        return negative ? NULL_LONG : HIGH_LONG;
    }
    const std::int64_t p = std::int64_t{a} * b;
    if (p > HIGH_LONG)
        return HIGH_LONG;
    if (p < NULL_LONG)
        return NULL_LONG;
    return static_cast<int32>(p);
}

int32 div(int32 a, int32 b)
{
    if (b == 0)
        return a < 0 ? NULL_LONG : HIGH_LONG;
    if (isSentinel(a)) {
        if (isSentinel(b))
            return a == b ? 1 : -1;
        return b < 0 ? swapSentinel(a) : a;
    }
    if (isSentinel(b))
        return 0;
    // Both ordinary: the quotient's magnitude never exceeds |a|, and the one
    // 32-bit trap (INT32_MIN / -1) cannot occur because INT32_MIN is null.
    return static_cast<int32>(std::int64_t{a} / b);
}

}  // namespace kv
