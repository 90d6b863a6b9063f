// wiprintf.cpp
//    Formatted output into the current window and the screen-language
//    sequences (see wiprintf.h).
#include "winapp/kvwi/wiprintf.h"

#include "winapp/kvwi/wirequest.h"

namespace kv {

namespace {

int toWindow(int c, void *)
{
    WiPutc(static_cast<char>(c));
    return 0;
}

// The two numbers an attribute travels as.
int32 attrHigh(int32 attr) { return static_cast<int16>(attr >> 15); }
int32 attrLow(int32 attr) { return attr & 0x7fff; }

}  // namespace

int vWiPrintf(const char *fmt, std::span<const FmtArg> args)
{
    return doFormat(toWindow, nullptr, fmt, args);
}

int WiPuts(const char *s) { return WiPrintf("%s", s); }

void WiMoveTo(int32 row, int32 col) { WiPrintf("\033[%ld;%ldH", row + 1, col + 1); }
void WiRMoveTo(int32 a, int32 b) { WiPrintf("\033[%ld;%ldf", a, b); }
void WiEraEol() { WiPrintf("\033[K"); }
void WiEraEop() { WiPrintf("\033[J"); }
void WiErase() { WiPrintf("\033[2J"); }
void WiEraLine() { WiPrintf("\033[2K"); }
void WiDelLines(int32 a, int32 b) { WiPrintf("\033[%ld;%ldM", a, b); }
void WiDelLine(int32 n) { WiDelLines(1, n); }
void WiInsLines(int32 a, int32 b) { WiPrintf("\033[%ld;%ldL", a, b); }
void WiInsLine(int32 n) { WiInsLines(1, n); }
void WiDelChar(int32 a, int32 b) { WiPrintf("\033[%ld;%ldP", a, b); }
void WiInsChar(int32 a, int32 b) { WiPrintf("\033[%ld;%ld(", a, b); }
// These three formats begin with "%" ESC: a character after "%" that is no
// conversion is written as it stands.
void WiScroll(int32 n) { WiPrintf("%\033[%ldy", n); }
void WiSetScroll(int32 a, int32 b, int32 c, int32 d)
{
    WiPrintf("\033[%ld;%ld;%ld;%ldr", a + 1, b + 1, c + 1, d + 1);
}
void WiSetAttr(int32 attr) { WiPrintf("%\033[%ld;%ldz", attrHigh(attr), attrLow(attr)); }
void WiSetBackGr(int32 attr) { WiPrintf("%\033[%ld;%ldF", attrHigh(attr), attrLow(attr)); }
void WiWrap(bool on) { WiPrintf(on ? "\033[7h" : "\033[7l"); }
void WiCursor(bool on) { WiPrintf(on ? "\033[5h" : "\033[5l"); }
void WiKHelp(unsigned char key) { WiPrintf("\033[%dk", static_cast<int32>(key)); }

}  // namespace kv
