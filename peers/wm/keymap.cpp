// keymap.cpp
//    The key map.  The first row of a code names its label.
#include "peers/wm/keymap.h"

#include <curses.h>

#include "peers/wm/charset.h"

namespace kv::velwm {

namespace {

// One binding of a terminal key to an internal code; `function` keeps terminal-library key numbers
// and character values apart, so a key number that equals a character value never matches that
// character's row.
struct KeyDef {
    int code;
    const char *label;
    bool function;  // key is a terminal-library key number, else a character
    uint32_t key;
};

// Several rows may give one code, and lookups scan in order, so the first row of a code is the one
// keyLabel reports: Esc, F3 and Ctrl-E all give WK_END, but its label is "Esc".
const KeyDef KEYS[] = {
    {WK_END, "Esc", false, 27},
    {WK_END, "F3", true, static_cast<uint32_t>(KEY_F(3))},
    {WK_END, "Ctrl-E", false, 5},
    {WK_ENTER, "Enter", false, '\r'},
    {WK_ENTER, "Enter", false, '\n'},
    {WK_ENTER, "Enter", true, KEY_ENTER},
    {WK_TAB, "Tab", false, '\t'},
    {WK_CURS_UP, "Up", true, KEY_UP},
    {WK_CURS_UP, "Shift-Tab", true, KEY_BTAB},
    {WK_CURS_DOWN, "Down", true, KEY_DOWN},
    {WK_CURS_LEFT, "Left", true, KEY_LEFT},
    {WK_CURS_RIGHT, "Right", true, KEY_RIGHT},
    {WK_PAGE_UP, "PgUp", true, KEY_PPAGE},
    {WK_PAGE_DOWN, "PgDn", true, KEY_NPAGE},
    {WK_PAGE_LEFT, "Home", true, KEY_HOME},
    {WK_PAGE_RIGHT, "End", true, KEY_END},
    {WK_BACKSPACE, "Backspace", true, KEY_BACKSPACE},
    {WK_BACKSPACE, "Backspace", false, 0x7F},
    {WK_BACKSPACE, "Backspace", false, 8},
    {WK_INSERT, "Insert", true, KEY_IC},
    {WK_DELETE, "Delete", true, KEY_DC},
    {WK_HELP, "F1", true, static_cast<uint32_t>(KEY_F(1))},
    {WK_PROCESS, "F2", true, static_cast<uint32_t>(KEY_F(2))},
    {WK_PROCESS, "Ctrl-P", false, 16},
    {WK_REMOVE, "F4", true, static_cast<uint32_t>(KEY_F(4))},
    {WK_IGNORE, "F5", true, static_cast<uint32_t>(KEY_F(5))},
    {WK_UNDO, "F6", true, static_cast<uint32_t>(KEY_F(6))},
    {WK_CLEAR_FLD, "F7", true, static_cast<uint32_t>(KEY_F(7))},
    {WK_CLEAR_FLD, "Ctrl-U", false, 21},
    {WK_APL_HELP, "F8", true, static_cast<uint32_t>(KEY_F(8))},
    {WK_SERVICES, "F9", true, static_cast<uint32_t>(KEY_F(9))},
    {WK_META, "F10", true, static_cast<uint32_t>(KEY_F(10))},
    {WK_META, "Ctrl-A", false, 1},
    {WK_AF1, "F11", true, static_cast<uint32_t>(KEY_F(11))},
    {WK_AF2, "F12", true, static_cast<uint32_t>(KEY_F(12))},
    {WK_AF3, "Shift-F1", true, static_cast<uint32_t>(KEY_F(13))},
    {WK_AF4, "Shift-F2", true, static_cast<uint32_t>(KEY_F(14))},
    {WK_CTRLX, "Ctrl-X", false, 24},
    {WK_REDRAW, "Ctrl-L", false, 12},
    {WK_KEYCONF, "Ctrl-K", false, 11},
    {WK_INTERRUPT, "Ctrl-C", false, 3},
    {WK_SUSPEND, "Ctrl-Z", false, 26},
};

}  // namespace

// The table is checked before anything else, so a listed control character is translated: 27 gives
// WK_END, while an unlisted one such as 4 (Ctrl-D) passes on and comes back as 4.
int mapTerminalKey(bool function, uint32_t key)
{
    for (const KeyDef &k : KEYS)
        if (k.function == function && k.key == key)
            return k.code;
    // An unlisted terminal-library key number has no code.
    if (function)
        return -1;
    if (key < 0x20)
        return static_cast<int>(key);  // other control characters pass unchanged
    // Characters from 0x20 up go through the character-set conversion.
    return unicodeToInternal(static_cast<char32_t>(key));
}

std::string keyLabel(int code)
{
    for (const KeyDef &k : KEYS)
        if (k.code == code)
            return k.label;
    // An empty label means no row gives the code, for example a code that only comes from a
    // passed-through character.
    return {};
}

}  // namespace kv::velwm
