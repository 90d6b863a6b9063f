// boolean.h
//    Boolean: the library's three-state truth value (null, false, true) and
//    its display through a three-line mask.
//
// The value is -1 null, 0 false, 1 true; null sorts below false below true.
// Stored form: the value as a 4-byte big-endian word (null FF FF FF FF);
// any negative word reads as null, 0 as false, anything else as true.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Num;

class Boolean {
public:
    constexpr Boolean() noexcept = default;
    // Negative null, 0 false, anything else true.
    constexpr Boolean(int v) noexcept : v_(v < 0 ? -1 : v == 0 ? 0 : 1) {}  // NOLINT
    constexpr Boolean(bool b) noexcept : v_(b ? 1 : 0) {}                   // NOLINT
    // Null for a null pointer or empty text, else the number atol reads
    // (so "yes" is false).
    explicit Boolean(const char *text);

    static constexpr Boolean null() noexcept { return Boolean(); }

    int32 value() const noexcept { return v_; }
    bool isNull() const noexcept { return v_ < 0; }
    explicit operator bool() const noexcept { return v_ == 1; }
    bool operator!() const noexcept { return v_ != 1; }

    friend bool operator==(const Boolean &a, const Boolean &b) noexcept { return a.v_ == b.v_; }
    friend auto operator<=>(const Boolean &a, const Boolean &b) noexcept { return a.v_ <=> b.v_; }

    static constexpr int32 storeLength() { return 4; }
    void store(char *&cursor) const;
    void load(const char *&cursor);

    // The display text: line 1 of the mask for true, line 2 for false, the
    // rest after the second line feed for null.  A null or empty mask means
    // the library text BOOLMASK.  Static 256-byte buffer (at most 255
    // characters shown), valid until the next call.
    const char *format(const char *mask) const;
    const char *format(const String &mask) const;

private:
    int32 v_ = -1;
};

Boolean toBoolean(int32 v);
Boolean toBoolean(const Num &n);
// A null C text for null, else "0" or "1".
const char *toCharPtr(Boolean b);

}  // namespace kv
