// anyvalue.cpp
//    Conversions, comparison and arithmetic of tagged values.
//
// Comparisons never subtract in 32 bits (points and object ids compare in
// 64 bits), and day and second arithmetic goes through the saturating long
// operations, so null and high stay absorbing.
#include "kfound/itypes/anyvalue.h"

#include <charconv>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/itypes/longops.h"

namespace kv {

// The void value behind default arguments; its tag is VOID, so isNull() reports it null.
const AnyValue NULL_ANYVALUE;

namespace {

// Sign of a 64-bit difference, so a difference too wide for 32 bits still orders correctly. For
// example, sign64(2147483647LL - (-1)) is 1.
int sign64(long long d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// a - b through the saturating add: the sentinels swap under negation.
int32 sub(int32 a, int32 b)
{
    // Any other b is simply negated: sub(10, 3) adds -3 and gives 7. Only a null or high b is
    // swapped, leaving it to the saturating add to decide what that operand yields.
    const int32 nb = b == NULL_LONG ? HIGH_LONG : b == HIGH_LONG ? NULL_LONG : -b;
    return add(a, nb);
}

}  // namespace

// Builds a Num from an integer of any width. narrow is set for signed types of 32 bits or fewer,
// whose null and high long reach LToNum as sentinels.
Num AnyValue::numOf(long long v, bool narrow)
{
    // A narrow value, or a wider one inside the 32-bit range, goes to LToNum. The exception is a
    // wide value equal to a sentinel, which goes through decimal text so it stays a plain number.
    if (narrow || (v >= INT32_MIN && v <= INT32_MAX)) {
        // Only values of 32 bits or less carry the null and high long; a
        // wider value that happens to equal one is a number.
        if (!narrow && (v == NULL_LONG || v == HIGH_LONG)) {
            Num n;
            char digits[24];
            // to_chars gets one byte less than the buffer, so the terminator always fits. 24 bytes
            // hold the 20 characters of the longest long long.
            auto r = std::to_chars(digits, digits + sizeof digits - 1, v);
            *r.ptr = '\0';
            StrToNum(digits, &n);
            return n;
        }
        // Here v fits in 32 bits, so the cast loses nothing.
        return LToNum(static_cast<int32>(v));
    }
    // Values beyond 32 bits, e.g. 5000000000 from a 64-bit integer, are written as digits and
    // parsed by StrToNum.
    Num n;
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits - 1, v);
    *r.ptr = '\0';
    StrToNum(digits, &n);
    return n;
}

// Copies every member, not just the one the tag selects, so a copied REFERENCE points at the same
// target.
AnyValue::AnyValue(const AnyValue &o)
    : ty_(o.ty_), num_(o.num_), str_(o.str_), a_(o.a_), b_(o.b_), ref_(o.ref_)
{}

AnyValue::AnyValue(AnyValue *a) : ty_(REFERENCE)
{
    KV_ASSERT(a != (0));
    // Stores the target of a, so a reference made from a reference points at the final value and
    // no chain forms.
    ref_ = a != nullptr ? &a->target() : nullptr;
    // Reached only when a is null and the assertion returns; the value then stays void.
    if (ref_ == nullptr)
        ty_ = VOID;
}

void AnyValue::set(const AnyValue &o)
{
    if (&o == this)
        return;
    // A copy first: o may live inside this value (its String) or refer to it.
    AnyValue copy(o);
    // Taking this copy would make this value refer to itself. It is refused and this value is left
    // as it was.
    if (copy.ty_ == REFERENCE && copy.ref_ == this) {
        KV_ASSERT(copy.ref_ != this);
        return;
    }
    // Members come from the copy, so these writes cannot disturb the source even when o lived
    // inside this value.
    ty_ = copy.ty_;
    num_ = copy.num_;
    str_ = std::move(copy.str_);
    a_ = copy.a_;
    b_ = copy.b_;
    ref_ = copy.ref_;
}

AnyValue &AnyValue::operator=(const AnyValue &o)
{
    if (&o == this)
        return *this;
    // Both sides are resolved first. Assigning to a reference writes into the value it points at,
    // and assigning from one copies the referenced value, never the reference itself.
    AnyValue &to = target();
    const AnyValue &from = o.target();
    // Both names reach the same final value, so there is nothing to copy.
    if (&to == &from)
        return *this;
    to.set(from);
    return *this;
}

bool AnyValue::isNull() const
{
    const AnyValue &v = target();
    // Each tag has its own null. A boolean is null for any negative a_ (clear() stores -1), a
    // point when either coordinate is -1, and an object id when either word is 0.
    switch (v.ty_) {
    case VOID: return true;
    case NUM: return v.num_.isNull();
    case STRING: return v.str_.isNull();
    case DATE:
    case TIME: return v.a_ == NULL_LONG;
    case BOOLEAN: return v.a_ < 0;
    case POINT: return v.a_ == -1 || v.b_ == -1;
    case OBJECTID: return v.a_ == 0 || v.b_ == 0;
    default: KV_ASSERT(0); return true;
    }
}

int32 AnyValue::x() const
{
    const AnyValue &v = target();
    // Any other tag gives -1, which lets cmp read b.x() whatever b holds.
    return v.ty_ == POINT || v.ty_ == OBJECTID ? v.a_ : -1;
}

int32 AnyValue::y() const
{
    const AnyValue &v = target();
    return v.ty_ == POINT || v.ty_ == OBJECTID ? v.b_ : -1;
}

void AnyValue::clear()
{
    AnyValue &v = target();
    // The tag is kept and that tag's null value is stored, so isNull() is true afterwards for
    // every handled tag.
    switch (v.ty_) {
    case VOID: break;
    case NUM: v.num_ = Num(); break;
    case STRING: v.str_ = String(); break;
    case DATE:
    case TIME: v.a_ = NULL_LONG; break;
    case BOOLEAN: v.a_ = -1; break;
    case POINT: v.a_ = v.b_ = -1; break;
    case OBJECTID: v.a_ = v.b_ = 0; break;
    default: KV_ASSERT(0); break;
    }
}

const String &string(const AnyValue &av)
{
    const AnyValue &v = av.target();
    // The report names the condition in the library's own words.
    if (v.ty_ != AnyValue::STRING)
        _assert("av.ty == (1)", __FILE__, __LINE__);
    return v.str_;
}

const Num &num(const AnyValue &av)
{
    const AnyValue &v = av.target();
    if (v.ty_ != AnyValue::NUM)
        _assert("av.ty == (0)", __FILE__, __LINE__);
    return v.num_;
}

String toString(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return toString(v.num_, 255, HIGH_LONG);
    case AnyValue::STRING: return v.str_;
    case AnyValue::DATE: return toString(Date::fromDay(v.a_), 4);
    case AnyValue::TIME: return toString(Time::fromSeconds(v.a_), 6);
    case AnyValue::BOOLEAN: return String(toCharPtr(toBoolean(v.a_)));
    case AnyValue::POINT: return doFormat("(%ld,%ld)", v.a_, v.b_);
    case AnyValue::OBJECTID: return doFormat("*(%ld,%ld)", v.a_, v.b_);
    default: return String();
    }
}

