// charset.h
//    The suite's one-byte character set as the window manager shows it:
//    0x00-0x7F ASCII, 0x80-0x9F key codes (never shown), 0xA0-0xBF line
//    graphics, 0xC0-0xFF accented letters and signs.
#pragma once

#include <cstdint>
#include <string>

namespace kv::velwm {

// The Unicode character shown for an internal code; 0 for a code that
// shows nothing (control characters and key codes).
char32_t internalToUnicode(uint8_t code) noexcept;

// The internal code of a Unicode character typed at the terminal, or -1.
int unicodeToInternal(char32_t u) noexcept;

// Appends the UTF-8 form of a Unicode character.
void appendUtf8(std::string &out, char32_t u);

// The name of a code 0x80-0xFF (END, VERT, eacute...), null for others.
const char *internalName(uint8_t code) noexcept;

inline constexpr uint8_t WK_PROCESS = 0x80, WK_END = 0x81, WK_REMOVE = 0x82, WK_IGNORE = 0x83,
                         WK_ENTER = 0x84, WK_CURS_UP = 0x85, WK_CURS_LEFT = 0x86,
                         WK_CURS_DOWN = 0x87, WK_CURS_RIGHT = 0x88, WK_PAGE_UP = 0x89,
                         WK_PAGE_LEFT = 0x8A, WK_PAGE_DOWN = 0x8B, WK_PAGE_RIGHT = 0x8C,
                         WK_BACKSPACE = 0x8D, WK_UNDO = 0x8E, WK_INSERT = 0x8F, WK_DELETE = 0x90,
                         WK_CLEAR_FLD = 0x91, WK_TAB = 0x92, WK_APL_HELP = 0x93, WK_HELP = 0x94,
                         WK_REDRAW = 0x95, WK_SERVICES = 0x96, WK_KEYCONF = 0x97,
                         WK_INTERRUPT = 0x98, WK_SUSPEND = 0x99, WK_META = 0x9A, WK_CTRLX = 0x9B,
                         WK_AF1 = 0x9C, WK_AF2 = 0x9D, WK_AF3 = 0x9E, WK_AF4 = 0x9F;

inline bool isKeyCode(uint8_t c) noexcept { return c >= 0x80 && c <= 0x9F; }

}  // namespace kv::velwm
