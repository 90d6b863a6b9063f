// date.cpp
//    Date: calendar conversions, texts, parts, arithmetic, stored forms and
//    the keyword-mask formatter shared with Time.
#include "kfound/itypes/date.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kfound/itypes/ktime.h"
#include "kfound/itypes/ldst.h"
#include "kfound/itypes/longops.h"
#include "kfound/itypes/num.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/internat.h"

namespace kv {

namespace {

using i64 = std::int64_t;

// Division rounding towards minus infinity (the calendar formulas need it for
// years before 0).
constexpr i64 floorDiv(i64 a, i64 b)
{
    // C++ division truncates towards zero; this steps the quotient down when the remainder is
    // non-zero and the signs differ, e.g. floorDiv(-7, 2) gives -3, then -4.
    i64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The result has the sign of b, e.g. floorMod(-1, 7) is 6, which keeps week days in 0..6 for days
// before day 0.
constexpr i64 floorMod(i64 a, i64 b) { return a - floorDiv(a, b) * b; }

constexpr int32 MIN_YEAR = -100000;
constexpr int32 MAX_YEAR = 142000;

// The day number of (d, m, y) by the formula alone, without any check.
constexpr i64 rawDayNumber(i64 d, i64 m, i64 y)
{
    // January and February count as months 13 and 14 of the year before, so any leap day falls at
    // the end of the counted year.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    i64 b = 0;
    // For 15 October 1582 the sum is 372*1582 + 31*10 + 15 = 588829, the first value above the
    // limit.
    if (372 * y + 31 * m + d > 588828) {  // from 15 October 1582 on: Gregorian
        // Every century year not divisible by 400 removes one leap day from the Gregorian count; b
        // is that correction.
        const i64 a = y / 100;
        b = 2 - a + a / 4;
    }
    // floorDiv keeps the leap-year count right for negative years, where plain division would
    // round up.
    return floorDiv(1461 * y, 4) + (306001 * (m + 1)) / 10000 + d + b - 724706;
}

void rawParts(i64 a, i64 &d, i64 &m, i64 &y)
{
    // Day numbers from the first Gregorian day on are turned into the Julian-calendar count that
    // the rest of the formula expects.
    if (a >= -146540) {
        const i64 c = (4 * a + 2313939) / 146097;
        a = a + 1 + c - c / 4;
    }
    i64 b = a + 2447225;
    i64 yearOffset = 4715;
    // A day so early that b is negative is moved forward 100000 Julian years (100000 * 365.25 =
    // 36525000 days), and the year offset grows by the same 100000 to undo it.
    if (b < 0) {
        b += 36525000;  // 100000 Julian years, so the divisions stay positive
        yearOffset = 104715;
    }
    const i64 e = (40 * b - 4884) / 14610;
    b -= (1461 * e) / 4;
    const i64 g = 10000 * b / 306001;
    d = b - (306001 * g) / 10000;
    // g is 14 or 15 for January and February, which were counted as months 13 and 14.
    m = g > 13 ? g - 13 : g - 1;
    // January and February were counted in the year before, so they get no minus 1.
    y = e - yearOffset - (m > 2 ? 1 : 0);
}

// ---- process-wide state ----

int32 defaultFmt = 0;

// The initial entry already holds the parts of day 0, so the first lookup of that day computes
// nothing.
struct PartCache {
    int32 day = 0;
    int32 d = 1, m = 1, y = 1984;
} cache;

void cachedParts(int32 day, int32 &d, int32 &m, int32 &y)
{
    // There is only one entry, so code that alternates between two dates recomputes on every call;
    // null and high days are cached with their sentinel parts.
    if (day != cache.day) {
        int32 cd, cm, cy;
        _date_to_dmy(day, cd, cm, cy);
        cache = {day, cd, cm, cy};
    }
    d = cache.d;
    m = cache.m;
    y = cache.y;
}

// Century of two-digit years: CC and YY of CENTURY_WRAP, -1 until read.
int32 century = -1;
int32 wrapYear = -1;

void readCenturyWrap()
{
    // A non-negative century means the setting was already read, so the variable is read once
    // until _resetCenturyWrap.
    if (century >= 0)
        return;
    i64 v = -1;
    const char *text = readEnvVar("CENTURY_WRAP");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        const long long parsed = std::strtoll(text, &end, 10);
        // Only a plain non-negative year counts; anything else is as unset.
        if (end != text && *end == '\0' && parsed >= 0 && parsed <= 999999)
            v = parsed;
    }
    // With no usable CENTURY_WRAP the wrap is the current year plus 20.
    if (v < 0) {
        int32 d, m, y;
        _date_to_dmy(_osdate_to_date(_localClock()), d, m, y);
        v = i64{y} + 20;
    }
    // CENTURY_WRAP 1950 gives century 19 and wrapYear 50, so "49" reads as 1949 and "51" as 1851.
    century = static_cast<int32>(v / 100);
    wrapYear = static_cast<int32>(v % 100);
}

// At most two characters of a field, read as the C library's atol would.
int32 twoCharNumber(const char *p, std::size_t avail)
{
    char buf[3] = {0, 0, 0};
    // A field longer than two characters is cut, so "123" reads as 12; a shorter one is
    // zero-padded at the end, which atol ignores.
    std::memcpy(buf, p, avail < 2 ? avail : 2);
    return static_cast<int32>(std::atol(buf));
}

int32 atol32(const char *p)
{
    // atol's value, kept in 32 bits without overflow: a longer digit run
    // saturates (it is far outside the calendar anyway).
    char *end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    return _saturate32(v);
}

}  // namespace

static_assert(Date::MIN_DAY == rawDayNumber(1, 1, MIN_YEAR));
static_assert(Date::MAX_DAY == rawDayNumber(31, 12, MAX_YEAR));

// ---- algorithms ------------------------------------------------------------

int32 _dmy_to_date(int32 d, int32 m, int32 y)
{
    // The low limits are checked first, so day 0 with month 13 is null rather than high.
    if (d < 1 || m < 1 || y < MIN_YEAR)
        return NULL_LONG;
    if (d > 31 || m > 12 || y > MAX_YEAR)
        return HIGH_LONG;
    const i64 day = rawDayNumber(d, m, y);
    i64 cd, cm, cy;
    rawParts(day, cd, cm, cy);
    // 31 February, 29 February of a common year, 5..14 October 1582.
    if (cd != d || cm != m || cy != y)
        return NULL_LONG;
    return static_cast<int32>(day);
}

void _date_to_dmy(int32 day, int32 &d, int32 &m, int32 &y)
{
    // Out-of-range numbers get the sentinel parts, so callers test only d for NULL_LONG or
    // HIGH_LONG.
    if (day == NULL_LONG || day < Date::MIN_DAY) {
        d = m = y = NULL_LONG;
        return;
    }
    if (day == HIGH_LONG || day > Date::MAX_DAY) {
        d = m = y = HIGH_LONG;
        return;
    }
    i64 cd, cm, cy;
    rawParts(day, cd, cm, cy);
    d = static_cast<int32>(cd);
    m = static_cast<int32>(cm);
    y = static_cast<int32>(cy);
}

int32 _str_to_date(const char *text, bool monthFirst)
{
    // The high pointer is tested before the null and empty tests.
    if (isHighCharPtr(text))
        return HIGH_LONG;
    if (text == nullptr || *text == '\0')
        return NULL_LONG;
    // Only the exact upper-case "NOW" is recognised; it gives the local current day.
    if (std::strcmp(text, "NOW") == 0)
        return _osdate_to_date(_localClock());

    const std::size_t len = std::strlen(text);
    int32 first, second;
    const char *third;
    const char *slash1 = std::strchr(text, '/');
    if (slash1 != nullptr) {
        const char *slash2 = std::strchr(slash1 + 1, '/');
        if (slash2 == nullptr)
            return NULL_LONG;  // all three fields 0
        first = twoCharNumber(text, static_cast<std::size_t>(slash1 - text));
        second = twoCharNumber(slash1 + 1, static_cast<std::size_t>(slash2 - slash1 - 1));
        third = slash2 + 1;
    } else {
        // Without slashes the layout is fixed: "311299" gives first 31, second 12 and year text
        // "99"; text of up to two characters leaves the year text empty, which reads as year 0.
        first = twoCharNumber(text, len);
        second = len > 2 ? twoCharNumber(text + 2, len - 2) : 0;
        third = len > 4 ? text + 4 : text + len;
    }
    int32 year = atol32(third);
    // Only a year text of at most two characters gets the century, so "0005" stays year 5 while
    // "5" does not.
    if (std::strlen(third) <= 2) {
        readCenturyWrap();
        year += (year <= wrapYear ? century : century - 1) * 100;
    }
    // The same two fields are swapped for month-first reading; the result is then checked by
    // _dmy_to_date.
    return monthFirst ? _dmy_to_date(second, first, year) : _dmy_to_date(first, second, year);
}

void _resetCenturyWrap()
{
    century = -1;
    wrapYear = -1;
}

namespace {

// A bounded writer into a caller's buffer: never more than size - 1
// characters, always NUL-terminated.
class BoundedOut {
public:
    // Terminating at once means an early return still leaves an empty text in the buffer.
    BoundedOut(char *buf, std::size_t size) : buf_(buf), size_(size) { terminate(); }
    void put(char c)
    {
        // One place is always kept for the NUL; characters past the limit are dropped without
        // notice.
        if (n_ + 1 < size_)
            buf_[n_++] = c;
        terminate();
    }
    void put(const char *s, std::size_t maxChars = static_cast<std::size_t>(-1))
    {
        for (std::size_t i = 0; s != nullptr && s[i] != '\0' && i < maxChars; ++i)
            put(s[i]);
    }
    // Decimal with a minus sign for negative values and zeros in front up to
    // width characters (the sign counted), as "%0*lld" would.
    void number(i64 v, int width)
    {
        char tmp[32];
        // Width 0 means no padding; number(-5, 3) writes "-05".
        std::snprintf(tmp, sizeof tmp, "%0*" PRId64, width, v);
        put(tmp);
    }
    char *buf() { return buf_; }

private:
    void terminate()
    {
        if (size_ > 0)
            buf_[n_ < size_ ? n_ : size_ - 1] = '\0';
    }
    char *buf_;
    std::size_t size_;
    std::size_t n_ = 0;
};

}  // namespace

char *_date_to_str(int32 day, char *buf, std::size_t size, int32 flags)
{
    BoundedOut out(buf, size);
    int32 d, m, y;
    _date_to_dmy(day, d, m, y);
    // The buffer already holds the empty text from BoundedOut, so null and out-of-range days give
    // "".
    if (d == NULL_LONG || d == HIGH_LONG)
        return buf;

    auto dayField = [&] {
        // The week day is the day number modulo 7, where 0 is Sunday; the full name takes
        // precedence over the 3-character one.
        if (flags & Date::DAY_NAME)
            out.put(toCharPtr(dayOfWeekName(static_cast<int32>(floorMod(day, 7)))));
        else if (flags & Date::DAY_NAME3)
            out.put(toCharPtr(dayOfWeekName(static_cast<int32>(floorMod(day, 7)))), 3);
        else
            out.number(d, 2);
    };
    auto monthField = [&] {
        if (flags & Date::MONTH_NAME)
            out.put(toCharPtr(monthName(m - 1)));
        else if (flags & Date::MONTH_NAME3)
            out.put(toCharPtr(monthName(m - 1)), 3);
        else
            out.number(m, 2);
    };
    const char *sep = (flags & Date::SLASHES) ? "/" : "";
    if (flags & Date::MONTH_FIRST) {
        monthField();
        out.put(sep);
        dayField();
    } else {
        dayField();
        out.put(sep);
        monthField();
    }
    // The separator also follows the second field, so day 5 of month 3 starts "05/03/".
    out.put(sep);
    if (flags & Date::SHORT_YEAR)
        out.number(floorMod(y, 100), 2);
    else
        out.number(y, 0);
    return buf;
}

std::time_t _date_to_osdate(int32 day)
{
    // The cast comes before the multiplication, so it runs in time_t and not in 32 bits.
    return static_cast<std::time_t>(day) * 86400 + OS_TIME_OFFSET;
}

int32 _osdate_to_date(std::time_t secs)
{
    // Day 0 lies 5113 days after the system origin; the division truncates towards zero, so a
    // negative time within a day lands one day late.
    return _saturate32(static_cast<i64>(secs) / 86400 - 5113);
}

// ---- Date ----------------------------------------------------------------------

Date::Date(int32 d, int32 m, int32 y) : day_(_dmy_to_date(d, m, y)) {}

// The reading order is fixed by the default format word at the moment of construction.
Date::Date(const char *text) : day_(_str_to_date(text, (defaultFmt & MONTH_FIRST) != 0)) {}

Date::Date(const String &text) : Date(text.isHigh() ? HIGH_CHARPTR : toCharPtr(text)) {}

// The two reserved short values map to the sentinels; every other value is taken as a day number.
Date::Date(int16 s) : day_(s == -32768 ? NULL_LONG : s == 32766 ? HIGH_LONG : s) {}

void Date::setFmt(int32 fmt) { defaultFmt = fmt; }
int32 Date::fmt() { return defaultFmt; }

std::time_t Date::osDate() const { return _date_to_osdate(day_); }

int32 Date::day() const
{
    int32 d, m, y;
    // The three part getters share the one-entry cache, so reading day, month and year of one date
    // converts it once.
    cachedParts(day_, d, m, y);
    return d;
}

int32 Date::month() const
{
    int32 d, m, y;
    cachedParts(day_, d, m, y);
    return m;
}

int32 Date::year() const
{
    int32 d, m, y;
    cachedParts(day_, d, m, y);
    return y;
}

int32 Date::dayOfWeek() const
{
    // The sentinels pass through unchanged; other days use floorMod, so days before day 0 still
    // give 0..6.
    if (day_ == NULL_LONG || day_ == HIGH_LONG)
        return day_;
    return static_cast<int32>(floorMod(day_, 7));
}

int32 Date::dayOfYear() const
{
    const int32 y = year();
    if (y == NULL_LONG || y == HIGH_LONG)
        return y;
    // 1 January gives 0.
    return day_ - _dmy_to_date(1, 1, y);
}

int32 Date::weekOfYear() const
{
    const int32 y = year();
    if (y == NULL_LONG || y == HIGH_LONG)
        return y;
    const int32 jan1 = _dmy_to_date(1, 1, y);
    // jan1's week day counts the days of the partial first week, e.g. a Wednesday (3) gives 0 up
    // to Saturday (3 + 3 = 6) and 1 from the Sunday on (3 + 4 = 7).
    return static_cast<int32>((floorMod(jan1, 7) + (day_ - jan1)) / 7);
}

int32 Date::quarter() const
{
    const int32 m = month();
    if (m == NULL_LONG || m == HIGH_LONG)
        return m;
    return (m - 1) / 3 + 1;
}

Date Date::firstOfMonth() const
{
    int32 d, m, y;
    cachedParts(day_, d, m, y);
    if (d == NULL_LONG || d == HIGH_LONG)
        return fromDay(d);
    return Date(1, m, y);
}

Date Date::lastOfMonth() const
{
    int32 d, m, y;
    cachedParts(day_, d, m, y);
    if (d == NULL_LONG || d == HIGH_LONG)
        return *this;
    // December is handled apart because month 13 would make _dmy_to_date return high.
    if (m == 12)
        return Date(31, 12, y);
    const int32 next = _dmy_to_date(1, m + 1, y);
    return fromDay(next - 1);
}

int32 Date::monthsSince(const Date &other) const
{
    int32 d, m, y;
    cachedParts(day_, d, m, y);
    if (d == NULL_LONG || d == HIGH_LONG)
        return d;
    int32 od, om, oy;
    cachedParts(other.day_, od, om, oy);
    // A null other acts like a minus infinity and a high one like a plus infinity, so the
    // sentinels swap, as when they are negated.
    if (od == NULL_LONG)
        return HIGH_LONG;
    if (od == HIGH_LONG)
        return NULL_LONG;
    // Month 1 of year y + 1 against month 12 of year y gives 1.
    return _saturate32((i64{y} * 12 + m) - (i64{oy} * 12 + om));
}

Date Date::addMonths(int32 n) const
{
    int32 d, m, y;
    cachedParts(day_, d, m, y);
    if (d == NULL_LONG || d == HIGH_LONG)
        return fromDay(d);
    // Counting in months from year 0 lets floorDiv and floorMod carry over into the year, e.g.
    // year 5, month 1 and n = -1 give 59, that is month 12 of year 4.
    const i64 total = i64{y} * 12 + (m - 1) + n;
    const i64 ny = floorDiv(total, 12);
    const i64 nm = floorMod(total, 12) + 1;
    if (ny < MIN_YEAR)
        return Date();
    if (ny > MAX_YEAR)
        return high();
    // Day 31 moved into a 30-day month does not exist, so the result is null.
    return Date(d, static_cast<int32>(nm), static_cast<int32>(ny));
}

String Date::dayOfWeekName() const
{
    const int32 w = dayOfWeek();
    return ::kv::dayOfWeekName(w);  // null text for null and high
}

String Date::monthName() const
{
    const int32 m = month();
    // The sentinels map to index -1.
    return ::kv::monthName(m == NULL_LONG || m == HIGH_LONG ? -1 : m - 1);
}

Date &Date::operator+=(int32 days)
{
    // add saturates, so adding to a null or high date keeps it.
    day_ = add(day_, days);
    return *this;
}

Date &Date::operator-=(int32 days)
{
    // The negation of a sentinel is the other sentinel, as for Num.
    day_ = add(day_, days == NULL_LONG ? HIGH_LONG : days == HIGH_LONG ? NULL_LONG : -days);
    return *this;
}

Date &Date::operator*=(int32 f)
{
    // mult and div work on the raw day number, not on any calendar part.
    day_ = mult(day_, f);
    return *this;
}

Date &Date::operator/=(int32 f)
{
    day_ = div(day_, f);
    return *this;
}

// The Num is converted first and then goes through the int32 operators, with the same saturation.
Date &Date::operator+=(const Num &days) { return *this += toInt(days); }
Date &Date::operator-=(const Num &days) { return *this -= toInt(days); }
Date &Date::operator++() { return *this += 1; }
Date &Date::operator--() { return *this -= 1; }

Date Date::operator++(int)
{
    Date old = *this;
    // The old value is copied before the prefix form changes it.
    ++*this;
    return old;
}

Date Date::operator--(int)
{
    Date old = *this;
    --*this;
    return old;
}

int cmp(const Date &a, const Date &b) noexcept
{
    return a.dayNumber() < b.dayNumber() ? -1 : a.dayNumber() > b.dayNumber() ? 1 : 0;
}

Date operator+(Date a, int32 days) { return a += days; }
Date operator-(Date a, int32 days) { return a -= days; }
Date operator+(Date a, const Num &days) { return a += days; }
Date operator-(Date a, const Num &days) { return a -= days; }

int32 operator-(const Date &a, const Date &b)
{
    // Two equal dates are 0 days apart, the high date from itself too.
    if (a.dayNumber() == b.dayNumber() && !a.isNull())
        return 0;
    // Subtracting b's day number through operator-= negates it, so a null b acts as adding high
    // and a high b as adding null.
    return (a - b.dayNumber()).dayNumber();
}

Date toDate(int32 day) { return Date::fromDay(day); }
Date toDate(const String &text) { return Date(text); }
int32 toInt(const Date &d) { return d.dayNumber(); }

const char *toCharPtr(Date d, int32 flags)
{
    // All calls share this buffer, so each one overwrites the text the last one returned.
    static char buf[256];
    if (d.isNull())
        return nullptr;
    if (d.isHigh())
        return HIGH_CHARPTR;
    // Numbers outside the calendar range print as the null or high date, as the formatter does.
    if (d.dayNumber() < Date::MIN_DAY)
        return nullptr;
    if (d.dayNumber() > Date::MAX_DAY)
        return HIGH_CHARPTR;
    // The default format word is or'ed into every request, so flags can add to the default but
    // never clear it.
    return _date_to_str(d.dayNumber(), buf, sizeof buf, flags | defaultFmt);
}

String toString(Date d, int32 flags)
{
    const char *s = toCharPtr(d, flags);
    return isHighCharPtr(s) ? String::high() : String(s);
}

Date osDate(std::time_t secs) { return Date::fromDay(_osdate_to_date(secs)); }

// ---- stored forms ------------------------------------------------------------

void Date::store(char *&cursor) const { stInt(day_, cursor); }
void Date::load(const char *&cursor) { day_ = ldInt(cursor); }
bool Date::store(std::FILE *stream) const { return stInt(stream, day_); }
void Date::load(std::FILE *stream) { day_ = ldInt(stream); }

void Date::storeShort(char *&cursor) const
{
    uint16 v;
    // Days -32767..32765 map to 1..65533, e.g. day 0 stores 32768; anything beyond folds into the
    // null or high code.
    if (day_ == NULL_LONG || day_ < -32767)
        v = 0;
    else if (day_ == HIGH_LONG || day_ > 32765)
        v = 0xFFFE;
    else
        v = static_cast<uint16>(day_ + 32768);
    stUnShort(v, cursor);
}

void Date::loadShort(const char *&cursor)
{
    const uint16 v = ldUnShort(cursor);
    *this = Date(static_cast<int16>(static_cast<int32>(v) - 32768));
}

// ---- keyword masks ----------------------------------------------------------------

namespace {

enum class Kw {
    Year6,
    Year4,
    Year2,
    Quart,
    MonthNum,
    MonthName,
    MonthName3,
    Days,
    DayNum,
    DayNoPad,
    YearDay,
    DayName3,
    DayName,
    Week,
    TotalSecs,
    TotalMins,
    TotalHours,
    Sec,
    Min,
    Hour,
    Hour12,
    AmPm
};

struct Keyword {
    const char *text;
    Kw kind;
};

// Searched in this order: the first keyword that matches wins, so longer
// keywords stand before their prefixes.  The first 14 are the date keywords.
constexpr Keyword KEYWORDS[] = {
    {"YYYYYY", Kw::Year6},   {"YYYY", Kw::Year4},     {"YY", Kw::Year2},
    {"QUART", Kw::Quart},    {"MM", Kw::MonthNum},    {"MONTH", Kw::MonthName},
    {"MON", Kw::MonthName3}, {"DDD", Kw::Days},       {"DD", Kw::DayNum},
    {"DN", Kw::DayNoPad},    {"YDAY", Kw::YearDay},   {"DY", Kw::DayName3},
    {"DAY", Kw::DayName},    {"WNUM", Kw::Week},      {"SSS", Kw::TotalSecs},
    {"MIN", Kw::TotalMins},  {"HHH", Kw::TotalHours}, {"SS", Kw::Sec},
    {"MI", Kw::Min},         {"HH", Kw::Hour},        {"H12", Kw::Hour12},
    {"AM", Kw::AmPm},
};
// Date::format searches only these first entries, so in a date-only mask the time keywords such as
// "HH" stay plain text.
constexpr int DATE_KEYWORDS = 14;
constexpr int ALL_KEYWORDS = 22;
static_assert(sizeof KEYWORDS / sizeof KEYWORDS[0] == ALL_KEYWORDS);

// A filter by the first letter of any keyword, in both cases, so most mask characters skip the
// table search.
bool startsKeyword(char c)
{
    switch (c) {
    case 'A':
    case 'D':
    case 'H':
    case 'M':
    case 'Q':
    case 'S':
    case 'W':
    case 'Y':
    case 'a':
    case 'd':
    case 'h':
    case 'm':
    case 'q':
    case 's':
    case 'w':
    case 'y': return true;
    default: return false;
    }
}

bool matchesAt(const char *p, const char *kw)
{
    // The mask is compared in upper case against the upper-case keyword, so "mm", "Mm" and "MM"
    // all match; the end of the mask stops a partial match.
    for (; *kw != '\0'; ++p, ++kw)
        if (*p == '\0' || toUpperCase(*p) != *kw)
            return false;
    return true;
}

// A name in the case the mask's keyword was written in.
void putCased(BoundedOut &out, const char *name, std::size_t maxChars, const char *maskAt)
{
    // The first two letters of the keyword decide the case: "month" gives lower case, "Month" a
    // capital first letter, "MONTH" upper case.
    const bool firstLower = maskAt[0] != toUpperCase(maskAt[0]);
    const bool secondLower = maskAt[1] != toUpperCase(maskAt[1]);
    for (std::size_t i = 0; name != nullptr && name[i] != '\0' && i < maxChars; ++i) {
        char c;
        if (firstLower)
            c = toLowerCase(name[i]);
        else if (secondLower)
            c = i == 0 ? toUpperCase(name[i]) : toLowerCase(name[i]);
        else
            c = toUpperCase(name[i]);
        out.put(c);
    }
}

}  // namespace

const char *Date::form(const char *mask, std::optional<int32> seconds) const
{
    static char buf[256];
    // The range checks come before any write, so a null date leaves the shared buffer as it was.
    if (day_ == NULL_LONG || day_ < MIN_DAY)
        return nullptr;
    if (day_ == HIGH_LONG || day_ > MAX_DAY)
        return HIGH_CHARPTR;
    BoundedOut out(buf, sizeof buf);
    // A null or high mask gives the empty text.
    if (mask == nullptr || isHighCharPtr(mask))
        return buf;

    int32 d, m, y;
    _date_to_dmy(day_, d, m, y);
    const int32 t = seconds.value_or(0);
    // The clock reading of the day: a time before the origin is so many
    // seconds after the midnight before it, never a negative hour.
    const int32 tod = static_cast<int32>(floorMod(t, 86400));
    // With t = -1, tod is 86399, which reads 23:59:59.
    const int32 th = tod / 3600, tm = tod % 3600 / 60, ts = tod % 60;
    const int active = seconds ? ALL_KEYWORDS : DATE_KEYWORDS;

    for (const char *p = mask; *p != '\0';) {
        if (*p == '\\') {
            // A backslash makes the next character literal; a lone backslash at the end of the
            // mask is dropped.
            if (p[1] == '\0')
                break;
            out.put(p[1]);
            p += 2;
            continue;
        }
        const Keyword *hit = nullptr;
        if (startsKeyword(*p)) {
            for (int k = 0; k < active; ++k) {
                if (matchesAt(p, KEYWORDS[k].text)) {
                    hit = &KEYWORDS[k];
                    break;
                }
            }
        }
        if (hit == nullptr) {
            out.put(*p++);
            continue;
        }
        switch (hit->kind) {
        case Kw::Year6: out.number(y, 6); break;
        // Only the last four digits are kept, so year 12345 prints "2345"; % keeps the sign for
        // negative years.
        case Kw::Year4: out.number(y % 10000, 4); break;
        case Kw::Year2: out.number(y % 100, 2); break;
        case Kw::Quart: out.number((m - 1) / 3 + 1, 1); break;
        case Kw::MonthNum: out.number(m, 2); break;
        case Kw::MonthName:
            putCased(out, toCharPtr(::kv::monthName(m - 1)), static_cast<std::size_t>(-1), p);
            break;
        case Kw::MonthName3: putCased(out, toCharPtr(::kv::monthName(m - 1)), 3, p); break;
        // With a time, DDD is its whole days truncated towards zero; without one, it is the day
        // number.
        case Kw::Days: out.number(seconds ? t / 86400 : day_, 5); break;
        case Kw::DayNum: out.number(d, 2); break;
        case Kw::DayNoPad: out.number(d, 0); break;
        case Kw::YearDay: out.number(day_ - _dmy_to_date(1, 1, y), 3); break;
        case Kw::DayName3:
            putCased(out, toCharPtr(::kv::dayOfWeekName(static_cast<int32>(floorMod(day_, 7)))), 3,
                     p);
            break;
        case Kw::DayName:
            putCased(out, toCharPtr(::kv::dayOfWeekName(static_cast<int32>(floorMod(day_, 7)))),
                     static_cast<std::size_t>(-1), p);
            break;
        case Kw::Week: {
            const int32 jan1 = _dmy_to_date(1, 1, y);
            // The same count as weekOfYear.
            out.number((floorMod(jan1, 7) + (day_ - jan1)) / 7, 3);
            break;
        }
        case Kw::TotalSecs: out.number(t, 10); break;
        case Kw::TotalMins: out.number(t / 60, 8); break;
        case Kw::TotalHours: out.number(t / 3600, 6); break;
        case Kw::Sec: out.number(ts, 2); break;
        case Kw::Min: out.number(tm, 2); break;
        case Kw::Hour: out.number(th, 2); break;
        // Hour 0 stays "00", 13 becomes "01" and 12 stays "12".
        case Kw::Hour12: out.number(th > 12 ? th - 12 : th, 2); break;
        case Kw::AmPm: putCased(out, th < 12 ? "am" : "pm", 2, p); break;
        }
        // The keyword is skipped by its own length, whatever case the mask used.
        p += std::strlen(hit->text);
    }
    return buf;
}

const char *Date::format(const char *mask) const { return form(mask, std::nullopt); }

const char *Date::format(const String &mask) const
{
    // A high String mask is passed on as a null mask, which gives the empty text.
    return form(mask.isHigh() ? nullptr : toCharPtr(mask), std::nullopt);
}

}  // namespace kv