const char *toCharPtr(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return NumToStr(&v.num_, 255, HIGH_LONG);
    // A high string yields HIGH_CHARPTR rather than its own text; toNum does the same before
    // parsing.
    case AnyValue::STRING: return v.str_.isHigh() ? HIGH_CHARPTR : toCharPtr(v.str_);
    case AnyValue::DATE: return toCharPtr(Date::fromDay(v.a_), 4);
    case AnyValue::TIME: return toCharPtr(Time::fromSeconds(v.a_), 6);
    case AnyValue::BOOLEAN: return toCharPtr(toBoolean(v.a_));
    default: return nullptr;
    }
}

Num toNum(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return v.num_;
    case AnyValue::STRING: {
        Num n;
        StrToNum(v.str_.isHigh() ? HIGH_CHARPTR : toCharPtr(v.str_), &n);
        return n;
    }
    case AnyValue::DATE:
    case AnyValue::TIME:
    case AnyValue::BOOLEAN: return LToNum(v.a_);
    default: {
        Num n;
        // Tags without a numeric form (void, point, object id) convert as the empty text does.
        StrToNum("", &n);
        return n;
    }
    }
}

int32 toInt(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return NumToL(&v.num_);
    case AnyValue::STRING: return toInt(v.str_, 0);
    case AnyValue::DATE:
    case AnyValue::TIME:
    case AnyValue::BOOLEAN: return v.a_;
    default: return NULL_LONG;
    }
}

