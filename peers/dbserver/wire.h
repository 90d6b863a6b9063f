// wire.h
//    The stand-in server's own reading and writing of server messages: the
//    12-byte message header and the 4-byte data words (long, text, time,
//    time stamp).
//
// This codec is deliberately separate from the client library's stream, so
// that a mistake in one of them shows up as a disagreement with the other
// instead of hiding on both ends.  Words travel in the host's byte order (the
// server and its clients share one host); texts travel as their bytes, four to
// a word, in memory order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kfound/basic/kvtypes.h"

namespace kv::velserver {

// Header fields and limits of a queue message.
inline constexpr int32 DBM_SERVER_OBJID = 0x70000000;
inline constexpr uint16 MSG_CONT = 0x4000;  // more parts follow
inline constexpr uint16 MSG_LENGTH_MASK = 0x3fff;
inline constexpr uint16 MSG_RESERVED_BIT = 0x8000;  // always 0
inline constexpr int PART_WORDS = 253;              // data words in one queue message
inline constexpr int TEXT_HEADER_BYTES = 8;         // header without its type word
inline constexpr int FULL_HEADER_BYTES = 12;        // header of a later message of a batch
inline constexpr int MAX_TEXT_BYTES = TEXT_HEADER_BYTES + PART_WORDS * 4;  // 1020

// Reserved length words of a text.
inline constexpr int32 MSG_HIGHLEN = 0x7fffffff;
inline constexpr int32 MSG_COUNTER = 0x7ffffffe;
inline constexpr int32 MAX_TEXT_LENGTH = 65535;

// A text value as it travels: the null text (which is also the empty text),
// the high value, or characters.
struct WText {
    bool high = false;
    std::string chars;

    static WText null() { return {}; }
    static WText highValue() { return {true, {}}; }
    static WText of(std::string_view s) { return {false, std::string(s)}; }
    bool isNull() const { return !high && chars.empty(); }
    bool operator==(const WText &) const = default;
};

// A time stamp: seconds since the time origin, a sequence number and a user id.
struct WTimeStamp {
    int32 time = NULL_LONG;
    uint16 seq = 0;
    uint16 uid = 0;
    bool operator==(const WTimeStamp &) const = default;
};

// The header fields that follow the type word.
struct MsgHeader {
    int32 objId = 0;
    int16 serverOp = 0;
    uint16 lengthFlags = 0;

    int length() const { return lengthFlags & MSG_LENGTH_MASK; }
    bool more() const { return (lengthFlags & MSG_CONT) != 0; }
    bool reservedBitSet() const { return (lengthFlags & MSG_RESERVED_BIT) != 0; }
};

// Reads the 8 header bytes that follow the type word.
MsgHeader loadHeader(const unsigned char *p);
// Writes them.
void storeHeader(const MsgHeader &h, unsigned char *p);

// Collects data words.
class WordWriter {
public:
    WordWriter &putLong(int32 v);
    WordWriter &putText(const WText &t);
    WordWriter &putText(std::string_view s) { return putText(WText::of(s)); }
    WordWriter &putTime(int32 t) { return putLong(t); }
    WordWriter &putTimeStamp(const WTimeStamp &ts);
    // Appends words already encoded.
    WordWriter &append(const WordWriter &other);

    const std::vector<unsigned char> &bytes() const { return bytes_; }
    std::size_t words() const { return bytes_.size() / 4; }

private:
    std::vector<unsigned char> bytes_;  // always a whole number of words
};

// Takes data words from a byte range.  A read beyond the end, or a text
// length word outside the allowed values, marks the reader bad; reads after
// that return null values, so a caller checks ok() once at the end.
class WordReader {
public:
    explicit WordReader(std::span<const unsigned char> data) : data_(data) {}

    int32 getLong();
    WText getText();
    int32 getTime() { return getLong(); }
    WTimeStamp getTimeStamp();

    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ >= data_.size(); }
    std::size_t wordsLeft() const { return (data_.size() - pos_) / 4; }

private:
    std::span<const unsigned char> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kv::velserver
