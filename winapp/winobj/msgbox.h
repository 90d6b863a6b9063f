// msgbox.h
//    MsgBox: a text with one OK button (the default button; CTRLX ENTER
//    presses it too).  The text is word-wrapped to the box's width.
#pragma once

#include <memory>

#include "winapp/winobj/objectaction.h"
#include "winapp/winobj/panel.h"

namespace kv {

class DefaultButton;
class Label;
class MsgBox;

using MsgBoxObjectAction = ObjectAction<MsgBox>;

class MsgBox : public Panel {
public:
    // height at least 5, width at least 10; -1 for row or col lets the
    // window manager place the box.
    MsgBox(const String &title, const String &text, int32 height, int32 width, int32 row,
           int32 col);
    // Deletes its button, its action and its label.
    ~MsgBox() override;

    // The OK button's action: accepts.
    int32 ok();

private:
    std::unique_ptr<Label> textLabel_;
    std::unique_ptr<MsgBoxObjectAction> okAction_;
    std::unique_ptr<DefaultButton> okButton_;
    WinObj *objPtrs_[1] = {};
    Label *labelPtrs_[1] = {};
};

}  // namespace kv
