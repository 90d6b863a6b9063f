// time_test.cpp
//    Time texts, decomposition, saturation and the system-clock boundary;
//    the keyword masks of Date and Time; time stamps on an injected clock;
//    Boolean; and the local-time conversions run with TZ fixed in a
//    subprocess.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "kfound/itypes/boolean.h"
#include "kfound/itypes/date.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"
#include "kfound/itypes/num.h"
#include "kfound/itypes/timestamp.h"
#include "kfound/misc/internat.h"

using namespace kv;

namespace {

// Turns a format or parse result into a std::string that EXPECT_EQ can compare. The null pointer
// is checked before the high sentinel, so neither is ever read as characters.
std::string text(const char *s)
{
    if (s == nullptr)
        return "(null)";
    if (isHighCharPtr(s))
        return "(high)";
    return s;
}

TEST(TimeParse, Table)
{
    struct Case {
        const char *text;
        int32 seconds;  // NULL_LONG / HIGH_LONG for the null and high time
    };
    // Worked entries: "12:34" is 12*3600 + 34*60 = 45240, and "00002:01:00:00" is 2*86400 + 3600 =
    // 176400. The eleven-character entry expects 12*86400 + 56*3600 + 78*60 = 1243080: 12 days, 56
    // hours, 78 minutes and no seconds. "99:99:99" is taken field by field with no range check.
    // "99999:00:00:00" would be 8639913600 seconds, past 32 bits, so it saturates to high.
    // Rejected texts give -1, which differs from the null that the empty text and the null pointer
    // give.
    const Case cases[] = {
        {"12:34", 45240},
        {"12:34:56", 45296},
        {"12:34.56", 45296},  // a ":" third: then any single separator
        {"12.34.56", -1},     // no ":" third: read packed, four fields
        {"123456", 45296},
        {"1234", 45240},
        {"00002:01:00:00", 176400},
        {"00000:23:59:59", 86399},
        {"12", -1},
        {"1234567", -1},           // four packed fields
        {"12:34:56:78", 1243080},  // eleven characters: "12:34" is a day count (12)
        {"", NULL_LONG},
        {nullptr, NULL_LONG},
        {HIGH_CHARPTR, HIGH_LONG},
        {"99:99:99", 99 * 3600 + 99 * 60 + 99},
        {"99999:00:00:00", HIGH_LONG},  // beyond 32 bits of seconds
        {"-9999:00:00:00", -9999 * 86400},
    };
    // Time(const char*) and, below, toTime(String) are expected to agree, and the high String maps
    // to the high time.
    for (const Case &c : cases)
        EXPECT_EQ(Time(c.text).seconds(), c.seconds) << text(c.text);
    EXPECT_TRUE(toTime(String::high()).isHigh());
    EXPECT_EQ(toTime(String("12:34")).seconds(), 45240);
}

TEST(TimePrint, FlagsAndDecomposition)
{
    // 90061 = 86400 + 3600 + 60 + 1, so every part of the decomposition is 1.
    const Time t = Time::fromSeconds(90061);  // one day, 1:01:01
    // The four flag values show the 2 bit adding the colons and the 4 bit adding the seconds; the
    // day count never appears in the text.
    EXPECT_EQ(text(toCharPtr(t, 6)), "01:01:01");
    EXPECT_EQ(text(toCharPtr(t, 2)), "01:01");
    EXPECT_EQ(text(toCharPtr(t, 0)), "0101");
    EXPECT_EQ(text(toCharPtr(t, 4)), "010101");
    EXPECT_EQ(text(toCharPtr(Time(), 6)), "(null)");
    EXPECT_EQ(text(toCharPtr(Time::high(), 6)), "(high)");
    // Unlike toCharPtr, toString keeps the high value as a high String rather than turning it into
    // text.
    EXPECT_TRUE(toString(Time::high(), 6).isHigh());

    struct Case {
        int32 t;
        int32 d, h, m, s;
    };
    // Each part takes the sign of the whole and is cut toward zero. So -3661 gives 0 days and -1
    // for hour, minute and second, not -1 day plus 22:58:59. Null and high fill all four parts.
    const Case cases[] = {
        {-1, 0, 0, 0, -1},
        {-3661, 0, -1, -1, -1},
        {-90061, -1, -1, -1, -1},
        {90061, 1, 1, 1, 1},
        {NULL_LONG, NULL_LONG, NULL_LONG, NULL_LONG, NULL_LONG},
        {HIGH_LONG, HIGH_LONG, HIGH_LONG, HIGH_LONG, HIGH_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        int32 d, h, m, s;
        _time_to_dhms(c.t, d, h, m, s);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        // hour(), minute() and second() must match the parts _time_to_dhms gives for the same
        // value.
        const Time t2 = Time::fromSeconds(c.t);
        EXPECT_EQ(t2.hour(), c.h);
        EXPECT_EQ(t2.minute(), c.m);
        EXPECT_EQ(t2.second(), c.s);
    }
    // days(), hours() and minutes() are totals, also cut toward zero: -90061/3600 = -25.02 gives
    // -25, and -90061/60 = -1501.02 gives -1501.
    EXPECT_EQ(Time::fromSeconds(-90061).days(), -1);
    EXPECT_EQ(Time::fromSeconds(-90061).hours(), -25);
    EXPECT_EQ(Time::fromSeconds(-90061).minutes(), -1501);
}

TEST(TimeArithmetic, Saturates)
{
    // The four-argument form takes days, hours, minutes and seconds. 596524 hours is 2147486400
    // seconds, past the 32-bit range, so the result is high. -25000 days is -2160000000 seconds,
    // below that range, so the result is null: null is the low end.
    EXPECT_TRUE(Time(0, 596524, 0, 0).isHigh());
    EXPECT_TRUE(Time(-25000, 0, 0, 0).isNull());
    // In the three-argument form, a high or null part makes the whole time high or null.
    EXPECT_TRUE(Time(1, 2, HIGH_LONG).isHigh());
    EXPECT_TRUE(Time(1, 2, NULL_LONG).isNull());
    EXPECT_EQ(Time(1, 2, 3).seconds(), 3723);
    EXPECT_EQ(Time(1, 0, 0, 0).seconds(), 86400);
    EXPECT_TRUE((Time() + 10).isNull());
    // High minus high gives 0, while high minus a finite amount stays high. Sums past either end
    // saturate instead of wrapping.
    EXPECT_EQ((Time::high() - Time::high()).seconds(), 0);
    EXPECT_TRUE((Time::high() - 10).isHigh());
    EXPECT_TRUE((Time::fromSeconds(HIGH_LONG - 5) + 10).isHigh());
    EXPECT_TRUE((Time::fromSeconds(NULL_LONG + 5) - 10).isNull());
    Time t = Time::fromSeconds(100000);
    // 100000 * 100000 = 10^10 seconds saturates to high; division by zero below also yields high.
    t *= 100000;
    EXPECT_TRUE(t.isHigh());
    t = Time::fromSeconds(10);
    t /= 0;
    EXPECT_TRUE(t.isHigh());
    t = Time::fromSeconds(10);
    // Postfix ++ returns the value before the step, as built-in integers do.
    EXPECT_EQ((t++).seconds(), 10);
    EXPECT_EQ(t.seconds(), 11);
    EXPECT_EQ((--t).seconds(), 10);
    // cmp orders null below the smallest non-null time and high above any finite one.
    EXPECT_EQ(cmp(Time(), Time::fromSeconds(NULL_LONG + 1)), -1);
    EXPECT_EQ(cmp(Time::high(), Time::fromSeconds(0)), 1);
    // An int16 of 0 gives the null time.
    EXPECT_EQ(Time(int16{0}).seconds(), NULL_LONG);
    EXPECT_EQ(Time(int16{22649}).seconds(), 45296);
}

TEST(TimeSystemClock, SaturatesInsteadOfWrapping)
{
    // The system clock and Time differ by 441763200 seconds. That is the system second of 1
    // January 1984 00:00 UTC, Time's zero, as runWithTz below prints for it.
    EXPECT_EQ(_ostime_to_time(441763200), 0);
    EXPECT_EQ(_time_to_ostime(0), 441763200);
    // 2052-01-19 03:14:07 UTC plus one second and beyond: high, not negative.
    const std::time_t lastSecond = std::time_t{441763200} + HIGH_LONG;
    // The last system second that fits gives high itself and anything beyond stays high. Far
    // negative values give null rather than wrapping to the other end.
    EXPECT_EQ(_ostime_to_time(lastSecond - 1), HIGH_LONG - 1);
    EXPECT_EQ(_ostime_to_time(lastSecond), HIGH_LONG);
    EXPECT_EQ(_ostime_to_time(lastSecond + 1000), HIGH_LONG);
    EXPECT_EQ(_ostime_to_time(std::time_t{1} << 40), HIGH_LONG);
    EXPECT_EQ(_ostime_to_time(-(std::time_t{1} << 40)), NULL_LONG);
    // At the ends of the system clock's own range too.
    EXPECT_EQ(_ostime_to_time(std::numeric_limits<std::time_t>::min()), NULL_LONG);
    EXPECT_EQ(_ostime_to_time(std::numeric_limits<std::time_t>::min() + 1), NULL_LONG);
    EXPECT_EQ(_ostime_to_time(std::numeric_limits<std::time_t>::max()), HIGH_LONG);
    // osTime adds the offset back: 100 + 441763200.
    EXPECT_EQ(Time::fromSeconds(100).osTime(), 441763300);
}

TEST(TimeNow, FromTheLocalClock)
{
    // _setLocalClock returns the previous clock so it can be put back at the end. The injected
    // time is 441763200 + 90061, one day and 1:01:01 after the origin.
    const LocalClock old = _setLocalClock([] { return std::time_t{441763200 + 86400 + 3661}; });
    EXPECT_EQ(Time("NOW").seconds(), 86400 + 3661);
    EXPECT_EQ(Time::now().seconds(), 86400 + 3661);
    // Day 1 after the origin is 2 January 1984, so "NOW" read as a date drops the time of day.
    EXPECT_EQ(Date("NOW"), Date(2, 1, 1984));
    // Later tests read the real clock, so this restore matters. A failing EXPECT does not leave
    // the test early, so this line always runs.
    _setLocalClock(old);
}

// ---- keyword masks ----

class Masks : public testing::Test {
protected:
    void SetUp() override
    {
        // The configuration is set up first so the saved day and month names are the standard
        // ones. OutputIsBounded overwrites months[0], and TearDown writes all nineteen names back
        // so no later test sees that change.
        _initInternalConfig();
        InternatConfig &c = _internatConfig();
        for (int i = 0; i < 7; ++i)
            savedDays_[i] = c.days[i];
        for (int i = 0; i < 12; ++i)
            savedMonths_[i] = c.months[i];
    }
    void TearDown() override
    {
        InternatConfig &c = _internatConfig();
        for (int i = 0; i < 7; ++i)
            c.days[i] = savedDays_[i];
        for (int i = 0; i < 12; ++i)
            c.months[i] = savedMonths_[i];
    }
    String savedDays_[7];
    String savedMonths_[12];
};

TEST_F(Masks, DateKeywords)
{
    // Day 0 is Sunday 1 January 1984.
    const Date day0 = Date::fromDay(0);
    struct Case {
        const char *mask;
        const char *want;
    };
    // The case of a keyword sets the case of the name: all capitals gives upper case, a capital
    // first letter capitalises, and a lower-case first letter gives lower case whatever follows. A
    // backslash copies the next character literally, and time keywords such as MI pass through
    // unchanged on a Date.
    const Case cases[] = {
        {"Day, DD month YYYY", "Sunday, 01 january 1984"},
        {"MON", "JAN"},
        {"Mon", "Jan"},
        {"mon", "jan"},
        {"MONTH", "JANUARY"},
        {"Month", "January"},
        {"mOnth", "january"},  // the first letter decides lower case
        {"DY dy Dy", "SUN sun Sun"},
        {"YYYYYY/YY/QUART", "001984/84/1"},
        {"DD DN", "01 1"},
        {"DDD", "00000"},  // the day number without a time
        {"YDAY WNUM", "000 000"},
        {"MM MI", "01 MI"},  // no time keywords without a time
        {"\\DDD \\\\", "D01 \\"},
        {"DD\\", "01"},  // a backslash at the end ends the output
        {"xyz", "xyz"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(day0.format(c.mask)), c.want) << c.mask;
    // YDAY counts from 0: 9 April 2000 is day 31+29+31+9 = 100 of the leap year and prints as 099.
    // DN has no zero padding.
    EXPECT_EQ(text(Date(9, 4, 2000).format("DN/MM YDAY WNUM QUART")), "9/04 099 015 2");
    EXPECT_EQ(text(Date().format("DD")), "(null)");
    EXPECT_EQ(text(Date::high().format("DD")), "(high)");
    EXPECT_EQ(text(day0.format(String("YYYY"))), "1984");
}

TEST_F(Masks, TimeKeywords)
{
    // 2 January 1984, 13:05:09.
    const Time t = Time::fromSeconds(86400 + 13 * 3600 + 5 * 60 + 9);
    struct Case {
        const char *mask;
        const char *want;
    };
    // SSS, MIN and HHH are totals padded to ten, eight and six digits. Here that is 133509
    // seconds, 133509/60 = 2225 minutes and 133509/3600 = 37 hours. H12 turns 13 into 01 with PM.
    const Case cases[] = {
        {"DD/MM/YY HH:MI:SS", "02/01/84 13:05:09"},
        {"MM MI", "01 05"},
        {"H12 AM am Am", "01 PM pm Pm"},
        {"SSS MIN HHH", "0000133509 00002225 000037"},
        {"DDD DD", "00001 02"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(t.format(c.mask)), c.want) << c.mask;
    // Noon prints as 12 PM, while midnight prints as 00 AM, as the next test's cases show.
    EXPECT_EQ(text(Time::fromSeconds(11 * 3600).format("H12 AM")), "11 AM");
    EXPECT_EQ(text(Time::fromSeconds(12 * 3600).format("H12 AM")), "12 PM");
    EXPECT_EQ(text(Time().format("HH")), "(null)");
    EXPECT_EQ(text(Time::high().format("HH")), "(high)");
}

TEST_F(Masks, TimesBeforeTheOrigin)
{
    // A point in time before 1 January 1984 prints as the day it falls on
    // and the clock reading of that day, as any other time does.
    struct Case {
        int32 seconds;
        const char *want;
    };
    // Fields come from floor division, unlike _time_to_dhms, so -1 is 23:59:59 of the day before
    // and -86401 is 23:59:59 two days back. No time zone enters: -441763200 - 5*3600 + 1 prints as
    // 19:00:01 on 31/12/69 from the seconds alone.
    const Case cases[] = {
        {-1, "31/12/83 23:59:59 11 PM"},
        {-3600, "31/12/83 23:00:00 11 PM"},
        {-86400, "31/12/83 00:00:00 00 AM"},
        {-86401, "30/12/83 23:59:59 11 PM"},
        {-441763200 + 1, "01/01/70 00:00:01 00 AM"},
        {-441763200 - 5 * 3600 + 1, "31/12/69 19:00:01 07 PM"},
        {NULL_LONG + 1, "13/12/15 20:45:53 08 PM"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(Time::fromSeconds(c.seconds).format("DD/MM/YY HH:MI:SS H12 AM")), c.want)
            << c.seconds;
}

TEST_F(Masks, OutputIsBounded)
{
    // A 300-character mask and 200-character names stop at 255 characters.
    const std::string mask(300, 'X');
    // A mask with no keywords is copied and cut to 255 characters.
    const char *out = Date::fromDay(0).format(mask.c_str());
    EXPECT_EQ(std::string(out), std::string(255, 'X'));

    InternatConfig &c = _internatConfig();
    // Month names become 200 'n' characters, and MONTH prints them upper-cased. So the output
    // starts with 200 'N', and twenty repeats, 20*204 = 4080 characters, are cut to 255.
    c.months[0] = String(std::string(200, 'n').c_str());
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "MONTH DD ";
    out = Date::fromDay(0).format(many.c_str());
    EXPECT_EQ(std::string(out).size(), 255u);
    EXPECT_EQ(std::string(out).substr(0, 200), std::string(200, 'N'));

    std::string years;
    for (int i = 0; i < 100; ++i)
        years += "YYYYYY";
    // 100 YYYYYY keywords would print 600 digits; Time::format is bounded in the same way.
    out = Time::fromSeconds(0).format(years.c_str());
    EXPECT_EQ(std::string(out).size(), 255u);
}

// ---- time stamps ----

std::time_t fakeNow = 0;
// The fake clock reads fakeNow, which each test moves by hand to drive the stamps.
std::time_t fakeClock() { return fakeNow; }

class Stamps : public testing::Test {
protected:
    void SetUp() override
    {
        // lastStamp() holds the last stamp handed out and is shared by all TimeStamps. It is reset
        // so earlier tests cannot raise the starting point, and the clock starts 1000 seconds
        // after the origin.
        old_ = _setLocalClock(&fakeClock);
        lastStamp() = TimeStamp();
        fakeNow = 441763200 + 1000;
    }
    void TearDown() override { _setLocalClock(old_); }
    LocalClock old_ = nullptr;
};

TEST_F(Stamps, TwoInOneSecondThenTheNextSecond)
{
    TimeStamp a, b, c;
    a.setUserId(7);
    // setNow returns true when the stamp takes the clock's second with sequence 0. It returns
    // false when it continues one past the last stamp. A user id set before setNow is kept.
    EXPECT_TRUE(a.setNow());
    EXPECT_FALSE(b.setNow());
    EXPECT_EQ(a.time().seconds(), 1000);
    EXPECT_EQ(a.nSec(), 0);
    EXPECT_EQ(b.nSec(), 1);
    EXPECT_EQ(a.userId(), 7);
    EXPECT_LT(a, b);
    // Once the clock moves on, the sequence starts again at 0.
    fakeNow += 1;
    EXPECT_TRUE(c.setNow());
    EXPECT_EQ(c.nSec(), 0);
    EXPECT_EQ(c.time().seconds(), 1001);
    EXPECT_LT(b, c);
}

TEST_F(Stamps, ClockGoingBackContinuesFromTheLast)
{
    TimeStamp a, b, c;
    a.setNow();
    fakeNow -= 3600;
    // With the clock an hour behind, the stamp still goes one past the last, to (1000, 1), so
    // stamps never go back.
    EXPECT_FALSE(b.setNow());
    EXPECT_EQ(b.time().seconds(), 1000);
    EXPECT_EQ(b.nSec(), 1);
    EXPECT_LT(a, b);
    fakeNow += 3601;
    c.setNow();
    EXPECT_LT(b, c);
}

TEST_F(Stamps, MoreThan65535InOneSecondMoveOn)
{
    TimeStamp prev;
    prev.setNow();
    // Stamps 1 to 65535 take sequences 1 to 65535 of second 1000. The 65536th runs out of 16-bit
    // sequences and moves to (1001, 0) before the clock gets there.
    for (int i = 1; i <= 65536; ++i) {
        TimeStamp next;
        next.setNow();
        ASSERT_LT(prev, next) << i;
        prev = next;
    }
    // 65536 stamps after the first: the second one runs out at 65535.
    EXPECT_EQ(prev.time().seconds(), 1001);
    EXPECT_EQ(prev.nSec(), 0);
    // The real clock reaching that second goes on from there.
    fakeNow += 1;
    TimeStamp next;
    // When the clock reaches 1001, the last stamp is already (1001, 0), so this one continues at
    // (1001, 1) and reports false.
    EXPECT_FALSE(next.setNow());
    EXPECT_EQ(next.time().seconds(), 1001);
    EXPECT_EQ(next.nSec(), 1);
}

TEST_F(Stamps, IncrementAndDecrement)
{
    TimeStamp a;
    a.setNow();
    TimeStamp old = a;
    TimeStamp b;
    b.setNow();
    b.setNow();  // the last stamp is now (1000, 2)
    // ++ steps one sequence and moves lastStamp() only when the result is past it. Here old
    // reaches (1000, 1), below the last (1000, 2), so the last stays.
    ++old;       // (1000, 1): an old copy must not move the last stamp back
    EXPECT_EQ(old.nSec(), 1);
    EXPECT_EQ(lastStamp().nSec(), 2);
    // b sits at the last stamp, so stepping it moves the last forward, and setNow goes on from
    // there with 4.
    ++b;
    EXPECT_EQ(b.nSec(), 3);
    EXPECT_EQ(lastStamp().nSec(), 3);
    TimeStamp c;
    c.setNow();
    EXPECT_EQ(c.nSec(), 4);

    TimeStamp full(Time::fromSeconds(1000), 0xFFFF, 0);
    // At sequence 0xFFFF the second has no next sequence, so ++ takes a new stamp past every
    // earlier one.
    ++full;  // takes a new stamp
    EXPECT_GT(full, c);

    TimeStamp z(Time::fromSeconds(500), 0, 9);
    const TimeStamp zOld = z;
    // -- at sequence 0 borrows from the second: (500, 0) becomes (499, 0xFFFF).
    --z;
    EXPECT_EQ(z.time().seconds(), 499);
    EXPECT_EQ(z.nSec(), 0xFFFF);
    EXPECT_LT(z, zOld);
    --z;
    EXPECT_EQ(z.nSec(), 0xFFFE);
}

TEST_F(Stamps, CompareDescribeAndMove)
{
    const TimeStamp a(Time::fromSeconds(10), 5, 1);
    const TimeStamp b(Time::fromSeconds(10), 5, 2);
    // Equality compares time and sequence only.
    EXPECT_EQ(a, b);  // the user id takes no part
    // Within one second, cmp returns the difference of the sequences: 5 - 9 = -4, or 65535 - 0.
    // Across seconds it returns only the sign, -1.
    EXPECT_EQ(a.cmp(TimeStamp(Time::fromSeconds(10), 9, 0)), -4);
    EXPECT_EQ(a.cmp(TimeStamp(Time::fromSeconds(11), 0, 0)), -1);
    EXPECT_EQ(
        TimeStamp(Time::fromSeconds(10), 0xFFFF, 0).cmp(TimeStamp(Time::fromSeconds(10), 0, 0)),
        0xFFFF);
    TimeStamp m = a;
    // += adds seconds and leaves the sequence as it is.
    m += 60;
    EXPECT_EQ(m.time().seconds(), 70);
    EXPECT_EQ(m.nSec(), 5);
    // setTime copies time and sequence but keeps this stamp's own user id, 1 rather than 99.
    m.setTime(TimeStamp(Time::fromSeconds(3), 4, 99));
    EXPECT_EQ(m.time().seconds(), 3);
    EXPECT_EQ(m.nSec(), 4);
    EXPECT_EQ(m.userId(), 1);
    // Two days after the origin is 3 January 1984.
    EXPECT_EQ(toDate(TimeStamp(Time::fromSeconds(86400 * 2))), Date(3, 1, 1984));

    const TimeStamp d(Time::fromSeconds(86400 + 3661), 65535, 65534);
    EXPECT_EQ(d.descr(), "(Time: 02/01/84 01:01:01, seqn: 65535, uid: 65534)");
    // A null stamp describes itself with an empty time field.
    EXPECT_EQ(TimeStamp().descr(), "(Time: , seqn: 0, uid: 0)");
    EXPECT_TRUE(TimeStamp().isNull());
}

// ---- Boolean ----

TEST(BooleanValue, ConstructionAndOrder)
{
    // Values follow the sign of the parsed number with no cut to 32 bits. 4294967296 has its low
    // 32 bits all zero, and 2147483648 would wrap negative, yet both give 1. "yes" reads as 0,
    // while the empty text and the null pointer give -1.
    struct Case {
        const char *text;
        int32 value;
    };
    // A number beyond 32 bits keeps its sign: it is no 0 and no null.
    const Case cases[] = {{"-3", -1},         {"0", 0},          {"12", 1},
                          {"", -1},           {"yes", 0},        {nullptr, -1},
                          {"4294967296", 1},  {"2147483648", 1}, {"-4294967296", -1},
                          {"-2147483649", -1}};
    for (const Case &c : cases)
        EXPECT_EQ(Boolean(c.text).value(), c.value) << text(c.text);
    EXPECT_EQ(toBoolean(-5).value(), -1);
    EXPECT_EQ(toBoolean(7).value(), 1);
    EXPECT_EQ(toBoolean(Num(0)).value(), 0);
    EXPECT_EQ(toBoolean(Num()).value(), -1);  // the null number is the null long
    // The order is null, then false, then true; only true converts to bool true.
    EXPECT_LT(Boolean(), Boolean(false));
    EXPECT_LT(Boolean(false), Boolean(true));
    EXPECT_TRUE(static_cast<bool>(Boolean(true)));
    EXPECT_FALSE(static_cast<bool>(Boolean()));
    EXPECT_TRUE(!Boolean());
    EXPECT_TRUE(!Boolean(false));
    EXPECT_EQ(text(toCharPtr(Boolean())), "(null)");
    EXPECT_EQ(text(toCharPtr(Boolean(true))), "1");
    EXPECT_EQ(text(toCharPtr(Boolean(false))), "0");
}

TEST(BooleanValue, Masks)
{
    // A mask holds the texts for true, false and null on separate lines. A value whose line is
    // missing gets the empty text.
    const char *mask = "Yes\nNo\nMaybe";
    EXPECT_EQ(text(Boolean(true).format(mask)), "Yes");
    EXPECT_EQ(text(Boolean(false).format(mask)), "No");
    EXPECT_EQ(text(Boolean().format(mask)), "Maybe");
    EXPECT_EQ(text(Boolean(true).format("Yes")), "Yes");
    EXPECT_EQ(text(Boolean(false).format("Yes")), "");
    EXPECT_EQ(text(Boolean().format("Yes")), "");
    EXPECT_EQ(text(Boolean().format("Y\nN")), "");
    EXPECT_EQ(text(Boolean(false).format(String("a\nb\nc"))), "b");
    // Without a mask: the library text (its built-in form before start-up).
    EXPECT_EQ(text(Boolean(true).format(static_cast<const char *>(nullptr))), "Yes");
    EXPECT_EQ(text(Boolean(false).format("")), "No");
    // A line longer than the buffer is cut at 255 characters.
    const std::string longLine(400, 'z');
    EXPECT_EQ(std::string(Boolean(true).format(longLine.c_str())).size(), 255u);
}

// ---- local time with TZ fixed, in a subprocess ----

std::string runWithTz(const char *tz, const char *args)
{
    // The shell sets TZ only for time_prog, so the test process keeps its own zone. KV_TESTBIN_DIR
    // is joined to the literal at compile time.
    std::string cmd = "TZ=";
    cmd += tz;
    cmd += " " KV_TESTBIN_DIR "/time_prog ";
    cmd += args;
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "(popen failed)";
    std::string out;
    char buf[256];
    // Collects all the output, not just the first line.
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    const int status = pclose(p);
    // A failed or abnormal exit is appended to the output, so the comparison fails and shows it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "(exit status)";
    return out;
}

TEST(TimeZone, OsTimeIsLocal)
{
    // 1 July 2024 12:00:00 UTC (summer time in Berlin) and 1 January 2024.
    EXPECT_EQ(runWithTz("UTC", "1719835200"), "01/07/2024 12:00:00\n");
    // Berlin is UTC+2 in July and UTC+1 in January, so osTime applies the offset that holds on its
    // own date.
    EXPECT_EQ(runWithTz("Europe/Berlin", "1719835200"), "01/07/2024 14:00:00\n");
    EXPECT_EQ(runWithTz("UTC", "1704110400"), "01/01/2024 12:00:00\n");
    EXPECT_EQ(runWithTz("Europe/Berlin", "1704110400"), "01/01/2024 13:00:00\n");
    EXPECT_EQ(runWithTz("UTC", "441763200"), "01/01/1984 00:00:00\n");
    // Before the origin, west and east of UTC and at the system's epoch.
    EXPECT_EQ(runWithTz("UTC", "441763199"), "31/12/1983 23:59:59\n");
    // New York at UTC-5 and St. John's at UTC-3:30 put one second after the origin on the evening
    // before, a local date before 1984.
    EXPECT_EQ(runWithTz("America/New_York", "441763201"), "31/12/1983 19:00:01\n");
    EXPECT_EQ(runWithTz("America/St_Johns", "441763201"), "31/12/1983 20:30:01\n");
    EXPECT_EQ(runWithTz("UTC", "1"), "01/01/1970 00:00:01\n");
    EXPECT_EQ(runWithTz("Asia/Kolkata", "0"), "01/01/1970 05:30:00\n");
    // Beyond the 32-bit range the time saturates to high.
    EXPECT_EQ(runWithTz("UTC", "4000000000"), "(high)\n");
}

}  // namespace
