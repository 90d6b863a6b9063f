// mask.h
//    Edit masks: the compiler of the short mask syntax, the layout of a text
//    through a display mask, the test of one typed character, and check
//    digits with their process-wide CHECKDIGIT setting.
//
// Source syntax, element by element: [count] {modifier} final.
//    final   x _ any   X any, required    a letter   A letter, required
//            n digit   N digit, required  h hex      H hex, required
//            c check digit (last, no count)   C the same, required
//            \c or any other character: c itself, fixed
//    modifier  ">" upper case, "<" lower case, "#" shown hidden
//
// Compiled form: a display mask ("l", or "L" when there is a check digit,
// then one display character per position) and an attribute string (one
// byte per input position, fixed characters have none).
//
// Representation of the check-digit position: its display character is
// MASK_CHECK (the byte 0x02), not 0x01.  The one-String form of a compiled
// mask is 0x01, display mask, 0x01, attribute string; with 0x01 reserved as
// the separator the display part never contains it, so "the part between the
// first and the second 0x01" is always the whole display mask.  The
// attribute part is everything after the second 0x01 (an attribute byte may
// itself be 0x01, "any character"), so read it with maskAttrPart, never as a
// field split at 0x01.  A fixed "_", "#", "\" or 0x02 in a source mask is
// written to the display mask behind a "\" so it can never be mistaken for a
// position.
#pragma once

#include <cstddef>

#include "kfound/basic/kvtypes.h"

namespace kv {

class String;

// Attribute bits of one input position.
enum : int {
    MA_ANY = 0x01,
    MA_ALPHA = 0x02,
    MA_DIGIT = 0x04,
    MA_HEX = 0x08,
    MA_UPPER = 0x10,
    MA_LOWER = 0x20,
    MA_REQUIRED = 0x40,
    MA_CHECK = 0x80,
};

// The separator of the parts of a compiled mask held in one String, and the
// display character of the check-digit position.
inline constexpr char MASK_MARK = '\x01';
inline constexpr char MASK_CHECK = '\x02';

// Size of each output buffer of compileMask, and the most positions a mask
// may cover.
inline constexpr std::size_t MASK_BUF_SIZE = 512;
inline constexpr int32 MASK_MAX_COUNT = 511;
inline constexpr int32 MASK_MAX_POSITIONS = 510;

// Compiles a source mask into attr and display (each MASK_BUF_SIZE bytes,
// either may be null).  Returns 0, or -1 for an invalid mask: a count above
// 511, a check digit that is not last or has a count, more positions than
// fit, a fixed MASK_MARK (the separator of the one-String form).  On -1 the
// buffers hold an empty text.
int compileMask(const char *source, char *attr, char *display);
// Number of positions of a source mask, -1 when invalid or above 511.
int sizeOfMask(const char *source);
// Parses one element at cursor and advances it past the element.  Returns its
// position count (1 without a count) or -1; sets displayChar and attr; marks
// display[0] "L" for a check digit (display may be null).
int processAttribute(const char *&cursor, char *display, int &displayChar, int &attr);

// Lays text out through a display mask into out, which has room for size
// bytes (at most size - 1 characters and a NUL are written).  A null or
// high-value text lays out as the empty text.
void processMask(char *out, std::size_t size, const char *display, const char *text);
// The same for a caller that provides room for the mask's length plus one.
void processMask(char *out, const char *display, const char *text);

// One typed character c checked against an attribute byte; digits is the
// text typed so far (its digits give the value whose check digit a MA_CHECK
// position accepts).  Returns the accepted character (case converted), a
// blank, or 0 when refused.
int TstChrMask(int c, int attr, const char *digits);
// 1 when every attribute byte, MA_REQUIRED ignored, is MA_DIGIT (also for an
// empty or null text), else 0.
int MaskIsNum(const char *attr);

// The check digit 0..9 of a non-negative number; -1 for a negative number,
// a result that is not one digit, or a modulus of 0 or below.
int CheckDigit(int32 n);
// The same for the number written by the decimal digits of a text (other
// characters are skipped), so values of any length have a check digit.
int CheckDigitOf(const char *digits);
// Sets the weights; CHECKDIGIT is then no longer read.  A negative value
// sets the weights 0.
void SetCheckFactor(int32 weights);
// Forgets the settings, so the next computation reads CHECKDIGIT again
// (tests; programs read it once).
void _resetCheckDigit();

// The parts of a compiled mask in one String (see above): the display mask,
// and the attribute string.  A text that does not begin with MASK_MARK gives
// the null text for both.
String maskDisplayPart(const String &compiled);
String maskAttrPart(const String &compiled);

}  // namespace kv
