// substring.cpp
//    SubString: ranges and separated fields of a String, and assignment into
//    a range, which rewrites the parent.
//
// Positions arrive as 32-bit numbers and are kept in 16 bits, so they are
// clamped first: a start outside the text's possible range becomes 65535
// (past the end of every text, so the range reads empty) and a length outside
// 0..65535 means "to the end".
#include "kfound/itypes/kstring.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

uint16 clampStart(std::int64_t from) noexcept
{
    return (from < 0 || from > MAX_STRLEN) ? uint16{0xFFFF} : static_cast<uint16>(from);
}

uint16 clampLength(std::int64_t len) noexcept
{
    return (len < 0 || len > MAX_STRLEN) ? SubString::TO_END : static_cast<uint16>(len);
}

struct Range {
    int32 start;
    int32 len;
};

// The n-th field of text t (tlen characters) split at sep (k characters).
Range findField(const char *t, int32 tlen, const char *sep, std::size_t k, int32 n) noexcept
{
    const Range atEnd{tlen, 0};
    if (k == 0)
        return atEnd;  // an empty separator finds no field
    if (n < 0) {
        int32 fields = 1;
        for (const char *q = t; (q = std::strstr(q, sep)) != nullptr; q += k)
            ++fields;
        if (n + fields < 0)
            return Range{0, 0};
        n += fields;
    }
    int32 pos = 0;
    for (int32 i = 0; i < n; ++i) {
        const char *q = std::strstr(t + pos, sep);
        if (q == nullptr)
            return atEnd;
        pos = static_cast<int32>(q - t) + static_cast<int32>(k);
    }
    if (std::strncmp(t + pos, sep, k) == 0)
        return atEnd;  // an empty field: sep follows at once
    const char *q = std::strstr(t + pos, sep);
    const int32 end = q == nullptr ? tlen : static_cast<int32>(q - t);
    return Range{pos, end - pos};
}

}  // namespace

SubString::SubString(const String *parent, int32 from, int32 len)
    : parent_(parent), start_(clampStart(from)), len_(clampLength(len))
{}

SubString::SubString(const String *parent, const String &sep, int32 n)
    : parent_(parent), start_(0), len_(0)
{
    if (!*parent || sep.isHigh())
        return;
    const Range r = findField(toCharPtr(*parent), parent->length(), toCharPtr(sep),
                              static_cast<std::size_t>(sep.length()), n);
    start_ = static_cast<uint16>(r.start);
    len_ = static_cast<uint16>(r.len);
}

SubString::SubString(const String *parent, const char *sep, int32 n)
    : parent_(parent), start_(0), len_(0)
{
    if (!*parent || isHighCharPtr(sep))
        return;
    if (sep == nullptr)
        sep = "";
    const Range r =
        findField(toCharPtr(*parent), parent->length(), sep, strnlen(sep, MAX_STRLEN + 1), n);
    start_ = static_cast<uint16>(r.start);
    len_ = static_cast<uint16>(r.len);
}

SubString &SubString::operator=(const String &v)
{
    // The parent of a range made from a const String is never assigned
    // through: String's const range operators return a const SubString.
    String &p = *const_cast<String *>(parent_);
    if (p.isHigh())
        return *this;
    if (v.isHigh()) {
        p = v;
        return *this;
    }
    const int32 plen = p.length();
    const int32 start = start_;
    const int32 len = len_ == TO_END ? std::max(plen - start, 0) : len_;
    const int32 vlen = v.length();
    const char *pc = toCharPtr(p);

    // Pieces of the new text: head of p, blank fill, v, tail of p.
    const int32 head = std::min(start, plen);
    const int32 fill = start - head;
    const int32 tail = start + len <= plen ? plen - (start + len) : 0;
    const std::int64_t total = std::int64_t{head} + fill + vlen + tail;

    // Built in a fresh block before p's share is released, so v may be p
    // itself or share its block.
    String out;
    char *d = out.resize(total);
    if (d == nullptr) {
        p = out;
        return *this;
    }
    int32 room = out.length();
    auto put = [&](const char *src, int32 n) {
        n = std::min(n, room);
        if (n <= 0)
            return;
        if (src != nullptr)
            std::memcpy(d, src, static_cast<std::size_t>(n));
        else
            std::memset(d, ' ', static_cast<std::size_t>(n));
        d += n;
        room -= n;
    };
    put(pc, head);
    put(nullptr, fill);
    put(toCharPtr(v), vlen);
    if (tail > 0)
        put(pc + start + len, tail);
    p = std::move(out);
    return *this;
}

SubString &SubString::operator=(const char *v) { return *this = String(v); }

SubString &SubString::operator=(const SubString &v) { return *this = String(v); }

}  // namespace kv
