// regexp.cpp
//    Compiler and backtracking matcher of RegExp.
#include "kfound/expr/regexp.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kv {

namespace {

// Program operations.  An item that may repeat any number of times has its
// code increased by STAR; one that repeats between a minimum and a maximum by
// RNGE, and the two bytes minimum and maximum (NO_MAX: none) follow the item.
enum : unsigned char {
    O_BRA = 2,    // group start, operand: group 0-8
    O_CHR = 4,    // character, operand: the character
    O_DOT = 8,    // any character (not the end of the text)
    O_CCL = 12,   // class of 7-bit characters, 16-byte map
    O_XCL = 16,   // class with 8-bit characters, 32-byte map
    O_DOL = 20,   // end of text
    O_EOF = 22,   // end of program
    O_KET = 24,   // group end, operand: group
    O_BACK = 36,  // back-reference, operand: group
    O_NCCL = 40,  // negated class of 7-bit characters, 16-byte map of the members
};
constexpr unsigned char STAR = 1;
constexpr unsigned char RNGE = 3;
constexpr unsigned char NO_MAX = 255;
constexpr int MAX_COUNT = 254;
// Extra repetitions tried when a counted item has no maximum.
constexpr int32 UNBOUNDED_EXTRA = 20000;

// Compilation errors.
enum : int32 {
    E_NUMBER = 11,      // repetition number above 254
    E_BRACE_CHAR = 16,  // not a digit, "," or "}" inside braces
    E_BACKREF = 25,     // back-reference to a group not closed yet
    E_NEWLINE = 36,     // "\" before a newline
    E_GROUPS = 42,      // \) without an open group, or a group left open
    E_TOO_MANY = 43,    // a tenth \(
    E_BRACE_NUMS = 44,  // more than two numbers in braces
    E_RANGE = 46,       // second number below the first
    E_CLASS = 49,       // class without "]"
    E_TOO_LONG = 50,    // program longer than the compile buffer
};

// Size of an item of the given (base) operation, without repetition bytes.
std::size_t itemSize(unsigned char base)
{
    switch (base) {
    case O_CHR:
    case O_BRA:
    case O_KET:
    case O_BACK: return 2;
    case O_CCL:
    case O_NCCL: return 17;
    case O_XCL: return 33;
    default: return 1;
    }
}

bool inMap(const unsigned char *map, unsigned c) { return (map[c >> 3] >> (c & 7)) & 1; }

// A program of single characters, any-character items, classes and "any
// run" items only: what a shell file pattern compiles to.
bool isGlobProgram(const unsigned char *pc)
{
    for (;;) {
        switch (*pc) {
        case O_EOF: return true;
        case O_CHR:
        case O_DOT:
        case O_CCL:
        case O_XCL:
        case O_NCCL: pc += itemSize(*pc); break;
        case O_DOT | STAR: ++pc; break;
        default: return false;
        }
    }
}

inline bool globItem(const unsigned char *pc, unsigned c)
{
    // Plain characters are most of any file pattern.
    if (*pc == O_CHR)
        return pc[1] == c;
    switch (*pc) {
    case O_DOT: return true;
    case O_CCL: return c < 0x80 && inMap(pc + 1, c);
    case O_NCCL: return c >= 0x80 || !inMap(pc + 1, c);
    default:  // O_XCL
        return inMap(pc + 1, c);
    }
}

// The items of a glob program after its last "any run" (null when it has
// none), and the characters they take: one each.
const unsigned char *globTail(const unsigned char *pc, int32 &len)
{
    const unsigned char *tail = nullptr;
    for (len = 0; *pc != O_EOF;) {
        if (*pc == (O_DOT | STAR)) {
            tail = ++pc;
            len = 0;
        } else {
            pc += itemSize(*pc);
            ++len;
        }
    }
    return tail;
}

// Whether the star-free items from pc to the end of the program match the
// characters at s, one each.
bool globFixed(const unsigned char *pc, const unsigned char *s)
{
    for (; *pc != O_EOF; pc += itemSize(*pc), ++s)
        if (!globItem(pc, *s))
            return false;
    return true;
}

// Whether a program of isGlobProgram, whose items after the last "any run"
// start at tail and take tailLen characters, matches all of s.  Only the
// latest "any run" is ever widened: an earlier one can take over any text a
// later one would, so going back further never finds a match this misses,
// and a name costs at most its length times the pattern's.  The last run is
// never widened either: the items after it can only take the last tailLen
// characters, so they are checked there first, and once the items before
// the run have matched, the run takes whatever lies between.
bool globMatch(const unsigned char *pc, const unsigned char *tail, int32 tailLen,
               const unsigned char *s, int32 n)
{
    if (tail != nullptr && (n < tailLen || !globFixed(tail, s + n - tailLen)))
        return false;
    const unsigned char *starPc = nullptr;
    int32 starPos = 0;
    int32 pos = 0;
    for (;;) {
        const unsigned char op = *pc;
        if (op == (O_DOT | STAR)) {
            if (++pc == tail)
                return n - pos >= tailLen;
            starPc = pc;
            starPos = pos;
            continue;
        }
        if (op == O_EOF) {
            if (pos == n)
                return true;
        } else if (pos < n && globItem(pc, s[pos])) {
            ++pos;
            pc += itemSize(op);
            continue;
        }
        if (starPc == nullptr || starPos >= n)
            return false;
        pos = ++starPos;
        pc = starPc;
    }
}

struct CompileError {
    int32 code;
};

// Turns a pattern into a program in the shared compile buffer, one pattern
// character (or escape, or class, or brace count) per step.  Any fault ends
// the compilation with a CompileError.
class PatternCompiler {
public:
    PatternCompiler(const char *src, std::size_t n, bool wildcard)
        : src_(src), n_(n), wildcard_(wildcard), anchored_(wildcard)
    {}

