// gateframe.cpp
//    Byte order, headers and frames of srvgate's socket side.
#include "peers/srvgate/gateframe.h"

#include <algorithm>
#include <cstring>

namespace kv::srvgate {

// swap32 reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32 swap32(uint32 v) noexcept
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

uint16 swap16(uint16 v) noexcept { return static_cast<uint16>((v >> 8) | (v << 8)); }

bool isVoidOp(int op) noexcept { return op == 3 || (op >= 13 && op <= 16) || op == 19 || op == 20; }

int32 ByteOrder::loadWord(const unsigned char *p) const noexcept
{
    // memcpy reads the word at any alignment; it is swapped only when the peer uses the other
    // order.
    uint32 v;
    std::memcpy(&v, p, 4);
    return static_cast<int32>(swap_ ? swap32(v) : v);
}

void ByteOrder::storeWord(int32 v, unsigned char *p) const noexcept
{
    uint32 u = static_cast<uint32>(v);
    if (swap_)
        u = swap32(u);
    std::memcpy(p, &u, 4);
}

Header ByteOrder::loadHeader(const unsigned char *p) const noexcept
{
    Header h;
    h.msgType = loadWord(p);
    h.objId = loadWord(p + 4);
    // The op and the length are two separate 16-bit halves, each swapped on its own and not as one
    // word.
    uint16 op, len;
    std::memcpy(&op, p + 8, 2);
    std::memcpy(&len, p + 10, 2);
    if (swap_) {
        op = swap16(op);
        len = swap16(len);
    }
    h.op = static_cast<int16>(op);
    h.lengthFlags = len;
    return h;
}

void ByteOrder::storeHeader(const Header &h, unsigned char *p) const noexcept
{
    storeWord(h.msgType, p);
    storeWord(h.objId, p + 4);
    uint16 op = static_cast<uint16>(h.op), len = h.lengthFlags;
    if (swap_) {
        op = swap16(op);
        len = swap16(len);
    }
    std::memcpy(p + 8, &op, 2);
    std::memcpy(p + 10, &len, 2);
}

std::vector<unsigned char> setupBytes(const ByteOrder &order, int32 bufWords)
{
    std::vector<unsigned char> b(8);
    order.storeWord(TEST_NUMBER, b.data());
    order.storeWord(bufWords, b.data() + 4);
    return b;
}

bool checkCount(int32 count, int32 bufWords, std::string &why)
{
    // In 64 bits: 12 + 4 * bufWords would overflow for a large announced size.
    int64_t limit = HEADER_BYTES + 4 * static_cast<int64_t>(bufWords);
    if (count < HEADER_BYTES || count > limit) {
        why = "byte count " + std::to_string(count) + " outside 12.." + std::to_string(limit);
        return false;
    }
    if (count % 4 != 0) {
        why = "byte count " + std::to_string(count) + " not a whole number of words";
        return false;
    }
    return true;
}

bool checkFrame(const unsigned char *frame, std::size_t count, const ByteOrder &order,
                std::vector<Message> &out, std::string &why)
{
    // out is cleared at the start; after a failure it holds the messages checked before the fault.
    out.clear();
    std::size_t pos = 0;
    while (pos < count) {
        // The count is tested before each message, so an eleventh message fails.
        if (out.size() == MAX_BATCH) {
            why = "more than 10 messages in a frame";
            return false;
        }
        if (count - pos < static_cast<std::size_t>(HEADER_BYTES)) {
            why = "bytes after the last message";
            return false;
        }
        Message m;
        m.h = order.loadHeader(frame + pos);
        pos += HEADER_BYTES;
        // The word count comes from the low 14 bits only, so a message holds at most 16383 words.
        std::size_t bytes = 4u * static_cast<std::size_t>(m.h.words());
        if (count - pos < bytes) {
            why = "message of " + std::to_string(m.h.words()) + " words beyond the frame's " +
                  std::to_string(count) + " bytes";
            return false;
        }
        if ((m.h.lengthFlags & 0x8000u) != 0) {
            why = "bit 15 of the length word set";
            return false;
        }
        m.data.assign(frame + pos, frame + pos + bytes);
        pos += bytes;
        // MSG_CONT is allowed only on a message that ends exactly at the frame's last byte.
        if (m.h.more() && pos != count) {
            why = "a continued message before the end of the frame";
            return false;
        }
        out.push_back(std::move(m));
    }
    return true;
}

std::vector<std::vector<unsigned char>> replyFrames(const Header &h,
                                                    const std::vector<unsigned char> &data,
                                                    int32 bufWords, const ByteOrder &order)
{
    std::vector<std::vector<unsigned char>> frames;
    // Bytes beyond the last whole word are not sent.
    const std::size_t words = data.size() / 4;
    // per is at least 1, so a buffer size of zero or less still makes progress.
    const std::size_t per = static_cast<std::size_t>(std::max<int32>(bufWords, 1));
    std::size_t done = 0;
    // do-while makes an empty reply one 12-byte frame. Example: 2500 words with 1024 buffer words
    // give frames of 1024, 1024 and 452 words, and only the first two carry MSG_CONT.
    do {
        std::size_t n = std::min(per, words - done);
        bool more = done + n < words;
        std::vector<unsigned char> f(HEADER_BYTES + 4 * n);
        Header fh = h;
        // Every frame, not only the first, carries its own byte count in msgType.
        fh.msgType = static_cast<int32>(f.size());
        fh.lengthFlags = static_cast<uint16>(n | (more ? MSG_CONT : 0));
        order.storeHeader(fh, f.data());
        if (n > 0)
            std::memcpy(f.data() + HEADER_BYTES, data.data() + 4 * done, 4 * n);
        frames.push_back(std::move(f));
        done += n;
    } while (done < words);
    return frames;
}

std::vector<unsigned char> bareFrame(int32 objId, int16 code, const ByteOrder &order)
{
    Header h;
    // The byte count is 12 and the length word is 0: a header with no data.
    h.msgType = HEADER_BYTES;
    h.objId = objId;
    h.op = code;
    std::vector<unsigned char> f(HEADER_BYTES);
    order.storeHeader(h, f.data());
    return f;
}

}  // namespace kv::srvgate