Date toDate(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return toDate(NumToL(&v.num_));
    case AnyValue::STRING: return v.str_.isHigh() ? Date::high() : Date(toCharPtr(v.str_));
    case AnyValue::DATE: return Date::fromDay(v.a_);
    case AnyValue::TIME: return toDate(Time::fromSeconds(v.a_));
    default: return Date("");
    }
}

Time toTime(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return toTime(NumToL(&v.num_));
    case AnyValue::STRING: return toTime(v.str_);
    case AnyValue::DATE: return toTime(Date::fromDay(v.a_));
    case AnyValue::TIME: return Time::fromSeconds(v.a_);
    default: return toTime(String());
    }
}

bool toBool(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return NumToL(&v.num_) != 0;
    case AnyValue::STRING: return toInt(v.str_, 0) != 0;
    case AnyValue::BOOLEAN: return v.a_ != 0;
    // Void, date, time, point and object id all count as true.
    default: return true;
    }
}

Boolean toBoolean(const AnyValue &av)
{
    const AnyValue &v = av.target();
    switch (v.ty_) {
    case AnyValue::NUM: return toBoolean(NumToL(&v.num_));
    case AnyValue::STRING: return toBoolean(toInt(v.str_, 0));
    case AnyValue::BOOLEAN: return toBoolean(v.a_);
    default: return Boolean();
    }
}

ObjectId toObjectId(const AnyValue &av)
{
    const AnyValue &v = av.target();
    if (v.ty_ == AnyValue::OBJECTID)
        return ObjectId{v.a_, v.b_};
    return ObjectId{};
}

int cmp(const AnyValue &left, const AnyValue &right)
{
    const AnyValue &a = left.target();
    const AnyValue &b = right.target();
    // The left operand's tag picks the rule, and the right operand is converted to that type. So
    // cmp(a, b) and cmp(b, a) may follow different rules.
    switch (a.ty_) {
    case AnyValue::VOID:
        // Void equals void and sorts below every other value.
        return b.ty_ == AnyValue::VOID ? 0 : -1;
    case AnyValue::NUM: {
        const Num r = toNum(b);
        return NumCmp(&a.num_, &r);
    }
    case AnyValue::STRING: return cmp(a.str_, toString(b));
    case AnyValue::DATE: return cmp(Date::fromDay(a.a_), toDate(b));
    case AnyValue::TIME: return cmp(Time::fromSeconds(a.a_), toTime(b));
    // toBool gives 0 or 1, so false sorts before true and the result is -1, 0 or 1.
    case AnyValue::BOOLEAN: return static_cast<int>(toBool(a)) - static_cast<int>(toBool(b));
    case AnyValue::POINT:
        // Points compare by the sum of their coordinates in 64 bits. (3,4) against (5,1) compares
        // 7 with 6 and gives 1. A right operand that is not a point or id reads as (-1,-1), sum
        // -2.
        return sign64(static_cast<long long>(a.a_) + a.b_ -
                      (static_cast<long long>(b.x()) + b.y()));
    case AnyValue::OBJECTID: {
        const ObjectId r = toObjectId(b);
        // Ids order by first word, then second. A right operand of another tag compares as {0, 0}.
        if (a.a_ != r.first)
            return sign64(static_cast<long long>(a.a_) - r.first);
        return sign64(static_cast<long long>(a.b_) - r.second);
    }
    default: KV_ASSERT(0); return 0;
    }
}

