// ldst.cpp
//    Byte forms of values in buffers and on C streams (see ldst.h).
#include "kfound/itypes/ldst.h"

#include <cstring>

#include "kfound/itypes/kstring.h"
#include "kfound/itypes/num.h"

namespace kv {

namespace {

// Flipping this bit turns a word into the key form, whose byte order sorts like the signed values.
constexpr uint32 SIGN_BIT = 0x80000000u;

// Writes the most significant byte first, whatever the host's byte order.
void putWord(uint32 v, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32 getWord(const unsigned char *p)
{
    return (uint32{p[0]} << 24) | (uint32{p[1]} << 16) | (uint32{p[2]} << 8) | uint32{p[3]};
}

// Reinterprets the 32 bits as two's complement without relying on an
// implementation-defined narrowing.
int32 signedWord(uint32 u)
{
    // Example: 0xFFFFFFFF is 4294967295 in 64 bits, and subtracting 2^32 gives -1.
    return u & SIGN_BIT ? static_cast<int32>(static_cast<std::int64_t>(u) - (std::int64_t{1} << 32))
                        : static_cast<int32>(u);
}

bool writeBytes(std::FILE *stream, const unsigned char *p, std::size_t n)
{
    // fwrite's count reveals a partial write, but the caller sees only success or failure.
    return std::fwrite(p, 1, n, stream) == n;
}

// All n bytes or nothing usable: a short read leaves the stream's end-of-file
// or error indicator set for the caller.
bool readBytes(std::FILE *stream, unsigned char *p, std::size_t n)
{
    return std::fread(p, 1, n, stream) == n;
}

}  // namespace

// ---- buffers -----------------------------------------------------------------

void stlong(int32 v, void *buf)
{
    // Plain two's complement, with no sign flip and no cursor to advance.
    putWord(static_cast<uint32>(v), static_cast<unsigned char *>(buf));
}

int32 ldlong(const void *buf)
{
    return signedWord(getWord(static_cast<const unsigned char *>(buf)));
}

void stInt(int32 v, char *&cursor)
{
    // Example: -1 is stored as 7F FF FF FF and 0 as 80 00 00 00, so -1 sorts below 0 byte by byte.
    putWord(static_cast<uint32>(v) ^ SIGN_BIT, reinterpret_cast<unsigned char *>(cursor));
    cursor += 4;
}

int32 ldInt(const char *&cursor)
{
    // XOR-ing again restores the two's complement bits before the sign is applied.
    const uint32 u = getWord(reinterpret_cast<const unsigned char *>(cursor)) ^ SIGN_BIT;
    cursor += 4;
    return signedWord(u);
}

void stUnShort(uint16 v, char *&cursor)
{
    // Writes the high half, then the low half, and moves the cursor on by 2 bytes.
    cursor[0] = static_cast<char>(v >> 8);
    cursor[1] = static_cast<char>(v & 0xFF);
    cursor += 2;
}

uint16 ldUnShort(const char *&cursor)
{
    // Read through unsigned bytes so that a byte of 0x80 or more is not sign-extended before the
    // shift.
    const auto *p = reinterpret_cast<const unsigned char *>(cursor);
    cursor += 2;
    return static_cast<uint16>((p[0] << 8) | p[1]);
}

// Unlike every other buffer form, the bytes are not reordered.
void stdbl(double v, void *buf) { std::memcpy(buf, &v, sizeof v); }

double lddbl(const void *buf)
{
    double v;
    std::memcpy(&v, buf, sizeof v);
    return v;
}

// ---- streams -------------------------------------------------------------------

bool streamFailed(std::FILE *stream) { return std::feof(stream) != 0 || std::ferror(stream) != 0; }

bool stInt(std::FILE *stream, int32 v)
{
    unsigned char b[4];
    // The stream word is the plain form; only the buffer stInt applies the key form.
    putWord(static_cast<uint32>(v), b);
    return writeBytes(stream, b, 4);
}

int32 ldInt(std::FILE *stream)
{
    unsigned char b[4];
    // A short read gives NULL_LONG, which a stored NULL_LONG also gives; streamFailed tells the
    // two apart.
    return readBytes(stream, b, 4) ? signedWord(getWord(b)) : NULL_LONG;
}

bool stUnShort(std::FILE *stream, uint16 v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v & 0xFF)};
    return writeBytes(stream, b, 2);
}

