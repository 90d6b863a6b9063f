// format.cpp
//    The format engine: conversion parsing, padding and the built-in
//    integer, text, character and environment conversions.
//
// The engine writes character by character to a sink and allocates nothing;
// each conversion works in a work buffer on the engine's stack.  Nothing here
// reads past the end of the format: a conversion cut short by the end of
// the format ends formatting there.
#include "kfound/expr/format.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "kfound/misc/environ.h"

namespace kv {

const FmtArg FmtArgs::none_{};

std::int64_t FmtArg::asSigned() const {
    switch (type_) {
    case Type::Signed: return u_.i;
    case Type::Unsigned: return static_cast<std::int64_t>(u_.u);
    case Type::Double:
        // Out-of-range doubles would be undefined behaviour in the cast.
        if (!(u_.d > -9.2e18 && u_.d < 9.2e18)) return u_.d < 0 ? INT64_MIN : INT64_MAX;
        return static_cast<std::int64_t>(u_.d);
    default: return 0;
    }
}

std::uint64_t FmtArg::asUnsigned() const {
    switch (type_) {
    case Type::Signed: return static_cast<std::uint64_t>(u_.i);
    case Type::Unsigned: return u_.u;
    case Type::Double: return static_cast<std::uint64_t>(asSigned());
    default: return 0;
    }
}

double FmtArg::asDouble() const {
    switch (type_) {
    case Type::Signed: return static_cast<double>(u_.i);
    case Type::Unsigned: return static_cast<double>(u_.u);
    case Type::Double: return u_.d;
    default: return 0.0;
    }
}

namespace {

constexpr const char HIGH_VALUE_TEXT[] = "(high value)";

// The characters of a text argument (C text or String) for the text
// conversions: null prints "(null)" for C text and empty for a String, the
// high value "(high value)".  Null result: the argument is no text.
const char *textOf(const FmtArg &a) {
    if (a.type() == FmtArg::Type::CText) {
        const char *s = a.cText();
        if (s == nullptr) return "(null)";
        if (s == HIGH_CHARPTR) return HIGH_VALUE_TEXT;
        return s;
    }
    if (a.type() == FmtArg::Type::Str) {
        const String &s = *a.string();
        return s.isHigh() ? HIGH_VALUE_TEXT : toCharPtr(s);
    }
    return nullptr;
}

// Digits of v backwards, ending at end (exclusive); returns the start.
char *digitsBackwards(std::uint64_t v, unsigned base, bool upper, char *end) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char *p = end;
    do {
        *--p = digits[v % base];
        v /= base;
    } while (v != 0);
    return p;
}

const char *integerConversion(int32 letter, const char **, int32 size, int32 *precision,
                              FmtArgs &args, char *work, const char *, int32 *) {
    const FmtArg &a = args.next();
    char *end = work + FMT_DIGITS_END;
    *end = '\0';
    if (a.type() == FmtArg::Type::None || !(a.isInteger() || a.type() == FmtArg::Type::Double)) {
        *precision = 0;
        return end;
    }
    // The suite's numbers come from a 32-bit host, where an argument was one
    // 32-bit word and 0x8000 in its low half marked the null of a 16-bit
    // value.  Only arguments of 32 bits or less carry those null values.
    const bool narrow = a.narrow();
    const bool longSize = size == 'l';
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (letter == 'd') {
        if (narrow) {
            const auto word = static_cast<std::uint32_t>(a.asUnsigned());
            if (longSize ? word == 0x80000000u : (word & 0xFFFFu) == 0x8000u) {
                *precision = 0;
                return end;
            }
        }
        const std::int64_t v = narrow ? static_cast<std::int32_t>(a.asUnsigned()) : a.asSigned();
        negative = v < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    } else {
        if (narrow) {
            auto word = static_cast<std::uint32_t>(a.asUnsigned());
            if (!longSize && (word & 0xFFFFu) == 0x8000u) word = 0x80000000u;
            magnitude = word;
        } else {
            magnitude = a.asUnsigned();
        }
    }
    unsigned base = 10;
    switch (letter) {
    case 'x': case 'X': base = 16; break;
    case 'o': base = 8; break;
    case 'b': base = 2; break;
    default: break;
    }
    char *p = digitsBackwards(magnitude, base, letter == 'X', end);
    // The precision is the minimum number of digits.
    const int32 minDigits = *precision == FMT_NONE ? 0 : (*precision > 254 ? 254 : *precision);
    while (end - p < minDigits && p > work + 1) *--p = '0';
    if (negative) *--p = '-';
    *precision = static_cast<int32>(end - p);
    return p;
}

const char *charPtrConversion(int32, const char **, int32, int32 *, FmtArgs &args, char *work,
                              const char *, int32 *) {
    const FmtArg &a = args.next();
    // PLACEHOLDER (edit masks): the full engine lays a masked text out here.
    if (const char *t = textOf(a)) return t;
    switch (a.type()) {
    case FmtArg::Type::Signed:
    case FmtArg::Type::Unsigned: {
        // A number given for a text prints as its decimal digits.
        char *end = work + FMT_DIGITS_END;
        *end = '\0';
        const bool neg = a.type() == FmtArg::Type::Signed && a.asSigned() < 0;
        const std::uint64_t m = neg ? 0 - a.asUnsigned() : a.asUnsigned();
        char *p = digitsBackwards(m, 10, false, end);
        if (neg) *--p = '-';
        return p;
    }
    default:
        return "";
    }
}

// "S": a String (a C text is taken as well); the mask is not used.
const char *stringConversion(int32, const char **, int32, int32 *, FmtArgs &args, char *,
                             const char *, int32 *) {
    const char *t = textOf(args.next());
    return t != nullptr ? t : "";
}

// PLACEHOLDER (floating point): the C library's conversions stand in until
// the full engine's own digit generation lands.
const char *floatConversion(int32 letter, const char **, int32, int32 *precision, FmtArgs &args,
                            char *work, const char *, int32 *) {
    const FmtArg &a = args.next();
    if (a.type() == FmtArg::Type::None) return "";
    const double v = a.asDouble();
    if (v <= -1e50) return "";
    if (v >= 1e50) return HIGH_VALUE_TEXT;
    int p = *precision == FMT_NONE ? 7 : *precision;
    if (p > 60) p = 60;
    const char spec[] = {'%', '.', '*', static_cast<char>(letter), '\0'};
    int n = std::snprintf(work, FMT_WORK_SIZE, spec, p, v);  // NOLINT: fixed format
    if (n < 0 || static_cast<std::size_t>(n) >= FMT_WORK_SIZE)
        std::snprintf(work, FMT_WORK_SIZE, "%.*e", p, v);
    *precision = 200;
    return work;
}

const char *environmentVar(int32, const char **fmt, int32, int32 *, FmtArgs &args, char *work,
                           const char *, int32 *) {
    const char *f = *fmt;
    const char *name = work;
    std::size_t n = 0;
    auto keep = [&](char c) {
        if (n < FMT_WORK_SIZE - 1) work[n++] = c;
    };
    if (*f == '*') {
        ++f;
        name = args.next().cText();
        if (name == nullptr || name == HIGH_CHARPTR) name = "";
    } else if (*f == '{') {
        ++f;
        while (*f != '\0' && *f != '}') keep(*f++);
        if (*f == '}') ++f;
        work[n] = '\0';
    } else {
        while (std::isalnum(static_cast<unsigned char>(*f)) || *f == '_') keep(*f++);
        work[n] = '\0';
    }
    *fmt = f;
    const char *v = *name != '\0' ? readEnvVar(name) : nullptr;
    return v != nullptr ? v : "";
}

using Table = std::array<ConvertFunction, 95>;

Table &table() {
    static Table t = [] {
        Table x{};
        auto set = [&x](char c, ConvertFunction f) { x[static_cast<std::size_t>(c - 32)] = f; };
        set('$', environmentVar);
        for (char c : {'X', 'b', 'd', 'o', 'u', 'x'}) set(c, integerConversion);
        for (char c : {'e', 'f', 'g'}) set(c, floatConversion);
        set('s', charPtrConversion);
        set('S', stringConversion);
        return x;
    }();
    return t;
}

// Adds one character to a sink and counts it; remembers a failure.
class Writer {
public:
    Writer(FmtSink sink, void *ctx) : sink_(sink), ctx_(ctx) {}
    bool put(int c) {
        if (failed_) return false;
        if (sink_(static_cast<unsigned char>(c), ctx_) == -1) {
            failed_ = true;
            return false;
        }
        ++count_;
        return true;
    }
    bool failed() const { return failed_; }
    int result() const { return failed_ ? -1 : (count_ > INT_MAX ? INT_MAX : static_cast<int>(count_)); }

private:
    FmtSink sink_;
    void *ctx_;
    std::int64_t count_ = 0;
    bool failed_ = false;
};

// Reads digits, or "*" taking the next argument, into n.
void readNumber(const char *&f, int32 &n, FmtArgs &args) {
    if (*f == '*') {
        ++f;
        const std::int64_t v = args.next().asSigned();
        n = v > INT32_MAX ? INT32_MAX : (v < -INT32_MAX ? -INT32_MAX : static_cast<int32>(v));
        return;
    }
    n = 0;
    while (*f >= '0' && *f <= '9') {
        if (n < 100000) n = n * 10 + (*f - '0');
        ++f;
    }
}

}  // namespace