AnyValue &AnyValue::operator+=(const AnyValue &right)
{
    AnyValue &a = target();
    const AnyValue r(right.target());  // a copy: right may be a itself
    switch (a.ty_) {
    case NUM:
        if (r.ty_ == NUM) {
            NumAdd(&a.num_, &r.num_);
        } else if (r.ty_ == DATE || r.ty_ == TIME) {
            const int32 sum = add(NumToL(&a.num_), r.a_);
            a.set(r.ty_ == DATE ? AnyValue(Date::fromDay(sum)) : AnyValue(Time::fromSeconds(sum)));
        }
        break;
    // The right operand's text is appended to the string.
    case STRING: a.str_ += toString(r); break;
    case DATE: {
        const Num n = toNum(r);
        a.a_ = add(a.a_, NumToL(&n));
        break;
    }
    case TIME: a.a_ = add(a.a_, toTime(r).seconds()); break;
    // Other left tags are cleared rather than combined, and keep their tag.
    default: a.clear(); break;
    }
    return *this;
}

AnyValue &AnyValue::operator-=(const AnyValue &right)
{
    AnyValue &a = target();
    const AnyValue r(right.target());
    switch (a.ty_) {
    case NUM: {
        const Num n = toNum(r);
        NumSub(&a.num_, &n);
        break;
    }
    // Subtracting from a string empties it; multiplying and dividing do the same.
    case STRING: a.str_ = String(); break;
    case DATE:
        if (r.ty_ == NUM) {
            // Date minus number moves back by that many days. Date minus date becomes a NUM day
            // count: day 103 minus day 100 gives 3.
            a.a_ = sub(a.a_, NumToL(&r.num_));
        } else if (r.ty_ == DATE) {
            a.set(AnyValue(LToNum(sub(a.a_, r.a_))));
        }
        break;
    case TIME:
        if (r.ty_ == NUM) {
            // The number is read as a time through toTime, and its seconds are subtracted.
            a.a_ = sub(a.a_, toTime(r).seconds());
        } else if (r.ty_ == TIME) {
            a.set(AnyValue(LToNum(sub(a.a_, r.a_))));
        }
        break;
    default: a.clear(); break;
    }
    return *this;
}

AnyValue &AnyValue::operator*=(const AnyValue &right)
{
    AnyValue &a = target();
    const AnyValue r(right.target());
    switch (a.ty_) {
    case NUM: {
        const Num n = toNum(r);
        NumMul(&a.num_, &n);
        break;
    }
    case STRING: a.str_ = String(); break;
    case DATE: {
        const Num n = toNum(r);
        // The multiplier is narrowed to a long with NumToL before the saturating multiply.
        a.a_ = mult(a.a_, NumToL(&n));
        break;
    }
    case TIME: a.a_ = mult(a.a_, toTime(r).seconds()); break;
    default: a.clear(); break;
    }
    return *this;
}

AnyValue &AnyValue::operator/=(const AnyValue &right)
{
    AnyValue &a = target();
    const AnyValue r(right.target());
    switch (a.ty_) {
    case NUM: {
        const Num n = toNum(r);
        NumDiv(&a.num_, &n);
        break;
    }
    case STRING: a.str_ = String(); break;
    case DATE: {
        const Num n = toNum(r);
        // The divisor is narrowed the same way, then goes through the long division of longops.
        a.a_ = div(a.a_, NumToL(&n));
        break;
    }
    case TIME: a.a_ = div(a.a_, toTime(r).seconds()); break;
    default: a.clear(); break;
    }
    return *this;
}

}  // namespace kv
