// cmdtemplate.cpp
//    Command templates filled with names, quoted for the place they go.
#include "programs/backup/cmdtemplate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv {

namespace {

enum class Quote { NONE, SINGLE, DOUBLE };

// One level of $( ... ) (the template itself is the first): its quoting,
// the plain parentheses and the case statements open in it, so that only
// its own ")" ends it (a case pattern ends with one too).
struct Frame {
    Quote quote = Quote::NONE;
    int parens = 0;
    int cases = 0;
    // Where a command name stands: only there is "case" a reserved word
    // ("echo case" is no case statement, and its ")" ends the $( ... )).
    bool command = true;
    // Between "case" and its "in", after which "esac" may follow at once.
    bool caseHead = false;
    // $(( ... )): the shell finds its end by the parentheses alone, quoted
    // or not, so a name there could end it.
    bool arithmetic = false;
};

// Made only of characters that no shell treats specially in any place.
bool inert(std::string_view text)
{
    if (text.empty() || text[0] == '-' || text[0] == '=' || text[0] == '~')
        return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("/._,+:@%=-", c) != nullptr;
        if (!plain)
            return false;
    }
    return true;
}

// Where an unquoted "#" begins a comment, or a reserved word stands.
bool atWordStart(const std::string &out)
{
    return out.empty() || std::strchr(" \t\n;&|()<>", out.back()) != nullptr;
}

// The word w stands at t[i] (at a word start) and ends there.
bool wordAt(std::string_view t, std::size_t i, std::string_view w)
{
    const std::size_t end = i + w.size();
    return t.substr(i, w.size()) == w &&
           (end == t.size() || std::strchr(" \t\n;&|()<>", t[end]) != nullptr);
}

// The length of a reserved word at t[i] after which a command name still
// comes (0 for none).
std::size_t leadingWord(std::string_view t, std::size_t i)
{
    for (const std::string_view w :
         {"if", "then", "else", "elif", "do", "while", "until", "!", "{"})
        if (wordAt(t, i, w))
            return w.size();
    return 0;
}

// The text of a backquoted command as the shell reads it (one level of
// backslashes taken away), and the way back.
std::string unescapeBackquoted(std::string_view t, bool inDouble)
{
    std::string u;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char n = i + 1 < t.size() ? t[i + 1] : '\0';
        if (t[i] == '\\' && (n == '\\' || n == '`' || n == '$' || (inDouble && n == '"'))) {
            u += n;
            ++i;
        } else {
            u += t[i];
        }
    }
    return u;
}

std::string escapeBackquoted(std::string_view t, bool inDouble)
{
    std::string e;
    for (const char c : t) {
        if (c == '\\' || c == '`' || c == '$' || (inDouble && c == '"'))
            e += '\\';
        e += c;
    }
    return e;
}

class Filler {
public:
    explicit Filler(const TemplateReader &reader) : reader_(reader) {}

