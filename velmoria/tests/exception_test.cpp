// exception_test.cpp
//    The 36 server errors from one fixture table: fields read in wire order
//    from a reply, their texts, clones that stay independent, and the table
//    and current error.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "velmoria/except/exception.h"
#include "velmoria/tests/memconn.h"

using namespace kv;
using namespace kv::test;

namespace {

// Checks the server error classes against one table of codes, wire fields and expected English
// texts. Each row's fields are queued as a reply with its code; value() reads the reply and the
// error becomes Exception::last(), whose message is compared. Its clone is then sent to show the
// same words come back, and the prototype is refilled to show the clone keeps its own fields.
// timeText formats a time with six as the second argument, giving an empty string when the text is
// null. Other tests vary each field through null, high and ordinary values, walk the prototype
// table and its init, and check the fatal paths.
std::string timeText(int32 s)
{
    const String t = toString(toTime(s), 6);
    return toCharPtr(t) ? toCharPtr(t) : "";
}

struct Row {
    int32 code;
    std::vector<int32> fields;  // the wire words after the reply header
    std::string text;           // message() with the English library texts
};

// Joins word lists in order, for errors with more than one field.
std::vector<int32> cat(std::initializer_list<std::vector<int32>> parts)
{
    std::vector<int32> r;
    for (const auto &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

std::vector<Row> rows()
{
    // S gives the words of a text: its length, then the padded bytes.
    const auto S = textWords;
    // Codes 1 to 36 except 24; that one, the stopped-server error, is built locally in
    // ClassesAndTable.
    return {
        {1, S("obj"), "Deadlock with obj"},
        {2, {100}, "The server's lock table is full; size 100"},
        {3, {1, 2}, "No privilege for the operation; codes 1 2"},
        {4, S("bob"), "The object is locked by bob."},
        {5, {}, "The change would break the database's integrity."},
        {6, {42}, "The object is in use: 42"},
        {7, {64}, "The server's notification table is full; size 64"},
        {8, {3}, "Wrong version 3"},
        {9, {5}, "The client lock table is full; size 5"},
        {10, {}, "The table has no indexes."},
        {11, {-1}, "Invalid index number -1"},
        {12, {7}, "Invalid table 7"},
        {13, {}, "A transaction is already open."},
        {14, {}, "No transaction is open."},
        {15, {0}, "Changes are locked by an unknown owner."},
        {16, S("bad table"), "bad table"},
        {17, {9}, "Invalid object id(9)"},
        {18, {1020}, "Request out of bounds(1020)"},
        {19, {4}, "Invalid client id(4)"},
        {20, {0}, "The remote service reported an error."},
        {21, {}, "Notification from the server."},
        {22, {3, -1}, "Invalid request on the object(3, -1)"},
        {23, {50}, "Too many clients; the limit is 50"},
        {25, {1, 2}, "Incompatible versions: client 1, server 2."},
        {26, S("x"), "Not allowed on a mirror server: x."},
        {27, {12}, "The client no longer exists(12)"},
        {28, cat({S("k"), S("t")}), "Duplicate key k in t."},
        {29, cat({S("velserver"), S("op 27")}), "A lock on velserver is pending for op 27."},
        {30, cat({S("k"), S("t")}), "The key k does not exist in t."},
        {31, cat({S("o"), {3661, 0, NULL_LONG}}),
         "Invalid time stamp on o (" + timeText(3661) + ", " + timeText(0) + ", " +
             timeText(NULL_LONG) + ")."},
        {32, cat({S("o"), {60, 7200}}),
         "The transaction conflicts with another change of o (" + timeText(60) + ", " +
             timeText(7200) + ")."},
        {33, cat({S("syncmark"), S("login refused")}),
         "Login refused for syncmark on login refused."},
        {34, {16}, "Too many attached processes (limit 16)."},
        // A server's text is never a format.
        {35, S("%s%n%d"), "Invalid data: %s%n%d."},
        {36, {MSG_HIGHLEN}, "The server is in administration mode: (high value)."},
    };
}

class ExceptionTest : public ::testing::Test {
protected:
    void SetUp() override { initMessages(); }
};

TEST_F(ExceptionTest, EveryCodeFromAReply)
{
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.code);
        MemConnection c(253, "alpha", 0);
        // A reply carrying the error, then 77 as its data; a notification is
        // followed by the real reply.
        std::vector<int32> words = r.fields;
        words.push_back(77);
        c.replies.push_back(part(5, static_cast<int16>(r.code), words));
        // Code 29 is read as a pending-lock notification, so a second reply with value 6 is queued
        // for the reply loop to reach.
        if (r.code == 29)
            c.replies.push_back(part(6, 0, {77}));
        c(DBM_CHECKPOINT);
        const int32 v = c.value();
        int32 data = 0;
        c >> data;
        EXPECT_FALSE(c.broken());
        EXPECT_EQ(data, 77) << "the fields took the wrong number of words";
        // For the notification, value() returns the second reply's value and no error is recorded.
        if (r.code == 29) {
            EXPECT_EQ(v, 6);
            EXPECT_EQ(Exception::last()->code(), 0);
            continue;
        }
        EXPECT_EQ(v, 5);
        Exception *e = Exception::last();
        ASSERT_EQ(e->code(), r.code);
        EXPECT_EQ(std::string(toCharPtr(e->message())), r.text);
        // The current error is replaced at the next reply: keep a clone.
        std::unique_ptr<Exception> copy(e->clone());

        // send() writes the fields back in the same order and kinds.
        MemConnection out(253, "alpha", 0);
        out.replies.push_back(part(0, 0, {}));
        out(DBM_CHECKPOINT);
        // send() writes the clone's fields into the open request, which is read back after flush.
        copy->send(&out);
        out.flush();
        std::vector<int32> back;
        // Only the first part is read; every row's fields fit in one part.
        for (std::size_t off = 12; off + 4 <= out.sent[0].size(); off += 4) {
            int32 x;
            std::memcpy(&x, out.sent[0].data() + off, 4);
            back.push_back(x);
        }
        EXPECT_EQ(back, r.fields);

        // The clone keeps its fields when the prototype reads new ones.
        Exception *proto = Exception::getException(static_cast<unsigned short>(r.code));
        ASSERT_NE(proto, nullptr);
        ASSERT_NE(proto, copy.get());
        MemConnection other(253, "alpha", 0);
        // Refills the prototype from eight zero words; the clone's code and message must stay as
        // they were.
        other.replies.push_back(part(0, 0, std::vector<int32>(8, 0)));
        other(DBM_CHECKPOINT);
        other.value();
        proto->fill(&other);
        EXPECT_EQ(copy->code(), r.code);
        EXPECT_EQ(std::string(toCharPtr(copy->message())), r.text);
        EXPECT_EQ(copy->isPendNotification(), false);
    }
}

// Every field of every class, sent as the null, the high and an ordinary
// value: the high value is named, the null is empty, and neither is ever
// read as a C text.
TEST_F(ExceptionTest, NullAndHighFieldsOfEveryClass)
{
    enum Which { NUL, HIGH, ORDINARY };
    // Word encodings by field kind. A text is its length word and bytes, with 0 for null and
    // MSG_HIGHLEN for high; a long or a time is one word, with NULL_LONG or HIGH_LONG for the
    // special values.
    const auto words = [](char kind, Which w) -> std::vector<int32> {
        switch (kind) {
        case 'S':
            return w == NUL    ? std::vector<int32>{0}
                   : w == HIGH ? std::vector<int32>{MSG_HIGHLEN}
                               : textWords("obj");
        case 'L': return {w == NUL ? NULL_LONG : w == HIGH ? HIGH_LONG : 42};
        case 'T': return {w == NUL ? NULL_LONG : w == HIGH ? HIGH_LONG : 3661};
        default: return {};  // kept locally, never on the wire
        }
    };
    const auto ordinaryText = [](char kind) -> std::string {
        return kind == 'S' ? "obj" : kind == 'L' ? "42" : kind == 'T' ? timeText(3661) : "";
    };
    MemConnection first;  // builds the prototype table
    // Each prototype from code 1 up to N_CODES is a FieldException; kinds() gives one letter per
    // field in wire order.
    for (unsigned short code = 1; code < Exception::N_CODES; ++code) {
        auto *proto = dynamic_cast<FieldException *>(Exception::getException(code));
        ASSERT_NE(proto, nullptr) << code;
        const std::string kinds = proto->kinds();
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            // Fields of kind 's' never travel on the wire, so there is nothing to vary.
            if (kinds[i] == 's')
                continue;
            for (Which w : {NUL, HIGH, ORDINARY}) {
                SCOPED_TRACE("code " + std::to_string(code) + " field " + std::to_string(i) +
                             " value " + std::to_string(w));
                // The other fields are ordinary; field i has the value under test.
                std::vector<int32> all;
                for (std::size_t j = 0; j < kinds.size(); ++j) {
                    const auto part = words(kinds[j], j == i ? w : ORDINARY);
                    all.insert(all.end(), part.begin(), part.end());
                }
                MemConnection c(253, "alpha", 0);
                c.replies.push_back(part(0, 0, all));
                c(DBM_CHECKPOINT);
                c.value();
                proto->fill(&c);
                ASSERT_FALSE(c.broken());
                const String m = proto->message();
                // The message is always real text, whatever the field holds.
                ASSERT_FALSE(m.isNull() || m.isHigh());
                const std::string text(toCharPtr(m));
                const bool shownHigh = text.find("(high value)") != std::string::npos;
                if (w == HIGH) {
                    EXPECT_TRUE(shownHigh) << text;
                } else {
                    EXPECT_FALSE(shownHigh) << text;
                }
                if (w == ORDINARY) {
                    EXPECT_NE(text.find(ordinaryText(kinds[i])), std::string::npos) << text;
                }
                // A null long must never appear in the text as its raw number.
                if (w == NUL && kinds[i] == 'L') {
                    EXPECT_EQ(text.find("-2147483648"), std::string::npos) << text;
                }
            }
        }
    }
}

