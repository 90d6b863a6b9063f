// charset.cpp
//    How each internal code looks on a UTF-8 terminal.
#include "peers/wm/charset.h"

namespace kv::velwm {

namespace {

// 0xA0-0xBF: VERT HORIZ LL BOT LR RIGHT CEN LEFT UL TOP UR BULLET UARROW
// DARROW LARROW RARROW, the same sixteen with double lines (D_VERT...D_UR),
// BLOCK, and the tees of a double frame meeting a single line (DS_...).
const char32_t GRAPHICS[32] = {
    U'│', U'─', U'└', U'┴', U'┘', U'┤', U'┼', U'├', U'┌', U'┬', U'┐', U'•', U'↑', U'↓', U'←', U'→',
    U'║', U'═', U'╚', U'╩', U'╝', U'╣', U'╬', U'╠', U'╔', U'╦', U'╗', U'█', U'╧', U'╢', U'╟', U'╤',
};

// 0xC0-0xFF, following the names of the character table.
const char32_t LETTERS[64] = {
    U'À', U'Á', U'Â', U'Ã', U'Ä', U'Å', U'Æ', U'Ç', U'È', U'É', U'Ê', U'Ë', U'Ì', U'Í', U'Î', U'Ï',
    U'¡', U'Ñ', U'Ò', U'Ó', U'Ô', U'Õ', U'Ö', U'Œ', U'Ø', U'Ù', U'Ú', U'Û', U'Ü', U'Ÿ', U'¢', U'ß',
    U'à', U'á', U'â', U'ã', U'ä', U'å', U'æ', U'ç', U'è', U'é', U'ê', U'ë', U'ì', U'í', U'î', U'ï',
    U'¿', U'ñ', U'ò', U'ó', U'ô', U'õ', U'ö', U'œ', U'ø', U'ù', U'ú', U'û', U'ü', U'ÿ', U'₳', U'░',
};

// Indexed by code - 0x80: the 32 key-code names come first, then the line graphics in GRAPHICS
// order, then the letters in LETTERS order. For example, 0x84 - 0x80 = 4 gives "ENTER", which
// matches WK_ENTER.
const char *const NAMES[128] = {
    "PROCESS",     "END",         "REMOVE",      "IGNORE",      "ENTER",       "CURS_UP",
    "CURS_LEFT",   "CURS_DOWN",   "CURS_RIGHT",  "PAGE_UP",     "PAGE_LEFT",   "PAGE_DOWN",
    "PAGE_RIGHT",  "BACKSPACE",   "UNDO",        "INSERT",      "DELETE",      "CLEAR_FLD",
    "TAB",         "APL_HELP",    "HELP",        "REDRAW",      "SERVICES",    "KEYCONF",
    "INTERRUPT",   "SUSPEND",     "META",        "CTRLX",       "AF1",         "AF2",
    "AF3",         "AF4",         "VERT",        "HORIZ",       "LL",          "BOT",
    "LR",          "RIGHT",       "CEN",         "LEFT",        "UL",          "TOP",
    "UR",          "BULLET",      "UARROW",      "DARROW",      "LARROW",      "RARROW",
    "D_VERT",      "D_HORIZ",     "D_LL",        "D_BOT",       "D_LR",        "D_RIGHT",
    "D_CEN",       "D_LEFT",      "D_UL",        "D_TOP",       "D_UR",        "BLOCK",
    "DS_BOT",      "DS_RIGHT",    "DS_LEFT",     "DS_TOP",      "Agrave",      "Aacute",
    "Acircunflex", "Atilde",      "Adieresis",   "Aring",       "AE",          "Ccedilla",
    "Egrave",      "Eacute",      "Ecircunflex", "Edieresis",   "Igrave",      "Iacute",
    "Icircunflex", "Idieresis",   "exclamdown",  "Ntilde",      "Ograve",      "Oacute",
    "Ocircunflex", "Otilde",      "Odieresis",   "OE",          "Oslash",      "Ugrave",
    "Uacute",      "Ucircunflex", "Udieresis",   "Ydieresis",   "cents",       "germandbls",
    "agrave",      "aacute",      "acircunflex", "atilde",      "adieresis",   "aring",
    "ae",          "ccedilla",    "egrave",      "eacute",      "ecircunflex", "edieresis",
    "igrave",      "iacute",      "icircunflex", "idieresis",   "questdown",   "ntilde",
    "ograve",      "oacute",      "ocircunflex", "otilde",      "odieresis",   "oe",
    "oslash",      "ugrave",      "uacute",      "ucircunflex", "udieresis",   "ydieresis",
    "AUSTRAL",     "SHADOW",
};

}  // namespace

// Printable ASCII maps to itself. Codes 0xA0-0xBF and 0xC0-0xFF index their tables from the start
// of their range, so 0xA5 gives GRAPHICS[5]. Control bytes, 0x7F and the key codes 0x80-0x9F fall
// through to 0.
char32_t internalToUnicode(uint8_t code) noexcept
{
    if (code >= 0x20 && code < 0x7F)
        return code;
    if (code >= 0xA0 && code < 0xC0)
        return GRAPHICS[code - 0xA0];
    if (code >= 0xC0)
        return LETTERS[code - 0xC0];
    return 0;
}

// Only ASCII and the 0xC0-0xFF letters map back; a line-graphics character or anything else
// returns -1. Below 0x80 the value comes back unchanged, control bytes included. The search runs
// linearly over the 64 letters and takes the first match.
int unicodeToInternal(char32_t u) noexcept
{
    if (u < 0x80)
        return static_cast<int>(u);
    for (int i = 0; i < 64; ++i)
        if (LETTERS[i] == u)
            return 0xC0 + i;
    return -1;
}

void appendUtf8(std::string &out, char32_t u)
{
    // The byte count follows the value range: one byte below 0x80, two below 0x800, three below
    // 0x10000, four otherwise.
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        // Two bytes, e.g. U+00E9: 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        // Three bytes, e.g. U+2502 gives 0xE2 0x94 0x82; the line graphics take this path.
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Every code 0x80-0xFF has a name, key codes included; below 0x80 the result is null, so callers
// must check it.
const char *internalName(uint8_t code) noexcept
{
    return code >= 0x80 ? NAMES[code - 0x80] : nullptr;
}

}  // namespace kv::velwm
