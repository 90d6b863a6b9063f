// connection.cpp
//    The word encodings of the typed message stream.
#include "velmoria/conn/connection.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kv {

namespace {

// The number of 32-bit words that n bytes fill, rounded up. The value is widened to 64 bits so
// that n near the int32 maximum cannot overflow in n + 3. For example, 5 bytes gives (5 + 3) / 4 =
// 2 words, and 0 or a negative n gives 0.
int32 wordsFor(int32 n)
{
    return n <= 0 ? 0 : static_cast<int32>((static_cast<int64_t>(n) + 3) / 4);
}

}  // namespace

void Connection::flushBuff() { _flush(); }
void Connection::fillBuff() { _fill(); }

// The base does nothing with the reason. By the time this is called, setBroken has already marked
// the stream.
void Connection::protocolError(const char *) {}

void Connection::refuseValue(const char *, int32) { setBroken("a value cannot be written"); }

// A first word equal to MSG_COUNTER would be taken by recFirstInt as a counter prefix. It is
// refused and NULL_LONG is stored instead, so the reader still finds exactly one first word.
void Connection::firstWord(int32 w, const char *kind)
{
    if (w == MSG_COUNTER) {
        refuseValue(kind, w);
        w = NULL_LONG;
    }
    *this << w;
}

void Connection::setBroken(const char *why)
{
    // Only the first violation reaches protocolError; every later call returns here.
    if (broken_)
        return;
    broken_ = true;
    protocolError(why);
}

// ---- words ---------------------------------------------------------------

void Connection::pushWord(int32 v)
{
    // The count is decremented before the test. When it drops from 0 to -1 the transport flushes
    // and resets it to the new part's words minus one, which already counts this word.
    if (--snd_cnt < 0)
        flushBuff();
    std::memcpy(wptr++, &v, 4);
}

void Connection::popWord(int32 &v)
{
    // Once the stream is broken, every take yields 0 without touching the buffer. The reader's
    // remaining fields then come out as zeros or nulls.
    if (broken_) {
        v = 0;
        return;
    }
    if (--rcv_cnt < 0) {
        fillBuff();
        // The transport could not deliver (or refused to read on): no stale
        // word is taken.
        if (broken_ || rcv_cnt < 0) {
            rcv_cnt = 0;
            setBroken("the message ended before its values");
            v = 0;
            return;
        }
    }
    std::memcpy(&v, rcv_pdata++, 4);
}

void Connection::send(int32 n, const char *bytes)
{
    // The last word is zero-padded. With n = 6, for example, the second word carries bytes 4 and 5
    // followed by two zero bytes.
    for (int32 off = 0; off < n; off += 4) {
        int32 w = 0;
        std::memcpy(&w, bytes + off, static_cast<std::size_t>(std::min<int32>(4, n - off)));
        // Texts travel unconverted: not through the virtual word store.
        pushWord(w);
    }
}

void Connection::receive(int32 n, char *dst)
{
    int32 off = 0;
    // Words are copied whole, so dst is written up to 4 * ceil(n/4) bytes. The NUL then lands at
    // index n, inside or just past that padding.
    for (; off < n; off += 4) {
        int32 w;
        popWord(w);
        std::memcpy(dst + off, &w, 4);
    }
    dst[std::max<int32>(n, 0)] = '\0';
}

void Connection::sendCounter(int32 n)
{
    // Counters of 0 or 1 are never sent, and the reader then sees counter_ as -1.
    if (n >= 2) {
        *this << MSG_COUNTER;
        *this << n;
    }
}

void Connection::recFirstInt(int32 &v)
{
    *this >> v;
    // counter_ holds the counter of the value just read, or -1 when that value had no prefix.
    if (v == MSG_COUNTER) {
        *this >> counter_;
        *this >> v;
    } else {
        counter_ = -1;
    }
}

