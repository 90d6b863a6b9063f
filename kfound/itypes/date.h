// date.h
//    Date: a calendar day as a signed 32-bit day number, its texts, calendar
//    parts and saturating day arithmetic, and the keyword-mask formatter that
//    Date and Time share.
//
// Day 0 is 1 January 1984 (a Sunday); the day number is the Julian Day
// Number minus 2445701.  The calendar is the Gregorian one from 15 October
// 1582 (day -146540) on and the Julian one before it: the day before is
// 4 October 1582, and 5..14 October 1582 do not exist.  NULL_LONG is the null
// date (sorts lowest, prints empty), HIGH_LONG the high date.
//
// Calendar years run from -100000 to 142000 (MIN_DAY .. MAX_DAY below).  The
// calendar arithmetic is done in 64 bits; a day number outside that range
// has no calendar parts: below it the parts are null, above it high, and it
// prints as the null or high date.  Day arithmetic saturates (add, mult, div
// of longops.h), so the null and high dates absorb it.
//
// Process-wide state (one thread per process): the default format word, a
// one-entry cache of the last day-to-parts conversion, the century setting
// of two-digit years (read once from CENTURY_WRAP) and the static 256-byte
// buffers of toCharPtr and the mask formatter, each valid until the next
// call of the same function.
#pragma once

#include <compare>
#include <cstdio>
#include <ctime>
#include <optional>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Num;

class Date {
public:
    // 1 January -100000 and 31 December 142000.
    static constexpr int32 MIN_DAY = -37249643;
    static constexpr int32 MAX_DAY = 51140159;

    // Flags of toCharPtr(Date, flags) and of the default format word.
    enum : int32 {
        MONTH_FIRST = 1,   // month before day (also: the text constructor reads month first)
        SHORT_YEAR = 2,    // year as two digits
        SLASHES = 4,       // "/" after the first and the second field
        DAY_NAME3 = 8,     // week-day name cut to 3 characters instead of the day
        DAY_NAME = 16,     // full week-day name instead of the day
        MONTH_NAME3 = 32,  // month name cut to 3 characters instead of the month
        MONTH_NAME = 64,   // full month name instead of the month
    };

    // The null date.
    constexpr Date() noexcept : day_(NULL_LONG) {}
    // Day d, month m, year y; a day that does not exist is null, a day or
    // month number above 31 or 12 or a year above 142000 high, a day or month
    // below 1 or a year below -100000 null.
    Date(int32 d, int32 m, int32 y);
    // Day-first text (month first when the default format word has
    // MONTH_FIRST): "dd/mm/yy[yy]", "ddmmyy[yy]", "NOW"; see _str_to_date.
    explicit Date(const char *text);
    explicit Date(const String &text);
    // The short form of a day number: -32768 null, 32766 high, else that day.
    explicit Date(int16 s);

    static Date fromDay(int32 day) noexcept
    {
        Date d;
        d.day_ = day;
        return d;
    }
    static Date high() noexcept { return fromDay(HIGH_LONG); }

    int32 dayNumber() const noexcept { return day_; }
    bool isNull() const noexcept { return day_ == NULL_LONG; }
    bool isHigh() const noexcept { return day_ == HIGH_LONG; }

    // Sets the default format word (0 at start): or'ed into every
    // toCharPtr(Date, flags); its MONTH_FIRST makes texts read month first.
    static void setFmt(int32 fmt);
    static int32 fmt();

    // The system's seconds since 1970 at the start of the day (64 bits).
    std::time_t osDate() const;

    // ---- calendar parts (null: NULL_LONG, high: HIGH_LONG) ----
    int32 day() const;
    int32 month() const;
    int32 year() const;
    int32 dayOfWeek() const;   // 0 Sunday .. 6 Saturday
    int32 dayOfYear() const;   // 1 January is 0
    int32 weekOfYear() const;  // weeks start on Sunday; the partial first week is 0
    int32 quarter() const;
    Date firstOfMonth() const;
    Date lastOfMonth() const;
    // (year * 12 + month) less the same of other.
    int32 monthsSince(const Date &other) const;
    // The same day of the month n months later; null when that day does not
    // exist in the target month.
    Date addMonths(int32 n) const;
    // Localised names (locale settings of the process).
    String dayOfWeekName() const;
    String monthName() const;

    // ---- arithmetic in days, saturating ----
    Date &operator+=(int32 days);
    Date &operator-=(int32 days);
    Date &operator*=(int32 f);
    Date &operator/=(int32 f);
    Date &operator+=(const Num &days);
    Date &operator-=(const Num &days);
    Date &operator++();
    Date &operator--();
    Date operator++(int);
    Date operator--(int);

    friend bool operator==(const Date &a, const Date &b) noexcept { return a.day_ == b.day_; }
    friend std::strong_ordering operator<=>(const Date &a, const Date &b) noexcept
    {
        return a.day_ <=> b.day_;
    }

    // ---- masks ----
    // The date through a keyword mask (date keywords only).  Null gives a null
    // C text, high HIGH_CHARPTR; otherwise a static 256-byte buffer.
    const char *format(const char *mask) const;
    const char *format(const String &mask) const;
    // The formatter shared with Time: seconds is the time whose date this is
    // (time keywords active), or none.  The hour, minute and second keywords
    // give its time of day counted from the midnight before it, also for a
    // negative time; the totals (DDD, SSS, MIN, HHH) keep its sign.
    const char *form(const char *mask, std::optional<int32> seconds) const;

    // ---- stored forms (ldst.h has the byte layouts) ----
    static constexpr int32 storeLength() { return 4; }
    // Key form: day XOR 0x80000000, big-endian.
    void store(char *&cursor) const;
    void load(const char *&cursor);
    // Plain big-endian word on a stream; a short read gives null.
    bool store(std::FILE *stream) const;
    void load(std::FILE *stream);
    // Two bytes: 0 null (and days below -32767), 0xFFFE high (and days above
    // 32765), else day + 32768.
    void storeShort(char *&cursor) const;
    void loadShort(const char *&cursor);

private:
    int32 day_;
};

int cmp(const Date &a, const Date &b) noexcept;

Date operator+(Date a, int32 days);
Date operator-(Date a, int32 days);
Date operator+(Date a, const Num &days);
Date operator-(Date a, const Num &days);
// Days between two dates (saturating).
int32 operator-(const Date &a, const Date &b);

Date toDate(int32 day);
Date toDate(const String &text);
int32 toInt(const Date &d);
// Text of the date in a static 256-byte buffer (flags or'ed with the
// default format word); null gives a null C text, high HIGH_CHARPTR.
const char *toCharPtr(Date d, int32 flags);
String toString(Date d, int32 flags);
// System seconds (since 1970) to the day: secs / 86400 - 5113, truncating.
Date osDate(std::time_t secs);

// ---- the calendar algorithms ---------------------------------------------------
int32 _dmy_to_date(int32 d, int32 m, int32 y);
// NULL_LONG for all three parts below MIN_DAY (and for null), HIGH_LONG above
// MAX_DAY (and for high).
void _date_to_dmy(int32 day, int32 &d, int32 &m, int32 &y);
int32 _str_to_date(const char *text, bool monthFirst);
// Writes at most size - 1 characters and a NUL; returns buf.
char *_date_to_str(int32 day, char *buf, std::size_t size, int32 flags);
std::time_t _date_to_osdate(int32 day);
int32 _osdate_to_date(std::time_t secs);

// Forgets the century setting of two-digit years, so that the next
// two-digit year reads CENTURY_WRAP again (tests; a program reads it once).
void _resetCenturyWrap();

}  // namespace kv
