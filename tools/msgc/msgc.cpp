// msgc.cpp
//    The message compiler: turns a readable message source into the binary
//    message file (".msg") that the programs read their texts from.
//
//    usage: msgc SOURCE OUTPUT
//
// Source syntax, one item per line:
//
//    # comment               a '#' starts a comment at the beginning of a line
//    [section]               the following keys belong to this section; keys
//                            before any section header belong to "main"
//    KEY = text              the text runs to the end of the line; blanks
//                            around it are dropped
//    KEY = "text"            quoted: kept exactly, blanks included
//    KEY = ~OTHER            alias: the key shows the text of OTHER (same section)
//    KEY =                   the empty text
//    KEY = \H                the high value (the key counts as missing for the
//                            look-ups that take a default text)
//
// A line ending in a backslash continues on the next line (the next line's
// leading blanks dropped).  Escapes in texts: \n \t \\ \" \xHH (one byte of
// the internal character set).  UTF-8 letters up to U+00FF are stored as one
// byte each, as the internal character set holds them; anything beyond is an
// error.  Keys are printable characters without blanks and "=" (a line that
// begins with "[" and holds "=" is a key, not a section header).  A key given
// twice in one section is an error.
//
// Output layout (all integers big-endian; a string is a 16-bit length and
// that many bytes, 0 = empty, 0xFFFF = high value without bytes):
//
//    0        32-bit offset of the key index
//    4        the section names as strings, ended by an empty string
//    ...      the texts, each once (equal texts are shared)
//    index    entries (32-bit section number, key string, 32-bit text
//             offset), ended by the 32-bit value -1
//
// The output is written to OUTPUT.tmp and renamed, so a failed run never
// leaves a half-written file behind.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t MAX_TEXT = 65534;

struct Entry {
    std::int32_t section;
    std::string key;
    bool high;
    std::string text;
};

class Compiler {
public:
    explicit Compiler(std::string source) : source_(std::move(source)) {}

    bool parse(std::istream &in);
    bool write(const std::string &out) const;

private:
    bool fail(const std::string &why)
    {
        std::cerr << "msgc: " << source_ << ":" << line_ << ": " << why << "\n";
        return false;
    }
    std::int32_t sectionNumber(const std::string &name)
    {
        for (std::size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i] == name)
                return static_cast<std::int32_t>(i);
        sections_.push_back(name);
        return static_cast<std::int32_t>(sections_.size() - 1);
    }
    bool parseText(const std::string &raw, std::string &text, bool &high);
    bool unescape(const std::string &s, std::string &out);

    std::string source_;
    int line_ = 0;
    std::vector<std::string> sections_;
    std::vector<Entry> entries_;
    std::map<std::pair<std::int32_t, std::string>, int> seen_;
};

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Keys and section names: printable ASCII without blanks and "=".
bool validName(const std::string &k)
{
    if (k.empty() || k.size() > MAX_TEXT)
        return false;
    for (unsigned char c : k)
        if (c <= ' ' || c >= 0x7F || c == '=')
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Compiler::unescape(const std::string &s, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            if (i + 1 >= s.size())
                return fail("a backslash ends the text");
            const char e = s[++i];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                const int h = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
                const int l = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
                if (h < 0 || l < 0)
                    return fail("\\x needs two hexadecimal digits");
                const char byte = static_cast<char>(h * 16 + l);
                if (byte == '\0')
                    return fail("a text cannot hold the byte 0");
                out += byte;
                i += 2;
                break;
            }
            default: return fail(std::string("unknown escape \\") + e);
            }
        } else if (c < 0x80) {
            if (c < 0x20 && c != '\t')
                return fail("control character in a text");
            out += static_cast<char>(c);
        } else {
            // UTF-8 for U+0080..U+00FF: C2/C3 followed by one continuation byte.
            if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() &&
                (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
                out += static_cast<char>(((c & 0x03) << 6) |
                                         (static_cast<unsigned char>(s[i + 1]) & 0x3F));
                ++i;
            } else {
                return fail("a character outside the one-byte character set (use \\xHH)");
            }
        }
    }
    if (out.size() > MAX_TEXT)
        return fail("text longer than 65534 bytes");
    return true;
}

bool Compiler::parseText(const std::string &raw, std::string &text, bool &high)
{
    high = false;
    const std::string t = trim(raw);
    if (t == "\\H") {
        high = true;
        text.clear();
        return true;
    }
    if (!t.empty() && t.front() == '"') {
        std::string body;
        std::size_t i = 1;
        for (; i < t.size() && t[i] != '"'; ++i) {
            if (t[i] == '\\' && i + 1 < t.size())
                body += t[i++];
            body += t[i];
        }
        if (i >= t.size())
            return fail("a quoted text must end with a quote");
        if (i != t.size() - 1)
            return fail("text after the closing quote");
        return unescape(body, text);
    }
    return unescape(t, text);
}