int32 Connection::textLength(int32 word, int32 limit)
{
    if (word == 0)
        return -1;
    if (word == MSG_HIGHLEN)
        return -2;
    // A length needing more words than wordsLeft() reports is refused. For example, a word of 9
    // needs 3 words and fails when only 2 are left; the result is read as null.
    if (word < 0 || word > limit || wordsFor(word) > wordsLeft()) {
        setBroken("a text length word is out of bounds");
        return -1;
    }
    return word;
}

// ---- writers -------------------------------------------------------------

Connection &Connection::operator<<(int32 v)
{
    pushWord(v);
    return *this;
}

Connection &Connection::operator<<(const String &s)
{
    if (s.isHigh())
        return *this << MSG_HIGHLEN;
    const int32 n = s.length();
    *this << n;
    if (n > 0)
        send(n, toCharPtr(s));
    return *this;
}

Connection &Connection::operator<<(const char *s)
{
    if (isHighCharPtr(s))
        return *this << MSG_HIGHLEN;
    // Length 0 is what textLength turns back into -1, a null text, on the reading side.
    if (s == nullptr)
        return *this << int32{0};
    // A text longer than a length word may say is cut at the String limit,
    // as the reader on the other side would refuse it.
    const int32 n = static_cast<int32>(std::min<std::size_t>(std::strlen(s), MSG_MAXTEXT));
    *this << n;
    send(n, s);
    return *this;
}

Connection &Connection::operator<<(const Num &v)
{
    const int32 count = v.count();
    const auto grp = [&](int i) { return static_cast<uint32>(static_cast<uint16>(v.group(i))); };
    // The first word carries the exponent byte in bits 24-31, the count in bits 16-23 and group 0
    // in bits 0-15. The loop packs the remaining groups two per word, the odd index in the high
    // half. With 4 groups, for example, 3 words are written.
    uint32 first = (static_cast<uint32>(static_cast<uint8_t>(v.expByte())) << 24) |
                   (static_cast<uint32>(count & 0xff) << 16);
    if (count > 0)
        first |= grp(0);
    firstWord(static_cast<int32>(first), "Num");
    for (int i = 1; i < count; i += 2) {
        uint32 w = grp(i) << 16;
        if (i + 1 < count)
            w |= grp(i + 1);
        *this << static_cast<int32>(w);
    }
    return *this;
}

Connection &Connection::operator<<(const Date &d)
{
    firstWord(d.dayNumber(), "Date");
    return *this;
}
Connection &Connection::operator<<(const Time &t)
{
    firstWord(t.seconds(), "Time");
    return *this;
}

Connection &Connection::push(const void *bytes, int32 n)
{
    *this << n;
    if (n > 0)
        send(n, static_cast<const char *>(bytes));
    return *this;
}

Connection &operator<<(Connection &c, const TimeStamp &ts)
{
    // The seconds go through the plain int32 writer, not firstWord, so no MSG_COUNTER check is
    // made; the reader takes no counter prefix either.
    c << ts.time().seconds();
    const uint32 w = (static_cast<uint32>(static_cast<uint16>(ts.nSec())) << 16) |
                     static_cast<uint16>(ts.userId());
    return c << static_cast<int32>(w);
}

// ---- readers -------------------------------------------------------------

Connection &Connection::operator>>(int32 &v)
{
    popWord(v);
    return *this;
}

Connection &Connection::operator>>(String &s)
{
    int32 w;
    *this >> w;
    const int32 n = textLength(w, MSG_MAXTEXT);
    if (n == -1) {
        s = String();
    } else if (n == -2) {
        s = String::high();
    } else {
        // receive() writes whole words and a NUL: read into a local block of
        // that size, then copy the n characters into the String's storage.
        std::string tmp(static_cast<std::size_t>(wordsFor(n)) * 4 + 1, '\0');
        receive(n, tmp.data());
        // A text cut off by a break leaves a null String, not a partial one.
        if (broken()) {
            s = String();
        } else {
            char *p = s.getBuffer(n);
            std::memcpy(p, tmp.data(), static_cast<std::size_t>(n));
        }
    }
    return *this;
}

