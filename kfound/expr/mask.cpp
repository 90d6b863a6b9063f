// mask.cpp
//    Edit-mask compiler, layout through a display mask, character test and
//    check digits.
//
// Every writer here is bounded by its buffer: the compiler refuses a mask
// whose display would pass MASK_BUF_SIZE, and the layout never writes more
// than the size it was given, whatever the mask says.
#include "kfound/expr/mask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kfound/basic/kvctype.h"
#include "kfound/itypes/kstring.h"
#include "kfound/misc/environ.h"

namespace kv {

namespace {

// A character the display mask would read as something other than a fixed
// character, and so must be escaped when it is fixed.
bool isLayoutSpecial(char c) { return c == '_' || c == '#' || c == '\\' || c == MASK_CHECK; }

// An element made of a count and modifiers only, at the end of the mask: its
// position is an input position even when it carries no attribute bit.
bool endsAfterModifiers(const char *p)
{
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p == '>' || *p == '<' || *p == '#')
        ++p;
    return *p == '\0';
}

}  // namespace

int processAttribute(const char *&cursor, char *display, int &displayChar, int &attr)
{
    const char *p = cursor;
    int count = 1;
    bool counted = false;
    if (*p >= '0' && *p <= '9') {
        counted = true;
        count = 0;
        while (*p >= '0' && *p <= '9') {
            if (count <= MASK_MAX_COUNT)
                count = count * 10 + (*p - '0');
            ++p;
        }
        if (count > MASK_MAX_COUNT)
            return -1;
    }
    int mods = 0;
    bool hidden = false;
    for (;; ++p) {
        if (*p == '>')
            mods |= MA_UPPER;
        else if (*p == '<')
            mods |= MA_LOWER;
        else if (*p == '#')
            hidden = true;
        else
            break;
    }
    const char finalChar = *p;
    displayChar = hidden ? '#' : '_';
    attr = mods;
    switch (finalChar) {
    case '\0':
        // A mask that ends after its modifiers: one more position with only
        // the modifiers' bits.  Having no kind bit, it accepts only a blank
        // (or a key code) where it is not required.
        cursor = p;
        return count;
    case 'x':
    case '_': attr |= MA_ANY; break;
    case 'X': attr |= MA_ANY | MA_REQUIRED; break;
    case 'a': attr |= MA_ALPHA; break;
    case 'A': attr |= MA_ALPHA | MA_REQUIRED; break;
    case 'n': attr |= MA_DIGIT; break;
    case 'N': attr |= MA_DIGIT | MA_REQUIRED; break;
    case 'h': attr |= MA_HEX; break;
    case 'H': attr |= MA_HEX | MA_REQUIRED; break;
    case 'c':
    case 'C':
        if (counted)
            return -1;
        attr |= MA_CHECK | (finalChar == 'C' ? MA_REQUIRED : 0);
        displayChar = MASK_CHECK;
        if (display != nullptr)
            display[0] = 'L';
        break;
    case '\\':
        ++p;
        if (*p == '\0') {  // nothing left to make fixed
            cursor = p;
            attr = 0;
            return 0;
        }
        displayChar = static_cast<unsigned char>(*p);
        attr = 0;
        break;
    default:
        displayChar = static_cast<unsigned char>(finalChar);
        attr = 0;
        break;
    }
    // The separator of the one-String form cannot be a fixed character:
    // the display part would end at it.
    if (attr == 0 && displayChar == static_cast<unsigned char>(MASK_MARK))
        return -1;
    cursor = p + 1;
    return count;
}

int compileMask(const char *source, char *attr, char *display)
{
    char disp[MASK_BUF_SIZE];
    char att[MASK_BUF_SIZE];
    std::size_t nd = 1;  // the mode letter
    std::size_t na = 0;
    disp[0] = 'l';
    auto fail = [&]() {
        if (attr != nullptr)
            attr[0] = '\0';
        if (display != nullptr)
            display[0] = '\0';
        return -1;
    };
    if (source == nullptr || isHighCharPtr(source))
        source = "";
    const char *p = source;
    bool checkSeen = false;
    while (*p != '\0') {
        if (checkSeen)
            return fail();  // the check digit must be the last element
        int dc = 0;
        int at = 0;
        const bool trailing = endsAfterModifiers(p);
        const int n = processAttribute(p, disp, dc, at);
        if (n < 0)
            return fail();
        if ((at & MA_CHECK) != 0)
            checkSeen = true;
        const char c = static_cast<char>(dc);
        const bool escape = at == 0 && !trailing && isLayoutSpecial(c);
        for (int i = 0; i < n; ++i) {
            // Room: display characters (an escape takes two) up to 511.
            if (nd + (escape ? 2 : 1) > MASK_BUF_SIZE - 1)
                return fail();
            if (escape)
                disp[nd++] = '\\';
            disp[nd++] = c;
            if (at != 0)
                att[na++] = static_cast<char>(at);
        }
    }
    disp[nd] = '\0';
    att[na] = '\0';
    if (display != nullptr)
        std::memcpy(display, disp, nd + 1);
    if (attr != nullptr)
        std::memcpy(attr, att, na + 1);
    return 0;
}