    // One layer of shell text: the template, or a backquoted command in it.
    std::optional<std::string> layer(std::string_view t)
    {
        std::string out;
        std::vector<Frame> frames(1);
        bool comment = false;  // up to the end of the line
        bool hereDoc = false;  // from "<<" to the end of the layer
        int braces = 0;        // inside ${ ... }
        for (std::size_t i = 0; i < t.size();) {
            Frame &f = frames.back();
            const char c = t[i];
            const char n = i + 1 < t.size() ? t[i + 1] : '\0';
            const char n2 = i + 2 < t.size() ? t[i + 2] : '\0';
            if (c == '%') {
                const TemplateItem item = reader_(t.substr(i));
                if (item.isName) {
                    const std::optional<std::string> w =
                        word(item.text, f.quote, comment,
                             hereDoc || braces > 0 || blind_ || inArithmetic(frames));
                    if (!w)
                        return std::nullopt;
                    out += *w;
                } else {
                    out += item.text;
                }
                f.command = false;
                i += item.length == 0 ? 1 : item.length;
                continue;
            }
            if (comment) {
                comment = c != '\n';
                f.command = f.command || !comment;
                out += c;
                ++i;
                continue;
            }
            if (braces > 0) {
                // Quoting inside ${ ... } follows rules of its own: names
                // there are only taken when inert, so only its end matters.
                // A quote, a backslash or a command there can hide a "}"
                // from the shell: then neither that end nor the quoting after
                // it is known, and from there on names go in only when inert.
                if (std::strchr("'\"\\`(", c) != nullptr)
                    blind_ = true;
                braces += c == '{' ? 1 : c == '}' ? -1 : 0;
                out += c;
                ++i;
                continue;
            }
            if (f.quote == Quote::SINGLE) {
                if (c == '\'')
                    f.quote = Quote::NONE;
                out += c;
                ++i;
                continue;
            }
            if (c == '\\') {
                // A line continuation leaves a command name still to come.
                f.command = f.command && n == '\n';
                if (n == '%' && reader_(t.substr(i + 1)).isName) {
                    // Outside quotes it would quote the word's first quote;
                    // inside "..." it is a backslash of its own.
                    if (f.quote == Quote::DOUBLE)
                        out += "\\\\";
                    ++i;
                    continue;
                }
                out += c;
                // A "%" item after it is the template's before it is the
                // shell's: it is read at the next turn.
                if (i + 1 < t.size() && n != '%')
                    out += n;
                i += n == '%' ? 1 : 2;
                continue;
            }
            if (c == '`') {
                // The command ends at the next backquote that no backslash
                // quotes (or with the text).
                std::size_t end = i + 1;
                while (end < t.size() && t[end] != '`')
                    end += t[end] == '\\' ? 2 : 1;
                end = std::min(end, t.size());
                const std::string_view inner = t.substr(i + 1, end - i - 1);
                f.command = false;
                out += '`';
                if (inner.find('%') == std::string_view::npos) {
                    out += inner;
                } else {
                    const bool dq = f.quote == Quote::DOUBLE;
                    const std::optional<std::string> filled = layer(unescapeBackquoted(inner, dq));
                    if (!filled)
                        return std::nullopt;
                    out += escapeBackquoted(*filled, dq);
                }
                if (end < t.size())
                    out += '`';
                i = end + 1;
                continue;
            }
            if (c == '$' && n == '(') {
                f.command = false;
                out += "$(";
                i += 2;
                frames.emplace_back();
                frames.back().arithmetic = n2 == '(';
                continue;
            }
            if (c == '$' && n == '{') {
                f.command = false;
                out += "${";
                i += 2;
                braces = 1;
                continue;
            }
            if (c == '"') {
                f.quote = f.quote == Quote::DOUBLE ? Quote::NONE : Quote::DOUBLE;
                f.command = false;
            } else if (f.quote == Quote::NONE) {
                if (f.caseHead && wordAt(t, i, "in") && atWordStart(out)) {
                    f.caseHead = false;
                    f.command = true;
                    out += "in";
                    i += 2;
                    continue;
                }
                const std::size_t leading = f.command ? leadingWord(t, i) : 0;
                if (leading > 0) {
                    out += t.substr(i, leading);
                    i += leading;
                    continue;
                }
                const bool wasCommand = f.command;
                // After ";", "&", "|", "(", ")" or a line a command name
                // comes; blanks and a comment change nothing; any other
                // character is part of a word.
                if (std::strchr(";&|()\n", c) != nullptr)
                    f.command = true;
                else if (c != ' ' && c != '\t' && !(c == '#' && atWordStart(out)))
                    f.command = false;
                if (c == '\'') {
                    f.quote = Quote::SINGLE;
                } else if (c == '#' && atWordStart(out) && !hereDoc) {
                    // In a here-document a "#" line is text the shell
                    // expands, no comment.
                    comment = true;
                } else if (c == '<' && n == '<') {
                    hereDoc = true;
                } else if (wordAt(t, i, "case") && atWordStart(out) && wasCommand) {
                    ++f.cases;
                    f.caseHead = true;
                } else if (wordAt(t, i, "esac") && atWordStart(out) && wasCommand && f.cases > 0) {
                    --f.cases;
                } else if (c == '(') {
                    ++f.parens;
                } else if (c == ')') {
                    if (f.parens > 0)
                        --f.parens;
                    else if (f.cases == 0 && frames.size() > 1)
                        frames.pop_back();
                }
            }
            out += c;
            ++i;
        }
        return out;
    }

private:
    static bool inArithmetic(const std::vector<Frame> &frames)
    {
        return std::any_of(frames.begin(), frames.end(),
                           [](const Frame &f) { return f.arithmetic; });
    }

    static std::optional<std::string> word(const std::string &name, Quote quote, bool comment,
                                           bool unquotable)
    {
        if (comment) {
            if (name.find('\n') != std::string::npos)
                return std::nullopt;
            return name;
        }
        if (unquotable)
            return inert(name) ? std::optional<std::string>(name) : std::nullopt;
        const std::string w = singleQuoted(name);
        switch (quote) {
        case Quote::NONE: return w;
        case Quote::SINGLE: return "'" + w + "'";
        case Quote::DOUBLE: return "\"" + w + "\"";
        }
        return std::nullopt;
    }

    const TemplateReader &reader_;
    bool blind_ = false;  // the quoting is no longer known (see ${ ... })
};

}  // namespace

std::string singleQuoted(std::string_view text)
{
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    q += "'";
    return q;
}

std::optional<std::string> fillTemplate(std::string_view tmpl, const TemplateReader &reader)
{
    return Filler(reader).layer(tmpl);
}

}  // namespace kv