TEST_F(ExceptionTest, ClassesAndTable)
{
    MemConnection c;  // the first connection builds the table
    // Code 0 has an entry, 37 is past the table, and each of 1 to 36 has one whose code matches.
    EXPECT_EQ(Exception::getException(0)->code(), 0);
    EXPECT_EQ(Exception::getException(37), nullptr);
    for (unsigned short code = 1; code <= 36; ++code) {
        ASSERT_NE(Exception::getException(code), nullptr);
        EXPECT_EQ(Exception::getException(code)->code(), code);
    }
    const Locked l(String("bob"));
    // For Locked, getLocked() returns the object itself; a ModLocked built from it returns nullptr
    // but keeps the owner in its message.
    EXPECT_EQ(l.getLocked(), &l);
    EXPECT_EQ(l.owner(), String("bob"));
    const ModLocked m(l);
    EXPECT_EQ(m.getLocked(), nullptr);
    EXPECT_EQ(std::string(toCharPtr(m.message())), "Changes are locked by bob.");
    EXPECT_EQ(std::string(toCharPtr(Locked().message())),
              "The object is locked by an unknown owner.");
    EXPECT_EQ(std::string(toCharPtr(CantConvertTable().message())),
              "The table cannot be converted.");

    const PendLockNotif p(String("a"), String("b"));
    std::unique_ptr<Exception> pc(p.clone());
    // The clone keeps the pending-notification kind.
    EXPECT_TRUE(pc->isPendNotification());

    // last() with an argument replaces the current error.
    Exception::last(ServerIsDead(String("alpha")));
    EXPECT_EQ(Exception::last()->code(), 24);
    EXPECT_EQ(std::string(toCharPtr(Exception::last()->message())),
              "The server alpha has stopped.");
}

