// anyvalue_test.cpp
//    Tagged values: the conversion matrix over every tag, comparison without
//    overflow, arithmetic with null and high, references, aliases.
#include <gtest/gtest.h>

#include <climits>

#include "kfound/itypes/anyvalue.h"
#include "kfound/msgtable/message.h"

namespace kv {
namespace {

TEST(AnyValueTest, ConversionMatrix)
{
    const AnyValue values[] = {
        AnyValue(),
        AnyValue(12),
        AnyValue("42"),
        AnyValue(Date(2, 1, 1984)),
        AnyValue(Time::fromSeconds(3725)),
        AnyValue(Boolean(true)),
        AnyValue(3, -4),
        AnyValue(ObjectId{1, 2}),
    };
    // Expected results for one value under every conversion; asBoolean is the value() of
    // toBoolean, and -1 in the rows where the test expects neither true nor false.
    struct Row {
        int16 tag;
        const char *text;  // toString; null: the null text
        // True where toCharPtr gives null: the empty value, the pair and the object id, although
        // toString still prints the last two.
        bool charPtrNull;
        int32 asInt;
        bool asBool;
        int32 asBoolean;
        // Of the eight values only the default-built one is null.
        bool isNull;
    } rows[] = {
        {-1, nullptr, true, NULL_LONG, true, -1, true},
        {0, "12", false, 12, true, 1, false},
        {1, "42", false, 42, true, 1, false},
        {2, "02/01/1984", false, 1, true, -1, false},
        {3, "01:02:05", false, 3725, true, -1, false},
        {5, "1", false, 1, true, 1, false},
        {6, "(3,-4)", true, NULL_LONG, true, -1, false},
        {8, "*(1,2)", true, NULL_LONG, true, -1, false},
    };
    // SCOPED_TRACE names the failing row by its tag, so a report says which value broke.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const AnyValue &v = values[i];
        const Row &r = rows[i];
        SCOPED_TRACE(r.tag);
        EXPECT_EQ(v.getType(), r.tag);
        if (r.text == nullptr)
            EXPECT_TRUE(toString(v).isNull());
        else
            EXPECT_EQ(toString(v), String(r.text));
        EXPECT_EQ(toCharPtr(v) == nullptr, r.charPtrNull);
        EXPECT_EQ(toInt(v), r.asInt);
        EXPECT_EQ(toBool(v), r.asBool);
        EXPECT_EQ(toBoolean(v).value(), r.asBoolean);
        EXPECT_EQ(v.isNull(), r.isNull);
    }
    EXPECT_TRUE(toNum(AnyValue()).isNull());
    // Date(2, 1, 1984) is day 1, since Date(1, 1, 1984) plus 1 gives day 1 in the arithmetic test;
    // toNum gives that day number, and day 0 gives a zero Num.
    EXPECT_EQ(toNum(AnyValue(Date(2, 1, 1984))), Num(1));
    EXPECT_TRUE(toNum(AnyValue(Date::fromDay(0))).isZero());
    // One day is 86400 seconds both ways: 86405 seconds becomes day 1, and day 1 becomes 86400
    // seconds.
    EXPECT_EQ(toDate(AnyValue(Time::fromSeconds(86400 + 5))).dayNumber(), 1);
    EXPECT_EQ(toTime(AnyValue(Date::fromDay(1))).seconds(), 86400);
    EXPECT_TRUE(toDate(AnyValue(6, 7)).isNull());
    EXPECT_TRUE(toTime(AnyValue()).isNull());
    EXPECT_EQ(toObjectId(AnyValue(ObjectId{1, 2})).second, 2);
    EXPECT_EQ(toObjectId(AnyValue(5)).first, 0);
    EXPECT_EQ(AnyValue(3, -4).x(), 3);
    // A value that is not a pair reads -1 as its y().
    EXPECT_EQ(AnyValue(5).y(), -1);
    // Null and high of the value types.
    const AnyValue nullBool{Boolean()};
    EXPECT_TRUE(nullBool.isNull());
    // A null Boolean is null, yet toBool still gives true, as in the first row of the table.
    EXPECT_TRUE(toBool(nullBool));
    EXPECT_TRUE(AnyValue(NULL_LONG).isNull());
    EXPECT_EQ(toString(AnyValue(HIGH_LONG)), String("(high value)"));
    // Only the 32-bit NULL_LONG is null; the same number held as long long prints as an ordinary
    // number.
    EXPECT_EQ(toString(AnyValue(static_cast<long long>(NULL_LONG))), String("-2147483648"));
    EXPECT_EQ(toString(AnyValue(5000000000LL)), String("5000000000"));
    EXPECT_EQ(toString(AnyValue(2.5)), String("2.5"));
    EXPECT_EQ(toString(AnyValue('x')), String("x"));
    // A pair with x 0 and y -1, and an object id whose first part is 0, both count as null.
    EXPECT_TRUE(AnyValue(0, -1).isNull());
    EXPECT_TRUE(AnyValue(ObjectId{0, 5}).isNull());
}

// The extreme coordinates make a plain 32-bit difference overflow (INT32_MAX - INT32_MIN); only
// the sign of cmp is checked.
TEST(AnyValueTest, ComparisonWithoutOverflow)
{
    EXPECT_LT(cmp(AnyValue(INT32_MIN + 1, -1), AnyValue(INT32_MAX, 1)), 0);
    EXPECT_GT(cmp(AnyValue(INT32_MAX, INT32_MAX), AnyValue(INT32_MIN, INT32_MIN)), 0);
    EXPECT_GT(cmp(AnyValue(ObjectId{INT32_MAX, 1}), AnyValue(ObjectId{INT32_MIN + 1, 1})), 0);
    EXPECT_LT(cmp(AnyValue(ObjectId{1, INT32_MIN + 1}), AnyValue(ObjectId{1, INT32_MAX})), 0);
    // The number 12 and the text "12" compare equal, and null sorts below 1.
    EXPECT_EQ(cmp(AnyValue(12), AnyValue("12")), 0);
    EXPECT_LT(cmp(AnyValue("abc"), AnyValue("abd")), 0);
    EXPECT_LT(cmp(AnyValue(Date::fromDay(1)), AnyValue(Date::high())), 0);
    EXPECT_GT(cmp(AnyValue(true), AnyValue(false)), 0);
    EXPECT_EQ(cmp(AnyValue(), AnyValue()), 0);
    EXPECT_LT(cmp(AnyValue(), AnyValue(1)), 0);
}

TEST(AnyValueTest, ArithmeticWithNullAndHigh)
{
    AnyValue d(Date(1, 1, 1984));
    d += AnyValue(1);
    EXPECT_EQ(toDate(d).dayNumber(), 1);
    AnyValue diff(Date::fromDay(10));
    diff -= AnyValue(Date::fromDay(3));
    // A date minus a date gives a NUM of days: 10 - 3 = 7.
    EXPECT_EQ(diff.getType(), AnyValue::NUM);
    EXPECT_EQ(toInt(diff), 7);
    AnyValue high(Date::high());
    high += AnyValue(5);
    // High plus 5 stays high, and INT32_MAX - 2 plus 10 goes past the range and becomes HIGH_LONG.
    EXPECT_EQ(toDate(high).dayNumber(), HIGH_LONG);
    AnyValue nullDate(Date{});
    nullDate -= AnyValue(5);
    EXPECT_TRUE(nullDate.isNull());
    AnyValue big(Date::fromDay(INT32_MAX - 2));
    big += AnyValue(10);
    EXPECT_EQ(toDate(big).dayNumber(), HIGH_LONG);
    AnyValue t(Time::fromSeconds(100));
    t *= AnyValue(3);
    EXPECT_EQ(toTime(t).seconds(), 300);
    AnyValue tdiff(Time::fromSeconds(100));
    tdiff -= AnyValue(Time::fromSeconds(40));
    EXPECT_EQ(toInt(tdiff), 60);
    // Num plus Date takes the date's type: 5 + day 2 = day 7.
    AnyValue n(Num(5));
    n += AnyValue(Date::fromDay(2));
    EXPECT_EQ(n.getType(), AnyValue::DATE);
    EXPECT_EQ(toDate(n).dayNumber(), 7);
    AnyValue nn(Num(5));
    nn *= AnyValue();
    EXPECT_TRUE(nn.isNull());
    AnyValue s("ab");
    // A string plus a number appends its text ("ab" + 12 = "ab12"); a string minus a number
    // becomes null.
    s += AnyValue(12);
    EXPECT_EQ(toString(s), String("ab12"));
    s -= AnyValue(1);
    EXPECT_TRUE(s.isNull());
    AnyValue p(1, 2);
    p += AnyValue(1);
    EXPECT_EQ(p.x(), -1);
}

TEST(AnyValueTest, ReferencesAndAliases)
{
    AnyValue v(1);
    // r holds a pointer to v: assigning to r writes the new value into v.
    AnyValue r(&v);
    EXPECT_EQ(r.getType(), AnyValue::REFERENCE);
    r = AnyValue("abc");
    EXPECT_EQ(toString(v), String("abc"));
    EXPECT_TRUE(r.isString());
    // A reference to a reference refers to the final value.
    AnyValue rr(&r);
    rr += AnyValue("d");
    EXPECT_EQ(toString(v), String("abcd"));
    // Assigning a reference to its own target, and a value to itself.
    v = r;
    EXPECT_EQ(toString(v), String("abcd"));
    const AnyValue &self = v;  // through a reference, as real code meets it
    v = self;
    EXPECT_EQ(toString(v), String("abcd"));
    // set from a value that lives inside the target.
    AnyValue s("xyz");
    // set must read its source before replacing the text it lives in; s += s doubles "xyz" the
    // same way.
    s.set(AnyValue(string(s)));
    EXPECT_EQ(toString(s), String("xyz"));
    s += s;
    EXPECT_EQ(toString(s), String("xyzxyz"));
    // Copying a reference keeps the referenced value.
    AnyValue copy(r);
    copy.clear();
    EXPECT_TRUE(v.isNull());
}

TEST(AnyValueDeathTest, ReferenceToItselfIsRefused)
{
    // EXPECT_EXIT runs each block in a child process: making v refer to itself through r, and
    // building a reference from a null pointer, each end with exit status 1.
    EXPECT_EXIT(
        {
            AnyValue v(1);
            AnyValue r(&v);
            v.set(r);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ AnyValue r(static_cast<AnyValue *>(nullptr)); }, ::testing::ExitedWithCode(1),
                "");
}

TEST(AnyValueDeathTest, HeldValueOfTheWrongType)
{
    // The assertion text names the tag each accessor needs: 1 for string() and 0 for num(); the
    // parentheses are escaped for the regex.
    EXPECT_EXIT(string(AnyValue(12L)), ::testing::ExitedWithCode(1),
                "Assertion failed \\(av.ty == \\(1\\)\\)");
    EXPECT_EXIT(num(AnyValue("abc")), ::testing::ExitedWithCode(1),
                "Assertion failed \\(av.ty == \\(0\\)\\)");
}

TEST(AnyValueTest, MessageArguments)
{
    // #0, #1 and #2 are filled in order; a missing argument, a null String, a null AnyValue and
    // NULL_LONG each leave an empty place.
    const Message m("Index #0 is out of bounds (#1 - #2).");
    EXPECT_EQ(m(12L, 0, 10), String("Index 12 is out of bounds (0 - 10)."));
    EXPECT_EQ(m(12L, 0), String("Index 12 is out of bounds (0 - )."));
    EXPECT_EQ(Message("#0|#1|#2")(String(), AnyValue(), NULL_LONG), String("||"));
    EXPECT_EQ(Message("#0 #1")(Num(7), Boolean(false)), String("7 0"));
}

}  // namespace
}  // namespace kv