    // Compiles the whole pattern; returns the program's length.
    std::size_t run()
    {
        if (!wildcard_ && i_ < n_ && src_[i_] == '^') {
            anchored_ = true;
            ++i_;
        }
        for (;;) {
            if (atEnd()) {
                if (depth_ != 0)
                    throw CompileError{E_GROUPS};
                buf_[ep_++] = O_EOF;  // need() always left room for it
                return ep_;
            }
            const auto c = static_cast<unsigned char>(src_[i_++]);
            switch (c) {
            case '*': star(c); break;
            case '+':
                if (countable())
                    addCount(1, NO_MAX);
                else
                    literal(c);
                break;
            case '{': braces(c); break;
            case '.':
                if (wildcard_)
                    literal(c);
                else
                    simple(O_DOT);
                break;
            case '?':
                if (wildcard_)
                    simple(O_DOT);
                else
                    literal(c);
                break;
            case '$': dollar(c); break;
            case '[': charClass(); break;
            case '\\': escape(c); break;
            default: literal(c); break;
            }
        }
    }

    // Groups opened so far (also after a fault).
    int32 groups() const { return nbra_; }
    bool anchored() const { return anchored_; }

private:
    // Room for an item of k bytes plus the end-of-program byte.
    void need(std::size_t k) const
    {
        if (ep_ + k + 1 > RegExp::COMPILE_BUF_SIZE)
            throw CompileError{E_TOO_LONG};
    }
    bool atEnd() const { return i_ >= n_ || src_[i_] == '\n'; }

    // Starts an item that a following "*", "+" or "{" applies to.
    void startItem()
    {
        lastep_ = static_cast<std::ptrdiff_t>(ep_);
        lastRepeats_ = false;
    }
    void literal(unsigned char c)
    {
        need(2);
        startItem();
        buf_[ep_++] = O_CHR;
        buf_[ep_++] = c;
    }
    void simple(unsigned char op)  // an item without operand
    {
        need(1);
        startItem();
        buf_[ep_++] = op;
    }

    // "+" and braces apply to characters, any character and classes, once.
    bool countable() const
    {
        return lastep_ >= 0 && !lastRepeats_ && (buf_[lastep_] & ~3) != O_BACK;
    }
    void addCount(int lo, int hi)
    {
        need(2);
        buf_[lastep_] |= RNGE;
        buf_[ep_++] = static_cast<unsigned char>(lo);
        buf_[ep_++] = static_cast<unsigned char>(hi);
        lastRepeats_ = true;
    }

