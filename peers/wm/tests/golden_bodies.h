// golden_bodies.h
//    Request and reply bodies of a few window-manager commands, written out
//    byte by byte: the command index (16 bits, big-endian), then each
//    parameter by its letter (C one byte, I 16 bits big-endian, L 32 bits
//    big-endian, S the text and a NUL).  A reply body has no command index.
//    Both velwm's codec tests and the toolkit's tests read these.
#pragma once

#include <cstdint>

namespace kv::wmgolden {

// Command 28 (WiCreateProces) for process 0x00012345, name "demo", two null
// texts.  Reply: I 1 (accepted).
inline constexpr uint8_t REGISTER_REQ[] = {
    0x00, 0x1C, 0x00, 0x01, 0x23, 0x45, 'd', 'e', 'm', 'o', 0x00, 0x00, 0x00,
};
inline constexpr uint8_t REGISTER_REPLY_OK[] = {0x00, 0x01};
inline constexpr uint8_t REGISTER_REPLY_REFUSED[] = {0x00, 0x00};

// Command 2 (WiCreate): parent 0, row 2, column 5, height 3, width 20,
// border 242, attribute 0x400000, label "Ab".  Slots in order: the five I,
// the border L, the attribute L, then the label S.
inline constexpr uint8_t CREATE_REQ[] = {
    0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05, 0x00, 0x03, 0x00, 0x14,
    0x00, 0x00, 0x00, 0xF2, 0x00, 0x40, 0x00, 0x00, 'A',  'b',  0x00,
};
// Reply: I window id 1 (the first window made).
inline constexpr uint8_t CREATE_REPLY_FIRST[] = {0x00, 0x01};

// Command 5 (WiSwitchTo) window -1: refused.  Reply I -1.
inline constexpr uint8_t SWITCH_BAD_REQ[] = {0x00, 0x05, 0xFF, 0xFF};
inline constexpr uint8_t SWITCH_BAD_REPLY[] = {0xFF, 0xFF};

// Command 22 (WiFlush) with "Hi", ESC [ 1 ; 1 H, "x".  Reply: empty.
inline constexpr uint8_t FLUSH_REQ[] = {
    0x00, 0x16, 'H', 'i', 0x1B, '[', '1', ';', '1', 'H', 'x', 0x00,
};

// Command 25 (WiKeyHelp) of key 0x81 (END) with its name "END".  Reply: the
// label "Esc".
inline constexpr uint8_t KEYHELP_END_REQ[] = {0x00, 0x19, 0x81, 'E', 'N', 'D', 0x00};
inline constexpr uint8_t KEYHELP_END_REPLY[] = {'E', 's', 'c', 0x00};

// Command 23 (WiGetc), no parameters.  Reply after the key ENTER: C 0x84.
inline constexpr uint8_t GETC_REQ[] = {0x00, 0x17};
inline constexpr uint8_t GETC_REPLY_ENTER[] = {0x84};

// Command 32 (WiGetField): a 1, text "ab", mode 0, length 10, width 10,
// extra 0, no mask ("" and "").  Editing starts at the first character in
// insert mode; reply after typing "c" and ENTER: I 0x84 first, then the
// text "cab".
inline constexpr uint8_t GETFIELD_REQ[] = {
    0x00, 0x20, 0x00, 0x01, 'a',  'b',  0x00, 0x00, 0x00,
    0x00, 0x0A, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,
};
inline constexpr uint8_t GETFIELD_REPLY[] = {0x00, 0x84, 'c', 'a', 'b', 0x00};

// Command 10 (WiGetAttr) after ESC [ 32 ; 2048 z (attribute 0x100800).
// Reply: L 0x00100800.
inline constexpr uint8_t GETATTR_REQ[] = {0x00, 0x0A};
inline constexpr uint8_t GETATTR_REPLY_ERRCOLOURS[] = {0x00, 0x10, 0x08, 0x00};

}  // namespace kv::wmgolden