void addConvertFunction(int32 letter, ConvertFunction f) {
    if (letter < 32 || letter > 126) return;  // the full engine asserts here
    table()[static_cast<std::size_t>(letter - 32)] = f;
}

ConvertFunction functionPointer(int letter) {
    if (letter < 32 || letter > 126) return nullptr;
    return table()[static_cast<std::size_t>(letter - 32)];
}

int doFormat(FmtSink sink, void *ctx, const char *fmt, std::span<const FmtArg> argList) {
    Writer out(sink, ctx);
    if (fmt == nullptr || fmt == HIGH_CHARPTR) return 0;
    FmtArgs args(argList);
    const char *f = fmt;
    while (*f != '\0') {
        if (*f != '%') {
            if (!out.put(*f++)) return -1;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (!out.put('%')) return -1;
            ++f;
            continue;
        }
        bool left = false;
        char pad = ' ';
        int32 width = 0;
        int32 precision = FMT_NONE;
        int32 decimals = FMT_NONE;
        bool thousands = false;
        int caseMode = 0;  // '>' upper, '<' lower
        int32 size = ' ';
        char mask[FMT_WORK_SIZE];
        const char *maskp = nullptr;

        if (*f == '-') left = true, ++f;
        if (*f == '0') pad = '0', ++f;
        if (*f == '*' || (*f >= '0' && *f <= '9')) readNumber(f, width, args);
        if (*f == '.') {
            ++f;
            readNumber(f, precision, args);
            if (precision < 0) precision = FMT_NONE;
        }
        if (*f == '#') {
            ++f;
            if (*f == ',') thousands = true, ++f;
            readNumber(f, decimals, args);
        }
        if (*f == '\'') {
            ++f;
            if (f[0] == '*') {
                ++f;
                if (*f == '\'') ++f;
                const char *m = args.next().cText();
                if (m != nullptr && m != HIGH_CHARPTR) maskp = m;
            } else {
                std::size_t n = 0;
                while (*f != '\0' && *f != '\'') {
                    if (n < sizeof mask - 1) mask[n++] = *f;
                    ++f;
                }
                if (*f == '\'') ++f;
                mask[n] = '\0';
                maskp = mask;
            }
        }
        if (*f == '>' || *f == '<') caseMode = *f++;
        if (*f == 'l' || *f == 'h') size = *f++;
        if (*f == '\0') break;  // a conversion cut short by the end of the format
        const int32 letter = static_cast<unsigned char>(*f++);

        char work[FMT_WORK_SIZE];
        const char *text = nullptr;
        int32 length = 0;
        bool repeat = false;
        char one = '\0';
        if (ConvertFunction conv = functionPointer(letter)) {
            text = conv(letter, &f, size, &precision, args, work, maskp, &decimals);
            if (text == nullptr) text = "";
            const std::size_t n = std::strlen(text);
            length = n > INT32_MAX ? INT32_MAX : static_cast<int32>(n);
        } else {
            repeat = true;
            if (letter == 'c') {
                const FmtArg &a = args.next();
                if (a.type() == FmtArg::Type::CText) {
                    const char *s = a.cText();
                    one = (s != nullptr && s != HIGH_CHARPTR) ? s[0] : '\0';
                } else {
                    one = static_cast<char>(a.asUnsigned() & 0xFFu);
                }
            } else if (letter == '%') {
                if (*f == '\0') break;
                one = *f++;
            } else {
                one = static_cast<char>(letter);
            }
            if (precision == FMT_NONE) precision = 1;
            length = precision;
        }
        // PLACEHOLDER (implied decimals): the full engine lays the text out
        // with decimals and thousands separators here; this version parses
        // "#" and "," and leaves the text as it is.
        (void)thousands;
        if (precision != FMT_NONE && precision < length) length = precision;

        if (width < 0) width = 0;
        if (!left) {
            if (!repeat && pad == '0' && length > 0 && (text[0] == '-' || text[0] == '+')) {
                if (!out.put(text[0])) return -1;
                ++text;
                --width;
                --length;
            }
            for (int32 w = width; w > length; --w)
                if (!out.put(pad)) return -1;
        }
        auto applyCase = [caseMode](char c) {
            const auto u = static_cast<unsigned char>(c);
            if (caseMode == '>') return static_cast<char>(std::toupper(u));
            if (caseMode == '<') return static_cast<char>(std::tolower(u));
            return c;
        };
        if (repeat) {
            for (int32 i = 0; i < length; ++i)
                if (!out.put(applyCase(one))) return -1;
        } else {
            for (int32 i = 0; i < length && text[i] != '\0'; ++i)
                if (!out.put(applyCase(text[i]))) return -1;
        }
        if (left)
            for (int32 w = width; w > length; --w)
                if (!out.put(' ')) return -1;
    }
    return out.result();
}