int sizeOfMask(const char *source)
{
    if (source == nullptr || isHighCharPtr(source))
        return 0;
    const char *p = source;
    int total = 0;
    char disp[2] = {'l', '\0'};
    bool checkSeen = false;
    while (*p != '\0') {
        if (checkSeen)
            return -1;
        int dc = 0;
        int at = 0;
        const int n = processAttribute(p, disp, dc, at);
        if (n < 0)
            return -1;
        if ((at & MA_CHECK) != 0)
            checkSeen = true;
        total += n;
        if (total > MASK_MAX_COUNT)
            return -1;
    }
    return total;
}

void processMask(char *out, std::size_t size, const char *display, const char *text)
{
    if (out == nullptr || size == 0)
        return;
    if (text == nullptr || isHighCharPtr(text))
        text = "";
    if (display == nullptr || isHighCharPtr(display))
        display = "";
    char mode = 'l';
    const char *layout = display;
    if (*display == 'l' || *display == 'L' || *display == 'r' || *display == 'R') {
        mode = *display;
        layout = display + 1;
    }
    const std::size_t room = size - 1;
    std::size_t o = 0;
    if (mode == 'l' || mode == 'L') {
        const char *t = text;
        for (const char *m = layout; *m != '\0' && o < room && (mode == 'L' || *t != '\0'); ++m) {
            if (*m == '\\') {
                if (m[1] == '\0')
                    break;  // a trailing "\" has nothing to make fixed
                out[o++] = *++m;
            } else if (*m == '_' || *m == '#' || *m == MASK_CHECK) {
                if (*t != '\0') {
                    const char c = *t++;
                    out[o++] = c == '\x01' ? ' ' : (*m == '#' ? '#' : c);
                } else {
                    out[o++] = ' ';
                }
            } else {
                out[o++] = *m;
            }
        }
        out[o] = '\0';
        return;
    }
    // Right-aligned: classify the layout forwards first (an escape takes no
    // output position and makes the next character fixed), then fill from
    // the end backwards.
    const std::size_t n = std::strlen(layout);
    std::string kind(n, 'f');  // 'e' escape, 'f' fixed, 'i' input
    std::size_t outLen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (layout[i] == '\\') {
            kind[i] = 'e';
            if (i + 1 < n) {
                kind[i + 1] = 'f';
                ++i;
                ++outLen;
            }
            continue;
        }
        kind[i] = (layout[i] == '_' || layout[i] == MASK_CHECK) ? 'i' : 'f';
        ++outLen;
    }
    // A layout longer than the output keeps its right end.
    std::size_t skip = outLen > room ? outLen - room : 0;
    outLen -= skip;
    out[outLen] = '\0';
    std::size_t t = std::strlen(text);
    std::size_t pos = outLen + skip;  // position in the full layout output
    for (std::size_t i = n; i-- > 0;) {
        if (kind[i] == 'e')
            continue;
        --pos;
        char c;
        if (kind[i] == 'i') {
            c = t > 0 ? text[--t] : ' ';
            if (c == '\x01')
                c = ' ';
        } else {
            c = (mode == 'r' && t == 0) ? ' ' : layout[i];
        }
        if (pos >= skip)
            out[pos - skip] = c;
    }
}

void processMask(char *out, const char *display, const char *text)
{
    const std::size_t n = (display == nullptr || isHighCharPtr(display)) ? 0 : std::strlen(display);
    processMask(out, n + 1, display, text);
}

int TstChrMask(int c, int attr, const char *digits)
{
    c &= 0xFF;
    if (c == ' ' && (attr & MA_REQUIRED) == 0)
        return ' ';
    if (c >= 0x80 && c <= 0x9F)
        return (attr & MA_REQUIRED) != 0 ? 0 : c;
    // The suite's own case pairs (accented letters included), not the host
    // locale's.
    if ((attr & MA_UPPER) != 0)
        c = static_cast<unsigned char>(toUpperCase(static_cast<char>(c)));
    if ((attr & MA_LOWER) != 0)
        c = static_cast<unsigned char>(toLowerCase(static_cast<char>(c)));
    if ((attr & MA_ANY) != 0)
        return c;
    if ((attr & MA_DIGIT) != 0 && isDigit(c))
        return c;
    if ((attr & MA_ALPHA) != 0 && isAlpha(c))
        return c;
    if ((attr & MA_HEX) != 0 && isXDigit(c))
        return c;
    if ((attr & MA_CHECK) != 0) {
        const int d = CheckDigitOf(digits);
        if (d >= 0 && c == '0' + d)
            return c;
    }
    return 0;
}

