// ldst.h
//    Byte forms of the suite's values: big-endian words and sortable key
//    forms in memory buffers, and the forms written to and read from C
//    library streams (message files).
//
// Every multi-byte integer is big-endian whatever the host, except the
// 8-byte floating-point buffer form, which keeps the host's bytes.  A word is
// exactly 4 bytes and is sign-extended when loaded, so a stored value reads
// back the same on a 64-bit host as on the 32-bit one the formats come from.
//
// Key forms invert the sign bit (value XOR 0x80000000): the unsigned byte
// order of the key then equals the signed order of the values, the null long
// (INT32_MIN) becomes 00 00 00 00 and the high long FF FF FF FF.
//
// Cursor functions (char *& / const char *&) advance the cursor past what they
// wrote or read; the plain-pointer ones (stlong, ldlong, stdbl, lddbl) do not.
// The buffer functions trust the caller for room: callers size their buffers
// from the fixed lengths below.
//
// Stream functions read one item at a time.  A short read never returns a
// half-read value: it gives the type's null (0 for the plain integer forms)
// and the stream's end-of-file or error indicator is set, which the caller
// checks once after a group of reads (feof / ferror, or streamFailed()).
#pragma once

#include <cstdio>

#include "kfound/basic/kvtypes.h"

namespace kv {

class String;
class Num;

// ---- plain and key forms in buffers ----------------------------------------

inline constexpr int32 LONG_STORE_LENGTH = 4;
inline constexpr int32 DOUBLE_STORE_LENGTH = 8;
inline constexpr int32 NUM_STORE_LENGTH = 16;

// Two's complement, most significant byte first.
void stlong(int32 v, void *buf);
int32 ldlong(const void *buf);
// Key form: v XOR 0x80000000, most significant byte first.
void stInt(int32 v, char *&cursor);
int32 ldInt(const char *&cursor);
// Unsigned 16 bits, most significant byte first (the halves of the time
// stamp and the short date and time).
void stUnShort(uint16 v, char *&cursor);
uint16 ldUnShort(const char *&cursor);
// The host's own representation of a double, copied unchanged.
void stdbl(double v, void *buf);
double lddbl(const void *buf);

// ---- stream forms ------------------------------------------------------------

// True when a read or write on the stream has failed or hit its end.
bool streamFailed(std::FILE *stream);

// Each st* returns false when the stream did not take the whole item.
bool stInt(std::FILE *stream, int32 v);
int32 ldInt(std::FILE *stream);  // NULL_LONG on a short read
bool stShort(std::FILE *stream, int16 v);
int16 ldShort(std::FILE *stream);  // INT16_MIN (the null short) on a short read
bool stUnShort(std::FILE *stream, uint16 v);
uint16 ldUnShort(std::FILE *stream);  // 0 on a short read
bool stChar(std::FILE *stream, signed char v);
signed char ldChar(std::FILE *stream);  // 0 on a short read
bool stByte(std::FILE *stream, signed char v);
signed char ldByte(std::FILE *stream);
bool stUnByte(std::FILE *stream, unsigned char v);
unsigned char ldUnByte(std::FILE *stream);
// Written as 0 or 1; any non-zero byte reads as true.
bool stBool(std::FILE *stream, bool v);
bool ldBool(std::FILE *stream);  // false on a short read

// A text: a 16-bit unsigned length (0 null, 0xFFFF high) and the characters
// without NUL.  A real text of 65535 characters cannot be told from the high
// value in this form, so the writer refuses it (writes nothing, returns
// false).  A short read gives the null text.
bool stString(std::FILE *stream, const String &s);
String ldString(std::FILE *stream);
// Bytes the stream form of s takes: 2 plus the length.
int32 stStringLength(const String &s);

// A Num, 16 bytes: the seven groups (signed 16 bits each, unused ones as
// zeros), the exponent byte and the group count.  Reading checks the form
// (count at most 7, groups 0..9999, the normal form of the number) and gives
// the null value for anything else; a short read gives the null value too.
bool stNum(std::FILE *stream, const Num &n);
Num ldNum(std::FILE *stream);

// ---- the sortable Num form (16 bytes) --------------------------------------
//
//   byte 0     not read; written as 0
//   byte 1     exponent byte + 100: 0 null, 100 zero, 200 high, 151..199
//              positive, 1..49 negative
//   bytes 2..  the seven groups, big-endian, most significant first; each
//              group of a negative number is stored complemented
//
// Reading takes the count as one past the last non-zero group; a form that
// does not describe a Num in normal form reads as the null value.
void stnum(const Num &n, char *&cursor);
Num ldnum(const char *&cursor);

}  // namespace kv
