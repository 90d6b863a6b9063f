// kstring.cpp
//    String: shared representations, copy-on-write, concatenation, search and
//    the in-place editing operations.
//
// Every change of characters goes through resize(), which unshares the block
// (or reallocates it when the new length does not fit its size class) and
// clamps the new length with fitLength().  Keeping that in one place is what
// guarantees that no length ever wraps in its 16-bit field.
#include "kfound/itypes/kstring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "kfound/basic/kvctype.h"

namespace kv {

const String NULL_STRING;

// ---------------------------------------------------------------- srep

srep *srep::build(int32 len)
{
    // A length of zero or below gives no block at all, since the empty text is the null pointer; a
    // longer length is cut at MAX_STRLEN so it fits the 16-bit len_ field.
    if (len <= 0)
        return nullptr;
    if (len > MAX_STRLEN)
        len = MAX_STRLEN;
    void *mem = ::operator new(blockSize(static_cast<std::size_t>(len)));
    // Placement new on raw storage sized by blockSize, so the characters can live directly behind
    // the 8-byte header; the count starts at 1 from the member initialiser.
    srep *r = new (mem) srep;
    r->len_ = static_cast<uint16>(len);
    r->s()[len] = '\0';
    return r;
}

srep *srep::build(const char *chars, int32 len)
{
    srep *r = build(len);
    if (r != nullptr)
        std::memcpy(r->s(), chars, r->len_);
    return r;
}

void srep::destroy() noexcept
{
    // The block came from placement new on ::operator new memory, so it is torn down in the same
    // two steps rather than with delete.
    this->~srep();
    ::operator delete(this);
}

// A new share of p: the count goes up, unless it would wrap; then the new
// holder gets its own copy.
srep *String::share(srep *p)
{
    // The null and high pointers carry no count and are passed through as they are.
    if (!srep::notEmpty(p))
        return p;
    // Example: the 65535th holder gets a fresh block with count 1 instead of taking the count to
    // 0, which would free the block while it is still shared.
    if (p->n_ == 0xFFFF)
        return srep::build(p->s(), p->len_);
    ++p->n_;
    return p;
}

// ---------------------------------------------------------------- guarded core

uint16 String::fitLength(std::int64_t want) noexcept
{
    if (want <= 0)
        return 0;
    if (want > MAX_STRLEN)
        return static_cast<uint16>(MAX_STRLEN);
    return static_cast<uint16>(want);
}

void String::release() noexcept
{
    // Only the last holder frees the block; null and high are never counted.
    if (srep::notEmpty(p_) && --p_->n_ == 0)
        p_->destroy();
}

char *String::resize(std::int64_t newLen)
{
    const uint16 len = fitLength(newLen);
    if (len == 0) {
        release();
        p_ = nullptr;
        return nullptr;
    }
    // Reused in place only when unshared and the new size class is not above the old one. Example:
    // a 20-character text has class 32, so growing to 30 stays in place, while 33 (class 48)
    // builds a new block.
    if (srep::notEmpty(p_) && p_->n_ == 1 && srep::sizeClass(len) <= srep::sizeClass(p_->len_)) {
        p_->len_ = len;
        p_->s()[len] = '\0';
        return p_->s();
    }
    // A shared or too-small block is replaced: the kept prefix is copied, then this String's share
    // of the old block is dropped.
    srep *np = srep::build(len);
    if (srep::notEmpty(p_))
        std::memcpy(np->s(), p_->s(), std::min(len, p_->len_));
    release();
    p_ = np;
    return np->s();
}

void String::assignChars(const char *s, std::int64_t len)
{
    // The new block is built before the old share is released, so s may point into the current
    // block.
    srep *np = srep::build(s, fitLength(len));
    release();
    p_ = np;
}

void String::appendChars(const char *s, std::int64_t len)
{
    const int32 old = length();
    char *d = resize(std::int64_t{old} + len);
    // Example: old length 65530 plus 10 wanted is clamped to 65535, so room is 5 and only the
    // first 5 characters of s are copied.
    const int32 room = length() - old;  // what the cut left for s
    if (room > 0)
        std::memcpy(d + old, s, static_cast<std::size_t>(room));
}

// ---------------------------------------------------------------- construction

String::String(const char *s, int32 len) : p_(nullptr)
{
    // The high value wins over everything else, including a null pointer.
    if (isHighCharPtr(s) || len == HIGH_LONG) {
        p_ = highRep();
        return;
    }
    if (s == nullptr || *s == '\0' || len == 0)
        return;
    if (len < 0) {
        // Reading at most MAX_STRLEN + 1 bytes lets fitLength tell an over-long text from one of
        // exactly 65535 and cut it.
        assignChars(s, static_cast<std::int64_t>(strnlen(s, MAX_STRLEN + 1)));
        return;
    }
    const uint16 want = fitLength(len);
    // Example: s "ab" with len 4 copies 2 characters and pads the rest with blanks, giving "ab  ".
    const std::size_t have = strnlen(s, want);
    p_ = srep::build(want);
    std::memcpy(p_->s(), s, have);
    std::memset(p_->s() + have, ' ', want - have);
}

String::String(int32 n, const char *bytes) : p_(nullptr)
{
    if (n == HIGH_LONG) {
        p_ = highRep();
        return;
    }
    if (n <= 0 || bytes == nullptr || isHighCharPtr(bytes))
        return;
    assignChars(bytes, n);
}

String::String(int32 n, char c) : p_(nullptr)
{
    if (n <= 0 || c == '\0')  // a text holds no NUL byte
        return;
    // Any count at or above the limit gives the high value rather than a cut text.
    if (n >= MAX_STRLEN) {
        p_ = highRep();
        return;
    }
    p_ = srep::build(n);
    std::memset(p_->s(), c, static_cast<std::size_t>(n));
}

String::String(const String &s) : p_(share(s.p_)) {}

String::String(const String &s, int32 len) : p_(nullptr)
{
    if (len <= 0)
        return;
    if (s.isHigh()) {
        p_ = highRep();
        return;
    }
    const uint16 want = fitLength(len);
    // Same length as the source: share its block instead of copying.
    if (want == s.length()) {
        p_ = share(s.p_);
        return;
    }
    const uint16 have = static_cast<uint16>(std::min<int32>(want, s.length()));
    p_ = srep::build(want);
    if (have > 0)
        std::memcpy(p_->s(), s.p_->s(), have);
    std::memset(p_->s() + have, ' ', want - have);
}

String::String(const SubString &r) : p_(nullptr)
{
    const String &parent = *r.parent_;
    if (parent.isHigh()) {
        p_ = highRep();
        return;
    }
    const int32 plen = parent.length();
    // A start at or past the end, or a zero length, gives the null text.
    if (r.start_ >= plen || r.len_ == 0)
        return;
    const int32 rest = plen - r.start_;
    const int32 n = r.len_ == SubString::TO_END ? rest : std::min<int32>(r.len_, rest);
    // The range covers the whole parent only when it starts at 0, so the parent's block is shared.
    if (n == plen)
        p_ = share(parent.p_);
    else
        p_ = srep::build(parent.p_->s() + r.start_, n);
}

String &String::operator=(const String &s)
{
    // Taking the new share before releasing the old one keeps the block alive; the pointer test
    // skips the needless share and release when both already hold the same block.
    if (p_ != s.p_) {
        srep *np = share(s.p_);
        release();
        p_ = np;
    }
    return *this;
}

String &String::operator=(String &&s) noexcept
{
    if (this != &s) {
        release();
        p_ = s.p_;
        s.p_ = nullptr;
    }
    return *this;
}

String &String::operator=(const char *s)
{
    // Build before releasing: s may point into this String's own block.
    String t(s);
    return *this = std::move(t);
}

String &String::operator=(char c)
{
    // A NUL c gives an empty C text and so the null text.
    char buf[2] = {c, '\0'};
    return *this = buf;
}

// ---------------------------------------------------------------- queries

int32 String::length() const noexcept
{
    if (p_ == nullptr)
        return 0;
    // The high pointer is checked before p_->len_ is read, because it points at no memory.
    if (isHigh())
        return HIGH_LONG;
    return p_->len_;
}

char String::operator[](int32 i) const noexcept
{
    // Any position outside the text, as well as the null and high values, reads as NUL.
    if (!srep::notEmpty(p_) || i < 0 || i >= p_->len_)
        return '\0';
    return p_->s()[i];
}

const char *toCharPtr(const String &s) noexcept
{
    // The null text reads as an empty literal; the high value as HIGH_CHARPTR, which callers must
    // test with isHighCharPtr before reading.
    if (s.p_ == nullptr)
        return "";
    if (s.isHigh())
        return HIGH_CHARPTR;
    return s.p_->s();
}

int32 String::storeLength() const noexcept
{
    // The high value is stored as a length word alone.
    return isHigh() ? 4 : length() + 4;
}

// Saturates at HIGH_LONG so adding the 4-byte length word cannot overflow.
int32 String::storeLength(int32 len) noexcept { return len > HIGH_LONG - 4 ? HIGH_LONG : len + 4; }

bool String::startsWith(const String &p) const noexcept
{
    // A null prefix starts every text; a high prefix or an empty this starts none.
    if (p.isNull())
        return true;
    if (p.isHigh() || !srep::notEmpty(p_))
        return false;
    return p.p_->len_ <= p_->len_ && std::memcmp(p_->s(), p.p_->s(), p.p_->len_) == 0;
}

// ---------------------------------------------------------------- comparison

namespace {

// 0 null, 1 real, 2 high: the order of the three kinds.
int kindOf(const String &s) noexcept { return s.isNull() ? 0 : s.isHigh() ? 2 : 1; }

int kindOf(const char *s) noexcept
{
    return isHighCharPtr(s) ? 2 : (s == nullptr || *s == '\0') ? 0 : 1;
}

}  // namespace

int cmp(const String &a, const String &b) noexcept
{
    const char *x = toCharPtr(a), *y = toCharPtr(b);
    // The same block, or both high, are equal without further reading.
    if (x == y)
        return 0;
    const int ka = kindOf(a), kb = kindOf(b);
    // Unless both are real texts, the kind order decides: null 0 < real 1 < high 2, and two nulls
    // or two highs compare equal.
    if (ka != kb || ka != 1)
        return ka - kb;
    return std::strcmp(x, y);
}

int cmp(const String &a, const char *b) noexcept
{
    const int ka = kindOf(a), kb = kindOf(b);
    if (ka != kb || ka != 1)
        return ka - kb;
    return std::strcmp(toCharPtr(a), b);
}

int icmp(const String &a, const String &b) noexcept
{
    const char *x = toCharPtr(a), *y = toCharPtr(b);
    if (x == y)
        return 0;
    const int ka = kindOf(a), kb = kindOf(b);
    if (ka != kb || ka != 1)
        return ka - kb;
    return ::strcasecmp(x, y);
}

int icmp(const String &a, const char *b) noexcept
{
    const int ka = kindOf(a), kb = kindOf(b);
    if (ka != kb || ka != 1)
        return ka - kb;
    return ::strcasecmp(toCharPtr(a), b);
}

// ---------------------------------------------------------------- concatenation

String &String::operator+=(const String &t)
{
    if (isHigh() || t.isNull())
        return *this;
    // Appending high makes this high; appending to the null text is a plain share of t.
    if (t.isHigh() || isNull())
        return *this = t;
    // Holding a share of t keeps its characters alive (and forces a copy of
    // this block when t is this String itself) while this text is resized.
    const String hold(t);
    appendChars(hold.p_->s(), hold.p_->len_);
    return *this;
}

String &String::operator+=(char c)
{
    if (isHigh() || c == '\0')
        return *this;
    appendChars(&c, 1);
    return *this;
}

String &String::operator+=(const char *s)
{
    // A high C text makes this String high, as with a high String.
    if (isHighCharPtr(s))
        return *this = s;
    if (isHigh() || s == nullptr || *s == '\0')
        return *this;
    if (isNull())
        return *this = s;
    const std::size_t n = strnlen(s, MAX_STRLEN + 1);
    const auto at = reinterpret_cast<std::uintptr_t>(s);
    const auto lo = reinterpret_cast<std::uintptr_t>(p_->s());
    // The test includes the NUL slot at lo + len_, so a pointer at the very end of this text
    // counts as inside.
    if (at >= lo && at <= lo + p_->len_) {
        // s lies inside this block: keep the block alive while resizing.
        const String hold(*this);
        appendChars(s, static_cast<std::int64_t>(n));
    } else {
        appendChars(s, static_cast<std::int64_t>(n));
    }
    return *this;
}

String operator+(const String &a, const String &b)
{
    String r(a);
    r += b;
    return r;
}

String operator+(const String &a, const char *b)
{
    String r(a);
    r += b;
    return r;
}

String operator+(const char *a, const String &b)
{
    String r(a);
    r += b;
    return r;
}

// ---------------------------------------------------------------- search

int32 String::index(char c, int32 from) const noexcept
{
    if (!srep::notEmpty(p_) || from >= p_->len_ || c == '\0')
        return -1;
    if (from < 0)
        from = 0;
    // The text holds no NUL byte, so memchr over the rest of the text is the whole search.
    const void *q = std::memchr(p_->s() + from, c, p_->len_ - from);
    return q == nullptr ? -1 : static_cast<int32>(static_cast<const char *>(q) - p_->s());
}

int32 String::index(const String &p, int32 from) const noexcept
{
    if (!srep::notEmpty(p_) || !srep::notEmpty(p.p_) || from >= p_->len_)
        return -1;
    if (from < 0)
        from = 0;
    // strstr stops at the NUL that closes the text, so the search covers from to the end.
    const char *q = std::strstr(p_->s() + from, p.p_->s());
    return q == nullptr ? -1 : static_cast<int32>(q - p_->s());
}

int32 String::backIndex(char c, int32 from) const noexcept
{
    if (!srep::notEmpty(p_) || from < 0)
        return -1;
    // The default from of HIGH_LONG clamps to the last character.
    if (from >= p_->len_)
        from = p_->len_ - 1;
    for (int32 i = from; i >= 0; --i)
        if (p_->s()[i] == c)
            return i;
    return -1;
}

int32 String::count(char c, int32 from) const noexcept
{
    // An empty text or a start past the end gives -1, not 0.
    if (!srep::notEmpty(p_) || from >= p_->len_)
        return -1;
    if (from < 0)
        from = 0;
    return static_cast<int32>(std::count(p_->s() + from, p_->s() + p_->len_, c));
}

namespace {

// First position at or after from where pat (k bytes) starts outside a
// quoted stretch of text.  A quote character opens a stretch that the same
// character closes; the scan starts at 0 so that from may lie inside one.
int32 findUnquoted(const char *t, int32 tlen, const char *pat, std::size_t k, const char *quotes,
                   int32 from) noexcept
{
    char open = '\0';
    // Matches are tested before a quote opens, so a pattern that starts with a quote character can
    // match at an opening quote. Example: in a"b,c",d with pattern "," the quote at 1 opens,
    // positions 2 to 5 are skipped, the quote at 5 closes, and 6 is returned.
    for (int32 i = 0; i < tlen; ++i) {
        const char c = t[i];
        if (open != '\0') {
            if (c == open)
                open = '\0';
            continue;
        }
        // Positions before from still track quotes but never match, so quote state is correct at
        // from.
        if (i >= from && static_cast<std::size_t>(tlen - i) >= k && std::memcmp(t + i, pat, k) == 0)
            return i;
        if (std::strchr(quotes, c) != nullptr)
            open = c;
    }
    return -1;
}

// Both the null and the high quote set fall back to the double and the single quote.
const char *quoteSet(const String &quotes) noexcept { return quotes ? toCharPtr(quotes) : "\"'"; }

}  // namespace

int32 String::indexIgnoringQuotes(const String &p, const String &quotes, int32 from) const noexcept
{
    if (!srep::notEmpty(p_) || !srep::notEmpty(p.p_) || from >= p_->len_)
        return -1;
    return findUnquoted(p_->s(), p_->len_, p.p_->s(), p.p_->len_, quoteSet(quotes),
                        std::max(from, 0));
}

int32 String::indexIgnoringQuotes(char c, const String &quotes, int32 from) const noexcept
{
    if (!srep::notEmpty(p_) || from >= p_->len_ || c == '\0')
        return -1;
    return findUnquoted(p_->s(), p_->len_, &c, 1, quoteSet(quotes), std::max(from, 0));
}

// ---------------------------------------------------------------- editing

String &String::reverse()
{
    if (srep::notEmpty(p_)) {
        // Resizing to the current length only unshares the block, so the reversal is not seen by
        // other copies.
        char *s = resize(p_->len_);
        std::reverse(s, s + p_->len_);
    }
    return *this;
}

char *String::getBuffer(int32 len)
{
    if (len == HIGH_LONG) {
        release();
        p_ = highRep();
        return const_cast<char *>(HIGH_CHARPTR);
    }
    const uint16 want = fitLength(len);
    if (want == 0) {
        release();
        p_ = nullptr;
        return nullptr;
    }
    // Unlike resize, only an equal size class reuses the block, so shrinking into a smaller class
    // also gets a new block.
    if (srep::notEmpty(p_) && p_->n_ == 1 && srep::sizeClass(want) == srep::sizeClass(p_->len_)) {
        p_->len_ = want;
        p_->s()[want] = '\0';
        return p_->s();
    }
    release();
    p_ = srep::build(want);
    return p_->s();
}

void String::realloc(unsigned short len)
{
    if (!srep::notEmpty(p_))
        return;
    // Already unshared with a large enough class: nothing to do.
    if (p_->n_ == 1 && srep::sizeClass(len) <= srep::sizeClass(p_->len_))
        return;
    const uint16 cur = p_->len_;
    // The block is built for the larger of the wanted and the current length, then len_ is set
    // back to the current length, so the text stays the same while the room grows.
    srep *np = srep::build(std::max<int32>(len, cur));
    std::memcpy(np->s(), p_->s(), cur);
    np->len_ = cur;  // a shorter length only underestimates the block: safe
    np->s()[cur] = '\0';
    release();
    p_ = np;
}

const char *String::disect(int32 from, int32 len)
{
    if (isHigh())
        return HIGH_CHARPTR;
    if (!srep::notEmpty(p_) || from < 0 || from >= p_->len_)
        return "";
    const int32 plen = p_->len_;
    char *s = resize(plen);  // unshare: the NUL must not show in other copies
    const std::int64_t end = std::int64_t{from} + len;
    // When the range reaches the end, or len is negative, nothing is written and the rest of the
    // text from from is returned.
    if (len >= 0 && end < plen) {
        // The overwritten character is parked in the NUL slot at plen, which restore reads back.
        s[plen] = s[end];
        s[end] = '\0';
    }
    return s + from;
}

void String::restore(int32 from, int32 len) noexcept
{
    if (!srep::notEmpty(p_) || from < 0 || len < 0)
        return;
    const int32 plen = p_->len_;
    const std::int64_t end = std::int64_t{from} + len;
    if (from >= plen || end >= plen)
        return;  // disect wrote nothing for this range
    char *s = p_->s();
    // A range disect did not cut still has its own character at end, so it is left as it is.
    if (s[end] != '\0')
        return;  // not a disected range: leave the text alone
    s[end] = s[plen];
    s[plen] = '\0';
}

srep *String::connect()
{
    // As in share, a full count gets a private copy first, so the extra share of connect cannot
    // wrap.
    if (srep::notEmpty(p_) && p_->n_ == 0xFFFF) {
        srep *np = srep::build(p_->s(), p_->len_);
        release();
        p_ = np;
    }
    if (srep::notEmpty(p_))
        ++p_->n_;
    // The caller now owns one share of the returned block and gives it back with disconnect.
    return p_;
}

void String::disconnect() noexcept { release(); }

const char *debugString(const void *stringAddress) noexcept
{
    if (stringAddress == nullptr)
        return "";
    const String &s = *static_cast<const String *>(stringAddress);
    // The high value is shown as a label because its pointer cannot be read.
    return s.isHigh() ? "(high value)" : toCharPtr(s);
}

}  // namespace kv
