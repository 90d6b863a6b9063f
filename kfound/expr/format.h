// format.h
//    The suite's own format engine: printf-like formatting with typed
//    arguments and a table of conversions that can be extended at run time.
//
// Every formatted text of the suite goes through doFormat, never through the
// C library's printf family, so that all of them understand the suite's own
// conversions (texts, decimal numbers, three-state booleans, environment
// variables, edit masks, implied decimals).  Arguments are boxed into FmtArg
// values by the variadic front ends below: the engine always knows what it
// was given, so a wrong or missing argument gives a wrong text, never a read
// of random memory.
//
// Conversion syntax, each part optional:
//
//    % [-] [0] [width|*] [.precision|.*] [#[,]decimals|#*] ['mask'|'*'] [>|<]
//      [l|h] letter
//
// The conversion table has one entry per printable character (32..126).  A
// conversion function turns the next argument(s) into text; "c" and "%" and
// letters without an entry are handled by the engine (the character is
// repeated "precision" times).  Built in: "d u x X o b" integers, "s" C text
// (laid out through an edit mask when one is given), "S" String, "N" Num,
// "e f g" floating point, "B" three-state Boolean, "$" environment variable.
//
// Limits: every work buffer is bounded.  The width and precision are cut at
// 65535, the precision of an integer's minimum digits at 254, implied
// decimals at 255 and their layout at 255 characters, an edit mask at 355
// characters and its layout at 255.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Num;
class Boolean;

// One boxed argument.  It never owns what it points at: the front ends box
// their arguments for the duration of one call.
class FmtArg {
public:
    enum class Type : std::uint8_t {
        None,      // no argument (the end of the list, or a default)
        Signed,    // any signed integer, char or bool
        Unsigned,  // any unsigned integer
        Double,    // float or double
        CText,     // const char * (null allowed; the high-value pointer 1 allowed)
        Str,       // const String *
        Number,    // const Num *
    };

    constexpr FmtArg() = default;

    template <std::integral T>
    constexpr FmtArg(T v)  // NOLINT(google-explicit-constructor): boxing is the point
        : narrow_(sizeof(T) <= 4)
    {
        if constexpr (std::is_signed_v<T> || std::is_same_v<T, bool>) {
            type_ = Type::Signed;
            u_.i = static_cast<std::int64_t>(v);
        } else {
            type_ = Type::Unsigned;
            u_.u = static_cast<std::uint64_t>(v);
        }
    }
    template <std::floating_point T>
    constexpr FmtArg(T v) : type_(Type::Double)
    {
        u_.d = static_cast<double>(v);
    }
    constexpr FmtArg(const char *s) : type_(Type::CText) { u_.s = s; }
    FmtArg(const std::string &s) : type_(Type::CText) { u_.s = s.c_str(); }
    FmtArg(const String &s) : type_(Type::Str) { u_.str = &s; }
    FmtArg(const Num &n) : type_(Type::Number) { u_.num = &n; }
    // A Boolean is its value (-1 null, 0, 1): "%B" prints it.
    FmtArg(const Boolean &b);
    FmtArg(std::nullptr_t) : type_(Type::CText) { u_.s = nullptr; }

    Type type() const { return type_; }
    // True for values of 32 bits or less: only these know the null values of
    // the suite's 16- and 32-bit numbers (0x8000 and 0x80000000).
    bool narrow() const { return narrow_; }

    bool isInteger() const { return type_ == Type::Signed || type_ == Type::Unsigned; }
    // The value as a signed 64-bit integer (doubles truncated, texts 0).
    std::int64_t asSigned() const;
    // The value as an unsigned 64-bit integer (signed values keep their bits).
    std::uint64_t asUnsigned() const;
    double asDouble() const;
    // The C text of a CText argument, null for any other type.
    const char *cText() const { return type_ == Type::CText ? u_.s : nullptr; }
    const String *string() const { return type_ == Type::Str ? u_.str : nullptr; }
    const Num *number() const { return type_ == Type::Number ? u_.num : nullptr; }

private:
    Type type_ = Type::None;
    bool narrow_ = true;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
        const char *s;
        const String *str;
        const Num *num;
    } u_{};
};

// The arguments of one doFormat call, consumed from the front.  Taking past
// the end yields an argument of type None, which every conversion prints as
// the empty text (or 0 for a number read by "*").
class FmtArgs {
public:
    explicit FmtArgs(std::span<const FmtArg> args) : args_(args) {}
    const FmtArg &next() { return pos_ < args_.size() ? args_[pos_++] : none_; }
    bool empty() const { return pos_ >= args_.size(); }

private:
    static const FmtArg none_;
    std::span<const FmtArg> args_;
    std::size_t pos_ = 0;
};

// Output sink: called with each character and the caller's pointer; returns
// -1 to stop formatting (the engine then returns -1 at once).
using FmtSink = int (*)(int c, void *ctx);

// Size of the work buffer a conversion function may use.  Integer digits are
// laid out backwards ending at FMT_DIGITS_END, a masked C text from
// FMT_MASK_START on.
inline constexpr std::size_t FMT_WORK_SIZE = 356;
inline constexpr std::size_t FMT_DIGITS_END = 255;
inline constexpr std::size_t FMT_MASK_START = 100;

// Marks "no precision / no decimals given".
inline constexpr int32 FMT_NONE = -1;

