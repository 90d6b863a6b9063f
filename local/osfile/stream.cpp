// stream.cpp
//    The base streams: buffers, byte and line input, push-back, the output
//    operators and the stored binary forms.
#include "local/osfile/stream.h"

#include <charconv>
#include <cstring>

#include "kfound/basic/kvctype.h"
#include "kfound/itypes/date.h"
#include "kfound/itypes/ktime.h"

namespace kv {

namespace {

constexpr const char HIGH_TEXT[] = "(high value)";

}  // namespace

// A size of 0 or less leaves no buffer, with buf_ null and size_ 0; cur_ is set afterwards so it
// starts at buf_ either way.
Stream::Stream(int16 size)
{
    if (size > 0) {
        buf_ = new char[static_cast<size_t>(size)];
        size_ = size;
        ownBuf_ = true;
    }
    cur_ = buf_;
}

Stream::~Stream()
{
    // A buffer lent through the constexpr constructor is never freed here.
    if (ownBuf_)
        delete[] buf_;
}

// ---- input ------------------------------------------------------------------

InputStream::~InputStream() = default;

int InputStream::fill() { return 0; }

// pos_ counts bytes brought into the buffer, not bytes handed out; n = 100 returns buf_[0] and
// leaves cur_ at buf_ + 1 with 99 to read.
int InputStream::filled(int64_t n)
{
    if (n <= 0) {
        state_ |= n == 0 ? STREAM_EOF : STREAM_ERROR;
        return 0;
    }
    pos_ += n;
    cur_ = buf_ + 1;
    cnt_ = static_cast<int16>(n - 1);
    return static_cast<unsigned char>(buf_[0]);
}

int InputStream::underflow()
{
    // A pushed byte over borrowed text was read, so the saved place comes back and its next byte
    // is taken; with 3 bytes saved, this returns one and leaves 2.
    if (pushing_) {
        // The pushed byte is used up: back to the text it stood in front of.
        pushing_ = false;
        cur_ = savedCur_;
        cnt_ = savedCnt_;
        if (--cnt_ >= 0)
            return static_cast<unsigned char>(*cur_++);
    }
    // get() left cnt_ at -1, and fill() expects 0.
    cnt_ = 0;
    const int c = fill();
    if (cnt_ < 0)
        cnt_ = 0;
    return c;
}

InputStream &InputStream::unget(char c)
{
    // cnt_ may be -1 after a read at the end; it is raised to 0 first so the put-back byte counts
    // as exactly one.
    if (cnt_ < 0)
        cnt_ = 0;
    // An owned buffer takes the byte back in the place just read.
    if (ownBuf_ && cur_ > buf_) {
        *--cur_ = c;
        ++cnt_;
    } else if (!ownBuf_ && !(pushing_ && cnt_ > 0)) {
        // The text belongs to someone else (a caller's text, a shared
        // String): it is never written.  A byte kept aside that was read
        // again frees its place: the text it stood in front of comes back.
        if (pushing_) {
            pushing_ = false;
            cur_ = savedCur_;
            cnt_ = savedCnt_;
        }
        pushed_ = c;
        savedCur_ = cur_;
        savedCnt_ = cnt_;
        pushing_ = true;
        cur_ = &pushed_;
        cnt_ = 1;
    } else {
        // Reached with an owned buffer at its start, or over borrowed text while a pushed byte is
        // still unread: only one byte can be kept aside.
        state_ |= STREAM_ERROR;
    }
    return *this;
}

InputStream &InputStream::get(String &s, char delim)
{
    s = String();
    // The end bit tells that the last read found nothing; a pipe, a terminal
    // or a growing file may have more by now, and a byte read so is the
    // caller's, never dropped as if the end were reached again.
    state_ &= static_cast<uint8_t>(~STREAM_EOF);
    char work[256];
    int32 n = 0;
    for (;;) {
        const int c = get();
        if ((state_ & (STREAM_EOF | STREAM_ERROR)) != 0)
            break;
        const char ch = static_cast<char>(c);
        // The delimiter test comes before the carriage-return skip, so '\r' as delim still ends
        // the read; in word mode the byte that ends the word is consumed and lost.
        if (ch == delim)
            break;
        if (ch == '\r')
            continue;
        if (delim == '\0' && (ctypeOf(ch) & CT_ALNUM) == 0)
            break;
        work[n++] = ch;
        // Full chunks of 255 bytes are appended, so a line of any length fits in the 256-byte work
        // area.
        if (n == 255) {
            s += String(n, work);
            n = 0;
        }
    }
    if (n > 0)
        s += String(n, work);
    return *this;
}

InputStream &InputStream::operator>>(int32 &v)
{
    load(*this, v);
    return *this;
}

// ---- output -----------------------------------------------------------------

OutputStream::OutputStream(int16 size) : Stream(size > 0 ? size : 1) { cnt_ = size_; }

OutputStream::~OutputStream() = default;

void OutputStream::flush()
{
    // Keeps one place back because put() stores its byte after calling flush(), which is why cnt_
    // is size_ - 1.
    cur_ = buf_;
    cnt_ = static_cast<int16>(size_ - 1);
}

void OutputStream::endMsg() { flush(); }

void OutputStream::closeMsg() { flush(); }

int OutputStream::pause()
{
    flush();
    return 0;
}

int OutputStream::pause(const String &, const String &)
{
    flush();
    return 0;
}

void OutputStream::putBytes(const char *p, int32 n)
{
    // For example, size 4, cnt_ 0 and six bytes: the flush frees all 4 places, then the next round
    // flushes again and copies the last 2.
    while (n > 0) {
        if (cnt_ <= 0) {
            flush();
            ++cnt_;  // the place flush() kept for a pending byte is free
        }
        const int32 take = n < cnt_ ? n : cnt_;
        std::memcpy(cur_, p, static_cast<size_t>(take));
        cur_ += take;
        cnt_ = static_cast<int16>(cnt_ - take);
        p += take;
        n -= take;
    }
}

OutputStream &OutputStream::operator<<(const char *s)
{
    if (s == nullptr)
        return *this;
    // The high value is a marker pointer, so it is replaced before strlen reads it.
    if (isHighCharPtr(s))
        s = HIGH_TEXT;
    putBytes(s, static_cast<int32>(std::strlen(s)));
    return *this;
}

OutputStream &OutputStream::operator<<(const String &s)
{
    if (s.isHigh())
        return *this << HIGH_TEXT;
    if (!s.isNull())
        putBytes(toCharPtr(s), s.length());
    return *this;
}

namespace {

template <class T>
void putNumber(OutputStream &o, T v, int base, int width)
{
    // 72 places hold any 64-bit value in base 2 with its sign.
    char digits[72];
    const auto r = std::to_chars(digits, digits + sizeof digits, v, base);
    const int len = static_cast<int>(r.ptr - digits);
    // Pads with blanks on the left up to width; a pointer 0xabc prints seven blanks, then abc.
    for (int i = len; i < width; ++i)
        o << ' ';
    for (int i = 0; i < len; ++i)
        o << digits[i];
}

}  // namespace

OutputStream &OutputStream::operator<<(int v)
{
    putNumber(*this, v, 10, 0);
    return *this;
}

OutputStream &OutputStream::operator<<(long v)
{
    putNumber(*this, v, 10, 0);
    return *this;
}

OutputStream &OutputStream::operator<<(long long v)
{
    putNumber(*this, v, 10, 0);
    return *this;
}

OutputStream &OutputStream::operator<<(unsigned v)
{
    putNumber(*this, v, 10, 0);
    return *this;
}

OutputStream &OutputStream::operator<<(unsigned long v)
{
    putNumber(*this, v, 10, 0);
    return *this;
}

OutputStream &OutputStream::operator<<(unsigned long long v)
{
    putNumber(*this, v, 10, 0);
    return *this;
}

OutputStream &OutputStream::operator<<(const void *p)
{
    // No 0x prefix is written.
    putNumber(*this, reinterpret_cast<std::uintptr_t>(p), 16, 10);
    return *this;
}

OutputStream &OutputStream::operator<<(bool b) { return *this << (b ? "true" : "false"); }

OutputStream &OutputStream::operator<<(Date d) { return *this << toCharPtr(d, Date::SLASHES); }

OutputStream &OutputStream::operator<<(Time t)
{
    return *this << toCharPtr(t, Time::COLONS | Time::SECONDS);
}

OutputStream &flush(OutputStream &s)
{
    s.flush();
    return s;
}

OutputStream &endl(OutputStream &s)
{
    // The newline goes through put(), so a full buffer is flushed before it is stored, and the
    // flush after it ends the line.
    s << '\n';
    s.flush();
    return s;
}

OutputStream &endMsg(OutputStream &s)
{
    s.endMsg();
    return s;
}

// ---- stored forms -----------------------------------------------------------

void load(InputStream &s, char &v) { v = static_cast<char>(s.get()); }

void load(InputStream &s, unsigned char &v) { v = static_cast<unsigned char>(s.get()); }

void load(InputStream &s, int16 &v)
{
    // Big-endian: bytes 0x12, 0x34 give 0x1234; at the end of input get() returns 0, so a short
    // read fills zeros with the end bit set.
    const unsigned hi = static_cast<unsigned>(s.get());
    const unsigned lo = static_cast<unsigned>(s.get());
    v = static_cast<int16>(static_cast<uint16>((hi << 8) | lo));
}

void load(InputStream &s, int32 &v)
{
    uint32 u = 0;
    // Bytes FF FF FF FE give -2.
    for (int i = 0; i < 4; ++i)
        u = (u << 8) | static_cast<uint32>(s.get());
    v = static_cast<int32>(u);
}

void load(InputStream &s, double &v)
{
    unsigned char b[sizeof(double)];
    for (unsigned char &c : b)
        c = static_cast<unsigned char>(s.get());
    // The bytes are taken in the machine's own order, so a double stored on one byte order does
    // not load on another.
    std::memcpy(&v, b, sizeof v);
}

void store(OutputStream &s, char v) { s.put(v); }

void store(OutputStream &s, unsigned char v) { s.put(static_cast<char>(v)); }

void store(OutputStream &s, int16 v)
{
    const auto u = static_cast<uint16>(v);
    // High byte first, the order load reads back.
    s.put(static_cast<char>(u >> 8));
    s.put(static_cast<char>(u & 0xff));
}

void store(OutputStream &s, int32 v)
{
    const auto u = static_cast<uint32>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        s.put(static_cast<char>((u >> shift) & 0xff));
}

void store(OutputStream &s, double v)
{
    char b[sizeof(double)];
    std::memcpy(b, &v, sizeof v);
    for (char c : b)
        s.put(c);
}

}  // namespace kv
