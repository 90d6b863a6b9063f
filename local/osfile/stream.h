// stream.h
//    The suite's own buffered byte streams: Stream, its input and output
//    sides, the manipulators, and the stored binary forms (load / store) of
//    char, short, long and double on a stream.
//
// The descriptor streams (stdOut, stdErr, stdIn) are in fdstream.h, the file
// streams in filestream.h, the in-memory input in instring.h.
//
// Invariants of every stream (they keep each byte access to one decrement and
// one pointer step, with a virtual call only at a buffer's end):
//   - input: cnt_ bytes are left to read at cur_; the next access decrements
//     cnt_ and calls fill() when it became negative; fill() leaves cnt_ >= 0;
//   - output: cnt_ places are free at cur_; the next store decrements cnt_
//     and calls flush() when it became negative; every flush() leaves
//     cur_ == buf_ and cnt_ == size_ - 1 (the place of the byte whose store
//     called it), so nothing is ever written outside the buffer, in the
//     error state too;
//   - an output stream always has a buffer of at least one byte.
#pragma once

#include <cstdint>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class Date;
class Time;

inline constexpr uint8_t STREAM_EOF = 0x10;    // end of input reached
inline constexpr uint8_t STREAM_ERROR = 0x20;  // an I/O error, or the file did not open

class Stream {
public:
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    virtual ~Stream();

    bool ok() const { return state_ == 0; }
    bool operator!() const { return state_ != 0; }
    explicit operator bool() const { return state_ == 0; }
    void addState(char bits) { state_ |= static_cast<uint8_t>(bits); }
    void clearError() { state_ &= static_cast<uint8_t>(~(STREAM_EOF | STREAM_ERROR)); }
    // Count 0, state 0, position 0; the buffer stays.
    void reset()
    {
        cnt_ = 0;
        state_ = 0;
        pos_ = 0;
    }

protected:
    // A stream with its own buffer of size bytes (none for size <= 0).
    explicit Stream(int16 size);
    // A stream on a buffer it does not own (the process-wide streams, which
    // must work before and after every constructor and destructor).
    constexpr Stream(char *buf, int16 size) : size_(size), cur_(buf), buf_(buf) {}

    int16 size_ = 0;
    int16 cnt_ = 0;
    char *cur_ = nullptr;
    char *buf_ = nullptr;
    int64_t pos_ = 0;
    uint8_t state_ = 0;
    bool ownBuf_ = false;
};

class InputStream : public Stream {
public:
    ~InputStream() override;

    // The next byte (0..255); at the end of input (or in error) 0, with eof()
    // or withError() set.
    int get()
    {
        if (--cnt_ < 0)
            return underflow();
        return static_cast<unsigned char>(*cur_++);
    }
    InputStream &operator>>(char &c)
    {
        c = static_cast<char>(get());
        return *this;
    }
    InputStream &operator>>(unsigned char &c)
    {
        c = static_cast<unsigned char>(get());
        return *this;
    }
    // Reads up to delim (consumed, not stored); carriage returns are
    // dropped.  delim 0 reads a word: it stops at the first byte that is
    // neither letter nor digit.  s is null when nothing was read.
    InputStream &get(String &s, char delim);
    InputStream &operator>>(String &s) { return get(s, '\n'); }
    // Puts c back in front of the next byte.  Over a buffer the stream does
    // not own, one byte is kept aside instead; with no room, the error bit.
    InputStream &unget(char c);
    // The stored form: 4 bytes, most significant first.
    InputStream &operator>>(int32 &v);

    bool eof() const { return (state_ & STREAM_EOF) != 0; }
    bool withError() const { return (state_ & STREAM_ERROR) != 0; }

protected:
    explicit InputStream(int16 size) : Stream(size) {}
    constexpr InputStream(char *buf, int16 size) : Stream(buf, size) {}

    // Refills the buffer: returns its first byte (consumed, cnt_ = bytes
    // left) or 0 with the end or error bit.  Called with cnt_ == 0.
    virtual int fill();
    // After n bytes were read into the buffer at the position pos_: the end
    // bit (0), the error bit (< 0), or the first byte, consumed.
    int filled(int64_t n);

private:
    int underflow();

    // The push-back over a buffer the stream does not own.
    char pushed_ = 0;
    bool pushing_ = false;
    char *savedCur_ = nullptr;
    int16 savedCnt_ = 0;
};

class OutputStream : public Stream {
public:
    ~OutputStream() override;

    void put(char c)
    {
        if (--cnt_ < 0)
            flush();
        *cur_++ = c;
    }
    OutputStream &operator<<(char c)
    {
        put(c);
        return *this;
    }
    OutputStream &operator<<(unsigned char c)
    {
        put(static_cast<char>(c));
        return *this;
    }
    // Null writes nothing, the high value (pointer 1) "(high value)".
    OutputStream &operator<<(const char *s);
    OutputStream &operator<<(const String &s);
    // Signed decimal without padding.
    OutputStream &operator<<(int v);
    OutputStream &operator<<(long v);
    OutputStream &operator<<(long long v);
    OutputStream &operator<<(unsigned v);
    OutputStream &operator<<(unsigned long v);
    OutputStream &operator<<(unsigned long long v);
    // Lower-case hexadecimal, right-aligned in 10 places.
    OutputStream &operator<<(const void *p);
    OutputStream &operator<<(bool b);
    OutputStream &operator<<(Date d);  // day/month/four-digit year
    OutputStream &operator<<(Time t);  // hh:mm:ss
    OutputStream &operator<<(OutputStream &(*manip)(OutputStream &)) { return manip(*this); }

    // Writes the buffered bytes out; the base stream has nowhere to write
    // them and drops them.
    virtual void flush();
    virtual void endMsg();
    virtual void closeMsg();
    virtual int pause();
    virtual int pause(const String &yes, const String &no);

protected:
    explicit OutputStream(int16 size);
    constexpr OutputStream(char *buf, int16 size) : Stream(buf, size) { cnt_ = size; }

    // n bytes at once.
    void putBytes(const char *p, int32 n);
};

// Manipulators.
OutputStream &flush(OutputStream &s);   // flush()
OutputStream &endl(OutputStream &s);    // "\n", then flush()
OutputStream &endMsg(OutputStream &s);  // endMsg()

// Stored binary forms: short 2 and long 4 bytes most significant first,
// double its 8 bytes in the machine's order, char one byte.
void load(InputStream &s, char &v);
void load(InputStream &s, unsigned char &v);
void load(InputStream &s, int16 &v);
void load(InputStream &s, int32 &v);
void load(InputStream &s, double &v);
void store(OutputStream &s, char v);
void store(OutputStream &s, unsigned char v);
void store(OutputStream &s, int16 v);
void store(OutputStream &s, int32 v);
void store(OutputStream &s, double v);

// The stream that receives the library's notes (the waiting note of a
// lock): stdErr.
extern OutputStream *const stdMsg_address;

}  // namespace kv
