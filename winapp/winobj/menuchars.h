// menuchars.h
//    The character codes menus draw with (line graphics of the suite's
//    character set, 0xA0-0xBF): separators, the sub-menu arrow and the
//    scroll and search marks on a menu's frame.
#pragma once

namespace kv {

inline constexpr unsigned char MC_HORIZ = 0xA1;      // a separator's line
inline constexpr unsigned char MC_RIGHT_TEE = 0xA5;  // a separator meeting the right frame
inline constexpr unsigned char MC_LEFT_TEE = 0xA7;   // a separator meeting the left frame
inline constexpr unsigned char MC_BULLET = 0xAB;     // incremental search; a read-only file
inline constexpr unsigned char MC_UARROW = 0xAC;     // more entries above the window
inline constexpr unsigned char MC_DARROW = 0xAD;     // more entries below the window
inline constexpr unsigned char MC_RARROW = 0xAF;     // the entry opens a sub-menu

}  // namespace kv
