// wovalues.h
//    The values window objects share: the results of execute and of
//    actions, and the border and attribute codes passed through to the
//    window manager (their look is the window manager's).
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

// Results, as the enclosing panel reads them.
inline constexpr int32 WO_ACCEPT = 1;     // the panel ends, accepted
inline constexpr int32 WO_CANCEL = -1;    // the panel ends, not accepted (the END key)
inline constexpr int32 WO_CONTINUE = 0;   // done: the focus moves by the last key
inline constexpr int32 WO_NORESULT = -2;  // left without a result: the focus moves
inline constexpr int32 WO_REPEAT = 3;     // the same object runs again at once

// The default border of window objects (buttons, boxes, cells and labels
// use 0: none).
inline constexpr int32 WIN_BORDER = 242;
// The focused button or check box, the current menu item.
inline constexpr int32 WA_HIGHLIGHT = 512;
// Or'ed into the attribute of a hot letter.
inline constexpr int32 WA_HOTKEY = 2048;

}  // namespace kv
