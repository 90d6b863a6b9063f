// faults.cpp
//    Reading the fault rules.
#include "peers/srvgate/faults.h"

#include <cstdlib>
#include <sstream>

#include "kfound/misc/smallfile.h"
#include "peers/srvgate/gatelog.h"

namespace kv::srvgate {

namespace {

// Blank-separated words; a word in double quotes may hold blanks, with \"
// and \\ inside.
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &why)
{
    // Only space and tab separate words. A quote opens a quoted word only at the start of a word.
    // A backslash takes the next character as it is, whatever it is, and a backslash at the very
    // end of the line is kept. Since a closing quote ends the word, "a"b gives the two words a and
    // b.
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size())
                    c = line[i++];
                w += c;
            }
            if (!closed) {
                why = "unclosed quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                w += line[i++];
        }
        words.push_back(w);
    }
    return true;
}

// "*" gives -1 (every op) and "login" gives 8; otherwise one or two digits up to 47 are allowed,
// so "07" is 7 and "48" is refused.
bool parseOp(const std::string &w, int &op)
{
    if (w == "*") {
        op = -1;
        return true;
    }
    if (w == "login") {
        op = 8;
        return true;
    }
    if (w.empty() || w.size() > 2 || w.find_first_not_of("0123456789") != std::string::npos)
        return false;
    op = std::atoi(w.c_str());
    return op <= 47;
}

}  // namespace

// The accepted forms are OP shadow [text], OP refuse [text] and OP broken KIND. refuse is accepted
// only when OP is 8, so "* refuse" ends as "unknown rule refuse".
bool Faults::parseLine(const std::string &line, std::vector<FaultRule> &into, std::string &why)
{
    std::vector<std::string> w;
    if (!splitWords(line, w, why))
        return false;
    // An empty first word (from "") reads the string's terminating NUL, which is not '#', so
    // parseOp refuses it.
    if (w.empty() || w[0][0] == '#')
        return true;
    FaultRule r;
    if (w.size() < 2 || !parseOp(w[0], r.op)) {
        why = "expected OP and a rule";
        return false;
    }
    if (w[1] == "shadow" && w.size() <= 3) {
        r.kind = FaultKind::Shadow;
        r.text = w.size() == 3 ? w[2] : "srvgate: fault rule";
    } else if (w[1] == "refuse" && r.op == 8 && w.size() <= 3) {
        r.kind = FaultKind::Refuse;
        r.text = w.size() == 3 ? w[2] : "login refused";
    } else if (w[1] == "broken" && w.size() == 3) {
        r.kind = FaultKind::Broken;
        if (w[2] == "short-count")
            r.broken = BrokenKind::ShortCount;
        else if (w[2] == "over-count")
            r.broken = BrokenKind::OverCount;
        else if (w[2] == "truncate")
            r.broken = BrokenKind::Truncate;
        else if (w[2] == "close")
            r.broken = BrokenKind::Close;
        else {
            why = "unknown broken kind " + w[2];
            return false;
        }
    } else {
        why = "unknown rule " + w[1];
        return false;
    }
    into.push_back(r);
    return true;
}

// Rules are appended to rules_ and never cleared, so a second load adds to the first. Only an
// unreadable file gives false.
bool Faults::load(const std::string &path)
{
    // Read without blocking and with a bound, like every file a user names.
    std::string text;
    switch (readSmallFile(path.c_str(), text)) {
    case SmallFile::ok: break;
    // A file that cannot be opened gives false without a log line; the other failures are logged.
    case SmallFile::cannotOpen: return false;
    case SmallFile::notRegular:
        logLine("faults " + path + ": not a regular file, no rules");
        return false;
    case SmallFile::tooLarge:
        logLine("faults " + path + ": larger than " + std::to_string(SMALL_FILE_MAX) +
                " bytes, no rules");
        return false;
    case SmallFile::readError:
        logLine("faults " + path + ": cannot be read, no rules");
        return false;
    }
    std::istringstream f(text);
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        ++n;
        std::string why;
        // Bad lines are reported with their 1-based line number and skipped, and the lines after
        // them are still read.
        if (!parseLine(line, rules_, why))
            logLine("faults " + path + ":" + std::to_string(n) + ": " + why + ", skipped");
    }
    return true;
}

// The first match in file order wins, so a "*" rule placed before an op-specific rule of the same
// kind hides it.
const FaultRule *Faults::find(int op, FaultKind kind) const
{
    for (const FaultRule &r : rules_)
        if (r.kind == kind && (r.op == -1 || r.op == op))
            return &r;
    return nullptr;
}

}  // namespace kv::srvgate