    void star(unsigned char c)
    {
        if (wildcard_) {
            // "**" is one "*": as separate items they would only multiply
            // the ways to split the same text.
            if (lastep_ >= 0 && buf_[lastep_] == (O_DOT | STAR))
                return;
            simple(O_DOT);
            buf_[lastep_] |= STAR;
            lastRepeats_ = true;
        } else if (lastep_ >= 0) {
            // "a**" is "a*"; a counted item takes no further "*".
            if (!lastRepeats_)
                buf_[lastep_] |= STAR;
            lastRepeats_ = true;
        } else {
            literal(c);
        }
    }

    // One number inside braces: decimal digits, at least one.
    int number()
    {
        if (atEnd() || src_[i_] < '0' || src_[i_] > '9')
            throw CompileError{E_BRACE_CHAR};
        int v = 0;
        while (!atEnd() && src_[i_] >= '0' && src_[i_] <= '9') {
            v = std::min(10 * v + (src_[i_] - '0'), 10 * MAX_COUNT);
            ++i_;
        }
        if (v > MAX_COUNT)
            throw CompileError{E_NUMBER};
        return v;
    }

    // {m}, {m,} or {m,n} after a countable item; else "{" is itself.
    void braces(unsigned char c)
    {
        if (!countable()) {
            literal(c);
            return;
        }
        const int lo = number();
        int hi = lo;
        if (!atEnd() && src_[i_] == ',') {
            ++i_;
            if (!atEnd() && src_[i_] == '}')
                hi = NO_MAX;
            else
                hi = number();
            if (!atEnd() && src_[i_] == ',')
                throw CompileError{E_BRACE_NUMS};
            if (hi != NO_MAX && hi < lo)
                throw CompileError{E_RANGE};
        }
        if (atEnd() || src_[i_] != '}')
            throw CompileError{E_BRACE_CHAR};
        ++i_;
        addCount(lo, hi);
    }

    // "$" anchors only as the last character.
    void dollar(unsigned char c)
    {
        if (!wildcard_ && atEnd()) {
            need(1);
            buf_[ep_++] = O_DOL;
            lastep_ = -1;
        } else {
            literal(c);
        }
    }

    void charClass()
    {
        bool members[256] = {};
        const bool neg = !atEnd() && src_[i_] == '^';
        if (neg)
            ++i_;
        readClass(members);
        emitClass(members, neg);
    }

    // The members of a class up to its "]" (a "]" first is a member).
    void readClass(bool (&members)[256])
    {
        bool first = true;
        int lc = -1;         // the previous member, for a range
        bool lcNew = false;  // lc was not a member before it was read
        for (;;) {
            if (atEnd())
                throw CompileError{E_CLASS};
            auto m = static_cast<unsigned char>(src_[i_++]);
            if (m == ']' && !first)
                return;
            first = false;
            if (m == '-' && lc >= 0) {
                if (atEnd())
                    throw CompileError{E_CLASS};
                if (src_[i_] == ']') {
                    members[static_cast<unsigned char>('-')] = true;
                    ++i_;
                    return;
                }
                const auto hi = static_cast<unsigned char>(src_[i_++]);
                if (lc <= hi) {
                    for (int k = lc; k <= hi; ++k)
                        members[k] = true;
                } else {
                    // A reversed range gives only its second character.
                    if (lcNew)
                        members[lc] = false;
                    members[hi] = true;
                }
                lc = hi;
                lcNew = false;
                continue;
            }
            lcNew = !members[m];
            members[m] = true;
            lc = m;
        }
    }

