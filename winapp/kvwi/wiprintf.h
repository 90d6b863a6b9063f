// wiprintf.h
//    Formatted output into the current window, and the escape sequences of
//    the screen language the window manager interprets.
//
// Text is written unchanged, in the suite's internal character set (codes
// 0x80-0x9F key codes, 0xA0-0xBF line graphics, 0xC0-0xFF accented letters
// and signs).  Control is ESC [ followed by decimal numbers without leading
// zeros or blanks, separated by ";", and a final letter:
//
//    ESC [ row ; col H       cursor to row, col (1-based)
//    ESC [ a ; b f           relative move, the numbers as given
//    ESC [ K / ESC [ 2 K     erase to the end of the line / the line
//    ESC [ J / ESC [ 2 J     erase to the end of the window / the window
//    ESC [ a ; b M / L       delete / insert lines
//    ESC [ a ; b P / (       delete / insert characters
//    ESC [ n y               scroll
//    ESC [ t ; l ; b ; r r   scroll region (1-based)
//    ESC [ hi ; lo z / F     display / background attribute
//    ESC [ 7 h / 7 l         line wrap on / off
//    ESC [ 5 h / 5 l         cursor shown / hidden
//    ESC [ key k             a key's help
//
// An attribute travels split in two: hi is the attribute shifted right by 15
// bits, as a signed 16-bit value, lo its low 15 bits.
#pragma once

#include <span>

#include "kfound/basic/kvtypes.h"
#include "kfound/expr/format.h"

namespace kv {

// Formats with the suite's format engine into the output buffer; returns
// the number of characters written.
int vWiPrintf(const char *fmt, std::span<const FmtArg> args);
template <class... A>
int WiPrintf(const char *fmt, const A &...args)
{
    detail::FmtPack<A...> p(args...);
    return vWiPrintf(fmt, p.span());
}
int WiPuts(const char *s);

void WiMoveTo(int32 row, int32 col);
void WiRMoveTo(int32 a, int32 b);
void WiEraEol();
void WiEraEop();
void WiErase();
void WiEraLine();
void WiDelLines(int32 a, int32 b);
void WiDelLine(int32 n);
void WiInsLines(int32 a, int32 b);
void WiInsLine(int32 n);
void WiDelChar(int32 a, int32 b);
void WiInsChar(int32 a, int32 b);
void WiScroll(int32 n);
void WiSetScroll(int32 a, int32 b, int32 c, int32 d);
void WiSetAttr(int32 attr);
void WiSetBackGr(int32 attr);
void WiWrap(bool on);
void WiCursor(bool on);
void WiKHelp(unsigned char key);

}  // namespace kv
