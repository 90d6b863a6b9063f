// anyvalue.h
//    AnyValue: one value of any of the suite's value types with its type tag,
//    so mixed values pass through one interface (the arguments of Message).
//
// Invariants:
//   - ty_ is one of the Tag values; only the member of that tag is
//     meaningful (num_ for NUM, str_ for STRING, a_ for DATE, TIME and
//     BOOLEAN, a_ and b_ for POINT and OBJECTID, ref_ for REFERENCE);
//   - a reference never points at another reference: making or copying one
//     stores the final value, so references form no chains and no cycles,
//     and a value never refers to itself (that is refused);
//   - the referenced value is not owned and must outlive the reference.
// The members are kept apart rather than overlaid: the value is never
// stored or sent, and separate members keep copying obviously safe.
#pragma once

#include <concepts>
#include <string>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/boolean.h"
#include "kfound/itypes/date.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"
#include "kfound/itypes/num.h"

namespace kv {

// The two words of a server object's identity.
struct ObjectId {
    int32 first = 0;
    int32 second = 0;
};

class AnyValue {
public:
    enum Tag : int16 {
        VOID = -1,
        NUM = 0,
        STRING = 1,
        DATE = 2,
        TIME = 3,
        BOOLEAN = 5,
        POINT = 6,
        OBJECTID = 8,
        REFERENCE = 11,
    };

    AnyValue() = default;
    AnyValue(const AnyValue &o);
    AnyValue(const char *s) : ty_(STRING), str_(s) {}                 // NOLINT: boxing
    AnyValue(const String &s) : ty_(STRING), str_(s) {}               // NOLINT
    AnyValue(const std::string &s) : ty_(STRING), str_(s.c_str()) {}  // NOLINT
    AnyValue(bool b) : ty_(BOOLEAN), a_(b ? 1 : 0) {}                 // NOLINT
    AnyValue(const Boolean &b) : ty_(BOOLEAN), a_(b.isNull() ? NULL_LONG : b.value()) {}  // NOLINT
    // Integers become a Num; 32-bit ones know the null and high long.  A
    // plain char is a one-character text.
    template <std::integral T>
    AnyValue(T v)
    {  // NOLINT
        if constexpr (std::is_same_v<T, char>) {
            ty_ = STRING;
            str_ = String(1, v);
        } else {
            ty_ = NUM;
            num_ = numOf(static_cast<long long>(v), sizeof(T) <= 4 && std::is_signed_v<T>);
        }
    }
    AnyValue(double d) : ty_(NUM) { FToNum(d, &num_); }        // NOLINT
    AnyValue(const Num &n) : ty_(NUM), num_(n) {}              // NOLINT
    AnyValue(const Date &d) : ty_(DATE), a_(d.dayNumber()) {}  // NOLINT
    AnyValue(const Time &t) : ty_(TIME), a_(t.seconds()) {}    // NOLINT
    // A point (x, y).
    AnyValue(int32 x, int32 y) : ty_(POINT), a_(x), b_(y) {}
    AnyValue(const ObjectId &id) : ty_(OBJECTID), a_(id.first), b_(id.second) {}  // NOLINT
    // A reference to *a (asserts a != 0).
    explicit AnyValue(AnyValue *a);
    ~AnyValue() = default;

    // A copy of tag and value; nothing when o is this value.  Safe when o
    // lives inside this value or refers to it (o is copied first); a copy
    // that would make this value a reference to itself is refused.
    void set(const AnyValue &o);
    // Through a reference on either side; nothing on self-assignment.
    AnyValue &operator=(const AnyValue &o);

    int16 getType() const { return ty_; }
    bool isVoid() const { return ty_ == VOID; }
    bool isString() const { return target().ty_ == STRING; }
    bool isNull() const;
    int32 x() const;
    int32 y() const;
    void clear();

    AnyValue &operator+=(const AnyValue &r);
    AnyValue &operator-=(const AnyValue &r);
    AnyValue &operator*=(const AnyValue &r);
    AnyValue &operator/=(const AnyValue &r);

    friend const String &string(const AnyValue &av);
    friend const Num &num(const AnyValue &av);
    friend String toString(const AnyValue &av);
    friend const char *toCharPtr(const AnyValue &av);
    friend Num toNum(const AnyValue &av);
    friend int32 toInt(const AnyValue &av);
    friend Date toDate(const AnyValue &av);
    friend Time toTime(const AnyValue &av);
    friend bool toBool(const AnyValue &av);
    friend Boolean toBoolean(const AnyValue &av);
    friend ObjectId toObjectId(const AnyValue &av);
    friend int cmp(const AnyValue &a, const AnyValue &b);

private:
    static Num numOf(long long v, bool narrow);
    // The value itself, or the one a reference points at.
    const AnyValue &target() const { return ty_ == REFERENCE ? *ref_ : *this; }
    AnyValue &target() { return ty_ == REFERENCE ? *ref_ : *this; }

    int16 ty_ = VOID;
    Num num_;
    String str_;
    int32 a_ = 0;
    int32 b_ = 0;
    AnyValue *ref_ = nullptr;
};

// The void value of the default arguments.
extern const AnyValue NULL_ANYVALUE;

inline bool operator==(const AnyValue &a, const AnyValue &b) { return cmp(a, b) == 0; }

}  // namespace kv