    // A class of 7-bit members keeps its 16-byte map and is negated when
    // matched; one with 8-bit members needs the 32-byte map, negated here.
    void emitClass(const bool (&members)[256], bool neg)
    {
        const bool wide = std::any_of(members + 0x80, members + 0x100, [](bool b) { return b; });
        const std::size_t mapSize = wide ? 32 : 16;
        need(1 + mapSize);
        startItem();
        buf_[ep_++] = wide ? O_XCL : neg ? O_NCCL : O_CCL;
        unsigned char *map = buf_ + ep_;
        std::memset(map, 0, mapSize);
        for (unsigned k = 0; k < mapSize * 8; ++k)
            if (members[k] != (wide && neg))
                map[k >> 3] |= static_cast<unsigned char>(1u << (k & 7));
        if (wide && neg)
            map[0] &= 0xFE;  // the end of the text never belongs
        ep_ += mapSize;
    }

    // What follows a "\": a group bracket, a back-reference, \n, or the
    // character itself.
    void escape(unsigned char c)
    {
        if (i_ >= n_) {  // a lone "\" at the very end is itself
            literal(c);
            return;
        }
        const auto e = static_cast<unsigned char>(src_[i_++]);
        if (e == '(')
            openGroup();
        else if (e == ')')
            closeGroup();
        else if (e == '\n')
            throw CompileError{E_NEWLINE};
        else if (e == 'n')
            literal('\n');
        else if (e >= '1' && e <= '9')
            backReference(e - '1');
        else
            literal(e);
    }

    void openGroup()
    {
        if (nbra_ >= RegExp::NGROUPS)
            throw CompileError{E_TOO_MANY};
        need(2);
        buf_[ep_++] = O_BRA;
        buf_[ep_++] = static_cast<unsigned char>(nbra_);
        openGroups_[depth_++] = nbra_++;
        lastep_ = -1;
    }

    void closeGroup()
    {
        if (depth_ == 0)
            throw CompileError{E_GROUPS};
        const int g = openGroups_[--depth_];
        need(2);
        buf_[ep_++] = O_KET;
        buf_[ep_++] = static_cast<unsigned char>(g);
        closed_[g] = true;
        lastep_ = -1;
    }

    void backReference(int g)
    {
        if (!closed_[g])
            throw CompileError{E_BACKREF};
        need(2);
        startItem();
        buf_[ep_++] = O_BACK;
        buf_[ep_++] = static_cast<unsigned char>(g);
    }

    const char *const src_;
    const std::size_t n_;
    const bool wildcard_;
    bool anchored_;
    std::size_t i_ = 0;  // next pattern character
    unsigned char *const buf_ = RegExp::compile_buf;
    std::size_t ep_ = 0;  // next program byte
    // The item a following "*", "+" or "{" applies to, or none.
    std::ptrdiff_t lastep_ = -1;
    bool lastRepeats_ = false;
    int32 nbra_ = 0;
    int openGroups_[RegExp::NGROUPS];
    int depth_ = 0;
    bool closed_[RegExp::NGROUPS] = {};
};

// Numbers the repeated items of a program of len bytes by the offset of
// their continuation (index has len + 1 entries, -1 elsewhere); returns
// their count.  The last one is left out: after it no choice is left, so
// trying its continuation is a straight walk that needs no memory.
int32 indexRepeats(const unsigned char *prog, std::size_t len, int16_t *index, bool &hasBackref)
{
    std::fill(index, index + len + 1, int16_t{-1});
    int32 count = 0;
    hasBackref = false;
    std::size_t lastRepeat = 0;
    for (std::size_t at = 0; at < len && prog[at] != O_EOF;) {
        const unsigned char op = prog[at];
        // O_BRA's code has a low bit set without being a repetition.
        const unsigned char base = op == O_BRA ? op : static_cast<unsigned char>(op & ~3);
        if (base == O_BACK)
            hasBackref = true;
        std::size_t next = at + itemSize(base);
        const unsigned char rep = op == O_BRA ? 0 : op & 3;
        if (rep == RNGE)
            next += 2;
        if (rep == STAR || rep == RNGE) {
            index[next] = static_cast<int16_t>(count++);
            lastRepeat = next;
        }
        at = next;
    }
    if (count > 0) {
        index[lastRepeat] = -1;
        --count;
    }
    return count;
}

}  // namespace

