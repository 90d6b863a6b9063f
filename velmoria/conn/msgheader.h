// msgheader.h
//    The 12-byte header that starts every server message part.
//
// Layout, all fields in this host's byte order (a transport to a peer of the
// other order converts them itself):
//
//    bytes 0-3   msgType   signed 32
//    bytes 4-7   objId     signed 32  (request: object addressed; reply: value)
//    bytes 8-9   serverOp  signed 16  (request: operation; reply: error code)
//    bytes 10-11 length    unsigned 16: bits 0-13 data words of this part,
//                          bit 14 MSG_CONT (more parts follow), bit 15 zero
//
// The header lives inside a buffer of 32-bit words; it is read and written
// through memcpy at fixed byte offsets so that no struct padding, `long`
// width or bit-field order can move a field.
#pragma once

#include <cstring>

#include "kfound/basic/kvtypes.h"

namespace kv {

inline constexpr int32 MSG_HEADER_BYTES = 12;
inline constexpr int32 MSG_HEADER_WORDS = 3;
inline constexpr uint16 MSG_CONT = 0x4000;
inline constexpr uint16 MSG_LENMASK = 0x3fff;
inline constexpr int32 MSG_MAXWORDS = MSG_LENMASK;

// A view of a header at a word address; it owns nothing.
class MsgHeader {
public:
    explicit MsgHeader(int32 *at) noexcept : p_(reinterpret_cast<unsigned char *>(at)) {}

    int32 msgType() const noexcept { return get<int32>(0); }
    void msgType(int32 v) noexcept { put<int32>(0, v); }
    int32 objId() const noexcept { return get<int32>(4); }
    void objId(int32 v) noexcept { put<int32>(4, v); }
    int16 serverOp() const noexcept { return get<int16>(8); }
    void serverOp(int16 v) noexcept { put<int16>(8, v); }
    uint16 lengthWord() const noexcept { return get<uint16>(10); }
    void lengthWord(uint16 v) noexcept { put<uint16>(10, v); }

    int32 msgLength() const noexcept { return lengthWord() & MSG_LENMASK; }
    void msgLength(int32 n) noexcept
    {
        lengthWord(static_cast<uint16>((lengthWord() & MSG_CONT) | (n & MSG_LENMASK)));
    }
    uint16 flags() const noexcept { return lengthWord() & static_cast<uint16>(~MSG_LENMASK); }
    bool more() const noexcept { return (lengthWord() & MSG_CONT) != 0; }
    // Sets or clears MSG_CONT; bit 15 is always cleared.
    void setCont(bool on) noexcept
    {
        lengthWord(static_cast<uint16>((lengthWord() & MSG_LENMASK) | (on ? MSG_CONT : 0)));
    }

private:
    template <class T>
    T get(int off) const noexcept
    {
        T v;
        std::memcpy(&v, p_ + off, sizeof v);
        return v;
    }
    template <class T>
    void put(int off, T v) noexcept
    {
        std::memcpy(p_ + off, &v, sizeof v);
    }
    unsigned char *p_;
};

}  // namespace kv