uint16 ldUnShort(std::FILE *stream)
{
    unsigned char b[2];
    // On a short read 0 is returned, which is the same as a stored 0.
    return readBytes(stream, b, 2) ? static_cast<uint16>((b[0] << 8) | b[1]) : 0;
}

bool stShort(std::FILE *stream, int16 v) { return stUnShort(stream, static_cast<uint16>(v)); }

int16 ldShort(std::FILE *stream)
{
    unsigned char b[2];
    if (!readBytes(stream, b, 2))
        return INT16_MIN;
    const int u = (b[0] << 8) | b[1];
    // Example: bytes FF FE give 65534, and subtracting 65536 gives -2.
    return static_cast<int16>(u >= 0x8000 ? u - 0x10000 : u);
}

bool stChar(std::FILE *stream, signed char v)
{
    const auto b = static_cast<unsigned char>(v);
    return writeBytes(stream, &b, 1);
}

signed char ldChar(std::FILE *stream)
{
    unsigned char b;
    if (!readBytes(stream, &b, 1))
        return 0;
    // Converted by arithmetic rather than by a narrowing cast: 0xFF gives -1.
    return static_cast<signed char>(b >= 0x80 ? b - 0x100 : b);
}

// The byte forms share the char form's one-byte encoding.
bool stByte(std::FILE *stream, signed char v) { return stChar(stream, v); }
signed char ldByte(std::FILE *stream) { return ldChar(stream); }

bool stUnByte(std::FILE *stream, unsigned char v) { return writeBytes(stream, &v, 1); }

unsigned char ldUnByte(std::FILE *stream)
{
    unsigned char b;
    return readBytes(stream, &b, 1) ? b : 0;
}

// Stored as exactly 0 or 1.
bool stBool(std::FILE *stream, bool v) { return stUnByte(stream, v ? 1 : 0); }

bool ldBool(std::FILE *stream)
{
    unsigned char b;
    // A short read yields false through the &&.
    return readBytes(stream, &b, 1) && b != 0;
}

// ---- texts ---------------------------------------------------------------------

namespace {
// Also the largest 16-bit length, so no real text may use it.
constexpr uint16 STR_HIGH = 0xFFFF;
}

bool stString(std::FILE *stream, const String &s)
{
    // The high text writes only its marker, with no characters.
    if (s.isHigh())
        return stUnShort(stream, STR_HIGH);
    const int32 len = s.length();
    // Refused before anything is written, so the stream never holds a partial item.
    if (len >= STR_HIGH)
        return false;
    if (!stUnShort(stream, static_cast<uint16>(len)))
        return false;
    // An empty text is just its 2-byte length.
    return len == 0 || writeBytes(stream, reinterpret_cast<const unsigned char *>(toCharPtr(s)),
                                  static_cast<std::size_t>(len));
}

String ldString(std::FILE *stream)
{
    unsigned char b[2];
    // A failed length read gives the null text.
    if (!readBytes(stream, b, 2))
        return String();
    const uint16 len = static_cast<uint16>((b[0] << 8) | b[1]);
    if (len == STR_HIGH)
        return String::high();
    if (len == 0)
        return String();
    // The length is 16 bits, so the text's own buffer bounds the read.
    String s;
    char *chars = s.getBuffer(len);
    // A short read of the characters discards what was read and gives the null text.
    if (!readBytes(stream, reinterpret_cast<unsigned char *>(chars), len))
        return String();
    return s;
}

// Example: "abc" takes 5 bytes and the high text takes 2.
int32 stStringLength(const String &s) { return 2 + (s.isHigh() ? 0 : s.length()); }

// ---- numbers -------------------------------------------------------------------

