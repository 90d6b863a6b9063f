// wikeys.h
//    The internal key codes the window manager sends for the keys of the
//    terminal (0x80-0x9F of the suite's character set), by name.
//
// The names are those of the character table (kvctype.h, ChsetNames); a
// program never sees a terminal's own escape sequences.
#pragma once

namespace kv {

enum WiKey : unsigned char {
    WK_PROCESS = 0x80,
    WK_END = 0x81,
    WK_REMOVE = 0x82,
    WK_IGNORE = 0x83,
    WK_ENTER = 0x84,
    WK_CURS_UP = 0x85,
    WK_CURS_LEFT = 0x86,
    WK_CURS_DOWN = 0x87,
    WK_CURS_RIGHT = 0x88,
    WK_PAGE_UP = 0x89,
    WK_PAGE_LEFT = 0x8A,
    WK_PAGE_DOWN = 0x8B,
    WK_PAGE_RIGHT = 0x8C,
    WK_BACKSPACE = 0x8D,
    WK_UNDO = 0x8E,
    WK_INSERT = 0x8F,
    WK_DELETE = 0x90,
    WK_CLEAR_FLD = 0x91,
    WK_TAB = 0x92,
    WK_APL_HELP = 0x93,
    WK_HELP = 0x94,
    WK_REDRAW = 0x95,
    WK_SERVICES = 0x96,
    WK_KEYCONF = 0x97,
    WK_INTERRUPT = 0x98,
    WK_SUSPEND = 0x99,
    WK_META = 0x9A,
    WK_CTRLX = 0x9B,
    WK_AF1 = 0x9C,
    WK_AF2 = 0x9D,
    WK_AF3 = 0x9E,
    WK_AF4 = 0x9F,
};

// Line-drawing codes used to draw frames by hand (single and double lines).
enum WiGraphic : unsigned char {
    G_VERT = 0xA0,
    G_HORIZ = 0xA1,
    G_LL = 0xA2,
    G_LR = 0xA4,
    G_UL = 0xA8,
    G_UR = 0xAA,
    G_D_VERT = 0xB0,
    G_D_HORIZ = 0xB1,
    G_D_LR = 0xB4,
};

}  // namespace kv
