// valuetypes.h
//    The date and time value types the stream encodes.
//
// PLACEHOLDER: until kfound/itypes/date.h, ktime.h and timestamp.h are on
// main, a minimal stand-in with the same names and the members this library
// uses is declared here.  Once they are there, the real headers are taken.
#pragma once

#if __has_include("kfound/itypes/timestamp.h")
#include "kfound/itypes/date.h"
#include "kfound/itypes/ktime.h"
#include "kfound/itypes/timestamp.h"
#else
#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Date {
public:
    Date() = default;
    int32 dayNumber() const noexcept { return day_; }
    bool isNull() const noexcept { return day_ == NULL_LONG; }
    friend Date toDate(int32 d);
    friend bool operator==(const Date &, const Date &) = default;

private:
    int32 day_ = NULL_LONG;
};
inline Date toDate(int32 d) {
    Date r;
    r.day_ = d;
    return r;
}

class Time {
public:
    Time() = default;
    int32 seconds() const noexcept { return t_; }
    bool isNull() const noexcept { return t_ == NULL_LONG; }
    friend Time toTime(int32 s);
    friend bool operator==(const Time &, const Time &) = default;

private:
    int32 t_ = NULL_LONG;
};
inline Time toTime(int32 s) {
    Time r;
    r.t_ = s;
    return r;
}
// Hours, minutes and seconds separated by colons for flag 6; empty for null.
String toString(Time t, int32 flags);

class TimeStamp {
public:
    TimeStamp() = default;
    TimeStamp(const Time &t, uint16 nsec, uint16 uid) : time_(t), nsec_(nsec), uid_(uid) {}
    int32 nSec() const { return nsec_; }
    int32 userId() const { return uid_; }
    Time time() const { return time_; }

private:
    Time time_;
    uint16 nsec_ = 0;
    uint16 uid_ = 0;
};

}  // namespace kv
#endif