int MaskIsNum(const char *attr)
{
    if (attr == nullptr || isHighCharPtr(attr))
        return 1;
    for (const char *p = attr; *p != '\0'; ++p)
        if ((static_cast<unsigned char>(*p) & ~MA_REQUIRED) != MA_DIGIT)
            return 0;
    return 1;
}

namespace {

// The check-digit settings.  weights holds the weight digits, least
// significant first.
struct CheckSettings {
    bool loaded = false;
    std::string weights;
    std::int64_t modulus = 10;
    int mode = 0;
};

CheckSettings &settings()
{
    static CheckSettings s;
    return s;
}

std::string weightDigits(std::uint64_t w)
{
    std::string d;
    do {
        d += static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w != 0);
    return d;
}

constexpr std::uint64_t DEFAULT_WEIGHTS = 1397139713u;

void loadSettings()
{
    CheckSettings &s = settings();
    if (s.loaded)
        return;
    s.loaded = true;
    const char *v = readEnvVar("CHECKDIGIT");
    if (v == nullptr || *v == '\0') {
        s.weights = weightDigits(DEFAULT_WEIGHTS);
        return;
    }
    // Weights: the leading run of digits (any length; kept as digits).
    const char *p = v;
    std::string w;
    while (*p >= '0' && *p <= '9')
        w.push_back(*p++);
    std::reverse(w.begin(), w.end());
    s.weights = w.empty() ? std::string("0") : w;
    auto number = [&p](std::int64_t &out) {
        bool neg = false;
        if (*p == '-')
            neg = true, ++p;
        std::int64_t n = 0;
        while (*p >= '0' && *p <= '9') {
            if (n < 1000000000)
                n = n * 10 + (*p - '0');
            ++p;
        }
        out = neg ? -n : n;
    };
    if (*p == ':') {
        ++p;
        number(s.modulus);
        if (*p == ':') {
            ++p;
            std::int64_t m = 0;
            number(m);
            s.mode = static_cast<int>(m);
        }
    }
}

}  // namespace

void SetCheckFactor(int32 weights)
{
    CheckSettings &s = settings();
    s.loaded = true;
    s.weights = weightDigits(weights < 0 ? 0u : static_cast<std::uint64_t>(weights));
}

void _resetCheckDigit() { settings() = CheckSettings{}; }

int CheckDigitOf(const char *digits)
{
    loadSettings();
    const CheckSettings &s = settings();
    if (s.modulus <= 0)
        return -1;
    std::string d;
    if (digits != nullptr && !isHighCharPtr(digits))
        for (const char *p = digits; *p != '\0'; ++p)
            if (*p >= '0' && *p <= '9')
                d += *p;
    if (d.empty())
        d.push_back('0');
    std::int64_t sum = 0;
    std::size_t place = 0;
    for (std::size_t i = d.size(); i-- > 0; ++place) {
        const int digit = d[i] - '0';
        const int weight = place < s.weights.size() ? s.weights[place] - '0' : 0;
        const int product = digit * weight;
        if (s.mode == 0)
            sum += product % 10;
        else if (s.mode == 1)
            sum += product;
        else
            sum += product / 10 + product % 10;
    }
    const std::int64_t r = (s.modulus - sum % s.modulus) % s.modulus;
    return r > 9 ? -1 : static_cast<int>(r);
}

int CheckDigit(int32 n)
{
    if (n < 0)
        return -1;
    char buf[16];
    char *p = buf + sizeof buf;
    *--p = '\0';
    auto v = static_cast<std::uint32_t>(n);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return CheckDigitOf(p);
}

String maskDisplayPart(const String &compiled)
{
    if (!compiled || compiled[0] != MASK_MARK)
        return String();
    const int32 second = compiled.index(MASK_MARK, 1);
    if (second < 0)
        return String(compiled(1));
    return String(compiled(1, second - 1));
}

String maskAttrPart(const String &compiled)
{
    if (!compiled || compiled[0] != MASK_MARK)
        return String();
    const int32 second = compiled.index(MASK_MARK, 1);
    if (second < 0)
        return String();
    return String(compiled(second + 1));
}

}  // namespace kv
