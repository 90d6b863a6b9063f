// gateframe.h
//    srvgate's own framing of the socket side: the byte order of the peer it
//    plays, the 12-byte message header, reading and checking one request
//    frame, and cutting a reply into frames of the announced buffer size.
//
// Written apart from the client library's remote transport on purpose: the
// two ends must not share a mistake.
//
// Frame on the socket (all numbers in the service's byte order):
//    bytes 0-3    msgType   frame byte count (headers and data) in the first
//                           header; the sender's object id in later ones
//    bytes 4-7    objId     request: object addressed; reply: the value
//    bytes 8-9    serverOp  request: operation; reply: error code, 20, 21
//    bytes 10-11  length    bits 0-13 data words, bit 14 MSG_CONT
// then the data words, then (requests only) further headers and data.
//
// Invariants of a checked frame (checkFrame): its byte count is a multiple
// of 4 from 12 to 12 + 4 * bufWords; its messages' lengths add up to it
// exactly; at most MAX_BATCH messages; only the last one may carry MSG_CONT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kfound/basic/kvtypes.h"

namespace kv::srvgate {

inline constexpr int32 TEST_NUMBER = 12345678;  // 0x00BC614E
inline constexpr int32 HEADER_BYTES = 12;
inline constexpr uint16 MSG_CONT = 0x4000;
inline constexpr uint16 LENGTH_MASK = 0x3fff;
inline constexpr int MAX_BATCH = 10;
inline constexpr int32 DEFAULT_WORDS = 1024;
// Buffer sizes a client accepts (and srvgate serves).
inline constexpr int32 MIN_SERVED_WORDS = 1;
inline constexpr int32 MAX_SERVED_WORDS = 16383;

// Operations and codes srvgate itself knows.
inline constexpr int16 OP_CONNECT = 8;
inline constexpr int16 OP_DISCONNECT = 9;
inline constexpr int16 OP_STOP = 26;
inline constexpr int16 CODE_MSGOUTOFBOUNDS = 18;
inline constexpr int16 CODE_SHADOWERROR = 20;
inline constexpr int16 CODE_KEEPWAITING = 21;
inline constexpr int16 CODE_INVALIDMSGONOBJECT = 22;
inline constexpr int16 CODE_PENDLOCKNOTIF = 29;
inline constexpr int16 CODE_INVALIDLOGIN = 33;
inline constexpr int32 SERVER_OBJID = 0x70000000;

// Text length words with a meaning of their own.
inline constexpr int32 TEXT_HIGH = 0x7fffffff;
inline constexpr int32 TEXT_MAX = 65535;

uint32 swap32(uint32 v) noexcept;
uint16 swap16(uint16 v) noexcept;

// Operations without a reply (batched by the client).
bool isVoidOp(int op) noexcept;

struct Header {
    int32 msgType = 0;
    int32 objId = 0;
    int16 op = 0;
    uint16 lengthFlags = 0;

    int32 words() const noexcept { return lengthFlags & LENGTH_MASK; }
    bool more() const noexcept { return (lengthFlags & MSG_CONT) != 0; }
    bool operator==(const Header &) const = default;
};

// One message of a frame: its header (in this host's order) and its data
// bytes as they came (numbers still in the peer's order until converted).
struct Message {
    Header h;
    std::vector<unsigned char> data;
};

// The byte order srvgate plays on the socket: this host's, or with swap the
// other one.
class ByteOrder {
public:
    explicit ByteOrder(bool swap = false) : swap_(swap) {}
    bool swapped() const noexcept { return swap_; }

    int32 loadWord(const unsigned char *p) const noexcept;
    void storeWord(int32 v, unsigned char *p) const noexcept;
    Header loadHeader(const unsigned char *p) const noexcept;
    void storeHeader(const Header &h, unsigned char *p) const noexcept;

private:
    bool swap_;
};

// The 8 set-up bytes: test number and buffer size.
std::vector<unsigned char> setupBytes(const ByteOrder &order, int32 bufWords);

// Whether a frame's byte count (from its first header) can be a frame of a
// buffer of bufWords words; why tells the reason when not.
bool checkCount(int32 count, int32 bufWords, std::string &why);

// Splits a whole frame (count bytes, first header included, count already
// checked) into its messages.  False with why when the lengths do not fit.
bool checkFrame(const unsigned char *frame, std::size_t count, const ByteOrder &order,
                std::vector<Message> &out, std::string &why);

// The frames of one reply message: header h (value, code) and data already
// in the peer's order; every frame but the last holds exactly bufWords words
// and MSG_CONT.  An empty reply is one frame of 12 bytes.
std::vector<std::vector<unsigned char>> replyFrames(const Header &h,
                                                    const std::vector<unsigned char> &data,
                                                    int32 bufWords, const ByteOrder &order);

// A reply frame without data: code 21 (keep waiting) and the like.
std::vector<unsigned char> bareFrame(int32 objId, int16 code, const ByteOrder &order);

}  // namespace kv::srvgate
