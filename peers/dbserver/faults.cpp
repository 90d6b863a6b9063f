// faults.cpp
//    Reading the fault rules.
#include "peers/dbserver/faults.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kv::velserver {

namespace {

// Splits a rule line into words; a word in double quotes may hold blanks,
// and \" and \\ inside it stand for themselves.  `quoted` tells which words
// were quoted (a quoted @null is a text, not the null text).
bool tokenize(const std::string &line, std::vector<std::string> &words, std::vector<bool> &quoted,
              std::string &why)
{
    // Blanks between words are skipped; every other character starts a word.
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        std::string w;
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                // A backslash takes the next character literally, whatever it is. A backslash at
                // the very end is kept as itself, and the quote is then reported as unterminated.
                if (d == '\\' && i < line.size()) {
                    w += line[i++];
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    w += d;
                }
            }
            if (!closed) {
                why = "unterminated quoted text";
                return false;
            }
            // A quoted word may be empty, as with "".
            words.push_back(w);
            quoted.push_back(true);
        } else {
            // An unquoted word runs to the next blank, so a double quote inside it is an ordinary
            // character.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '\n')
                w += line[i++];
            words.push_back(w);
            quoted.push_back(false);
        }
    }
    return true;
}

bool toInteger(const std::string &s, long long lo, long long hi, long long &out)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    // Base 0, as in C notation. Both bounds are inclusive, and trailing characters make the word
    // not a number.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

}  // namespace

bool FaultSet::parseLine(const std::string &line, std::vector<FaultRule> &out, std::string &why)
{
    std::vector<std::string> w;
    std::vector<bool> q;
    if (!tokenize(line, w, q, why))
        return false;
    // A line is a comment only when its first word is unquoted and starts with '#'; a quoted "#"
    // is an operation word.
    if (w.empty() || (!q[0] && w[0][0] == '#'))
        return true;
    if (w.size() < 2) {
        why = "a rule needs an operation and an action";
        return false;
    }

    FaultRule r;
    long long n = 0;
    if (w[0] == "login") {
        // "login" stands for operation 8.
        r.op = 8;
    } else if (toInteger(w[0], 0, 47, n)) {
        r.op = static_cast<int>(n);
    } else {
        why = "operation '" + w[0] + "' is not a number from 0 to 47 nor 'login'";
        return false;
    }

    const std::string &action = w[1];
    std::size_t args = w.size() - 2;
    auto needArgs = [&](std::size_t lo, std::size_t hi) {
        if (args < lo || args > hi) {
            why = "wrong number of values for '" + action + "'";
            return false;
        }
        return true;
    };

    // The fields from word `first` on: @null, @high, numbers (unquoted),
    // texts.
    auto readFields = [&](std::size_t first) {
        for (std::size_t i = first; i < w.size(); ++i) {
            FaultField f;
            long long v = 0;
            // @null and @high are special only when unquoted; quoted, they are ordinary texts.
            if (!q[i] && w[i] == "@null") {
                f.kind = FaultField::Null;
            } else if (!q[i] && w[i] == "@high") {
                f.kind = FaultField::High;
            } else if (!q[i] && toInteger(w[i], INT32_MIN, UINT32_MAX, v)) {
                f.kind = FaultField::Number;
                f.number = v;
                f.text = w[i];  // kept in case the field is a text
            } else {
                if (w[i].size() > 65535) {
                    why = "field text longer than 65535 characters";
                    return false;
                }
                f.kind = FaultField::Text;
                f.text = w[i];
            }
            r.fields.push_back(f);
        }
        return true;
    };

    if (action == "reply") {
        if (!needArgs(1, 1))
            return false;
        if (!toInteger(w[2], INT32_MIN, INT32_MAX, n)) {
            why = "reply value '" + w[2] + "' is not a 32-bit number";
            return false;
        }
        r.kind = FaultKind::Reply;
        r.value = static_cast<int32>(n);
    } else if (action == "error") {
        if (!needArgs(1, 64))
            return false;
        // Up to 64 values are allowed: the code and then at most 63 fields.
        if (!toInteger(w[2], -32768, 32767, n) || n == 0) {
            why = "error code '" + w[2] + "' is not a non-zero 16-bit number";
            return false;
        }
        r.kind = FaultKind::Error;
        r.code = static_cast<int32>(n);
        if (!readFields(3))
            return false;
    } else if (action == "data") {
        // A data rule may have any number of fields, including none.
        r.kind = FaultKind::Data;
        if (!readFields(2))
            return false;
    } else if (action == "notify" || action == "pad") {
        if (!needArgs(1, 1))
            return false;
        // notify allows at most 1000 and pad at most 1000000.
        long long hi = action == "notify" ? 1000 : 1000000;
        if (!toInteger(w[2], 0, hi, n)) {
            why = "'" + action + "' takes a count from 0 to " + std::to_string(hi);
            return false;
        }
        r.kind = action == "notify" ? FaultKind::Notify : FaultKind::Pad;
        r.value = static_cast<int32>(n);
    } else if (action == "delay") {
        if (!needArgs(1, 1))
            return false;
        char *end = nullptr;
        errno = 0;
        double s = std::strtod(w[2].c_str(), &end);
        // The value must be a finite decimal such as "1.5"; "inf" and "nan" fail isfinite.
        if (errno != 0 || *end != '\0' || w[2].empty() || !std::isfinite(s) || s < 0 || s > 3600) {
            why = "delay '" + w[2] + "' is not a number of seconds from 0 to 3600";
            return false;
        }
        r.kind = FaultKind::Delay;
        r.seconds = s;
    } else if (action == "short-part") {
        if (!needArgs(0, 1))
            return false;
        // Without a value, short-part uses 100 words.
        n = 100;
        if (args == 1 && !toInteger(w[2], 0, 252, n)) {
            why = "short-part takes a word count from 0 to 252";
            return false;
        }
        r.kind = FaultKind::ShortPart;
        r.value = static_cast<int32>(n);
    } else if (action == "drop" || action == "die" || action == "die-undo" ||
               action == "missing-last") {
        if (!needArgs(0, 0))
            return false;
        r.kind = action == "drop"       ? FaultKind::Drop
                 : action == "die"      ? FaultKind::Die
                 : action == "die-undo" ? FaultKind::DieUndo
                                        : FaultKind::MissingLast;
    } else if (action == "refuse" && w[0] == "login") {
        if (!needArgs(0, 0))
            return false;
        r.kind = FaultKind::LoginRefuse;
    } else {
        why = "unknown action '" + action + "'";
        return false;
    }
    out.push_back(std::move(r));
    return true;
}

