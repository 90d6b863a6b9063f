// ktime.cpp
//    Time: parsing, printing, decomposition, conversions to and from the
//    system clock, arithmetic and stored forms.
#include "kfound/itypes/ktime.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "kfound/itypes/date.h"
#include "kfound/itypes/ldst.h"
#include "kfound/itypes/longops.h"
#include "kfound/misc/osquery.h"

namespace kv {

namespace {

using i64 = std::int64_t;

// Null until _setLocalClock installs a clock; while it is null, _localClock falls back to the
// system's clock.
LocalClock installedClock = nullptr;

// Remembers the last decomposition so that second(), minute() and hour() on the same value split
// it only once. The zero start matches the parts of time 0, so the cache is valid before any call.
struct DhmsCache {
    int32 t = 0;
    int32 d = 0, h = 0, m = 0, s = 0;
} cache;

// Process-wide: each call with a different t replaces the cached parts for every caller.
void cachedDhms(int32 t, int32 &d, int32 &h, int32 &m, int32 &s)
{
    if (t != cache.t) {
        int32 cd, ch, cm, cs;
        _time_to_dhms(t, cd, ch, cm, cs);
        cache = {t, cd, ch, cm, cs};
    }
    d = cache.d;
    h = cache.h;
    m = cache.m;
    s = cache.s;
}

// Swaps null and high instead of negating them, because -NULL_LONG (INT32_MIN) does not fit in 32
// bits.
int32 negate(int32 v) { return v == NULL_LONG ? HIGH_LONG : v == HIGH_LONG ? NULL_LONG : -v; }

// A field of at most two characters starting at p (fewer when the text ends).
int32 field2(const char *p)
{
    // The third zero byte ends the text for atol, which stops at the first non-digit, so "9:"
    // gives 9.
    char buf[3] = {0, 0, 0};
    for (int i = 0; i < 2 && p[i] != '\0'; ++i)
        buf[i] = p[i];
    return static_cast<int32>(std::atol(buf));
}

}  // namespace

// Both sentinels lie at the ends of the 32-bit range, so anything at or past them becomes null or
// high rather than wrapping.
int32 _saturate32(std::int64_t v) noexcept
{
    if (v >= HIGH_LONG)
        return HIGH_LONG;
    if (v <= NULL_LONG)
        return NULL_LONG;
    return static_cast<int32>(v);
}

std::time_t _localClock() { return installedClock != nullptr ? installedClock() : _osTime(); }

LocalClock _setLocalClock(LocalClock clock)
{
    LocalClock old = installedClock;
    installedClock = clock;
    return old;
}

// ---- algorithms ------------------------------------------------------------

void _time_to_dhms(int32 t, int32 &d, int32 &h, int32 &m, int32 &s)
{
    // Null and high are copied into every part so that callers can still recognise them.
    if (t == NULL_LONG || t == HIGH_LONG) {
        d = h = m = s = t;
        return;
    }
    // Division truncates towards zero, so a negative time gives parts that are all zero or
    // negative: -3661 gives 0 days, -1 hours, -1 minutes and -1 seconds, while 90061 gives 1, 1,
    // 1, 1.
    d = t / 86400;
    h = (t % 86400) / 3600;
    m = (t % 86400 % 3600) / 60;
    s = t % 60;
}

int32 _dhms_to_time(int32 d, int32 h, int32 m, int32 s)
{
    // Only the seconds part is checked for the sentinels, which matches what _time_to_dhms puts
    // into every part.
    if (s == HIGH_LONG)
        return HIGH_LONG;
    if (s == NULL_LONG)
        return NULL_LONG;
    // Summed in 64 bits so that large day counts saturate instead of overflowing: 1 day, 2 h, 3
    // min and 4 s gives 93784.
    return _saturate32(i64{d} * 86400 + i64{h} * 3600 + i64{m} * 60 + s);
}

int32 _str_to_time(const char *text)
{
    if (isHighCharPtr(text))
        return HIGH_LONG;
    if (text == nullptr || *text == '\0')
        return NULL_LONG;
    if (std::strcmp(text, "NOW") == 0)
        return _ostime_to_time(_localClock());

    int32 days = 0;
    const char *rest = text;
    // Longer texts carry a five-character day count before the clock part, with an optional ':'
    // after it: "00012:08:30:00" gives 12 * 86400 + 30600 = 1067400.
    if (std::strlen(text) > 10) {
        char buf[6] = {};
        std::memcpy(buf, text, 5);
        days = static_cast<int32>(std::atol(buf));
        rest = text + 5;
        if (*rest == ':')
            ++rest;
    }
    const std::size_t len = std::strlen(rest);
    // "hh:mm[:ss]" (any single separator) or packed "hhmm[ss]".
    const std::size_t step = len >= 3 && rest[2] == ':' ? 3 : 2;
    // Rounding up lets the last field be one character short: "12:34:56" has length 8 and step 3,
    // so (8 + 2) / 3 = 3 fields, and "1234" with step 2 gives 2. The step is 3 only when the third
    // character is ':'.
    const std::size_t fields = (len + step - 1) / step;
    // Any other field count, such as seven packed digits, gives -1 rather than a sentinel.
    if (fields != 2 && fields != 3)
        return -1;
    const int32 h = field2(rest);
    const int32 m = field2(rest + step);
    const int32 s = fields == 3 ? field2(rest + 2 * step) : 0;
    return _dhms_to_time(days, h, m, s);
}

char *_time_to_str(int32 t, char *buf, std::size_t size, int32 flags)
{
    // With no room, snprintf could not even write the terminating NUL, so the buffer is returned
    // untouched.
    if (size == 0)
        return buf;
    int32 d, h, m, s;
    _time_to_dhms(t, d, h, m, s);
    const char *sep = (flags & Time::COLONS) ? ":" : "";
    // Days are dropped and only hour, minute and second reach the text, so 3725 with SECONDS and
    // COLONS gives "01:02:05". Output longer than size is cut short by snprintf.
    if (flags & Time::SECONDS)
        std::snprintf(buf, size, "%02" PRId32 "%s%02" PRId32 "%s%02" PRId32, h, sep, m, sep, s);
    else
        std::snprintf(buf, size, "%02" PRId32 "%s%02" PRId32, h, sep, m);
    return buf;
}

int32 _ostime_to_time(std::time_t secs)
{
    // Within OS_TIME_OFFSET of the clock's lowest value the difference
    // itself would overflow.
    i64 t;
    // Example: the system time 441766800 gives 3600, one hour after the origin.
    if (__builtin_sub_overflow(static_cast<i64>(secs), static_cast<i64>(OS_TIME_OFFSET), &t))
        return NULL_LONG;
    return _saturate32(t);
}

// Null and high are not special-cased; they are shifted like any other count.
std::time_t _time_to_ostime(int32 t) { return static_cast<std::time_t>(t) + OS_TIME_OFFSET; }

// ---- Time ----------------------------------------------------------------------

Time::Time(const char *text) : t_(_str_to_time(text)) {}
Time::Time(const String &text) : Time(text.isHigh() ? HIGH_CHARPTR : toCharPtr(text)) {}
Time::Time(int32 h, int32 m, int32 s) : t_(_dhms_to_time(0, h, m, s)) {}
Time::Time(int32 d, int32 h, int32 m, int32 s) : t_(_dhms_to_time(d, h, m, s)) {}
// The same decoding as loadShort applied to a signed value: 1 gives 0 and 100 gives 198 seconds,
// and a negative s gives a negative time.
Time::Time(int16 s) : t_(s == 0 ? NULL_LONG : 2 * int32{s} - 2) {}

Time Time::now() { return fromSeconds(_ostime_to_time(_localClock())); }

int32 Time::second() const
{
    int32 d, h, m, s;
    // Repeated part queries on the same value reuse the shared cache.
    cachedDhms(t_, d, h, m, s);
    return s;
}

int32 Time::minute() const
{
    int32 d, h, m, s;
    cachedDhms(t_, d, h, m, s);
    return m;
}

int32 Time::hour() const
{
    int32 d, h, m, s;
    cachedDhms(t_, d, h, m, s);
    return h;
}

// Whole minutes, hours or days come from longops' div, the same division that operator/= uses.
int32 Time::minutes() const { return div(t_, 60); }
int32 Time::hours() const { return div(t_, 3600); }
int32 Time::days() const { return div(t_, 86400); }

std::time_t Time::osTime() const { return _time_to_ostime(t_); }

Time &Time::operator+=(int32 s)
{
    t_ = add(t_, s);
    return *this;
}

Time &Time::operator-=(int32 s)
{
    // negate keeps the sentinels out of the negation, so subtracting a count never negates
    // NULL_LONG.
    t_ = add(t_, negate(s));
    return *this;
}

Time &Time::operator+=(const Time &t) { return *this += t.t_; }

Time &Time::operator-=(const Time &t)
{
    // A time less itself is 0, the high time too.
    if (t_ == t.t_ && t_ != NULL_LONG) {
        t_ = 0;
        return *this;
    }
    // Otherwise the count is subtracted through negate and add, so null operands follow add's
    // rules.
    return *this -= t.t_;
}

Time &Time::operator*=(int32 f)
{
    t_ = mult(t_, f);
    return *this;
}

Time &Time::operator/=(int32 f)
{
    t_ = div(t_, f);
    return *this;
}

Time &Time::operator++() { return *this += 1; }
Time &Time::operator--() { return *this -= 1; }

Time Time::operator++(int)
{
    // The copy is taken before the increment so that the old value can be returned.
    Time old = *this;
    ++*this;
    return old;
}

Time Time::operator--(int)
{
    Time old = *this;
    --*this;
    return old;
}

const char *Time::format(const char *mask) const
{
    if (isNull())
        return nullptr;
    if (isHigh())
        return HIGH_CHARPTR;
    // The day a time before the origin falls on is one below the quotient
    // truncated towards zero (unless it is a midnight).
    const int32 day = t_ / 86400 - (t_ % 86400 < 0 ? 1 : 0);
    // Example: -1 gives day -1, and so does -86400 (remainder 0, quotient -1), whereas toDate
    // truncates -1 to day 0. The full count goes on to Date::form along with the day.
    return Date::fromDay(day).form(mask, t_);
}

const char *Time::format(const String &mask) const
{
    // A high mask reaches the other overload as a null pointer.
    return format(mask.isHigh() ? nullptr : toCharPtr(mask));
}

int cmp(const Time &a, const Time &b) noexcept
{
    // Compares the raw counts, so null sorts below every time and high sorts above every time.
    return a.seconds() < b.seconds() ? -1 : a.seconds() > b.seconds() ? 1 : 0;
}

Time operator+(Time a, const Time &b) { return a += b; }
Time operator-(Time a, const Time &b) { return a -= b; }
Time operator+(Time a, int32 s) { return a += s; }
Time operator-(Time a, int32 s) { return a -= s; }

Time toTime(int32 seconds) { return Time::fromSeconds(seconds); }
Time toTime(const String &text) { return Time(text); }

Time toTime(const Date &d)
{
    // The sentinels pass through as their day number without the multiplication.
    if (d.isNull() || d.isHigh())
        return Time::fromSeconds(d.dayNumber());
    // Day 2 gives 172800; the product is formed in 64 bits before saturating.
    return Time::fromSeconds(_saturate32(i64{d.dayNumber()} * 86400));
}

Date toDate(const Time &t)
{
    if (t.isNull() || t.isHigh())
        return Date::fromDay(t.seconds());
    // Truncates towards zero, so -1 second falls on day 0, not on day -1 as in format.
    return Date::fromDay(t.seconds() / 86400);
}

int32 toInt(const Time &t) { return t.seconds(); }

// The local offset is added to the system seconds before the origin is subtracted.
Time osTime(std::time_t secs) { return Time::fromSeconds(_ostime_to_time(_osTimeZoneAdj(secs))); }

const char *toCharPtr(Time t, int32 flags)
{
    // Shared by every call, so each result is overwritten by the next call.
    static char buf[256];
    if (t.isNull())
        return nullptr;
    if (t.isHigh())
        return HIGH_CHARPTR;
    return _time_to_str(t.seconds(), buf, sizeof buf, flags);
}

String toString(Time t, int32 flags)
{
    const char *s = toCharPtr(t, flags);
    // A high result becomes the high String rather than a copy of the high marker text.
    return isHighCharPtr(s) ? String::high() : String(s);
}

// ---- stored forms ------------------------------------------------------------

void Time::store(char *&cursor) const { stInt(t_, cursor); }
// Undoes the key form written by store(char *&) and advances the cursor past its 4 bytes.
void Time::load(const char *&cursor) { t_ = ldInt(cursor); }
// The stream form is the plain word, not the key form that the buffer store writes.
bool Time::store(std::FILE *stream) const { return stInt(stream, t_); }
void Time::load(std::FILE *stream) { t_ = ldInt(stream); }

void Time::storeShort(char *&cursor) const
{
    uint16 v;
    // Example: 3601 seconds is stored as 1801 and loads back as 3600, losing the odd second; 86399
    // gives 43200, the same value as high.
    if (t_ == NULL_LONG)
        v = 0;
    else if (t_ == HIGH_LONG)
        v = 43200;
    else {
        // The time of day; a time before the origin counts back from midnight.
        int32 tod = t_ % 86400;
        // -1 becomes 86399, the last second of the previous day.
        if (tod < 0)
            tod += 86400;
        v = static_cast<uint16>(tod / 2 + 1);
    }
    stUnShort(v, cursor);
}

void Time::loadShort(const char *&cursor)
{
    // Unsigned: times after 18:12:14 are stored above 32767.
    const uint16 v = ldUnShort(cursor);
    // Example: 43200 reads back as 86398, so the high value does not survive the short form.
    t_ = v == 0 ? NULL_LONG : 2 * int32{v} - 2;
}

}  // namespace kv