Connection &Connection::operator>>(char *&s)
{
    int32 w;
    *this >> w;
    const int32 n = textLength(w, MSG_MAXTEXT);
    if (n == -2) {
        s = const_cast<char *>(HIGH_CHARPTR);
    } else if (n <= 0) {
        s = nullptr;
    } else {
        // n + 4 bytes is enough for receive(): 4 * ceil(n/4) is at most n + 3, and the NUL sits at
        // index n. For n = 5, for example, 9 bytes are allocated, receive writes 8, and the NUL
        // goes to byte 5.
        s = new char[static_cast<std::size_t>(n) + 4];
        receive(n, s);
        if (broken()) {
            delete[] s;
            s = nullptr;
        }
    }
    return *this;
}

Connection &Connection::operator>>(Num &v)
{
    int32 w;
    recFirstInt(w);
    const uint32 first = static_cast<uint32>(w);
    const int exp = static_cast<int8_t>(static_cast<uint8_t>(first >> 24));
    int16 groups[Num::MAX_GROUPS] = {};
    int count = 0;
    // Exponents 0, EXP_NULL and EXP_HIGH mean no groups, so count stays 0 and no further words are
    // taken.
    if (exp != 0 && exp != Num::EXP_NULL && exp != Num::EXP_HIGH) {
        count = static_cast<int>((first >> 16) & 0xff);
        // The count is checked before the loop, so groups[] is never written past MAX_GROUPS.
        if (count < 1 || count > Num::MAX_GROUPS) {
            setBroken("a number has a bad group count");
            v = Num();
            return *this;
        }
        groups[0] = static_cast<int16>(first & 0xffff);
        for (int i = 1; i < count; i += 2) {
            int32 x;
            *this >> x;
            const uint32 u = static_cast<uint32>(x);
            groups[i] = static_cast<int16>(u >> 16);
            if (i + 1 < count)
                groups[i + 1] = static_cast<int16>(u & 0xffff);
        }
    }
    // Words taken after a break are zeros, so the partly read value is replaced by a null Num
    // rather than passed to fromParts.
    if (broken()) {
        v = Num();
    } else if (!Num::fromParts(v, groups, exp, count)) {
        setBroken("a number is not in normal form");
        v = Num();
    }
    return *this;
}

Connection &Connection::operator>>(Date &d)
{
    int32 w;
    recFirstInt(w);
    d = toDate(w);
    return *this;
}

Connection &Connection::operator>>(Time &t)
{
    int32 w;
    recFirstInt(w);
    t = toTime(w);
    return *this;
}

Connection &Connection::pop(void *dst, int32 n, int32 room)
{
    if (n <= 0)
        return *this;
    // Both bounds are checked before the first take, so dst is untouched when either one fails.
    if (n > room || wordsFor(n) > wordsLeft()) {
        setBroken("a byte count is larger than its destination or the message");
        return *this;
    }
    auto *out = static_cast<unsigned char *>(dst);
    for (int32 off = 0; off < n; off += 4) {
        int32 w;
        popWord(w);
        // Only the n - off remaining bytes of the last word are copied, so nothing past byte n of
        // dst is written.
        std::memcpy(out + off, &w, static_cast<std::size_t>(std::min<int32>(4, n - off)));
    }
    return *this;
}

Connection &operator>>(Connection &c, TimeStamp &ts)
{
    int32 t, w;
    // The seconds and the packed word are read directly, with no recFirstInt, mirroring the
    // writer, which sends no counter prefix.
    c >> t >> w;
    const uint32 u = static_cast<uint32>(w);
    ts = TimeStamp(toTime(t), static_cast<uint16>(u >> 16), static_cast<uint16>(u & 0xffff));
    return c;
}

}  // namespace kv