unsigned char RegExp::compile_buf[RegExp::COMPILE_BUF_SIZE];

RegExp::RegExp(bool wildcard) : wildcard_(wildcard) { circf_ = wildcard; }

RegExp::RegExp(const String &pattern, bool wildcard) : wildcard_(wildcard) { compile(pattern); }

RegExp::RegExp(const char *pattern, bool wildcard) : wildcard_(wildcard)
{
    compile(String(pattern));
}

RegExp::RegExp(const RegExp &other, bool wildcard) : wildcard_(wildcard)
{
    compile(other.pattern_);
}

RegExp::~RegExp() = default;

RegExp &RegExp::operator=(const RegExp &other)
{
    if (this != &other)
        compile(other.pattern_);
    return *this;
}

RegExp &RegExp::operator=(const String &pattern)
{
    compile(pattern);
    return *this;
}

void RegExp::compile(const String &pattern)
{
    pattern_ = pattern;
    program_.reset();
    subject_ = String();
    error_ = 0;
    nbra_ = 0;
    loc1_ = loc2_ = -1;
    length_ = 0;
    circf_ = wildcard_;
    globOnly_ = false;
    globTail_ = nullptr;
    if (pattern.isNull() || pattern.isHigh())
        return;

    PatternCompiler compiler(toCharPtr(pattern), static_cast<std::size_t>(pattern.length()),
                             wildcard_);
    std::size_t ep = 0;
    try {
        ep = compiler.run();
    } catch (const CompileError &err) {
        error_ = err.code;
    }
    nbra_ = compiler.groups();
    circf_ = compiler.anchored();
    if (error_ != 0)
        return;

    program_ = std::make_unique<unsigned char[]>(ep);
    std::memcpy(program_.get(), compile_buf, ep);
    globOnly_ = wildcard_ && isGlobProgram(program_.get());
    globTail_ = globOnly_ ? globTail(program_.get(), globTailLen_) : nullptr;
    repeatIndex_ = std::make_unique<int16_t[]>(ep + 1);
    nRepeats_ = indexRepeats(program_.get(), ep, repeatIndex_.get(), hasBackref_);
}

// ---- matching ----

bool RegExp::matchOne(const unsigned char *pc, int32 pos) const
{
    if (pos >= subjLen_)
        return false;  // the end of the text belongs to nothing
    const unsigned c = subj_[pos];
    switch (*pc & ~3) {
    case O_CHR: return pc[1] == c;
    case O_DOT: return true;
    case O_CCL: return c < 0x80 && inMap(pc + 1, c);
    case O_NCCL: return c >= 0x80 || !inMap(pc + 1, c);
    case O_XCL: return inMap(pc + 1, c);
    default: return false;
    }
}

// Length of group g when its text follows at pos, else -1.
int32 RegExp::backrefRun(int g, int32 pos) const
{
    const int32 s = braslist_[g], e = braelist_[g];
    if (s < 0 || e < s)
        return -1;
    const int32 len = e - s;
    if (pos + len > subjLen_ ||
        std::memcmp(subj_ + s, subj_ + pos, static_cast<std::size_t>(len)) != 0)
        return -1;
    return len;
}

