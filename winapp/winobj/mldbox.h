// mldbox.h
//    MLDBox: a question with the buttons Yes, No and Cancel, centred on the
//    screen.  getOpt() tells the answer after execute().
//
// The text is split at newlines; at most its first 10 lines are shown,
// each cut to the box's width (which grows with the longest line and a
// long title, but never beyond the screen with its frame).  The button of
// the option given is the default button and has the focus first; END, or
// a run that does not end accepted, answers MLD_CANCEL.
#pragma once

#include <memory>

#include "winapp/winobj/objectaction.h"
#include "winapp/winobj/panel.h"

namespace kv {

class Label;
class PushButton;
class MLDBox;

using MLDBoxObjectAction = ObjectAction<MLDBox>;

inline constexpr int32 MLD_YES = 0;
inline constexpr int32 MLD_NO = 1;
inline constexpr int32 MLD_CANCEL = 2;

class MLDBox : public Panel {
public:
    static constexpr int32 MAX_LINES = 10;

    // option: MLD_YES, MLD_NO or MLD_CANCEL, the default answer.
    MLDBox(const String &title, const String &text, int32 option);
    // Deletes its buttons, their actions and its labels.
    ~MLDBox() override;

    // The focus loop, starting on the default button.
    int32 execute(unsigned char key) override;
    // The answer: the option of the button pressed (or of the default
    // button after CTRLX ENTER) when the box ended accepted, else
    // MLD_CANCEL.
    int32 getOpt() const;

    // The buttons' actions: set the answer and accept.
    int32 yes();
    int32 no();
    int32 cancel();

private:
    int32 nLines_ = 0;
    int32 default_;  // the default button's option: where the focus starts
    int32 option_;   // the answer; the default until a button is pressed
    std::unique_ptr<Label> lines_[MAX_LINES];
    std::unique_ptr<PushButton> buttons_[3];  // Yes, No, Cancel
    std::unique_ptr<MLDBoxObjectAction> actions_[3];
    WinObj *objPtrs_[3] = {};
    Label *labelPtrs_[MAX_LINES] = {};
};

}  // namespace kv