bool Compiler::parse(std::istream &in)
{
    std::int32_t section = -1;
    std::string physical;
    while (std::getline(in, physical)) {
        ++line_;
        const int startLine = line_;
        std::string logical = physical;
        // Continuation: a line ending in an unescaped backslash.
        auto continues = [](const std::string &s) {
            std::size_t n = 0;
            for (auto it = s.rbegin(); it != s.rend() && *it == '\\'; ++it)
                ++n;
            return n % 2 == 1;
        };
        while (!logical.empty() && logical.back() == '\r')
            logical.pop_back();
        while (continues(logical)) {
            logical.pop_back();
            std::string next;
            if (!std::getline(in, next))
                return fail("the last line ends in a backslash");
            ++line_;
            while (!next.empty() && next.back() == '\r')
                next.pop_back();
            const auto b = next.find_first_not_of(" \t");
            logical += b == std::string::npos ? "" : next.substr(b);
        }
        const std::string t = trim(logical);
        if (t.empty() || t[0] == '#')
            continue;
        if (t[0] == '[' && t.find('=') == std::string::npos) {
            if (t.back() != ']')
                return fail("a section header must end with ]");
            const std::string name = trim(t.substr(1, t.size() - 2));
            if (!validName(name))
                return fail("bad section name \"" + name + "\"");
            section = sectionNumber(name);
            continue;
        }
        const auto eq = logical.find('=');
        if (eq == std::string::npos)
            return fail("expected KEY = text");
        const std::string key = trim(logical.substr(0, eq));
        if (!validName(key))
            return fail("bad key \"" + key + "\"");
        if (section < 0)
            section = sectionNumber("main");
        Entry e{section, key, false, {}};
        if (!parseText(logical.substr(eq + 1), e.text, e.high))
            return false;
        const auto [it, fresh] = seen_.emplace(std::make_pair(section, key), startLine);
        if (!fresh)
            return fail("key " + key + " given twice in section " +
                        sections_[static_cast<std::size_t>(section)] + " (first at line " +
                        std::to_string(it->second) + ")");
        entries_.push_back(std::move(e));
    }
    if (in.bad())
        return fail("read error");
    return true;
}

void put32(std::string &out, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    out += static_cast<char>(u >> 24);
    out += static_cast<char>(u >> 16);
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u);
}

void putString(std::string &out, const std::string &s, bool high)
{
    const std::uint16_t n = high ? 0xFFFF : static_cast<std::uint16_t>(s.size());
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
    if (!high)
        out += s;
}

bool Compiler::write(const std::string &outName) const
{
    std::string out;
    put32(out, 0);  // index offset, filled in below
    for (const auto &s : sections_)
        putString(out, s, false);
    putString(out, "", false);
    // Texts, each stored once.
    std::map<std::pair<bool, std::string>, std::int32_t> textAt;
    std::vector<std::int32_t> offsets;
    for (const auto &e : entries_) {
        const auto k = std::make_pair(e.high, e.text);
        auto it = textAt.find(k);
        if (it == textAt.end()) {
            it = textAt.emplace(k, static_cast<std::int32_t>(out.size())).first;
            putString(out, e.text, e.high);
        }
        offsets.push_back(it->second);
        if (out.size() > 0x7FFF0000u) {
            std::cerr << "msgc: " << source_ << ": the message file would exceed 2 GB\n";
            return false;
        }
    }
    const auto index = static_cast<std::int32_t>(out.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        put32(out, entries_[i].section);
        putString(out, entries_[i].key, false);
        put32(out, offsets[i]);
    }
    put32(out, -1);
    const std::string head = [&] {
        std::string h;
        put32(h, index);
        return h;
    }();
    out.replace(0, 4, head);

    const std::string tmp = outName + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            std::cerr << "msgc: cannot create " << tmp << ": " << std::strerror(errno) << "\n";
            return false;
        }
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!f.flush()) {
            std::cerr << "msgc: cannot write " << tmp << ": " << std::strerror(errno) << "\n";
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), outName.c_str()) != 0) {
        std::cerr << "msgc: cannot rename " << tmp << " to " << outName << ": "
                  << std::strerror(errno) << "\n";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: msgc SOURCE OUTPUT\n";
        return 2;
    }
    // Beyond the file-size limit a write then fails and the half-written
    // OUTPUT.tmp goes, instead of the signal ending the process before it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "msgc: cannot open " << argv[1] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    Compiler c(argv[1]);
    if (!c.parse(in))
        return 1;
    return c.write(argv[2]) ? 0 : 1;
}