bool stNum(std::FILE *stream, const Num &n)
{
    unsigned char b[NUM_STORE_LENGTH];
    // The groups fill bytes 0..13 at two bytes each; the exponent byte and the count follow at
    // bytes 14 and 15.
    for (int i = 0; i < Num::MAX_GROUPS; ++i) {
        // Groups past the count are written as zeros whatever the value holds.
        const int g = i < n.count() ? n.group(i) : 0;
        b[2 * i] = static_cast<unsigned char>((g >> 8) & 0xFF);
        b[2 * i + 1] = static_cast<unsigned char>(g & 0xFF);
    }
    // The exponent byte is written as its two's complement bit pattern.
    b[14] = static_cast<unsigned char>(static_cast<signed char>(n.expByte()));
    b[15] = static_cast<unsigned char>(n.count());
    return writeBytes(stream, b, sizeof b);
}

Num ldNum(std::FILE *stream)
{
    unsigned char b[NUM_STORE_LENGTH];
    if (!readBytes(stream, b, sizeof b))
        return Num();
    int16 groups[Num::MAX_GROUPS];
    for (int i = 0; i < Num::MAX_GROUPS; ++i) {
        const int u = (b[2 * i] << 8) | b[2 * i + 1];
        if (u > 9999)  // also every negative group (top bit set)
            return Num();
        groups[i] = static_cast<int16>(u);
    }
    // The exponent byte is sign-extended back, so 0xFF gives -1.
    const int exp = b[14] >= 0x80 ? b[14] - 0x100 : b[14];
    const int count = b[15];
    // Counts above the group limit are rejected before fromParts sees the groups.
    if (count > Num::MAX_GROUPS)
        return Num();
    Num out;
    // fromParts decides whether the groups, exponent and count form a valid Num; any refusal reads
    // as the null value.
    if (!Num::fromParts(out, groups, exp, count))
        return Num();
    return out;
}

void stnum(const Num &n, char *&cursor)
{
    auto *p = reinterpret_cast<unsigned char *>(cursor);
    p[0] = 0;
    // Offsetting by 100 makes the unsigned byte sort in the same order as the exponent byte.
    p[1] = static_cast<unsigned char>(n.expByte() + 100);
    // A number is treated as negative only when its exponent byte is below zero and it has at
    // least one group.
    const bool negative = n.expByte() < 0 && n.count() > 0;
    for (int i = 0; i < Num::MAX_GROUPS; ++i) {
        uint16 g = static_cast<uint16>(i < n.count() ? n.group(i) : 0);
        // Complementing makes negative numbers of larger magnitude sort lower: 1234 (04 D2)
        // becomes FB 2D.
        if (negative)
            g = static_cast<uint16>(~g);
        p[2 + 2 * i] = static_cast<unsigned char>(g >> 8);
        p[3 + 2 * i] = static_cast<unsigned char>(g & 0xFF);
    }
    cursor += NUM_STORE_LENGTH;
}

Num ldnum(const char *&cursor)
{
    const auto *p = reinterpret_cast<const unsigned char *>(cursor);
    // The cursor advances before any check, so a rejected form still consumes its 16 bytes.
    cursor += NUM_STORE_LENGTH;
    const int exp = p[1] - 100;
    // Null, zero and high carry no groups and are built from the exponent alone.
    if (exp == Num::EXP_NULL || exp == 0 || exp == Num::EXP_HIGH) {
        Num out;
        const int16 none[Num::MAX_GROUPS] = {};
        Num::fromParts(out, none, exp, 0);
        return out;
    }
    const bool negative = exp < 0;
    int16 groups[Num::MAX_GROUPS];
    int count = 0;
    for (int i = 0; i < Num::MAX_GROUPS; ++i) {
        uint16 g = static_cast<uint16>((p[2 + 2 * i] << 8) | p[3 + 2 * i]);
        if (negative)
            g = static_cast<uint16>(~g);
        // After un-complementing, a group above 9999 cannot be valid and gives the null value.
        if (g > 9999)
            return Num();
        groups[i] = static_cast<int16>(g);
        // The count ends at the last non-zero group, so trailing zero groups are not counted.
        if (g != 0)
            count = i + 1;
    }
    Num out;
    if (!Num::fromParts(out, groups, exp, count))
        return Num();
    return out;
}

// Reads the sortable form and advances the cursor by 16 bytes.
void Num::load(const char *&cursor) { *this = ldnum(cursor); }

}  // namespace kv