bool FaultSet::load(const std::string &path, std::vector<std::string> &problems)
{
    // The rules are cleared first, so a file that cannot be opened leaves the set empty.
    rules_.clear();
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "r"), std::fclose);
    if (!f) {
        problems.push_back("cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    std::string line;
    int lineNo = 0;
    int c;
    auto flush = [&]() {
        // Every line, blank ones included, advances the count, so the numbers match the file.
        ++lineNo;
        std::string why;
        std::size_t before = rules_.size();
        if (!parseLine(line, rules_, why))
            problems.push_back(path + ":" + std::to_string(lineNo) + ": " + why);
        // Only the rules added by this line are stamped with its number.
        for (std::size_t i = before; i < rules_.size(); ++i)
            rules_[i].line = lineNo;
        line.clear();
    };
    while ((c = std::fgetc(f.get())) != EOF) {
        if (c == '\n')
            flush();
        else if (line.size() < 1u << 20)
            line += static_cast<char>(c);
    }
    // A last line without a newline is still parsed.
    if (!line.empty())
        flush();
    // Lines that failed to parse do not make load fail; they are only reported in `problems`.
    return true;
}

// The pointers point into rules_ and stay valid only until the next load.
std::vector<const FaultRule *> FaultSet::forOp(int op) const
{
    std::vector<const FaultRule *> out;
    for (const FaultRule &r : rules_)
        if (r.op == op)
            out.push_back(&r);
    return out;
}

}  // namespace kv::velserver
