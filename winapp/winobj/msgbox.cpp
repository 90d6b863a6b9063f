// msgbox.cpp
//    MsgBox: its OK button and its text.
#include "winapp/winobj/msgbox.h"

#include <algorithm>

#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "winapp/winobj/defaultbutton.h"
#include "winapp/winobj/label.h"

namespace kv {

// Height and width are raised to 5 and 10 before the panel is built; the button and label below
// use these raised sizes.
MsgBox::MsgBox(const String &title, const String &text, int32 height, int32 width, int32 row,
               int32 col)
    : Panel(title, std::max<int32>(height, 5), std::max<int32>(width, 10), row, col)
{
    constexpr int32 BUTTON_WIDTH = 10;
    okAction_ = std::make_unique<MsgBoxObjectAction>(this, &MsgBox::ok);
    // The button goes on the row two above the bottom and is centred; a width of 40 puts it at
    // column 15.
    okButton_ = std::make_unique<DefaultButton>(height_ - 2, (width_ - BUTTON_WIDTH) / 2,
                                                libMsg("OK"), BUTTON_WIDTH, okAction_.get());
    // The text is wrapped to the inside width, starting on row 1.
    textLabel_ = std::make_unique<Label>(text, 1, 1, width_ - 2, -1);
    objPtrs_[0] = okButton_.get();
    labelPtrs_[0] = textLabel_.get();
    InitObjs(objPtrs_, 1);
    InitLabels(labelPtrs_, 1);
    // This makes CTRLX ENTER in the focus loop run ok as well.
    setDefaultAction(okAction_.get());
}

MsgBox::~MsgBox() = default;

// Accepting is the box's only outcome from its button.
int32 MsgBox::ok() { return WO_ACCEPT; }

}  // namespace kv
