// numimpl.h
//    What the Num units share behind the public header: raw access to the
//    representation, the packing step that puts a result into normal form,
//    and the internal check.
#pragma once

#include <cstdint>

#include "kfound/basic/report.h"
#include "kfound/itypes/num.h"

namespace kv {

// A failed check is the library's precondition report (fatal).
#define KV_NUM_CHECK(cond) KV_PRECOND(cond)

// Every C-style entry point checks its operand this way.  The report names
// the condition in the library's own words, whatever the operand is called
// at the call.
#define KV_NUM_VALID(a)                    \
    (((a) != nullptr && (a)->count() <= 7) \
         ? (void)0                         \
         : ::kv::_precond("a != (0) && a->len <= 7", __FILE__, __LINE__))

inline constexpr int32 tenpow[5] = {1, 10, 100, 1000, 10000};

class NumAccess {
public:
    static int16 *groups(Num &a) { return a.grp_; }
    static const int16 *groups(const Num &a) { return a.grp_; }

    static void setRaw(Num &a, int expByte, int len)
    {
        a.exp_ = static_cast<std::int8_t>(expByte);
        a.len_ = static_cast<std::uint8_t>(len);
    }

    static void setSpecial(Num &a, int expByte)
    {
        for (auto &g : a.grp_)
            g = 0;
        a.exp_ = static_cast<std::int8_t>(expByte);
        a.len_ = 0;
    }

    // E, the number of groups before the point, of an ordinary number.
    static int groupExp(const Num &a) { return (a.exp_ < 0 ? -a.exp_ : a.exp_) - Num::EXP_BIAS; }

    // Puts a result into `a` in normal form.  `g` holds n groups (each
    // 0..9999, n <= 7 after the caller's rounding or cutting) of a number
    // whose first group has exponent E; leading and trailing zero groups are
    // removed here, and E is range-checked in 64 bits so that no byte ever
    // wraps: above MAX_E gives high or null, below MIN_E zero.
    template <class G>
    static void pack(Num &a, bool negative, std::int64_t E, const G *g, int n)
    {
        int first = 0;
        while (first < n && g[first] == 0)
            ++first;
        while (n > first && g[n - 1] == 0)
            --n;
        if (n == first) {
            setSpecial(a, 0);
            return;
        }
        E -= first;
        if (E > Num::MAX_E) {
            setSpecial(a, negative ? Num::EXP_NULL : Num::EXP_HIGH);
            return;
        }
        if (E < Num::MIN_E) {
            setSpecial(a, 0);
            return;
        }
        KV_NUM_CHECK(n - first <= Num::MAX_GROUPS);
        int len = 0;
        for (int i = first; i < n; ++i)
            a.grp_[len++] = static_cast<int16>(g[i]);
        for (int i = len; i < Num::MAX_GROUPS; ++i)
            a.grp_[i] = 0;
        a.len_ = static_cast<std::uint8_t>(len);
        const int byte = Num::EXP_BIAS + static_cast<int>(E);
        a.exp_ = static_cast<std::int8_t>(negative ? -byte : byte);
    }
};

// Decimal shift with a 64-bit count (rounding and parsing form counts that
// do not fit a 32-bit negation).
void numShift64(Num &a, std::int64_t k);

// The same shift on a number not yet packed: n groups in g (room for
// MAX_GROUPS + 1) whose first has exponent E, which may lie outside the
// byte's range (the parser shifts before it packs).  Digits shifted past the
// seventh group are cut.
void numShiftRaw(std::int64_t &E, int32 *g, int &n, std::int64_t k);

}  // namespace kv
