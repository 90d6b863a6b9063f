// kstring.h
//    String, the text value of the whole suite, its range view SubString, and
//    the C-text helpers the rest of the library builds on.
//
// A String is one pointer.  Two pointer values are reserved and never point
// at memory:
//
//     0   the null text (also the empty text: there is no empty block)
//     1   the high value, which sorts above every text
//
// Any other value points at an srep, a reference-counted block shared by
// every copy; a change first makes the block unshared (copy-on-write).
//
// The C-text form of the high value is the pointer value 1 (HIGH_CHARPTR):
// every function here that takes C text reads that pointer as the high value,
// and a null pointer or an empty C text as the null text.
//
// The operations that interpret the contents (path parts, trimming, escapes,
// replacing, the environment) are members too; they live in
// kfound/misc/strutil.cpp, with StrCursor in kfound/misc/strutil.h.
//
// Limits: a text is at most MAX_STRLEN (65535) characters, because the length
// field is 16 bits wide.  Every operation that would make a text longer cuts
// it at that length, all through one guarded path (String::fitLength), so no
// length is ever narrowed by wrapping.  Texts hold no NUL byte; only
// String(int32, const char *) copies raw bytes as given.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "kfound/basic/kvtypes.h"

namespace kv {

class String;
class SubString;

// The longest text a String can hold.
inline constexpr int32 MAX_STRLEN = 65535;

// The C-text form of the high value.  Never dereference it.
inline const char *const HIGH_CHARPTR = reinterpret_cast<const char *>(std::uintptr_t{1});

inline bool isHighCharPtr(const char *s) noexcept
{
    return reinterpret_cast<std::uintptr_t>(s) == 1;
}

// The shared representation of a real text.
//
// Invariants (hold for every live block):
//   - n() counts the String objects (and connect() calls) sharing the block;
//     it is at least 1, and never wraps: a share that would take it past
//     65535 gets its own copy instead;
//   - len() is 1..65535, never 0: the empty text is the null pointer;
//   - s()[len()] is NUL (only disect() moves it, until restore());
//   - the block was allocated for a length whose size class (len rounded up
//     to 16) is at least that of len(), so the character area always holds
//     len() + 1 bytes.
class srep {
public:
    static srep *build(int32 len);  // count 1, NUL at len; null for len <= 0
    static srep *build(const char *chars, int32 len);
    void destroy() noexcept;

    uint16 n() const noexcept { return n_; }
    uint16 len() const noexcept { return len_; }
    char *s() noexcept { return reinterpret_cast<char *>(this + 1); }
    const char *s() const noexcept { return reinterpret_cast<const char *>(this + 1); }

    // True for every pointer that is a real block (neither 0 nor 1).
    static bool notEmpty(const srep *p) noexcept { return reinterpret_cast<std::uintptr_t>(p) > 1; }

    // Size class of a length: the characters a block made for len can hold
    // (plus NUL and some slack).  Blocks are rounded so that short appends
    // grow in place.
    static std::size_t sizeClass(std::size_t len) noexcept { return (len + 15) & ~std::size_t{15}; }
    static std::size_t blockSize(std::size_t len) noexcept { return sizeClass(len) + 12; }

    // Debugging hooks kept for the representation's debug word; they do
    // nothing.
    static void idStart() noexcept {}
    static void idStop() noexcept {}
    void idCheck() const noexcept {}
    void start() noexcept {}

private:
    friend class String;
    srep() = default;

    uint32 id_ = 0;  // reserved for a debugging identifier; never set or read
    uint16 n_ = 1;
    uint16 len_ = 0;
    // the characters and their NUL follow the header
};
static_assert(sizeof(srep) == 8, "the block header is 8 bytes; characters follow it");

// A range (start, length) of a String.  It reads the parent's current value
// and stays valid only while the parent object lives; it holds no share.
// Length 65535 means: to the end of the text.
class SubString {
public:
    static constexpr uint16 TO_END = 0xFFFF;

    // The range (from, len) of *parent.  A start outside 0..65535 becomes
    // 65535 (past every text: an empty range); a length that is negative or
    // above 65535 means "to the end".
    SubString(const String *parent, int32 from, int32 len);
    // The n-th field of *parent split at sep (negative n counts from the end).
    SubString(const String *parent, const String &sep, int32 n);
    SubString(const String *parent, const char *sep, int32 n);

    SubString(const SubString &) = default;

    // Rewrites the range in the parent.  The range's own start and length
    // are not adjusted.
    SubString &operator=(const String &v);
    SubString &operator=(const char *v);
    // Assigns the characters of another range (never re-seats this view).
    SubString &operator=(const SubString &v);

