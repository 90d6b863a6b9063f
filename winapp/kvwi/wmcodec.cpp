// wmcodec.cpp
//    The command table of the window-manager protocol and the codec between
//    parameter slots and message bodies (layout in wmproto.h).
#include "winapp/kvwi/wmproto.h"

#include <cstring>

#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ldst.h"

namespace kv {

namespace {

// Indices 0 and 1 are empty.  Formats as the window manager decodes them.
const WmCommand commands[WM_NCMDS] = {
    {nullptr, nullptr, nullptr, 0}, {nullptr, nullptr, nullptr, 0},
    {nullptr, "IIIIILLS", "I", 0},   //  2 WiCreate
    {nullptr, "I", nullptr, 0},      //  3 WiDelete
    {nullptr, nullptr, nullptr, 0},  // 4 WiDeleteAll
    {nullptr, "I", "I", 0},          //  5 WiSwitchTo
    {nullptr, nullptr, nullptr, 0},  // 6 WiRefresh
    {nullptr, nullptr, nullptr, 0},  // 7 WiRedraw
    {nullptr, "LS", nullptr, 0},     //  8 WiSetBorder
    {nullptr, "I", nullptr, 0},      //  9 WiStatusLine
    {nullptr, nullptr, "L", 0},      // 10 WiGetAttr
    {nullptr, "I", "I", 0},          // 11 WiOrgCol
    {nullptr, "I", "I", 0},          // 12 WiOrgRow
    {nullptr, "I", "I", 0},          // 13 WiLine
    {nullptr, "I", "I", 0},          // 14 WiCol
    {nullptr, "I", "I", 0},          // 15 WiWidth
    {nullptr, "I", "I", 0},          // 16 WiHeight
    {nullptr, "II", "I", 0},         // 17 WiInChar
    {nullptr, "II", "L", 0},         // 18 WiInAttr
    {nullptr, nullptr, "I", 0},      // 19 WiGetTab
    {nullptr, "I", nullptr, 0},      // 20 WiSetTab
    {nullptr, "I", "I", 0},          // 21 WiParent
    {nullptr, "S", nullptr, 0},      // 22 WiFlush
    {nullptr, nullptr, "C", 0},      // 23 WiGetc
    {nullptr, "S", "S", 0},          // 24 WiGets
    {nullptr, "CS", "S", 0},         // 25 WiKeyHelp
    {nullptr, "I", nullptr, 0},      // 26 WiInterrupts
    {nullptr, nullptr, "I", 0},      // 27 WiCurrent
    {nullptr, "LSSS", "I", 0},       // 28 WiCreateProces
    {nullptr, "L", "I", 0},          // 29 WiDeleteProces
    {nullptr, nullptr, nullptr, 0},  // 30 WiSettty
    {nullptr, nullptr, nullptr, 0},  // 31 WiResettty
    {nullptr, "ISIIIISS", "IS", 0},  // 32 WiGetField
    {nullptr, nullptr, nullptr, 0},  // 33 WiAplHelp
    {nullptr, "SS", nullptr, 0},     // 34 WiSetAplHelp
    {nullptr, "I", "I", 0},          // 35 WiProcess
    {nullptr, "I", nullptr, 0},      // 36 WiSetRaw
    {nullptr, nullptr, "I", 0},      // 37 WiKeyReady
    {nullptr, "I", nullptr, 0},      // 38 WiSetServices
    {nullptr, "I", "I", 0},          // 39 WiMove
    {nullptr, "I", "I", 0},          // 40 WiResize
    {nullptr, "S", "I", 0},          // 41 WiService
};

// The one set of slots that the requests (through wmPar), the encoder and the decoder all share;
// slot k belongs to the k-th letter of a format.
WmPar slots[WM_NSLOTS];
// Decoded texts are copied here, so a decoded "S" slot points into strBuff and holds that text
// only until the next decode, which starts writing again at the beginning.
char strBuff[WM_STRBUF];

bool inTable(int index) { return index >= 0 && index < WM_NCMDS; }

// The text a slot's S parameter sends: the null and the high-value pointer
// both travel as the empty text.
const char *slotText(const WmPar &slot)
{
    return slot.s == nullptr || slot.s == HIGH_CHARPTR ? "" : slot.s;
}

}  // namespace

// n is optional; when given, it gets the table size.
const WmCommand *_WmCommands(int *n)
{
    if (n != nullptr)
        *n = WM_NCMDS;
    return commands;
}

// An index outside the table gives 0, the same value every shown entry holds.
int _WiComRem(int index) { return inTable(index) ? commands[index].remote : 0; }

WmPar *wmPar() { return slots; }

// The command number is two bytes, high byte first: 0x00 0x16 gives 22, WiFlush.
int GetCmd(const unsigned char *body) { return (body[0] << 8) | body[1]; }

// The body bytes one parameter takes. An "S" text counts its NUL, so "Enter" takes 6; an unknown
// letter takes 0 and is skipped by both the encoder and the decoder.
int wmParamBytes(char letter, const WmPar &slot)
{
    switch (letter) {
    case 'C': return 1;
    case 'I': return 2;
    case 'L': return 4;
    case 'F': return 8;
    case 'S': return static_cast<int>(std::strlen(slotText(slot))) + 1;
    default: return 0;
    }
}

// Writes the optional two command bytes and then the input-format slots. It returns the body
// length, or -1 for an index outside the table or when a parameter would not fit in WM_BODY_MAX. A
// null format writes only the command bytes.
int _EnCodeParameters(int index, unsigned char *out, bool withCommand)
{
    if (!inTable(index))
        return -1;
    int n = 0;
    if (withCommand) {
        out[0] = static_cast<unsigned char>(index >> 8);
        out[1] = static_cast<unsigned char>(index);
        n = 2;
    }
    const char *fmt = commands[index].in;
    for (int k = 0; fmt != nullptr && fmt[k] != '\0'; ++k) {
        const WmPar &p = slots[k];
        const int size = wmParamBytes(fmt[k], p);
        // Checked before anything is written, and as WM_BODY_MAX - n so that adding size to n
        // cannot overflow; a failing body leaves out partly written.
        if (size > WM_BODY_MAX - n)
            return -1;
        switch (fmt[k]) {
        case 'C': out[n] = p.c; break;
        case 'I':
            // The value is cast to uint16 before shifting, so a negative value has defined bits:
            // -2 becomes 0xFF 0xFE.
            out[n] = static_cast<unsigned char>(static_cast<uint16>(p.i) >> 8);
            out[n + 1] = static_cast<unsigned char>(p.i);
            break;
        case 'L': stlong(p.l, out + n); break;
        case 'F': stdbl(p.f, out + n); break;
        case 'S': std::memcpy(out + n, slotText(p), static_cast<size_t>(size)); break;
        default: break;
        }
        n += size;
    }
    return n;
}

// With withCommand the command number comes from the body and the input format applies (a
// request). Without it the caller's *index selects the output format (an answer). It returns the
// bytes consumed, or -1; slots decoded before a failure stay overwritten.
int _DecodeParameters(int *index, const unsigned char *in, int len, bool withCommand)
{
    int n = 0;
    if (withCommand) {
        if (len < 2)
            return -1;
        *index = GetCmd(in);
        n = 2;
    }
    if (!inTable(*index))
        return -1;
    const char *fmt = withCommand ? commands[*index].in : commands[*index].out;
    size_t used = 0;  // bytes of strBuff taken by this body's texts
    for (int k = 0; fmt != nullptr && fmt[k] != '\0'; ++k) {
        WmPar &p = slots[k];
        const int left = len - n;
        switch (fmt[k]) {
        case 'C':
            if (left < 1)
                return -1;
            p.c = in[n];
            n += 1;
            break;
        case 'I':
            if (left < 2)
                return -1;
            // Reassembled as int16, so 0xFF 0xFE gives -2 again.
            p.i = static_cast<int16>((in[n] << 8) | in[n + 1]);
            n += 2;
            break;
        case 'L':
            if (left < 4)
                return -1;
            p.l = ldlong(in + n);
            n += 4;
            break;
        case 'F':
            if (left < 8)
                return -1;
            p.f = lddbl(in + n);
            n += 8;
            break;
        case 'S': {
            // The NUL is searched only within the remaining len - n bytes, so a text without its
            // NUL fails instead of being read past the body.
            const void *nul =
                left > 0 ? std::memchr(in + n, '\0', static_cast<size_t>(left)) : nullptr;
            if (nul == nullptr)
                return -1;
            const size_t size =
                static_cast<size_t>(static_cast<const unsigned char *>(nul) - (in + n)) + 1;
            // All texts of one body share strBuff; when they do not fit together, the decode
            // fails.
            if (size > sizeof strBuff - used)
                return -1;
            std::memcpy(strBuff + used, in + n, size);
            p.s = strBuff + used;
            used += size;
            n += static_cast<int>(size);
            break;
        }
        default: break;
        }
    }
    return n;
}

}  // namespace kv