bool RegExp::advance(int32 pos, const unsigned char *pc)
{
    for (;;) {
        const unsigned char op = *pc;
        switch (op) {
        case O_BRA:
            braslist_[pc[1]] = pos;
            pc += 2;
            continue;
        case O_KET:
            braelist_[pc[1]] = pos;
            pc += 2;
            continue;
        case O_CHR:
        case O_DOT:
        case O_CCL:
        case O_XCL:
        case O_NCCL:
            if (!matchOne(pc, pos))
                return false;
            ++pos;
            pc += itemSize(op);
            continue;
        case O_DOL:
            if (pos != subjLen_)
                return false;
            ++pc;
            continue;
        case O_EOF: loc2_ = pos; return true;
        case O_BACK: {
            const int32 len = backrefRun(pc[1], pos);
            if (len < 0)
                return false;
            pos += len;
            pc += 2;
            continue;
        }
        case O_BACK | STAR: {
            const int g = pc[1];
            pc += 2;
            const int32 len = backrefRun(g, pos);
            // A group that matched the empty text repeats as nothing: stop
            // at the first empty copy instead of counting copies forever.
            if (len <= 0)
                continue;
            int32 copies = 0;
            while (backrefRun(g, pos + copies * len) == len)
                ++copies;
            for (; copies >= 0; --copies)
                if (advanceAfterRepeat(pos + copies * len, pc))
                    return true;
            return false;
        }
        case O_CHR | STAR:
        case O_DOT | STAR:
        case O_CCL | STAR:
        case O_XCL | STAR:
        case O_NCCL | STAR: {
            const unsigned char *item = pc;
            pc += itemSize(op & ~3);
            int32 run = 0;
            if ((op & ~3) == O_DOT)
                run = subjLen_ - pos;
            else
                while (matchOne(item, pos + run))
                    ++run;
            for (; run >= 0; --run)
                if (advanceAfterRepeat(pos + run, pc))
                    return true;
            return false;
        }
        case O_CHR | RNGE:
        case O_DOT | RNGE:
        case O_CCL | RNGE:
        case O_XCL | RNGE:
        case O_NCCL | RNGE: {
            const unsigned char *item = pc;
            pc += itemSize(op & ~3);
            const int32 lo = pc[0];
            const int32 hi = pc[1];
            pc += 2;
            for (int32 k = 0; k < lo; ++k)
                if (!matchOne(item, pos + k))
                    return false;
            pos += lo;
            const int32 limit = hi == NO_MAX ? UNBOUNDED_EXTRA : hi - lo;
            int32 run = 0;
            while (run < limit && matchOne(item, pos + run))
                ++run;
            for (; run >= 0; --run)
                if (advanceAfterRepeat(pos + run, pc))
                    return true;
            return false;
        }
        default: return false;  // not a program this compiler writes
        }
    }
}

