// plentry.cpp
//    Layout entries: sizes, the part directories and the offset mapping.
#include "local/osfile/plentry.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

// The largest byte count a size may reach after its unit is applied; the product is checked as a
// double before it is narrowed to int32.
constexpr int32 MAX_BYTES = 2147483646;

[[noreturn]] void badAmount()
{
    error(libMsg("BADAMOUNT"), MAX_BYTES);
    std::abort();  // not reached: a fatal report stops the process
}

[[noreturn]] void badUnit(char c)
{
    error(libMsg("BADUNIT"), c);
    std::abort();
}

// The decimal amount of a size text: sign, digits, one decimal point and an
// exponent, nothing else.  The first character that does not belong to a
// number is refused like a unit.
double amountOf(const String &text, char unit)
{
    const char *s = text.isNull() ? "" : toCharPtr(text);
    const char *p = s;
    bool digits = false;
    if (*p == '+' || *p == '-')
        ++p;
    while (*p >= '0' && *p <= '9') {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            ++p;
            digits = true;
        }
    }
    // An exponent counts only after some digit and only with a digit after its optional sign;
    // otherwise p stays on the letter, so "1e" is refused with 'e' as its unit.
    if (digits && (*p == 'e' || *p == 'E')) {
        const char *e = p + 1;
        if (*e == '+' || *e == '-')
            ++e;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                ++e;
            p = e;
        }
    }
    // With nothing left over, the refused character is the caller's unit: an amount left empty, as
    // in a bare "K", reports K.
    if (!digits || *p != '\0')
        badUnit(*p != '\0' ? *p : unit);
    return std::strtod(s, nullptr);
}

}  // namespace

// The unit is the last character; a text ending in a digit keeps the default factor 1024, so "100"
// is 102400 bytes, while "1.5M" is 1.5 × 1048576 = 1572864.
int32 nBytes(const String &text)
{
    if (text.isNull())
        return NULL_LONG;
    String t = text;
    t.fullTrim();
    if (t.isNull())
        return NULL_LONG;  // blanks only
    if (t.isHigh())
        badUnit(' ');
    const char last = t[t.length() - 1];
    double factor = 1024;
    String amount = t;
    if (last < '0' || last > '9') {
        switch (toUpperCase(last)) {
        case 'K': factor = 1024; break;
        case 'M': factor = 1048576; break;
        case 'G': factor = 1073741824; break;
        default: badUnit(last);
        }
        // Drops the unit letter and the blanks before it, so "2 G" is read as the amount "2".
        amount = String(t(0, t.length() - 1));
        amount.fullTrim();
    }
    const double bytes = amountOf(amount, last) * factor;
    // A negative size would make the mapping divide by a negative number.
    if (!(bytes >= 0) || bytes > MAX_BYTES)
        badAmount();
    // Fractions of a byte are dropped: "0.5K" is 512, and "1.0001" is 1024.1024, giving 1024.
    return static_cast<int32>(std::floor(bytes));
}

// ---- the base entry ----------------------------------------------------------

PhysLayoutEntry::~PhysLayoutEntry() = default;

bool PhysLayoutEntry::belongsTo(const String &name) { return regexp_.match(name); }

String PhysLayoutEntry::withSuffix(const String &dir) const
{
    if (suffix_.isNull())
        return dir;
    return dir + "/" + suffix_;
}

namespace {

void putText(std::FILE *f, const String &s)
{
    if (!s.isNull() && !s.isHigh())
        std::fputs(toCharPtr(s), f);
}

}  // namespace

// ---- packed ------------------------------------------------------------------

PackedEntry::PackedEntry(const LRegExp &pattern, const String &dir)
    : PhysLayoutEntry(pattern), dir_(dir)
{}

String PackedEntry::part(int32) const { return withSuffix(dir_); }

// One part without limit: every offset stays as it is and lies in part 0, and room never splits a
// transfer.
int32 PackedEntry::part(std::int64_t &, int32) const { return 0; }

std::int64_t PackedEntry::room(std::int64_t, int32) const { return INT64_MAX; }

void PackedEntry::store(std::FILE *f) const
{
    putText(f, pattern());
    std::fputs("\tPACKED\t", f);
    putText(f, dir_);
    std::fputc('\n', f);
}

// ---- round robin -------------------------------------------------------------

RoundRobinEntry::RoundRobinEntry(const LRegExp &pattern, const String &dirs, const String &size)
    : PhysLayoutEntry(pattern), sizeText_(size), size_(nBytes(size))
{
    // Splits at each comma and keeps empty items: "a,,b" gives three directories with an empty
    // middle one, and a null list gives one empty directory, so dirs_ is never empty.
    const char *p = dirs.isNull() ? "" : toCharPtr(dirs);
    for (;;) {
        const char *end = p;
        while (*end != '\0' && *end != ',')
            ++end;
        dirs_.emplace_back(p, static_cast<int32>(end - p));
        if (*end == '\0')
            break;
        p = end + 1;
    }
}

String RoundRobinEntry::part(int32 i) const
{
    KV_ASSERT(i >= 0 && i < nParts());
    return withSuffix(dirs_[static_cast<std::size_t>(i)]);
}

std::int64_t RoundRobinEntry::stripe(int32 bs) const
{
    // Checked before any division.
    KV_ASSERT(bs > 0);
    const std::int64_t b = bs;
    const std::int64_t size = size_ == NULL_LONG ? 0 : size_;
    // Rounds the size down to whole blocks, two at least: for bs 8192 a size of 100000 gives 12
    // blocks, 98304, while 10000 or a null size gives 16384.
    return size > 2 * b ? b * (size / b) : 2 * b;
}

