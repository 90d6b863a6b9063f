// fecommand.cpp
//    The front-end command table, the command reader and reply encoding.
#include "peers/frontend/fecommand.h"

#include <cstdio>
#include <cstring>

namespace velfront {

namespace {

// A length word equal to HIGH_LENGTH marks the high value; any other length must lie in
// 0..MAX_TEXT.
constexpr int32_t HIGH_LENGTH = 0x7fffffff;
constexpr int32_t MAX_TEXT = 65535;

// Sorted by code.
const CommandInfo table[] = {
    {4, "WiAplHelp", "", ""},
    {5, "WiCol", "L", "L"},
    {6, "WiCreate", "LLLLLLTL", "L"},
    {7, "WiCreateProces", "LTTTL", "L"},
    {8, "WiCurrent", "", "L"},
    {9, "WiDelete", "L", ""},
    {10, "WiDeleteAll", "", ""},
    {11, "WiDeleteProces", "L", "L"},
    {12, "WiDialog", "LLLLTT", "L"},
    {13, "WiGetc", "", "L"},
    {14, "WiGetField", "LTLLLLTT", "TL"},
    {15, "WiGetTab", "", "L"},
    {16, "WiGets", "T", "T"},
    {17, "WiHeight", "L", "L"},
    {19, "WiInChar", "LL", "L"},
    {20, "WiInterrupts", "L", ""},
    {21, "WiKeyHelp", "L", "T"},
    {22, "WiKeyReady", "", "L"},
    {23, "WiLine", "L", "L"},
    {24, "WiMove", "L", "L"},
    {25, "WiOrgCol", "L", "L"},
    {26, "WiOrgRow", "L", "L"},
    {27, "WiParent", "L", "L"},
    {28, "WiProcess", "L", "L"},
    {29, "output", "C", ""},
    {30, "WiRedraw", "", ""},
    {31, "WiRefresh", "", ""},
    {32, "WiResettty", "", ""},
    {33, "WiResize", "L", "L"},
    {34, "WiService", "T", "L"},
    {35, "WiSetAplHelp", "TT", ""},
    {36, "WiSetBorder", "LT", ""},
    {37, "WiSetRaw", "L", ""},
    {38, "WiSetServices", "L", ""},
    {39, "WiSetTab", "L", ""},
    {40, "WiSettty", "", ""},
    {41, "WiSwitchTo", "L", "L"},
    {42, "WiWidth", "L", "L"},
    {43, "WiStatusLine", "L", ""},
    {44, "WiGetAttr", "", "L"},
    {45, "WiInAttr", "LL", "L"},
    {46, "WiDefPar", "", "L"},
    {47, "WiSetDefPar", "L", ""},
    {77, "end", "", ""},
};

}  // namespace

// Searches the table linearly. A code the table lacks, such as 18, gives null, which decodeArgs
// reports as an unknown command.
const CommandInfo *commandInfo(int code)
{
    for (const CommandInfo &c : table)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Takes the next message of the current command, from the fixed list when decode() set one and
// from the link otherwise. The message must carry the same command number; after it is accepted,
// reading restarts at its body and the part count grows.
bool CommandReader::more(std::string &why)
{
    const int16_t op = cur_.h.op;
    Message m;
    if (fixed_ != nullptr) {
        if (fixedNext_ >= fixed_->size()) {
            why = "command " + std::to_string(op) + " ends before its arguments";
            return false;
        }
        m = (*fixed_)[fixedNext_++];
    } else if (!link_.read(m, why)) {
        // Link::read leaves why empty at a clean end of the stream. Inside a command that is still
        // an error, so a reason is filled in.
        if (why.empty())
            why = "the stream ended inside command " + std::to_string(op);
        return false;
    }
    if (m.h.op != op) {
        why = "command " + std::to_string(op) + " is continued by a message of command " +
              std::to_string(m.h.op);
        return false;
    }
    cur_ = std::move(m);
    at_ = 0;
    ++parts_;
    return true;
}

bool CommandReader::word(char out[4], std::string &why)
{
    // A loop, because a continuation message may carry an empty body. A word is never split across
    // messages: 1 to 3 leftover bytes of a body are dropped when the next message replaces it.
    while (at_ + 4 > cur_.body.size())
        if (!more(why))
            return false;
    std::memcpy(out, cur_.body.data() + at_, 4);
    at_ += 4;
    return true;
}

bool CommandReader::number(int32_t &v, std::string &why)
{
    char w[4];
    if (!word(w, why))
        return false;
    v = get32(w, swap_);
    return true;
}

bool CommandReader::text(Value &v, std::string &why)
{
    v = Value();
    v.text = true;
    int32_t n;
    if (!number(n, why))
        return false;
    // The high value has no character words after its length word.
    if (n == HIGH_LENGTH) {
        v.high = true;
        return true;
    }
    if (n < 0 || n > MAX_TEXT) {
        why = "a text length of " + std::to_string(n);
        return false;
    }
    // Reads ceil(n/4) words and keeps the first n bytes. With n 6 it reads two words, appends 4
    // and then 2 characters, and drops the two padding bytes.
    for (int32_t off = 0; off < n; off += 4) {
        char w[4];
        if (!word(w, why))
            return false;
        v.chars.append(w, static_cast<size_t>(n - off < 4 ? n - off : 4));
    }
    return true;
}

bool CommandReader::chars(Value &v, std::string &why)
{
    v = Value();
    v.text = true;
    for (;;) {
        char w[4];
        if (!word(w, why))
            return false;
        // The NUL may fall anywhere in a word. The rest of that word is skipped, so the next
        // argument starts at the following word.
        for (char c : w) {
            if (c == '\0')
                return true;
            v.chars += c;
        }
        // Caps a run at 1u << 20 characters, so a stream without a NUL cannot grow the string
        // without end.
        if (v.chars.size() > 1u << 20) {
            why = "an output run without its end";
            return false;
        }
    }
}

bool CommandReader::decodeArgs(Command &cmd, std::string &why)
{
    cmd.code = cur_.h.op;
    cmd.info = commandInfo(cmd.code);
    cmd.args.clear();
    if (cmd.info == nullptr) {
        why = "unknown command " + std::to_string(cmd.code);
        return false;
    }
    // Arguments are read in the table's letter order; any letter other than L or T is read as a C
    // run.
    for (const char *a = cmd.info->args; *a != '\0'; ++a) {
        Value v;
        bool ok = true;
        if (*a == 'L') {
            v.text = false;
            ok = number(v.number, why);
        } else if (*a == 'T') {
            ok = text(v, why);
        } else {
            ok = chars(v, why);
        }
        if (!ok)
            return false;
        cmd.args.push_back(std::move(v));
    }
    // The last message must be used up exactly. Leftover bytes are reported as whole words.
    if (at_ != cur_.body.size()) {
        why = "command " + std::to_string(cmd.code) + " has " +
              std::to_string((cur_.body.size() - at_) / 4) + " words more than its arguments";
        return false;
    }
    cmd.parts = parts_;
    return true;
}

bool CommandReader::next(Command &cmd, std::string &why, Message *first)
{
    swap_ = link_.swap();
    // A message the caller already read (the hand-shake) starts the command instead of a fresh
    // read. A false from link_.read with an empty why is the clean end.
    if (first != nullptr) {
        cur_ = *first;
    } else if (!link_.read(cur_, why)) {
        return false;
    }
    at_ = 0;
    parts_ = 1;
    return decodeArgs(cmd, why);
}

bool CommandReader::decode(const std::vector<Message> &parts, bool swap, Command &cmd,
                           std::string &why)
{
    if (parts.empty()) {
        why = "no message";
        return false;
    }
    // This Link is never read from because fixed_ is set, and its destructor does not close a
    // negative descriptor.
    Link none(-1, swap, 0, false);
    CommandReader r(none);
    r.swap_ = swap;
    r.fixed_ = &parts;
    r.fixedNext_ = 1;
    r.cur_ = parts[0];
    r.parts_ = 1;
    // Also fails when more parts were given than the arguments used. decodeArgs then left why
    // empty, so the line below fills it.
    const bool ok = r.decodeArgs(cmd, why) && r.fixedNext_ == parts.size();
    if (ok || !why.empty())
        return ok;
    why = "messages left after the command";
    return false;
}

// Each text becomes its length word followed by its bytes, zero-padded to whole words; "abcde"
// gives 5 and then 8 bytes, and the empty text gives a lone 0 word. Texts longer than MAX_TEXT are
// cut to it.
std::string encodeReply(const std::vector<Value> &values, bool swap)
{
    std::string body;
    for (const Value &v : values) {
        if (!v.text) {
            body += put32(v.number, swap);
        } else if (v.high) {
            body += put32(HIGH_LENGTH, swap);
        } else {
            const size_t n =
                v.chars.size() > static_cast<size_t>(MAX_TEXT) ? MAX_TEXT : v.chars.size();
            body += put32(static_cast<int32_t>(n), swap);
            std::string bytes = v.chars.substr(0, n);
            bytes.resize((n + 3) / 4 * 4, '\0');
            body += bytes;
        }
    }
    return body;
}

std::string jsonText(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string toJson(const Command &cmd)
{
    std::string line = "{\"cmd\":" + std::to_string(cmd.code) +
                       ",\"name\":" + jsonText(cmd.info != nullptr ? cmd.info->name : "?") +
                       ",\"args\":[";
    for (size_t i = 0; i < cmd.args.size(); ++i) {
        if (i > 0)
            line += ',';
        const Value &v = cmd.args[i];
        // Numbers print bare, the high value prints as an object and other texts print as strings,
        // so the empty text "" stays distinct from the high value.
        if (!v.text)
            line += std::to_string(v.number);
        else if (v.high)
            line += "{\"high\":true}";
        else
            line += jsonText(v.chars);
    }
    // parts counts the messages the command arrived in; 1 means one message held it all.
    return line + "],\"parts\":" + std::to_string(cmd.parts) + "}";
}

}  // namespace velfront