bool RegExp::advanceAfterRepeat(int32 pos, const unsigned char *pc)
{
    if (gaveUp_)
        return false;
    if (++steps_ > MAX_STEPS) {
        gaveUp_ = true;
        return false;
    }
    const int16_t item = repeatIndex_[pc - program_.get()];
    if (hasBackref_ || item < 0)
        return advance(pos, pc);
    const std::size_t bit =
        static_cast<std::size_t>(item) * static_cast<std::size_t>(subjLen_ + 1) +
        static_cast<std::size_t>(pos);
    if (!failedReady_) {
        // Most searches never get here; those that do pay for the memory of
        // this subject once.
        failed_.assign(
            (static_cast<std::size_t>(nRepeats_) * static_cast<std::size_t>(subjLen_ + 1) + 63) /
                64,
            0);
        failedReady_ = true;
    }
    uint64_t &word = failed_[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if ((word & mask) != 0)
        return false;
    if (advance(pos, pc))
        return true;
    failed_[bit / 64] |= mask;
    return false;
}

bool RegExp::tryAt(int32 pos)
{
    if (gaveUp_)
        return false;
    std::fill(braslist_, braslist_ + NGROUPS, -1);
    std::fill(braelist_, braelist_ + NGROUPS, -1);
    if (!advance(pos, program_.get()))
        return false;
    loc1_ = pos;
    length_ = loc2_ - loc1_;
    return true;
}

// Searches subject_ from the given position onwards.
int32 RegExp::searchSubject(int32 from, bool textStart)
{
    loc1_ = loc2_ = -1;
    length_ = 0;
    notAtStart_ = !textStart;
    subj_ = reinterpret_cast<const unsigned char *>(toCharPtr(subject_));
    subjLen_ = subject_.length();
    if (!program_ || from < 0 || from > subjLen_)
        return -1;
    startSearch();
    return endSearch(searchFrom(from));
}

void RegExp::startSearch()
{
    error_ = 0;
    failedReady_ = false;
    steps_ = 0;
    gaveUp_ = false;
}

int32 RegExp::endSearch(int32 found)
{
    if (!gaveUp_)
        return found;
    error_ = E_TOO_COMPLEX;
    loc1_ = loc2_ = -1;
    length_ = 0;
    return -1;
}

int32 RegExp::searchFrom(int32 from)
{
    if (circf_)
        return !notAtStart_ && tryAt(from) ? loc1_ : -1;
    if (program_[0] == O_CHR) {
        // Only positions holding the first character can start a match.
        const unsigned char first = program_[1];
        for (int32 pos = from; pos < subjLen_; ++pos) {
            const void *hit =
                std::memchr(subj_ + pos, first, static_cast<std::size_t>(subjLen_ - pos));
            if (!hit)
                break;
            pos = static_cast<int32>(static_cast<const unsigned char *>(hit) - subj_);
            if (tryAt(pos))
                return loc1_;
        }
        return -1;
    }
    for (int32 pos = from; pos <= subjLen_; ++pos)
        if (tryAt(pos))
            return loc1_;
    return -1;
}

int32 RegExp::search(const String &text, int32 from)
{
    subject_ = text.isHigh() ? String() : text;
    return searchSubject(from, from == 0);
}

int32 RegExp::search(const String &text, int32 from, int32 start, int32 len)
{
    const int32 total = text.isHigh() ? 0 : text.length();
    if (start < 0 || start > total) {
        subject_ = String();
        return searchSubject(-1, false);
    }
    const int32 avail = total - start;
    const int32 take = len < 0 || len > avail ? avail : len;
    subject_ = take > 0 ? String(text(start, take)) : String();
    return searchSubject(from, from == 0);
}

int32 RegExp::search(const char *text, int32 from, int32 start, int32 n)
{
    const std::size_t total = !text || isHighCharPtr(text) ? 0 : std::strlen(text);
    if (start < 0 || static_cast<std::size_t>(start) > total) {
        subject_ = String();
        return searchSubject(-1, false);
    }
    const std::size_t avail = total - static_cast<std::size_t>(start);
    const std::size_t take = n < 0 ? avail : std::min(avail, static_cast<std::size_t>(n));
    const auto cut = static_cast<int32>(std::min<std::size_t>(take, MAX_STRLEN));
    subject_ = cut > 0 ? String(text + start, cut) : String();
    return searchSubject(from, from == 0);
}

int32 RegExp::backSearch(const String &text, int32 from)
{
    subject_ = text.isHigh() ? String() : text;
    loc1_ = loc2_ = -1;
    length_ = 0;
    subj_ = reinterpret_cast<const unsigned char *>(toCharPtr(subject_));
    subjLen_ = subject_.length();
    notAtStart_ = false;
    if (!program_ || from < 0)
        return -1;
    from = std::min(from, subjLen_);
    startSearch();
    int32 found = -1;
    if (circf_) {
        found = tryAt(0) ? 0 : -1;
    } else {
        for (int32 pos = from; pos >= 0 && found < 0 && !gaveUp_; --pos)
            if (tryAt(pos))
                found = pos;
    }
    return endSearch(found);
}

bool RegExp::match(const String &text, int32 from)
{
    if (!program_)
        return false;
    const int32 len = text.isHigh() ? 0 : text.length();
    if (from < 0 || from > len)
        return false;
    if (globOnly_) {
        // A file pattern: one pass over the name instead of the general
        // matcher, with the same result (a wildcard pattern is anchored at
        // the text's start, so it never matches from a later position).
        subject_ = text.isHigh() ? String() : text;
        subj_ = reinterpret_cast<const unsigned char *>(toCharPtr(subject_));
        subjLen_ = len;
        notAtStart_ = from != 0;
        error_ = 0;
        const bool ok = from == 0 && globMatch(program_.get(), globTail_, globTailLen_, subj_, len);
        loc1_ = ok ? 0 : -1;
        loc2_ = ok ? len : -1;
        length_ = ok ? len : 0;
        return ok;
    }
    return search(text, from) == from && loc2_ == len;
}

String RegExp::group(int n) const
{
    if (loc1_ < 0 || n < 1 || n > nbra_)
        return String();
    const int32 s = braslist_[n - 1], e = braelist_[n - 1];
    if (s < 0 || e <= s)
        return String();
    return String(subject_(s, e - s));
}

String RegExp::expand(const String &replacement) const
{
    if (!program_)
        return String();
    if (replacement.isHigh())
        return replacement;
    const char *r = toCharPtr(replacement);
    const int32 n = replacement.length();
    std::string out;
    for (int32 i = 0; i < n; ++i) {
        const char c = r[i];
        if (c == '&') {
            if (loc1_ >= 0)
                out.append(toCharPtr(subject_) + loc1_, static_cast<std::size_t>(length_));
        } else if (c == '\\' && i + 1 < n) {
            const char e = r[++i];
            if (e >= '1' && e <= '9') {
                const String g = group(e - '0');
                out.append(toCharPtr(g), static_cast<std::size_t>(g.length()));
            } else if (e == 'n') {
                out.push_back('\n');
            } else if (e == 't') {
                out.push_back('\t');
            } else {
                out.push_back(e);
            }
        } else {
            out.push_back(c);
        }
    }
    const auto len = static_cast<int32>(std::min<std::size_t>(out.size(), MAX_STRLEN));
    return len > 0 ? String(len, out.data()) : String();
}

bool RegExp::hasMetaChars() const
{
    if (!program_)
        return false;
    if (circf_ && !wildcard_)
        return true;
    const unsigned char *pc = program_.get();
    while (*pc == O_CHR)
        pc += 2;
    return *pc != O_EOF;
}

char RegExp::firstChar() const
{
    return program_ && program_[0] == O_CHR ? static_cast<char>(program_[1]) : '\0';
}

// ---- free functions ----

String noMetaChars(const String &text)
{
    if (!text || text.isHigh())
        return text;
    const char *s = toCharPtr(text);
    std::string out;
    for (int32 i = 0; i < text.length(); ++i) {
        // Besides the classic operators, "+", "\" and "$" must be escaped too,
        // or a text holding them would not match itself.
        if (std::strchr("[]*.^{}+\\$", s[i]))
            out.push_back('\\');
        out.push_back(s[i]);
    }
    const auto len = static_cast<int32>(std::min<std::size_t>(out.size(), MAX_STRLEN));
    return String(len, out.data());
}

int32 slashOrAmpersand(const String &text, int32 from)
{
    if (from < 0 || !text || text.isHigh())
        return -1;
    const char *s = toCharPtr(text);
    for (int32 i = from; i < text.length(); ++i)
        if (s[i] == '\\' || s[i] == '&')
            return i;
    return -1;
}

void decodeRegExp(String &text)
{
    if (!text || text.isHigh())
        return;
    const char *s = toCharPtr(text);
    const int32 n = text.length();
    std::string out;
    auto digit = [](char c, int base) {
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
        return v < base ? v : -1;
    };
    for (int32 i = 0; i < n; ++i) {
        if (s[i] != '\\' || i + 1 >= n) {
            out.push_back(s[i]);
            continue;
        }
        const char e = s[i + 1];
        int value = -1;
        int32 used = 2;  // characters of the sequence
        switch (e) {
        case 'a': value = 7; break;
        case 'b': value = 8; break;
        case 'e': value = 27; break;
        case 'f': value = 12; break;
        case 'n': value = 10; break;
        case 'r': value = 13; break;
        case 't': value = 9; break;
        case 'v': value = 11; break;
        case '\\': value = '\\'; break;
        case '0':
        case 'x': {
            const int base = e == '0' ? 8 : 16;
            value = 0;
            for (int k = 0; k < 2 && i + used < n && digit(s[i + used], base) >= 0; ++k)
                value = value * base + digit(s[i + used++], base);
            break;
        }
        default: break;
        }
        if (value < 0) {  // not an escape: keep the backslash and the character
            out.push_back('\\');
            out.push_back(e);
        } else {
            out.push_back(static_cast<char>(value == 0 ? 31 : value));
        }
        i += used - 1;
    }
    const auto len = static_cast<int32>(out.size());
    text = len > 0 ? String(len, out.data()) : String();
}

}  // namespace kv
