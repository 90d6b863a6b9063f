// faults_test.cpp
//    srvgate's fault-rule lines: what is a rule, what is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/srvgate/faults.h"

namespace kv::srvgate {
namespace {

// One fault-rule line and what parsing it must give: ok is parseLine's result, rules how many
// rules it appends (0 or 1), and op, kind and text that rule's fields, which are ignored when
// rules is 0.
struct RuleCase {
    const char *line;
    bool ok;
    int rules;
    int op;
    FaultKind kind;
    const char *text;
};

TEST(GateFaultsTest, RuleLines)
{
    // Comment and blank lines succeed but add no rule; "*" becomes op -1 and "login" op 8; every
    // rejected line must leave the vector empty.
    const RuleCase cases[] = {
        {"# a comment", true, 0, 0, FaultKind::Shadow, ""},
        {"   ", true, 0, 0, FaultKind::Shadow, ""},
        {"27 shadow", true, 1, 27, FaultKind::Shadow, "srvgate: fault rule"},
        {"27 shadow \"disk \\\"on\\\" fire\"", true, 1, 27, FaultKind::Shadow, "disk \"on\" fire"},
        {"* shadow x", true, 1, -1, FaultKind::Shadow, "x"},
        {"login refuse", true, 1, 8, FaultKind::Refuse, "login refused"},
        {"8 refuse \"not today\"", true, 1, 8, FaultKind::Refuse, "not today"},
        {"27 broken truncate", true, 1, 27, FaultKind::Broken, ""},
        {"27 refuse", false, 0, 0, FaultKind::Shadow, ""},  // only the login is refused
        {"27 broken sideways", false, 0, 0, FaultKind::Shadow, ""},
        {"48 shadow", false, 0, 0, FaultKind::Shadow, ""},
        {"-1 shadow", false, 0, 0, FaultKind::Shadow, ""},
        {"27", false, 0, 0, FaultKind::Shadow, ""},
        {"27 shadow \"open", false, 0, 0, FaultKind::Shadow, ""},
        {"27 shadow a b", false, 0, 0, FaultKind::Shadow, ""},
    };
    for (const RuleCase &c : cases) {
        // A fresh vector for each case, so the size check counts only this line's rules.
        std::vector<FaultRule> rules;
        std::string why;
        EXPECT_EQ(Faults::parseLine(c.line, rules, why), c.ok) << c.line << ": " << why;
        // ASSERT ends the test here, so rules[0] is never read from a vector of the wrong size.
        ASSERT_EQ(rules.size(), static_cast<size_t>(c.rules)) << c.line;
        if (c.rules == 1) {
            EXPECT_EQ(rules[0].op, c.op) << c.line;
            EXPECT_EQ(rules[0].kind, c.kind) << c.line;
            // Broken rules are checked by op and kind only; their text is not compared.
            if (c.kind != FaultKind::Broken) {
                EXPECT_EQ(rules[0].text, c.text) << c.line;
            }
        }
    }
}

}  // namespace
}  // namespace kv::srvgate