std::int64_t RoundRobinEntry::room(std::int64_t offset, int32 bs) const
{
    const std::int64_t s = stripe(bs);
    // The bytes left in the stripe that offset falls in: stripe 16384 and offset 20000 leave 16384
    // - 3616 = 12768.
    return s - offset % s;
}

int32 RoundRobinEntry::part(std::int64_t &offset, int32 bs) const
{
    const std::int64_t stripe = this->stripe(bs);
    const std::int64_t n = static_cast<std::int64_t>(dirs_.size());
    KV_ASSERT(n > 0);
    // Stripe k goes to directory k mod n, where it is stripe k / n; with 3 directories and stripe
    // 16384, offset 50000 is stripe 3, so part 0 at 16384 + 848 = 17232.
    const std::int64_t k = offset / stripe;
    const auto p = static_cast<int32>(k % n);
    offset = (k / n) * stripe + offset % stripe;
    return p;
}

// The size text comes before the directories, the reverse of the constructor's argument order.
void RoundRobinEntry::store(std::FILE *f) const
{
    putText(f, pattern());
    std::fputs("\tROUNDROBIN\t", f);
    putText(f, sizeText_);
    std::fputc('\t', f);
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
        if (i > 0)
            std::fputc(',', f);
        putText(f, dirs_[i]);
    }
    std::fputc('\n', f);
}

// ---- ranged ------------------------------------------------------------------

Range::Range(const String &dir, const String &size)
    : dir_(dir), sizeText_(size), size_(size.isNull() ? NULL_LONG : kv::nBytes(size))
{}

// Each comma-separated item is dir:size; an item without a colon, or with nothing after it, is the
// unbounded range, which must come last: "a:10M,b:1G,c" gives two bounded ranges and c.
RangedEntry::RangedEntry(const LRegExp &pattern, const String &ranges) : PhysLayoutEntry(pattern)
{
    const char *p = ranges.isNull() ? "" : toCharPtr(ranges);
    bool unbounded = false;
    for (;;) {
        const char *end = p;
        while (*end != '\0' && *end != ',')
            ++end;
        const String item(p, static_cast<int32>(end - p));
        const int32 colon = item.index(':');
        if (unbounded || colon < 0 || colon + 1 >= item.length()) {
            // An item after the unbounded one is reported, and the ranges read before it stay in
            // ranges_.
            if (unbounded) {
                // An item after the unbounded range.
                error(libMsg("LASTMUSTBENULL"), pattern.pattern(), ranges);
                return;
            }
            ranges_.push_back(
                std::make_unique<Range>(colon < 0 ? item : String(item(0, colon)), String()));
            unbounded = true;
        } else {
            ranges_.push_back(
                std::make_unique<Range>(String(item(0, colon)), String(item(colon + 1))));
        }
        if (*end == '\0')
            break;
        p = end + 1;
    }
    if (!unbounded)
        error(libMsg("LASTMUSTBENULL"), pattern.pattern(), ranges);
}

String RangedEntry::part(int32 i) const
{
    KV_ASSERT(i >= 0 && i < nParts());
    return withSuffix(ranges_[static_cast<std::size_t>(i)]->dir());
}

std::int64_t RangedEntry::nBytes(int32 i, int32 bs, int32 size)
{
    const std::int64_t b = bs;
    const std::int64_t s = size == NULL_LONG ? 0 : size;
    // The first range holds two blocks at least, every later one one block; for bs 8192 a size of
    // 20000 gives 16384 either way, and 5000 gives 16384 for range 0 but 8192 after it.
    if (i == 0)
        return s > 2 * b ? b * (s / b) : 2 * b;
    return s >= b ? b * (s / b) : b;
}

int32 RangedEntry::part(std::int64_t &offset, int32 bs) const
{
    KV_ASSERT(bs > 0);
    const auto last = static_cast<int32>(ranges_.size()) - 1;
    KV_ASSERT(last >= 0);
    // Bounded ranges are passed by subtracting their capacity, and what is left belongs to the
    // last range, whose null size is never read here; with capacities 16384 and 8192, offset 30000
    // becomes 5424 in part 2.
    for (int32 i = 0; i < last; ++i) {
        const std::int64_t cap = nBytes(i, bs, ranges_[static_cast<std::size_t>(i)]->size());
        if (offset < cap)
            return i;
        offset -= cap;
    }
    return last;
}

std::int64_t RangedEntry::room(std::int64_t offset, int32 bs) const
{
    KV_ASSERT(bs > 0);
    const auto last = static_cast<int32>(ranges_.size()) - 1;
    // The same walk as part(): offset 20000 over capacities 16384 and 8192 lies 3616 into range 1,
    // leaving 4576; an offset in the last range has no end.
    for (int32 i = 0; i < last; ++i) {
        const std::int64_t cap = nBytes(i, bs, ranges_[static_cast<std::size_t>(i)]->size());
        if (offset < cap)
            return cap - offset;
        offset -= cap;
    }
    return INT64_MAX;
}

void RangedEntry::store(std::FILE *f) const
{
    putText(f, pattern());
    std::fputs("\tRANGED\t", f);
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (i > 0)
            std::fputc(',', f);
        putText(f, ranges_[i]->dir());
        // A bounded range is written dir:size and the unbounded one as its bare directory, which
        // reads back as unbounded because it has no colon.
        if (!ranges_[i]->sizeText().isNull()) {
            std::fputc(':', f);
            putText(f, ranges_[i]->sizeText());
        } else if (ranges_.size() == 1 && ranges_[i]->dir().isNull()) {
            // The lone unbounded range of the current directory: written
            // bare it would leave the field empty, a line that does not load.
            // ":" reads back as this same range.
            std::fputc(':', f);
        }
    }
    std::fputc('\n', f);
}

}  // namespace kv
