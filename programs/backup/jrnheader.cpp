// jrnheader.cpp
//    The journal header's fields at their offsets.
#include "programs/backup/jrnheader.h"

#include <cstring>

#include "kfound/itypes/ldst.h"

namespace kv {

JournalHeader::JournalHeader(const unsigned char (&bytes)[SIZE])
{
    std::memcpy(b_.data(), bytes, SIZE);
}

// Only the class's offset constants reach here, the largest 12, so the four bytes ldlong reads
// stay inside the 80.
int32 JournalHeader::load(int32 offset) const { return ldlong(b_.data() + offset); }

void JournalHeader::store(int32 offset, int32 v) { stlong(v, b_.data() + offset); }

String JournalHeader::nextName() const
{
    const char *p = reinterpret_cast<const char *>(b_.data() + NEXT_OFFSET);
    // strnlen stops at NEXT_MAX, so a field with no NUL in its first 63 bytes gives 63 characters,
    // and the read never leaves the 64-byte field.
    const std::size_t n = ::strnlen(p, NEXT_MAX);
    return String(static_cast<int32>(n), p);
}

bool JournalHeader::setNextName(const String &name)
{
    const int32 n = name.isHigh() ? HIGH_LONG : name.length();
    if (n > NEXT_MAX)
        return false;
    unsigned char *field = b_.data() + NEXT_OFFSET;
    std::memset(field, 0, NEXT_FIELD);
    if (n > 0)
        std::memcpy(field, toCharPtr(name), static_cast<std::size_t>(n));
    return true;
}

}  // namespace kv
