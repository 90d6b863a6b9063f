// ktime.h
//    Time: a point in time or a duration as a signed 32-bit count of seconds,
//    its texts, parts, conversions from and to the system clock, and the
//    process's local clock.
//
// Points in time count from 1 January 1984 00:00 local time, the origin of
// Date, so the date of a time is its seconds / 86400.  NULL_LONG is the null
// time, HIGH_LONG the high time; arithmetic saturates (longops.h).  The
// system clock is 64 bits: a system time beyond the 32-bit range saturates to
// the high time (from January 2052 on) or the null time, never wraps.
//
// The system clock is 441763200 seconds (5113 days) ahead of the origin.
//
// The local clock (_localClock) is the one source of "now" for Date, Time
// and TimeStamp; tests install their own with _setLocalClock.
#pragma once

#include <compare>
#include <cstdio>
#include <ctime>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Date;

inline constexpr std::time_t OS_TIME_OFFSET = 441763200;

class Time {
public:
    // Flags of toCharPtr(Time, flags).
    enum : int32 {
        COLONS = 2,   // ":" between the fields
        SECONDS = 4,  // the seconds too
    };

    constexpr Time() noexcept : t_(NULL_LONG) {}
    // "hh:mm[:ss]", "hhmm[ss]", a leading five-digit day count when the text
    // is longer than 10 characters, "NOW"; see _str_to_time.
    explicit Time(const char *text);
    explicit Time(const String &text);
    Time(int32 h, int32 m, int32 s);
    Time(int32 d, int32 h, int32 m, int32 s);
    // The short time form read as a signed value: 0 null, else 2 s - 2.
    explicit Time(int16 s);

    static Time fromSeconds(int32 s) noexcept
    {
        Time t;
        t.t_ = s;
        return t;
    }
    static Time high() noexcept { return fromSeconds(HIGH_LONG); }
    // The local current time.
    static Time now();

    bool isNull() const noexcept { return t_ == NULL_LONG; }
    bool isHigh() const noexcept { return t_ == HIGH_LONG; }

    // Parts within the day (a negative duration gives negative parts).
    int32 second() const;
    int32 minute() const;
    int32 hour() const;
    int32 seconds() const noexcept { return t_; }
    int32 minutes() const;
    int32 hours() const;
    int32 days() const;

    // t + 441763200: no time-zone offset is removed, so this is not the
    // inverse of osTime(time_t).
    std::time_t osTime() const;

    Time &operator+=(int32 s);
    Time &operator-=(int32 s);
    Time &operator+=(const Time &t);
    Time &operator-=(const Time &t);
    Time &operator*=(int32 f);
    Time &operator/=(int32 f);
    Time &operator++();
    Time &operator--();
    Time operator++(int);
    Time operator--(int);

    friend bool operator==(const Time &a, const Time &b) noexcept { return a.t_ == b.t_; }
    friend std::strong_ordering operator<=>(const Time &a, const Time &b) noexcept
    {
        return a.t_ <=> b.t_;
    }

    // The date of the time and the time through a keyword mask (date and
    // time keywords; see Date::form).  A time before the origin shows the
    // day it falls on and that day's clock reading, as a later one does.
    const char *format(const char *mask) const;
    const char *format(const String &mask) const;

    static constexpr int32 storeLength() { return 4; }
    void store(char *&cursor) const;  // key form
    void load(const char *&cursor);
    bool store(std::FILE *stream) const;  // plain big-endian word
    void load(std::FILE *stream);
    // Two bytes: 0 null, else (time of day) / 2 + 1, 1..43200; high is
    // stored as 43200.  Read back unsigned: 2 v - 2 seconds (date and odd
    // seconds lost).
    void storeShort(char *&cursor) const;
    void loadShort(const char *&cursor);

private:
    int32 t_;
};

int cmp(const Time &a, const Time &b) noexcept;

Time operator+(Time a, const Time &b);
Time operator-(Time a, const Time &b);
Time operator+(Time a, int32 s);
Time operator-(Time a, int32 s);

Time toTime(int32 seconds);
Time toTime(const String &text);
// day * 86400; null and high stay, a day too far from 1984 saturates.
Time toTime(const Date &d);
// seconds / 86400, truncating towards zero; null and high stay.
Date toDate(const Time &t);
int32 toInt(const Time &t);
// A time from system seconds: secs - 441763200 plus the local offset from
// UTC, saturated into 32 bits.
Time osTime(std::time_t secs);
// "hh", "mm" and with SECONDS "ss", ":"-separated with COLONS, in a static
// 256-byte buffer; null gives a null C text, high HIGH_CHARPTR.
const char *toCharPtr(Time t, int32 flags);
String toString(Time t, int32 flags);

// ---- algorithms -------------------------------------------------------------
// days, hours, minutes, seconds (truncating; NULL_LONG / HIGH_LONG for all
// parts of null / high).
void _time_to_dhms(int32 t, int32 &d, int32 &h, int32 &m, int32 &s);
int32 _dhms_to_time(int32 d, int32 h, int32 m, int32 s);
int32 _str_to_time(const char *text);
char *_time_to_str(int32 t, char *buf, std::size_t size, int32 flags);
int32 _ostime_to_time(std::time_t secs);  // saturating
std::time_t _time_to_ostime(int32 t);
// A 64-bit second count saturated into the 32-bit range of the value types.
int32 _saturate32(std::int64_t v) noexcept;

// ---- the local clock ----------------------------------------------------------
// Local seconds since 1970 (the system clock plus the local offset).
using LocalClock = std::time_t (*)();
std::time_t _localClock();
// Installs a clock (null: the system's) and returns the previous one.
LocalClock _setLocalClock(LocalClock clock);

}  // namespace kv
