// regexp.h
//    RegExp, the suite's own compiled regular expression, and LRegExp, the
//    same in wildcard mode ("*" any run, "?" any character, as in shell file
//    patterns).
//
// A pattern is compiled once into a small byte program that a backtracking
// matcher runs.  The syntax is the basic one with groups \( \), back-
// references \1-\9, "*", "+" and counted repetition {m}, {m,}, {m,n}; "^"
// anchors only as the first character and "$" only as the last.
//
// Program items: an operation byte and its operands (see the O_ codes in
// regexp.cpp).  A program is at most COMPILE_BUF_SIZE bytes: the compiler
// checks the room before every item it writes, so an over-long pattern ends
// with error 50 and never writes past the shared compile buffer.
//
// After a search the object keeps a copy of the examined text (the subject),
// so the match and group texts stay valid when the caller's text changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class RegExp {
public:
    static constexpr std::size_t COMPILE_BUF_SIZE = 1024;
    static constexpr int NGROUPS = 9;

    explicit RegExp(bool wildcard = false);
    RegExp(const String &pattern, bool wildcard = false);
    RegExp(const char *pattern, bool wildcard = false);
    // Compiles the other's pattern text in the given mode.
    RegExp(const RegExp &other, bool wildcard);
    RegExp(const RegExp &other) : RegExp(other, other.wildcard_) {}
    ~RegExp();

    // Compiles the other's pattern text in this object's own mode.
    RegExp &operator=(const RegExp &other);
    RegExp &operator=(const String &pattern);

    // The last compilation succeeded / failed (or there was none).
    explicit operator bool() const { return program_ != nullptr; }
    bool operator!() const { return program_ == nullptr; }
    // Error code of the last compilation, 0 when it succeeded; after a
    // search, E_TOO_COMPLEX when it gave up (and reported no match).
    int32 errorCode() const { return error_; }
    // A search that would need more matcher steps than a search may take
    // (only patterns with back-references can get there).
    static constexpr int32 E_TOO_COMPLEX = 60;
    static constexpr int64_t MAX_STEPS = 1000000;

    void fromBeginning(bool anchored) { circf_ = anchored; }
    bool fromBeginning() const { return circf_; }
    const String &pattern() const { return pattern_; }
    bool wildcard() const { return wildcard_; }

    // Position of the first match at or after from, -1 when none.
    int32 search(const String &text, int32 from = 0);
    // The same within the range (start, len) of the text (len -1: to the
    // end); from and the result count from start.
    int32 search(const String &text, int32 from, int32 start, int32 len);
    // The same on a C text (n -1: up to its NUL).
    int32 search(const char *text, int32 from, int32 start, int32 n);
    // Position of the last match starting at or before from (cut to the
    // text's length); -1 when none or from is negative.
    int32 backSearch(const String &text, int32 from);
    // The first match at or after from starts at from and reaches the end.
    bool match(const String &text, int32 from = 0);
    // Length of the last match (0 after a failed search).
    int32 length() const { return length_; }
    // Text of group n (1-9) of the last match; null when it has none.
    String group(int n) const;

    // The replacement with "&" (the whole match), \1-\9 (groups), \n, \t and
    // \c (c itself) replaced; the null String when the pattern did not compile.
    String expand(const String &replacement) const;

    bool hasMetaChars() const;
    char firstChar() const;

    // Object-identity hooks; they do nothing.
    void idCheck() const {}
    static void idStart() {}
    static void idStop() {}

    // The compile buffer shared by every compilation.
    static unsigned char compile_buf[COMPILE_BUF_SIZE];

private:
    void compile(const String &pattern);
    int32 searchSubject(int32 from, bool textStart);
    void startSearch();
    // The result of a search: found, or -1 and E_TOO_COMPLEX when it gave up.
    int32 endSearch(int32 found);
    int32 searchFrom(int32 from);
    bool tryAt(int32 pos);
    bool advance(int32 pos, const unsigned char *pc);
    // advance() from a repeated item's continuation, with the memory of the
    // positions where that continuation is known to fail.
    bool advanceAfterRepeat(int32 pos, const unsigned char *pc);
    bool matchOne(const unsigned char *pc, int32 pos) const;
    int32 backrefRun(int group, int32 pos) const;

    int32 braslist_[NGROUPS];                   // group starts in the subject
    int32 braelist_[NGROUPS];                   // group ends in the subject
    int32 nbra_ = 0;                            // groups the pattern opened
    int32 loc1_ = -1;                           // start of the last match
    int32 loc2_ = -1;                           // end of the last match
    bool circf_ = false;                        // anchored
    std::unique_ptr<unsigned char[]> program_;  // null: no pattern / not compiled
    String pattern_;
    String subject_;
    const unsigned char *subj_ = nullptr;  // subject_'s characters while searching
    int32 subjLen_ = 0;
    int32 error_ = 0;
    int32 length_ = 0;
    bool wildcard_ = false;
    bool notAtStart_ = false;  // the search began after the text's start
    bool globOnly_ = false;    // a wildcard program match() runs in one pass
    // Such a program's items after its last "any run" (null: it has none),
    // and the characters they take.
    const unsigned char *globTail_ = nullptr;
    int32 globTailLen_ = 0;

    // Bounded backtracking.  Without back-references whether the program
    // matches from a continuation at a position depends on nothing else, so
    // each failure is remembered: one bit per (repeated item, subject
    // position), kept for the whole search (every start position).  Each
    // repeated item's continuation is tried at most once per position, so a
    // search takes at most items x positions continuations (the last
    // repeated item needs no memory: nothing after it can backtrack).  With
    // back-references a failure depends on the groups; the step budget is
    // the guard then.
    std::unique_ptr<int16_t[]> repeatIndex_;  // program offset -> repeated item, or -1
    int32 nRepeats_ = 0;
    bool hasBackref_ = false;
    std::vector<uint64_t> failed_;  // the remembered failures of this search
    bool failedReady_ = false;
    int64_t steps_ = 0;
    bool gaveUp_ = false;
};

class LRegExp : public RegExp {
public:
    LRegExp() : RegExp(true) {}
    LRegExp(const String &pattern) : RegExp(pattern, true) {}
    LRegExp(const char *pattern) : RegExp(pattern, true) {}
    LRegExp(const LRegExp &other) : RegExp(other, true) {}
    ~LRegExp() = default;
    LRegExp &operator=(const LRegExp &other)
    {
        RegExp::operator=(other);
        return *this;
    }
};

// A copy with a "\" before every character that the compiler would read as
// an operator, so that the result matches the text itself.
String noMetaChars(const String &text);
// Position of the first "\" or "&" at or after from; -1 when none or from is
// negative.
int32 slashOrAmpersand(const String &text, int32 from);
// Replaces escape sequences in place: \0 with up to two more octal digits,
// \a \b \e \f \n \r \t \v, \x with up to two hex digits, \\; a value 0
// becomes the byte 31; "\" before any other character stays as it is.
void decodeRegExp(String &text);

}  // namespace kv
