// defaultbutton.h
//    DefaultButton: the push button a panel knows as its default, drawn in
//    double brackets ("[[ text ]]").
#pragma once

#include "winapp/winobj/pushbutton.h"

namespace kv {

class DefaultButton : public PushButton {
public:
    DefaultButton(int32 row, int32 col, const String &text, int32 width, BaseAction *action);
    ~DefaultButton() override;

    bool isDefault() const override;
    void draw(bool focused, bool pressed) override;
};

}  // namespace kv
