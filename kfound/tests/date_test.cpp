// date_test.cpp
//    Date: the calendar against <chrono> (Gregorian) and a Julian formula,
//    the calendar switch, parsing with and without CENTURY_WRAP, printing
//    flags, parts, month arithmetic and saturation.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kfound/itypes/date.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"
#include "kfound/itypes/num.h"
#include "kfound/misc/internat.h"

using namespace kv;
namespace chr = std::chrono;

namespace {

// Day numbers count from 1 January 1984 as day 0; from this day up the calendar is checked against
// std::chrono, below it against the Julian formula.
constexpr int32 GREGORIAN_START = -146540;  // 15 October 1582
// Adding this turns a day number into days since 1 January 1970, the origin of
// std::chrono::sys_days; day 0 becomes 5113, and 5113 * 86400 = 441763200 is the system-seconds
// value checked in SystemSecondsAndTimes.
constexpr int32 EPOCH_1970 = 5113;          // days from 1970 to 1984

// Day, month and year compared as one value through the defaulted ==, so one assertion checks all
// three; null and high results fill all three with NULL_LONG or HIGH_LONG.
struct Parts {
    int32 d, m, y;
    bool operator==(const Parts &) const = default;
};

// Lets gtest print a mismatched Parts as d/m/y in failure messages.
std::ostream &operator<<(std::ostream &os, const Parts &p)
{
    return os << p.d << "/" << p.m << "/" << p.y;
}

Parts partsOf(int32 day)
{
    Parts p;
    // _date_to_dmy writes day, month and year through its reference arguments.
    _date_to_dmy(day, p.d, p.m, p.y);
    return p;
}

// Rounds toward negative infinity, where C++ division truncates toward zero; the Julian formula
// needs this because y2 goes negative for years far before the common era.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    // One is taken off only when there is a remainder and the signs differ: -7 / 4 gives q = -1
    // with remainder -3, so floorDiv(-7, 4) is -2.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The Julian calendar's day number, independent of the code under test.
std::int64_t julianDayNumber(std::int64_t d, std::int64_t m, std::int64_t y)
{
    // a is 1 for January and February and 0 otherwise, so those two months count as months 10 and
    // 11 of the year before and the leap day falls at the end of the shifted year.
    const std::int64_t a = (14 - m) / 12;
    const std::int64_t y2 = y + 4800 - a;
    const std::int64_t m2 = m + 12 * a - 3;
    // (153 * m2 + 2) / 5 counts the days before month m2 of the March-based year, 365 * y2 +
    // floorDiv(y2, 4) adds Julian years with a leap day every fourth year, -32083 gives the Julian
    // Day Number, and the last subtraction moves it onto the numbering used by the code under
    // test.
    return d + (153 * m2 + 2) / 5 + 365 * y2 + floorDiv(y2, 4) - 32083 - 2445701;
}

void checkGregorian(int32 day)
{
    // std::chrono's calendar is proleptic Gregorian, so it is a valid reference only from
    // GREGORIAN_START up.
    const chr::year_month_day ymd{chr::sys_days{chr::days{day + EPOCH_1970}}};
    const Parts want{static_cast<int32>(static_cast<unsigned>(ymd.day())),
                     static_cast<int32>(static_cast<unsigned>(ymd.month())),
                     static_cast<int32>(ymd.year())};
    ASSERT_EQ(partsOf(day), want) << "day " << day;
    // The parts must also convert back to the same day, so both directions are checked for each
    // day.
    ASSERT_EQ(_dmy_to_date(want.d, want.m, want.y), day);
}

void checkJulian(int32 day, Parts &prev)
{
    const Parts p = partsOf(day);
    // The parts the code produced must give back the same day under the independent formula and
    // under _dmy_to_date.
    ASSERT_EQ(julianDayNumber(p.d, p.m, p.y), day) << p;
    ASSERT_EQ(_dmy_to_date(p.d, p.m, p.y), day) << p;
    prev = p;
}

TEST(DateCalendar, GregorianAgainstChrono)
{
    // Every day from the switch to beyond 2500, then a stride through the
    // rest of <chrono>'s range (years up to 32767).
    for (int32 day = GREGORIAN_START; day < 200000; ++day) {
        // An ASSERT inside checkGregorian only leaves that helper; HasFatalFailure stops the loop
        // at the first bad day instead of reporting every later one.
        checkGregorian(day);
        if (HasFatalFailure())
            return;
    }
    // Day number of 31 December 32767, the last day std::chrono::year covers, counted from 1
    // January 1984.
    const int32 chronoEnd = static_cast<int32>(
        (chr::sys_days{chr::year{32767} / 12 / 31} - chr::sys_days{chr::year{1984} / 1 / 1})
            .count());
    // Sampled every 997 days; the end day is checked on its own after the loop because the stride
    // seldom lands on it.
    for (int32 day = 200000; day <= chronoEnd; day += 997)
        checkGregorian(day);
    checkGregorian(chronoEnd);
}

TEST(DateCalendar, JulianBeforeTheSwitch)
{
    Parts prev{};
    // Every one of 800000 days, about 2190 years, below the switch is checked.
    for (int32 day = GREGORIAN_START - 1; day > GREGORIAN_START - 800000; --day) {
        checkJulian(day, prev);
        if (HasFatalFailure())
            return;
    }
    for (std::int64_t day = GREGORIAN_START - 800000; day >= Date::MIN_DAY; day -= 7919)
        checkJulian(static_cast<int32>(day), prev);
    checkJulian(Date::MIN_DAY, prev);
    // The range opens on the first day of year -100000.
    EXPECT_EQ(partsOf(Date::MIN_DAY), (Parts{1, 1, -100000}));
}

TEST(DateCalendar, WholeRangeRoundTrips)
{
    // Beyond <chrono>: sampled days, and every day at the top end, convert
    // to parts and back.
    for (std::int64_t day = Date::MIN_DAY; day <= Date::MAX_DAY; day += 10007) {
        // Sampled every 10007 days over the whole range, parts and back.
        const Parts p = partsOf(static_cast<int32>(day));
        ASSERT_EQ(_dmy_to_date(p.d, p.m, p.y), day) << p;
    }
    for (int32 day = Date::MAX_DAY - 2000; day <= Date::MAX_DAY; ++day) {
        const Parts p = partsOf(day);
        ASSERT_EQ(_dmy_to_date(p.d, p.m, p.y), day) << p;
    }
    // The range closes on the last day of year 142000.
    EXPECT_EQ(partsOf(Date::MAX_DAY), (Parts{31, 12, 142000}));
    // One day past either end, and the sentinel day numbers themselves, give all-high or all-null
    // parts rather than a date.
    EXPECT_EQ(partsOf(Date::MAX_DAY + 1), (Parts{HIGH_LONG, HIGH_LONG, HIGH_LONG}));
    EXPECT_EQ(partsOf(Date::MIN_DAY - 1), (Parts{NULL_LONG, NULL_LONG, NULL_LONG}));
    EXPECT_EQ(partsOf(NULL_LONG), (Parts{NULL_LONG, NULL_LONG, NULL_LONG}));
    EXPECT_EQ(partsOf(HIGH_LONG), (Parts{HIGH_LONG, HIGH_LONG, HIGH_LONG}));
    // Far outside, the day numbers that would overflow a 32-bit formula.
    EXPECT_EQ(partsOf(INT32_MAX - 1).d, HIGH_LONG);
    EXPECT_EQ(partsOf(INT32_MIN + 1).d, NULL_LONG);
}

TEST(DateCalendar, SwitchDaysAndLeapDays)
{
    struct Case {
        int32 d, m, y;
        int32 day;  // NULL_LONG / HIGH_LONG for the null and high results
    };
    // A day or month above its largest possible value (32, 13) and a year above 142000 give
    // HIGH_LONG; a day that cannot exist in a valid month (5 to 14 October 1582, 31 February, 29
    // February 1900), a zero day or month and a year below -100000 give NULL_LONG; 29 February
    // 1500 is valid because the Julian calendar has a leap day every fourth year.
    const Case cases[] = {
        {1, 1, 1984, 0},
        {15, 10, 1582, -146540},
        {4, 10, 1582, -146541},
        {5, 10, 1582, NULL_LONG},
        {14, 10, 1582, NULL_LONG},
        {29, 2, 1900, NULL_LONG},
        {29, 2, 1500, _dmy_to_date(1, 3, 1500) - 1},
        {29, 2, 2000, _dmy_to_date(1, 3, 2000) - 1},
        {31, 2, 2000, NULL_LONG},
        {32, 1, 2000, HIGH_LONG},
        {1, 13, 2000, HIGH_LONG},
        {0, 1, 2000, NULL_LONG},
        {1, 0, 2000, NULL_LONG},
        {1, 1, -100001, NULL_LONG},
        {1, 1, 142001, HIGH_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.d << "/" << c.m << "/" << c.y);
        EXPECT_EQ(Date(c.d, c.m, c.y).dayNumber(), c.day);
    }
    EXPECT_EQ(Date(29, 2, 1500).day(), 29);
    EXPECT_EQ(Date(29, 2, 2000).month(), 2);
    // Weekdays run 0 (Sunday) to 6 and wrap for negative days: day -1 is 6 and day -7 is 0 again.
    EXPECT_EQ(Date(1, 1, 1984).dayOfWeek(), 0);
    EXPECT_EQ(Date::fromDay(-1).dayOfWeek(), 6);
    EXPECT_EQ(Date::fromDay(-7).dayOfWeek(), 0);
    // Thursday 4 October 1582 was followed by Friday 15 October.
    EXPECT_EQ(Date(4, 10, 1582).dayOfWeek(), 4);
    // The ten dropped days do not break the weekday cycle.
    EXPECT_EQ(Date(15, 10, 1582).dayOfWeek(), 5);
}

TEST(DateParts, YearWeekQuarterAndMonths)
{
    const Date d(10, 2, 2000);
    // dayOfYear counts from 0: 31 days of January plus 9 gives 40 for 10 February.
    EXPECT_EQ(d.dayOfYear(), 40);
    EXPECT_EQ(Date(1, 1, 2000).dayOfYear(), 0);
    EXPECT_EQ(d.quarter(), 1);
    EXPECT_EQ(Date(1, 10, 2000).quarter(), 4);
    // 1 January 2000 was a Saturday: week 0 is that one day.
    EXPECT_EQ(Date(1, 1, 2000).weekOfYear(), 0);
    // Weeks start on Sunday, so the first Sunday, 2 January, begins week 1.
    EXPECT_EQ(Date(2, 1, 2000).weekOfYear(), 1);
    EXPECT_EQ(d.firstOfMonth(), Date(1, 2, 2000));
    // 2000 is divisible by 400 and so a Gregorian leap year.
    EXPECT_EQ(d.lastOfMonth(), Date(29, 2, 2000));
    EXPECT_EQ(Date(5, 12, 1999).lastOfMonth(), Date(31, 12, 1999));
    EXPECT_TRUE(Date().lastOfMonth().isNull());
    EXPECT_TRUE(Date::high().lastOfMonth().isHigh());
    // From January 2000 to March 2001 is 12 + 2 = 14 months.
    EXPECT_EQ(Date(15, 3, 2001).monthsSince(Date(1, 1, 2000)), 14);
    // addMonths keeps the day number, so 31 January plus one month is 31 February, which is null
    // rather than clamped to the month's end.
    EXPECT_EQ(Date(31, 1, 2000).addMonths(1).dayNumber(), NULL_LONG);
    EXPECT_EQ(Date(31, 1, 2000).addMonths(2), Date(31, 3, 2000));
    // Fifteen months back from March 2000 is December 1998.
    EXPECT_EQ(Date(15, 3, 2000).addMonths(-15), Date(15, 12, 1998));
    EXPECT_TRUE(Date().addMonths(3).isNull());
    EXPECT_TRUE(Date::high().addMonths(-3).isHigh());
    // Moving past either end of the range saturates to high or null.
    EXPECT_TRUE(Date(1, 1, 142000).addMonths(12).isHigh());
    EXPECT_TRUE(Date(1, 1, -100000).addMonths(-1).isNull());
    EXPECT_EQ(Date().day(), NULL_LONG);
    EXPECT_EQ(Date::high().year(), HIGH_LONG);
}

TEST(DateArithmetic, Saturates)
{
    EXPECT_TRUE((Date() + 5).isNull());
    EXPECT_TRUE((Date::high() - 5).isHigh());
    EXPECT_EQ(Date(1, 1, 1984) + 31, Date(1, 2, 1984));
    // Subtracting dates gives whole days; February 2000 has 29.
    EXPECT_EQ(Date(1, 3, 2000) - Date(1, 2, 2000), 29);
    EXPECT_EQ(Date::high() - Date::high(), 0);
    // Adding past HIGH_LONG stops at high instead of wrapping.
    EXPECT_EQ(Date::fromDay(HIGH_LONG - 2) + 10, Date::high());
    EXPECT_EQ(Date(1, 1, 1984) + Num(7), Date(8, 1, 1984));
    Date d(1, 1, 1984);
    EXPECT_EQ(d++, Date(1, 1, 1984));
    EXPECT_EQ(d, Date(2, 1, 1984));
    EXPECT_EQ(--d, Date(1, 1, 1984));
    // Null orders below every real day and high above every real day.
    EXPECT_LT(Date(), Date::fromDay(NULL_LONG + 1));
    EXPECT_LT(Date::fromDay(HIGH_LONG - 1), Date::high());
    EXPECT_EQ(cmp(Date(), Date::high()), -1);
}

TEST(DateConversions, SystemSecondsAndTimes)
{
    EXPECT_EQ(Date(1, 1, 1984).osDate(), 441763200);
    // Any second within the day maps to that day.
    EXPECT_EQ(osDate(441763200 + 86399), Date(1, 1, 1984));
    // 64-bit system seconds far beyond 2038 still give the right day.
    EXPECT_EQ(osDate(std::time_t{4102444800}), Date(1, 1, 2100));
    // Time seconds count from 1984 too, so 3 days and 5 seconds is day 3.
    EXPECT_EQ(toDate(Time::fromSeconds(86400 * 3 + 5)).dayNumber(), 3);
    EXPECT_TRUE(toDate(Time()).isNull());
    EXPECT_TRUE(toDate(Time::high()).isHigh());
    EXPECT_EQ(toTime(Date(2, 1, 1984)).seconds(), 86400);
    EXPECT_TRUE(toTime(Date(1, 1, 2100)).isHigh());  // beyond 32 bits of seconds
    EXPECT_TRUE(toTime(Date(1, 1, 1900)).isNull());
    // 16-bit day numbers: the lowest value maps to null, 32766 to high, and other values such as
    // -5 keep their number.
    EXPECT_EQ(Date(int16{-32768}).dayNumber(), NULL_LONG);
    EXPECT_EQ(Date(int16{32766}).dayNumber(), HIGH_LONG);
    EXPECT_EQ(Date(int16{-5}).dayNumber(), -5);
}

// Parsing depends on the century setting; each case sets CENTURY_WRAP (or
// unsets it with a fixed clock) and resets the cached setting.
class DateParse : public testing::Test {
protected:
    // The fixed clock makes "NOW" and the unset CENTURY_WRAP case depend on the year 2026 only;
    // the old clock is kept for TearDown.
    void SetUp() override
    {
        _initInternalConfig();
        oldClock_ = _setLocalClock(&fixedClock);
    }
    // Clears the variable, the cached century setting, the clock and the format, so later tests
    // see the defaults.
    void TearDown() override
    {
        unsetenv("CENTURY_WRAP");
        _resetCenturyWrap();
        _setLocalClock(oldClock_);
        Date::setFmt(0);
    }
    // Setting the variable alone is not enough because the setting is cached; _resetCenturyWrap
    // makes the next parse read it again.
    static void wrap(const char *value)
    {
        if (value != nullptr)
            setenv("CENTURY_WRAP", value, 1);
        else
            unsetenv("CENTURY_WRAP");
        _resetCenturyWrap();
    }
    // 1 June 2026, 10:00 local.
    static std::time_t fixedClock() { return std::time_t{1780308000}; }
    LocalClock oldClock_ = nullptr;
};

struct ParseCase {
    const char *wrap;  // null: unset (the clock's year 2026 plus 20)
    const char *text;
    Parts want;  // NULL_LONG / HIGH_LONG parts for the null and high results
};

TEST_F(DateParse, Table)
{
    const Parts null{NULL_LONG, NULL_LONG, NULL_LONG};
    // Two-digit years at or below the last two digits of the wrap go to that wrap's century and
    // higher ones to the century before (2030: 30 is 2030, 31 is 1931; 1950: 51 is 1851); unset,
    // the wrap is the clock's year plus 20, 2046; six and eight digits read as DDMMYY and
    // DDMMYYYY; year 0 is 2000 but a three-digit year stays literal.
    const ParseCase cases[] = {
        {"2030", "1/2/30", {1, 2, 2030}},
        {"2030", "1/2/31", {1, 2, 1931}},
        {"2030", "010299", {1, 2, 1999}},
        {"2030", "01022029", {1, 2, 2029}},
        {"2030", "1/2", null},
        {"2030", "", null},
        {"2030", "31/02/2000", null},
        {"2030", "32/01/2000", {HIGH_LONG, HIGH_LONG, HIGH_LONG}},
        {"2030", "1/2/0", {1, 2, 2000}},
        {"2030", "1/2/100", {1, 2, 100}},
        {"2030", "123/456/1990", {HIGH_LONG, HIGH_LONG, HIGH_LONG}},  // day 12, month 45
        {"1950", "1/2/50", {1, 2, 1950}},
        {"1950", "1/2/51", {1, 2, 1851}},
        {nullptr, "1/2/46", {1, 2, 2046}},
        {nullptr, "1/2/47", {1, 2, 1947}},
        {"garbage", "1/2/46", {1, 2, 2046}},  // an unreadable setting counts as unset
        {"2030", "15/10/1582", {15, 10, 1582}},
        {"2030", "10/10/1582", null},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wrap ? c.wrap : "(unset)") << " " << c.text);
        wrap(c.wrap);
        const Date d(c.text);
        // High results are recognised by want.m and checked with isHigh only; all others, null
        // included, compare as parts.
        if (c.want.m == HIGH_LONG)
            EXPECT_TRUE(d.isHigh());
        else
            EXPECT_EQ(partsOf(d.dayNumber()), c.want);
    }
}