TEST_F(ExceptionTest, InitWithoutPrototypes)
{
    MemConnection c;
    Exception::clear();
    // init(false) sets up the current error and code 0 without building prototypes. The second
    // init is ignored, so code 5 stays absent until clear() and init(true).
    Exception::init(false);
    Exception::init(true);  // a second call does nothing
    EXPECT_EQ(Exception::last()->code(), 0);
    EXPECT_EQ(Exception::getException(5), nullptr);
    EXPECT_NE(Exception::getException(0), nullptr);
    Exception::clear();
    Exception::init(true);
    EXPECT_NE(Exception::getException(5), nullptr);
}

TEST(ExceptionDeathTest, Fatal)
{
    // A death test has no fixture SetUp, so initMessages is called here.
    initMessages();
    // Before init the current error is an assertion failure.
    EXPECT_EXIT(
        {
            Exception::clear();
            Exception::last();
        },
        ::testing::ExitedWithCode(1), "last_ != \\(0\\)");
    // A negative code stops the process with the error's own text.
    EXPECT_EXIT(
        {
            MemConnection c(253, "alpha", 0);
            c.replies.push_back(part(0, -28, cat({textWords("customers"), textWords("id 7")})));
            c(DBM_CHECKPOINT);
            c.value();
        },
        ::testing::ExitedWithCode(1), "Duplicate key customers in id 7");
    // A code without a class.
    EXPECT_EXIT(
        {
            MemConnection c(253, "alpha", 0);
            c.replies.push_back(part(0, 37, {}));
            c(DBM_CHECKPOINT);
            c.value();
        },
        ::testing::ExitedWithCode(1), "Unknown server error code 37");
}

}  // namespace