// A conversion: letter, the format position (it may consume further format
// characters, e.g. "$" its variable name), the size letter ('l', 'h' or ' '),
// the precision (it may change it), the arguments, the work buffer, the edit
// mask or null, and the implied-decimals count.  Returns the converted text,
// NUL-terminated (usually inside the work buffer).
using ConvertFunction = const char *(*)(int32 letter, const char **fmt, int32 size,
                                        int32 *precision, FmtArgs &args, char *work,
                                        const char *mask, int32 *decimals);

// Installs (or with null removes) the conversion of a letter 32..126; any
// other letter is an assertion failure.
void addConvertFunction(int32 letter, ConvertFunction f);
// The table entry of a letter; null outside 32..126 or when there is none.
ConvertFunction functionPointer(int letter);

// The engine.  Returns the number of characters written, or -1 as soon as the
// sink returns -1.  A null format writes nothing.
int doFormat(FmtSink sink, void *ctx, const char *fmt, std::span<const FmtArg> args);

// The engine appending to a std::string or a String; returns the number of
// characters appended (a String stops growing at its 65535-character limit).
int vformat(std::string &out, const char *fmt, std::span<const FmtArg> args);
int vformat(String &out, const char *fmt, std::span<const FmtArg> args);

// The engine into a bounded buffer: stores at most size - 1 characters and
// always a NUL (size 0 stores nothing).  Returns the count stored, or -1 when
// the text did not fit (the buffer then holds its beginning).
int vsprintf(char *buf, std::size_t size, const char *fmt, std::span<const FmtArg> args);

// The engine on a C stream; with toAscii set each character is first mapped
// to plain ASCII (accented letters lose their accents).  Returns the count,
// or -1 on a write error.
int vfprintf(std::FILE *stream, bool toAscii, const char *fmt, std::span<const FmtArg> args);

// ---- number-to-text helpers ----
// Each writes at most size - 1 characters and a NUL, and returns buf.

// The low 16 bits of v: 0x8000 empty, 0x7FFF "(high value)", else signed
// decimal.
char *IToStr(int32 v, char *buf, std::size_t size);
// 32 bits: NULL_LONG empty, HIGH_LONG "(high value)", else signed decimal.
char *LToStr(int32 v, char *buf, std::size_t size);
// -1e50 empty, 1e50 "(high value)", strictly between -1e16 and 1e16 the "f"
// layout with no decimals, anything else "(Overflow)".
char *FToStr(double v, char *buf, std::size_t size);
// -1e50 empty, else "%*.*g" with width as both width and precision.
char *FmtFloat(char *buf, std::size_t size, double v, int32 width);
// The implied-decimals layout of text: width characters (0: the natural
// width), decimals fraction digits taken from the end of the digits, the
// locale's decimal point and, with thousands set, its thousands separator.
// At most 255 characters; out must hold 256 bytes.
char *FmtNum(char *out, const char *text, int32 width, int32 decimals, bool thousands);
// Floating-point text: kind 0 "e", 1 "f", 2 "g" with precision p (see the
// "e", "f" and "g" conversions).  buf must hold FMT_WORK_SIZE bytes.
char *floatToStr(double v, char *buf, int32 p, int kind);
// Digits of v written backwards ending just before end; a negative base
// means signed (a "-" in front of a negative value).  Base -10 or 10 of
// NULL_LONG gives the empty text.  end needs 33 bytes of room before it.
// Returns the start of the text; the caller terminates at end.
char *longToStr(int32 v, char *end, int32 base);

namespace detail {
template <class... A>
struct FmtPack {
    // One spare slot keeps the array non-empty for an empty pack.
    const FmtArg v[sizeof...(A) + 1];
    explicit FmtPack(const A &...a) : v{FmtArg(a)..., FmtArg()} {}
    std::span<const FmtArg> span() const { return {v, sizeof...(A)}; }
};
}  // namespace detail

// The variadic front ends.  They live in namespace kv and never replace the C
// library's functions of the same names.

// Bounded: see vsprintf.
template <class... A>
int sprintf(char *buf, std::size_t size, const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vsprintf(buf, size, fmt, p.span());
}
// Into an array, its size taken from the type.
template <std::size_t N, class... A>
int sprintf(char (&buf)[N], const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vsprintf(buf, N, fmt, p.span());
}
template <class... A>
int printf(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vfprintf(stdout, false, fmt, p.span());
}
template <class... A>
int fprintf(std::FILE *stream, const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vfprintf(stream, false, fmt, p.span());
}
// As fprintf, each character mapped to plain ASCII first.
template <class... A>
int aprintf(std::FILE *stream, const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vfprintf(stream, true, fmt, p.span());
}
// The formatted text as a String (the text functions' doFormat).
template <class... A>
String doFormat(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    String out;
    vformat(out, fmt, p.span());
    return out;
}
template <class... A>
String doFormat(const String &fmt, const A &...args)
{
    return doFormat(toCharPtr(fmt), args...);
}
// The text functions' toStr: the formatted text as a String, from an
// argument list already boxed.
String toStr(const char *fmt, std::span<const FmtArg> args);
String toStr(const String &fmt, std::span<const FmtArg> args);
// The formatted text as a std::string.
template <class... A>
std::string stdFormat(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    std::string out;
    vformat(out, fmt, p.span());
    return out;
}

}  // namespace kv
