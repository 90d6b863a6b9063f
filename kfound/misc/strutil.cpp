// strutil.cpp
//    The String operations that interpret a text: path parts, case, single
//    characters, StrCursor, trimming, the backslash escapes of configuration
//    texts, replacing, argument places, centring and the environment.
//
// Results that can grow (encode, replace, replaceArgs, expandEnvVars, center)
// are built by appending to a String, so they are cut at the 65535-character
// limit by String's own guarded path.
#include "kfound/misc/strutil.h"

#include <algorithm>
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/osquery.h"

namespace kv {

// ---------------------------------------------------------------- path parts

namespace {

// Start of the last path component.
int32 lastComponent(const String &s) noexcept { return s.backIndex('/') + 1; }

}  // namespace

String String::baseName() const
{
    if (!*this)
        return *this;
    const int32 from = lastComponent(*this);
    if ((*this)[from] == '.' || from >= length())
        return String();
    const int32 dot = index('.', from);
    return String((*this)(from, dot < 0 ? SubString::TO_END : dot - from));
}

String String::baseFullName() const
{
    if (!*this)
        return *this;
    return String((*this)(lastComponent(*this)));
}

String String::pathName() const
{
    if (!*this)
        return *this;
    const int32 slash = backIndex('/');
    if (slash < 1)
        return String();  // the first character is never the separator
    return String((*this)(0, slash));
}

String String::extName() const
{
    if (!*this)
        return *this;
    const int32 dot = backIndex('.');
    if (dot < lastComponent(*this))
        return String();
    return String((*this)(dot + 1));
}

// ---------------------------------------------------------------- case

namespace {

// A mapped byte of 0 would end the text early: such a character stays.
char mapped(int code, char c) noexcept
{
    return (code & 0xFF) == 0 ? c : static_cast<char>(code & 0xFF);
}

}  // namespace

template <class F>
String String::eachChar(F f) const
{
    String r(*this);
    if (r) {
        char *p = r.resize(r.length());
        for (int32 i = 0; i < r.length(); ++i)
            p[i] = f(p[i]);
    }
    return r;
}

String String::toUpper() const
{
    return eachChar([](char c) { return toUpperCase(c); });
}

String String::toLower() const
{
    return eachChar([](char c) { return toLowerCase(c); });
}

String String::toAscii() const
{
    return eachChar([](char c) { return mapped(kalv_toascii(static_cast<unsigned char>(c)), c); });
}

String String::fromAscii() const
{
    return eachChar([](char c) { return mapped(fromascii(static_cast<unsigned char>(c)), c); });
}

// ---------------------------------------------------------------- single characters

bool String::setChar(char c, int32 pos)
{
    if (isHigh() || pos < 0 || pos > MAX_STRLEN - 1 || c == '\0')
        return false;
    const int32 old = length();
    if (pos >= old) {
        char *s = resize(std::int64_t{pos} + 1);
        std::memset(s + old, ' ', static_cast<std::size_t>(pos - old));
        s[pos] = c;
    } else {
        resize(old)[pos] = c;  // same length: only unshares
    }
    return true;
}

bool String::insChar(char c, int32 pos)
{
    if (isHigh() || c == '\0')
        return false;
    const int32 old = length();
    if (pos < 0 || pos >= old)
        return setChar(c, pos);
    char *s = resize(std::int64_t{old} + 1);  // a full text loses its last character
    const int32 now = length();
    std::memmove(s + pos + 1, s + pos, static_cast<std::size_t>(now - pos - 1));
    s[pos] = c;
    return true;
}

bool String::delChar(int32 pos)
{
    if (!*this || pos < 0 || pos >= length())
        return false;
    const int32 old = length();
    char *s = resize(old);  // unshare before moving characters
    std::memmove(s + pos, s + pos + 1, static_cast<std::size_t>(old - pos - 1));
    resize(old - 1);
    return true;
}

// ---------------------------------------------------------------- StrCursor

StrCursor::StrCursor(const String &text, const String &sep)
    : text_(text), sep_(sep), len_(-1), pos_(0)
{
    reStart();
}

StrCursor::StrCursor(const String &text) : StrCursor(text, String("\t")) {}

void StrCursor::reStart() noexcept
{
    pos_ = sep_ ? 0 : -1;
    len_ = -1;
}

int32 StrCursor::fieldLength() const noexcept
{
    if (len_ < 0 && pos_ >= 0 && text_) {
        const int32 next = text_.index(sep_, pos_);
        len_ = (next < 0 ? text_.length() : next) - pos_;
    }
    return len_;
}

String StrCursor::value() const
{
    if (pos_ < 0)
        return String();
    if (!text_)
        return text_;
    return String(text_(pos_, fieldLength()));
}

StrCursor &StrCursor::operator++()
{
    if (pos_ < 0)
        return *this;
    if (!text_) {
        pos_ = -1;
        return *this;
    }
    const std::int64_t next = std::int64_t{pos_} + fieldLength() + sep_.length();
    pos_ = next > text_.length() ? -1 : static_cast<int32>(next);
    len_ = -1;
    return *this;
}

StrCursor &StrCursor::operator--()
{
    if (pos_ <= 0 || !text_) {
        pos_ = -1;  // before the first field
        len_ = -1;
        return *this;
    }
    // pos_ > 0 means a separator ends right before the current field; the
    // previous field starts after the separator before that one.
    const int32 k = sep_.length();
    const char *t = toCharPtr(text_);
    const int32 limit = pos_ - 2 * k + 1;  // it must end before pos_ - k
    const char *q = limit > 0 ? strStrBackw(t, toCharPtr(sep_), t + limit) : nullptr;
    pos_ = q == nullptr ? 0 : static_cast<int32>(q - t) + k;
    len_ = -1;
    return *this;
}

// ---------------------------------------------------------------- trimming

String &String::rTrim()
{
    if (!*this)
        return *this;
    const char *s = toCharPtr(*this);
    int32 e = length();
    while (e > 0 && isSpace(s[e - 1]))
        --e;
    if (e < length())
        resize(e);
    return *this;
}

String &String::lTrim()
{
    if (!*this)
        return *this;
    const char *s = toCharPtr(*this);
    int32 b = 0;
    while (b < length() && isSpace(s[b]))
        ++b;
    if (b > 0)
        *this = String((*this)(b));
    return *this;
}

String &String::fullTrim() { return rTrim().lTrim(); }

String &String::prune()
{
    fullTrim();
    if (!*this)
        return *this;
    String out;
    const char *s = toCharPtr(*this);
    for (int32 i = 0; i < length(); ++i) {
        if (!isSpace(s[i]))
            out += s[i];
        else if (!isSpace(s[i - 1]))  // i > 0: fullTrim left no leading space
            out += ' ';
    }
    return *this = std::move(out);
}

// ---------------------------------------------------------------- escapes

namespace {

// The letter of a character's backslash form, or 0 for a plain character.
char escapeLetter(char c) noexcept
{
    switch (c) {
    case 8: return 'b';
    case 9: return 't';
    case 10: return 'n';
    case 11: return 'v';
    case 12: return 'f';
    case 13: return 'r';
    case 27: return 'e';
    case 31: return '0';  // byte 31 stands for NUL, which no text holds
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    default: return 0;
    }
}

int hexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

String &String::encode()
{
    if (!*this)
        return *this;
    String out;
    const char *s = toCharPtr(*this);
    for (int32 i = 0; i < length(); ++i) {
        const char e = escapeLetter(s[i]);
        if (e == 0) {
            out += s[i];
        } else {
            // A pair that no longer fits is left out whole, so a cut text
            // never ends in a lone backslash.
            if (out.length() > MAX_STRLEN - 2)
                break;
            out += '\\';
            out += e;
        }
    }
    return *this = std::move(out);
}

String &String::decode()
{
    if (!*this)
        return *this;
    String out;
    const char *s = toCharPtr(*this);
    const int32 n = length();
    for (int32 i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '^') {
            if (++i >= n)
                break;  // cut off by the end: dropped
            const int v = static_cast<unsigned char>(toUpperCase(s[i])) & 0x1F;
            out += static_cast<char>(v == 0 ? 31 : v);
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= n)
            break;
        c = s[i];
        const char lc = toLowerCase(c);
        int v = -1;  // a numeric form's value
        if (lc >= '0' && lc <= '7') {
            // Octal, up to three digits; 8 and 9 are taken as digits too.
            v = 0;
            for (int k = 0; k < 3 && i < n && isDigit(s[i]); ++k, ++i)
                v = v * 8 + (s[i] - '0');
            --i;
        } else if (lc == 'd') {
            v = 0;
            for (int k = 0; k < 3 && i + 1 < n && isDigit(s[i + 1]); ++k, ++i)
                v = v * 10 + (s[i + 1] - '0');
        } else if (lc == 'x') {
            v = 0;
            for (int k = 0; k < 2 && i + 1 < n && hexDigit(s[i + 1]) >= 0; ++k, ++i)
                v = v * 16 + hexDigit(s[i + 1]);
        }
        if (v >= 0) {
            v &= 0xFF;
            out += static_cast<char>(v == 0 ? 31 : v);
            continue;
        }
        switch (lc) {
        case 'a': c = 7; break;
        case 'b': c = 8; break;
        case 'e': c = 27; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        default: break;  // stands for itself, in its own case
        }
        out += c;
    }
    return *this = std::move(out);
}

// ---------------------------------------------------------------- replacing

String String::replace(const String &pat, const String &with) const
{
    if (!pat)
        return String();
    StrCursor cur(*this, pat);
    String out = cur.value();
    while (++cur) {
        out += with;
        out += cur.value();
    }
    return out;
}

String &String::operator-=(const String &pat)
{
    // An empty pattern occurs nowhere: the text stays as it is.
    if (!pat)
        return *this;
    return *this = replace(pat, String());
}

String String::replaceArgs(const String *args) const
{
    if (!*this)
        return String();
    String out;
    const char *s = toCharPtr(*this);
    const int32 n = length();
    for (int32 i = 0; i < n; ++i) {
        if (s[i] != '#') {
            out += s[i];
            continue;
        }
        if (++i >= n)
            break;  // a "#" at the end is dropped
        if (isDigit(s[i])) {
            // A place holds text: a high value shows as it prints, rather
            // than turning the whole message into the high value.
            if (args != nullptr)
                out += args[s[i] - '0'].isHigh() ? String("(high value)") : args[s[i] - '0'];
        } else {
            out += s[i];  // "##" gives "#"; "#x" gives "x"
        }
    }
    return out;
}

String String::center(int width) const
{
    const int32 len = length();
    if (isHigh() || width <= len)
        return *this;
    const int32 front = (width - len) / 2;
    String out;
    char *d = out.resize(width);  // cut at the limit by the guarded path
    const int32 total = out.length();
    std::memset(d, ' ', static_cast<std::size_t>(total));
    if (front < total)
        std::memcpy(d + front, toCharPtr(*this),
                    static_cast<std::size_t>(std::min(len, total - front)));
    return out;
}

// ---------------------------------------------------------------- environment

String String::getEnv() const
{
    if (!*this)
        return *this;
    return String(readEnvVar(toCharPtr(*this)));
}

void String::putEnv() const
{
    if (*this)
        putEnvVar(toCharPtr(*this));
}

String String::expandEnvVars() const
{
    if (!*this)
        return *this;
    String out;
    const char *s = toCharPtr(*this);
    const int32 n = length();
    for (int32 i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '$') {
            int32 e = i + 1;
            while (e < n && (isAlnum(s[e]) || s[e] == '_'))
                ++e;
            if (e > i + 1)
                out += String((*this)(i + 1, e - i - 1)).getEnv();
            i = e - 1;
        } else if (c == '~') {
            int32 e = i + 1;
            while (e < n && isAlnum(s[e]))
                ++e;
            if (e == i + 1) {
                out += String("HOME").getEnv();
            } else {
                const String name((*this)(i + 1, e - i - 1));
                const uid_t uid = userId(toCharPtr(name));
                if (uid != NO_UID)
                    out += userHomeDir(uid);
            }
            i = e - 1;
        } else if (c == '\\') {
            if (++i < n)
                out += s[i];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kv