    const String *parent() const noexcept { return parent_; }
    uint16 start() const noexcept { return start_; }
    uint16 rangeLength() const noexcept { return len_; }

private:
    friend class String;
    const String *parent_;
    uint16 start_;
    uint16 len_;
};

class String {
public:
    // ---- construction and assignment ----
    constexpr String() noexcept : p_(nullptr) {}
    // The high value (also String(HIGH_CHARPTR)).
    static String high() noexcept { return String(highRep()); }
    // len -1 (or any negative): the whole of s.  Otherwise exactly len
    // characters: s cut, or s padded with blanks.  len 0 gives the null text,
    // len HIGH_LONG the high value; a longer len is cut at 65535.
    String(const char *s, int32 len = -1);
    // Exactly n raw bytes (no search for NUL).
    String(int32 n, const char *bytes);
    // n copies of c; n <= 0 or c NUL gives the null text, n >= 65535 the
    // high value.
    String(int32 n, char c);
    String(const String &s);
    String(String &&s) noexcept : p_(s.p_) { s.p_ = nullptr; }
    // s cut or padded with blanks to exactly len characters.
    String(const String &s, int32 len);
    String(const SubString &r);
    ~String() { release(); }

    String &operator=(const String &s);
    String &operator=(String &&s) noexcept;
    String &operator=(const char *s);
    String &operator=(char c);

    // ---- queries ----
    int32 length() const noexcept;
    bool isNull() const noexcept { return p_ == nullptr; }
    bool isHigh() const noexcept { return p_ == highRep(); }
    bool operator!() const noexcept { return !srep::notEmpty(p_); }
    explicit operator bool() const noexcept { return srep::notEmpty(p_); }
    char operator[](int32 i) const noexcept;
    friend const char *toCharPtr(const String &s) noexcept;
    int32 storeLength() const noexcept;
    static int32 storeLength(int32 len) noexcept;

    bool startsWith(const String &p) const noexcept;

    // ---- concatenation: the high value absorbs, the null text is neutral ----
    String &operator+=(const String &t);
    String &operator+=(char c);
    String &operator+=(const char *s);

    // ---- search: positions from 0, -1 when not found ----
    int32 index(char c, int32 from = 0) const noexcept;
    int32 index(const String &p, int32 from = 0) const noexcept;
    int32 backIndex(char c, int32 from = HIGH_LONG) const noexcept;
    int32 count(char c, int32 from = 0) const noexcept;
    // As index(), but skips occurrences inside a stretch opened by one of the
    // quote characters and closed by the same character (quotes null: the
    // double and the single quote).
    int32 indexIgnoringQuotes(const String &p, const String &quotes = String(),
                              int32 from = 0) const noexcept;
    int32 indexIgnoringQuotes(char c, const String &quotes = String(),
                              int32 from = 0) const noexcept;

    // ---- ranges and fields ----
    SubString operator()(int32 from) { return SubString(this, from, SubString::TO_END); }
    const SubString operator()(int32 from) const
    {
        return SubString(this, from, SubString::TO_END);
    }
    SubString operator()(int32 from, int32 len) { return SubString(this, from, len); }
    const SubString operator()(int32 from, int32 len) const { return SubString(this, from, len); }
    SubString field(int32 n, const String &sep) { return SubString(this, sep, n); }
    const SubString field(int32 n, const String &sep) const { return SubString(this, sep, n); }
    SubString field(int32 n, const char *sep) { return SubString(this, sep, n); }
    const SubString field(int32 n, const char *sep) const { return SubString(this, sep, n); }

    // ---- editing in place ----
    String &reverse();
    // A writable, unshared buffer of exactly len characters for a caller that
    // fills it; the characters are not initialised unless the old block is
    // reused.  len HIGH_LONG makes the high value and returns HIGH_CHARPTR,
    // len <= 0 the null text and a null pointer; a longer len is cut at 65535.
    char *getBuffer(int32 len);
    // Unshared, with room for len characters; text and length kept.
    void realloc(unsigned short len);
    // A C text of the range (from, len), made by writing a NUL at from + len
    // inside the text and parking the overwritten character in the text's
    // own NUL slot.  Unshares first, so no other String sees the NUL.  Undo
    // with restore(from, len) before any other change of this String.
    const char *disect(int32 from, int32 len);
    void restore(int32 from, int32 len) noexcept;
    // Manual share management for code that keeps a representation by hand.
    srep *connect();
    void disconnect() noexcept;

    // The format engine's entry points (doFormat, toStr) are declared in
    // kfound/expr/format.h.

    // ---- operations that read the contents (kfound/misc/strutil.cpp) ----
    // Unless noted, the null text and the high value come back unchanged.

    // Parts of a file path.
    String baseName() const;      // last component up to its first "."
    String baseFullName() const;  // last component
    String pathName() const;      // before the last "/" at position 1 or later
    String extName() const;       // after the last "." of the last component

    // Copies with every character case-folded by toUpperCase/toLowerCase.
    String toUpper() const;
    String toLower() const;
    // Copies mapped through the accent tables (kalv_toascii / fromascii).
    String toAscii() const;
    String fromAscii() const;
    // The edit masks (kfound/expr/strmask.cpp).  compileMask replaces a
    // source mask by its compiled form: 0x01, display mask, 0x01, attribute
    // string (a mask that does not compile makes the text null).  format
    // lays this text out through a mask (compiled or not) and checks each
    // input position against its attribute; a refused character ends the
    // result.
    String &compileMask();
    String format(const String &mask) const;

