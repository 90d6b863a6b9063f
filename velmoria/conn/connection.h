// connection.h
//    Connection: the typed message stream under every message connection of
//    the suite (the database server connection and the front-end socket).
//
// Values become 32-bit words in a buffer the derived class owns: it passes a
// full buffer on through _flush() and fetches the next part through _fill().
// The stream knows nothing of queues or sockets.
//
// Invariants of the positions (kept by the derived class when it opens,
// passes on or fetches a part):
//    wptr + snd_cnt      = the end of the room for data words being written
//    rcv_pdata + rcv_cnt = the end of the data words of the part being read
// A store or take first decrements its count and calls flushBuff()/fillBuff()
// when it went below 0; so a transport that resets a count there sets it to
// the words of the new part minus one (the store or take that ran out has
// already counted its own word).
//
// Lengths that come from the peer are bounded before use: a String is 0,
// 1..65535 or the high value; a C text is at most 65535 characters and never
// longer than the words the derived class says are left in the message; raw
// bytes go only into the size the caller passed.  A violation is reported
// once through protocolError() and the stream is then "broken": every later
// take yields 0 words and nothing is stored past a caller's storage.
#pragma once

#include <cstddef>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "kfound/itypes/num.h"
#include "velmoria/conn/msgheader.h"
#include "velmoria/conn/valuetypes.h"

namespace kv {

// Length word of a String or C text that is the high value; no bytes follow.
inline constexpr int32 MSG_HIGHLEN = 0x7fffffff;
// The next word is a counter, the word after it the value.
inline constexpr int32 MSG_COUNTER = 0x7ffffffe;
// The longest text a length word may announce.
inline constexpr int32 MSG_MAXTEXT = 65535;

class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    virtual ~Connection() = default;

    // ---- the transport ----
    // Pass on the buffer's words and leave it ready for more.
    virtual void _flush() = 0;
    // Fetch the next part; the number of bytes received, or -1.
    virtual int32 _fill() = 0;
    // Called when a word is to be stored and no room is left.
    virtual void flushBuff();
    // Called when a word is to be taken and the part is used up.
    virtual void fillBuff();

    // The value of the last request; the base has none.
    virtual int32 value() { return 0; }
    explicit operator int32() { return value(); }

    // ---- writers ----
    virtual Connection &operator<<(int32 v);
    virtual Connection &operator<<(const String &s);
    virtual Connection &operator<<(const char *s);
    virtual Connection &operator<<(const Num &n);
    virtual Connection &operator<<(const Date &d);
    virtual Connection &operator<<(const Time &t);
    virtual Connection &push(const void *bytes, int32 n);

    // ---- readers ----
    virtual Connection &operator>>(int32 &v);
    virtual Connection &operator>>(String &s);
    // A new[]-allocated array the caller frees with delete[], the high text
    // pointer (1) or null.
    virtual Connection &operator>>(char *&s);
    virtual Connection &operator>>(Num &n);
    virtual Connection &operator>>(Date &d);
    virtual Connection &operator>>(Time &t);
    // Exactly n bytes into dst, which holds `room` bytes: the caller reads
    // the length word first.  n above room is a protocol error; nothing is
    // written then.
    virtual Connection &pop(void *dst, int32 n, int32 room);

    // ---- words ----
    void pushWord(int32 v);
    void popWord(int32 &v);
    // ceil(n/4) words from bytes that need not be word-aligned.
    void send(int32 n, const char *bytes);
    // ceil(n/4) words into dst, then a NUL after byte n; dst holds
    // max(4 * ceil(n/4), n + 1) bytes.
    void receive(int32 n, char *dst);
    void sendCounter(int32 n);
    void recFirstInt(int32 &v);
    int32 &counter() noexcept { return counter_; }
    int32 getCnt() const noexcept { return snd_cnt * 4; }
    int32 retValue() const noexcept { return MsgHeader(buffer).objId(); }
    void setRetValue(int32 v) noexcept { MsgHeader(buffer).objId(v); }

    // Whether a length from the peer broke its bounds (see above).
    bool broken() const noexcept { return broken_; }

protected:
    // Called once for the first bound the peer broke; the derived class
    // decides whether that is fatal.  The stream is broken afterwards.
    virtual void protocolError(const char *why);
    // Called when a value cannot be written unambiguously (a number, date
    // or time whose first word is MSG_COUNTER would be read as a counter
    // prefix): the derived class refuses the request.  The base breaks the
    // stream.  A null word stands in for the value, so the layout holds.
    virtual void refuseValue(const char *kind, int32 word);
    // An upper bound of the data words still to come in the message being
    // read (this part and the parts after it); the base knows no bound.
    virtual int64_t wordsLeft() const { return INT64_MAX; }
    void setBroken(const char *why);
    void clearBroken() noexcept { broken_ = false; }

    int32 *buffer = nullptr;     // header of the current message
    int32 *wptr = nullptr;       // next data word to store
    int32 *rcv_pdata = nullptr;  // next data word to take
    int32 bufWords = 0;          // capacity in data words, set by the transport
    int32 snd_cnt = 0;           // words that can still be stored
    int32 rcv_cnt = 0;           // words that can still be taken in this part
    int32 clientId = 0;          // kept for the transport
    int32 counter_ = -1;         // counter of the last value read, or -1

private:
    // Stores the first word of a Num, Date or Time, refusing MSG_COUNTER.
    void firstWord(int32 w, const char *kind);
    // A length word of a text: -1 for null, -2 for high, else 1..limit.
    int32 textLength(int32 word, int32 limit);
    bool broken_ = false;
};

// The time stamp's words: seconds; sequence number (bits 16-31) and user id
// (bits 0-15).  No counter prefix.
Connection &operator<<(Connection &c, const TimeStamp &ts);
Connection &operator>>(Connection &c, TimeStamp &ts);

}  // namespace kv
