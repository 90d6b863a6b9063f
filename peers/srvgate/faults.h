// faults.h
//    srvgate's fault rules for tests: answer a request with a ShadowError,
//    refuse the login, or send a broken frame.  See README.md.
#pragma once

#include <string>
#include <vector>

namespace kv::srvgate {

enum class FaultKind { Shadow, Refuse, Broken };
enum class BrokenKind { ShortCount, OverCount, Truncate, Close };

struct FaultRule {
    int op = -1;  // -1: every request
    FaultKind kind = FaultKind::Shadow;
    BrokenKind broken = BrokenKind::Close;
    std::string text;
};

class Faults {
public:
    // Reads the rules; lines that are not rules are logged and skipped.
    // False when the file cannot be read.
    bool load(const std::string &path);
    // Parses one line; false (with why) when it is not a rule.  Comments and
    // empty lines give true and no rule.
    static bool parseLine(const std::string &line, std::vector<FaultRule> &into, std::string &why);

    const FaultRule *find(int op, FaultKind kind) const;
    const std::vector<FaultRule> &rules() const noexcept { return rules_; }

private:
    std::vector<FaultRule> rules_;
};

}  // namespace kv::srvgate