int vformat(std::string &out, const char *fmt, std::span<const FmtArg> args) {
    return doFormat(
        [](int c, void *p) {
            static_cast<std::string *>(p)->push_back(static_cast<char>(c));
            return 0;
        },
        &out, fmt, args);
}

namespace {
struct BoundedBuffer {
    char *buf;
    std::size_t size;
    std::size_t used;
};
}  // namespace

int vsprintf(char *buf, std::size_t size, const char *fmt, std::span<const FmtArg> args) {
    if (buf == nullptr || size == 0) return -1;
    BoundedBuffer b{buf, size, 0};
    const int n = doFormat(
        [](int c, void *p) {
            auto *bb = static_cast<BoundedBuffer *>(p);
            if (bb->used + 1 >= bb->size) return -1;
            bb->buf[bb->used++] = static_cast<char>(c);
            return 0;
        },
        &b, fmt, args);
    buf[b.used] = '\0';
    return n;
}

int vformat(String &out, const char *fmt, std::span<const FmtArg> args) {
    // Collected first: appending to a String one character at a time would
    // reallocate every 16 characters.
    std::string text;
    const int n = vformat(text, fmt, args);
    out += String(static_cast<int32>(text.size() > MAX_STRLEN ? MAX_STRLEN : text.size()), text.data());
    return n;
}

namespace {
struct StreamSink {
    std::FILE *stream;
    bool toAscii;
};
}  // namespace

int vfprintf(std::FILE *stream, bool toAscii, const char *fmt, std::span<const FmtArg> args) {
    if (stream == nullptr) return -1;
    StreamSink s{stream, toAscii};
    return doFormat(
        [](int c, void *p) {
            auto *ss = static_cast<StreamSink *>(p);
            const int ch = ss->toAscii ? kalv_toascii(c) : c;
            return std::fputc(ch, ss->stream) == EOF ? -1 : 0;
        },
        &s, fmt, args);
}

}  // namespace kv
