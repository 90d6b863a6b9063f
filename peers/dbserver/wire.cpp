// wire.cpp
//    Header and data-word encodings of the stand-in server.
#include "peers/dbserver/wire.h"

#include <cstring>

namespace kv::velserver {

// Copies the three fields from offsets 0, 4 and 6 in host byte order; p must hold at least 8
// bytes, and memcpy lets it be unaligned.
MsgHeader loadHeader(const unsigned char *p)
{
    MsgHeader h;
    std::memcpy(&h.objId, p, 4);
    std::memcpy(&h.serverOp, p + 4, 2);
    std::memcpy(&h.lengthFlags, p + 6, 2);
    return h;
}

// Uses the same offsets as loadHeader, so a stored header loads back field for field equal.
void storeHeader(const MsgHeader &h, unsigned char *p)
{
    std::memcpy(p, &h.objId, 4);
    std::memcpy(p + 4, &h.serverOp, 2);
    std::memcpy(p + 6, &h.lengthFlags, 2);
}

WordWriter &WordWriter::putLong(int32 v)
{
    unsigned char w[4];
    std::memcpy(w, &v, 4);
    bytes_.insert(bytes_.end(), w, w + 4);
    return *this;
}

WordWriter &WordWriter::putText(const WText &t)
{
    // The high value is only its reserved length word, with no character words after it.
    if (t.high)
        return putLong(MSG_HIGHLEN);
    // Longer texts cannot exist on the client side; cutting them keeps the
    // length word inside the range every reader accepts.
    std::size_t n = t.chars.size();
    if (n > static_cast<std::size_t>(MAX_TEXT_LENGTH))
        n = MAX_TEXT_LENGTH;
    putLong(static_cast<int32>(n));
    bytes_.insert(bytes_.end(), t.chars.begin(), t.chars.begin() + static_cast<std::ptrdiff_t>(n));
    // Pads to the next word boundary: 5 characters take a length word plus 8 bytes, three of them
    // zero. This needs bytes_ to be word-aligned before the text.
    while (bytes_.size() % 4 != 0)
        bytes_.push_back(0);  // the unused bytes of the last word
    return *this;
}

WordWriter &WordWriter::putTimeStamp(const WTimeStamp &ts)
{
    putLong(ts.time);
    // seq goes in the upper 16 bits of the second word and uid in the lower 16; seq 2 and uid 7
    // give 0x00020007.
    return putLong(static_cast<int32>((static_cast<uint32>(ts.seq) << 16) | ts.uid));
}

WordWriter &WordWriter::append(const WordWriter &other)
{
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
}

int32 WordReader::getLong()
{
    // Once ok_ is false, every later read returns 0 and pos_ stays put. Because pos_ never passes
    // the end, the subtraction cannot wrap.
    if (!ok_ || data_.size() - pos_ < 4) {
        ok_ = false;
        return 0;
    }
    int32 v;
    std::memcpy(&v, data_.data() + pos_, 4);
    pos_ += 4;
    return v;
}

WText WordReader::getText()
{
    int32 n = getLong();
    // A length of 0 and a failed read both give the null text.
    if (!ok_ || n == 0)
        return WText::null();
    if (n == MSG_HIGHLEN)
        return WText::highValue();
    if (n < 0 || n > MAX_TEXT_LENGTH) {
        ok_ = false;
        return WText::null();
    }
    // Rounds up to whole words: n 5 consumes 8 bytes and keeps 5.
    std::size_t bytes = (static_cast<std::size_t>(n) + 3) / 4 * 4;
    if (data_.size() - pos_ < bytes) {
        ok_ = false;
        return WText::null();
    }
    WText t;
    t.chars.assign(reinterpret_cast<const char *>(data_.data() + pos_),
                   static_cast<std::size_t>(n));
    pos_ += bytes;
    return t;
}

WTimeStamp WordReader::getTimeStamp()
{
    WTimeStamp ts;
    ts.time = getLong();
    uint32 w = static_cast<uint32>(getLong());
    ts.seq = static_cast<uint16>(w >> 16);
    ts.uid = static_cast<uint16>(w & 0xffff);
    return ts;
}

}  // namespace kv::velserver