    // Single characters, in place.  False (nothing changed) for the high
    // value, a position outside 0..65534 (setChar) or outside the text
    // (delChar), and for the NUL character, which no text holds.
    bool setChar(char c, int32 pos);
    bool insChar(char c, int32 pos);
    bool delChar(int32 pos);

    // White space (the class table's space class), in place.  A text of
    // white space only becomes null.
    String &rTrim();
    String &lTrim();
    String &fullTrim();
    String &prune();  // fullTrim, then each run of white space becomes one blank
    // The backslash forms of configuration texts, in place.
    String &encode();
    String &decode();
    // Escape forms of regular expressions, in place (kfound/expr).
    String &decodeRegExp();

    // Every occurrence of pat replaced by with; a null or high pat gives the
    // null text.
    String replace(const String &pat, const String &with) const;
    // Removes every occurrence of pat (a null or high pat removes nothing).
    String &operator-=(const String &pat);
    // The argument places #0..#9 filled from args[0..9] (a high value as
    // "(high value)"); "##" is one "#".  A null or high text gives null.
    String replaceArgs(const String *args) const;
    // Blanks on both sides up to width (the odd blank behind).
    String center(int width) const;

    // The environment: the variable this text names (readEnvVar, so the
    // built-in defaults apply), putting NAME=value, and a copy with "~",
    // "~user", "$NAME" and backslash escapes expanded.
    String getEnv() const;
    void putEnv() const;
    String expandEnvVars() const;

    friend class SubString;

private:
    static srep *highRep() noexcept { return reinterpret_cast<srep *>(std::uintptr_t{1}); }
    explicit String(srep *p) noexcept : p_(p) {}

    // The one guarded path for lengths: clamps any wanted length to
    // 0..MAX_STRLEN before it is stored in 16 bits.
    static uint16 fitLength(std::int64_t want) noexcept;

    static srep *share(srep *p);
    void release() noexcept;
    void assignChars(const char *s, std::int64_t len);
    // Makes the text real, unshared and of length fitLength(newLen), keeping
    // the first min(old, new) characters; a new length of 0 makes it null.
    // Returns the characters (null for the null text).  Must not be called
    // on the high value.
    char *resize(std::int64_t newLen);
    // Appends len characters that do not live inside this String's block.
    void appendChars(const char *s, std::int64_t len);
    // A copy with every character replaced by f(character); the null text
    // stays null.  For the case and ASCII conversions (strutil.cpp).
    template <class F>
    String eachChar(F f) const;

    srep *p_;
};

// The process-wide null text, for comparisons and defaults.
extern const String NULL_STRING;

// Comparison: null below everything, high above everything, real texts as
// strcmp (cmp) or strcasecmp (icmp) order them.
int cmp(const String &a, const String &b) noexcept;
int cmp(const String &a, const char *b) noexcept;
int icmp(const String &a, const String &b) noexcept;
int icmp(const String &a, const char *b) noexcept;

inline bool operator==(const String &a, const String &b) noexcept { return cmp(a, b) == 0; }
inline bool operator==(const String &a, const char *b) noexcept { return cmp(a, b) == 0; }
inline std::strong_ordering operator<=>(const String &a, const String &b) noexcept
{
    return cmp(a, b) <=> 0;
}
inline std::strong_ordering operator<=>(const String &a, const char *b) noexcept
{
    return cmp(a, b) <=> 0;
}

const char *toCharPtr(const String &s) noexcept;

String operator+(const String &a, const String &b);
String operator+(const String &a, const char *b);
String operator+(const char *a, const String &b);

// ---- C-text helpers ----

// Text of v in a static 256-byte buffer, valid until the next call.  base
// 2..16 takes v unsigned, -16..-2 signed; any other base gives "".  width > 0
// pads with blanks in front, width < 0 with zeros, up to 255 characters.  With
// base 10 the null long gives no digits.
const char *toCharPtr(int32 v, int32 width, int32 base);
String toString(int32 v, int32 width, int32 base);

// Number in a text.  Null gives NULL_LONG, high HIGH_LONG; leading white
// space skipped, one minus sign, base 0 chooses by 0x / 0 prefix.  No overflow
// check: the value wraps in 32 bits.
int32 toInt(const String &s, int32 base = 10) noexcept;
// The C library's atol, kept in 32 bits: a value beyond them saturates at
// HIGH_LONG or NULL_LONG.
int32 toInt(const char *s) noexcept;

const char *strStr(const char *text, const char *pat) noexcept;
const char *strStrBackw(const char *begin, const char *pat, const char *pos) noexcept;
int memCmpI(const char *a, const char *b, int32 n) noexcept;
char toUpperCase(char c) noexcept;
char toLowerCase(char c) noexcept;
int32 hashVal(const String &s, int32 n) noexcept;

// A debugging aid: the C text of the String at the given address, with
// "(high value)" for the high value.
const char *debugString(const void *stringAddress) noexcept;

}  // namespace kv
