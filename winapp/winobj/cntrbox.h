// cntrbox.h
//    CntrBox: a MsgBox of 5 lines and 40 columns in the middle of the
//    screen.
#pragma once

#include "winapp/winobj/msgbox.h"

namespace kv {

class CntrBox : public MsgBox {
public:
    CntrBox(const String &title, const String &text);
    ~CntrBox() override;
};

}  // namespace kv
