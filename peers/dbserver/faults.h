// faults.h
//    Fault rules of the stand-in server: misbehaviour on request, so that the
//    clients' handling of errors, notifications, split replies, slow and dead
//    servers can be tested.  One rule per line of the --faults file; the
//    grammar is in peers/dbserver/README.md.
#pragma once

#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"

namespace kv::velserver {

enum class FaultKind {
    Reply,        // OP reply VALUE
    Error,        // OP error CODE [FIELD...]
    Notify,       // OP notify K
    Pad,          // OP pad WORDS
    Delay,        // OP delay SECONDS
    Drop,         // OP drop
    Die,          // OP die
    DieUndo,      // OP die-undo
    ShortPart,    // OP short-part [WORDS]
    MissingLast,  // OP missing-last
    Data,         // OP data [FIELD...]
    LoginRefuse,  // login refuse
};

// A field of an error or data rule as written: a number, a text, the null text
// (@null) or the high value (@high).
struct FaultField {
    enum Kind { Number, Text, Null, High } kind = Number;
    long long number = 0;
    std::string text;
};

struct FaultRule {
    int op = 0;
    FaultKind kind = FaultKind::Reply;
    int32 value = 0;     // reply value, notify count, pad words, short-part words
    int32 code = 0;      // error code
    double seconds = 0;  // delay
    std::vector<FaultField> fields;
    int line = 0;
};

class FaultSet {
public:
    // Replaces the rules with those of the file.  Lines that cannot be read
    // are skipped and described in `problems` (one text per line); false
    // when the file itself cannot be read (the rules are then empty).
    bool load(const std::string &path, std::vector<std::string> &problems);
    // Parses one line; false with a reason when it is not a rule.  Empty
    // and comment lines give true and no rule.
    static bool parseLine(const std::string &line, std::vector<FaultRule> &out, std::string &why);

    // The rules for an operation, in file order.
    std::vector<const FaultRule *> forOp(int op) const;
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

private:
    std::vector<FaultRule> rules_;
};

}  // namespace kv::velserver