TEST_F(DateParse, SpecialTextsAndMonthFirst)
{
    wrap("2030");
    EXPECT_TRUE(Date(HIGH_CHARPTR).isHigh());
    EXPECT_TRUE(Date(static_cast<const char *>(nullptr)).isNull());
    EXPECT_TRUE(toDate(String::high()).isHigh());
    // "NOW" reads the fixed clock.
    EXPECT_EQ(Date("NOW"), Date(1, 6, 2026));
    EXPECT_TRUE(Date("now").isNull());  // only the exact word
    // MONTH_FIRST reverses day and month in both parsing and SLASHES printing; TearDown puts the
    // format back to 0.
    Date::setFmt(Date::MONTH_FIRST);
    EXPECT_EQ(Date("02/01/99"), Date(1, 2, 1999));
    EXPECT_EQ(toString(Date(1, 2, 1999), Date::SLASHES), "02/01/1999");
}

TEST(DatePrint, Flags)
{
    _initInternalConfig();
    struct Case {
        int32 flags;
        const char *want;
    };
    const Date day0 = Date::fromDay(0);
    // Bit 1 puts the month first, 2 shortens the year to two digits, 4 adds slashes, 16 writes the
    // weekday name for the day, 64 the month name, and 8 with 32 gives three-letter weekday and
    // month names.
    const Case cases[] = {
        {4, "01/01/1984"},
        {4 | 2, "01/01/84"},
        {4 | 1, "01/01/1984"},
        {0, "01011984"},
        {4 | 16, "SUNDAY/01/1984"},
        {4 | 8 | 32, "SUN/JAN/1984"},
        {4 | 64 | 1, "JANUARY/01/1984"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(toCharPtr(day0, c.flags), c.want) << c.flags;
    EXPECT_STREQ(toCharPtr(Date(3, 11, 2001), 4 | 1), "11/03/2001");
    EXPECT_STREQ(toCharPtr(Date(3, 11, -44), 4), "03/11/-44");
    // The two-digit form takes the year modulo 100 rounded toward negative infinity: -44 gives 56.
    EXPECT_STREQ(toCharPtr(Date(3, 11, -44), 4 | 2), "03/11/56");
    // A null date prints as a null pointer; a high date, or a day past MAX_DAY, as the high
    // pointer.
    EXPECT_EQ(toCharPtr(Date(), 4), nullptr);
    EXPECT_TRUE(isHighCharPtr(toCharPtr(Date::high(), 4)));
    EXPECT_TRUE(isHighCharPtr(toCharPtr(Date::fromDay(Date::MAX_DAY + 1), 4)));
    EXPECT_TRUE(toString(Date::high(), 4).isHigh());
}

}  // namespace
