// mldbox.cpp
//    MLDBox: its layout from the text and the screen, and its answer.
#include "winapp/winobj/mldbox.h"

#include <algorithm>

#include "kfound/basic/report.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "winapp/window/window.h"
#include "winapp/winobj/boxtext.h"
#include "winapp/winobj/defaultbutton.h"
#include "winapp/winobj/label.h"
#include "winapp/winobj/pushbutton.h"

namespace kv {

namespace {

// Each of the three buttons is this many columns wide.
constexpr int32 BUTTON_WIDTH = 10;

}  // namespace

// The base size is only a start: width_, height_, row_ and col_ are all worked out again below.
MLDBox::MLDBox(const String &title, const String &text, int32 option)
    : Panel(title, 5, 40, 1, 1), default_(option), option_(option)
{
    KV_ASSERT(option >= MLD_YES && option <= MLD_CANCEL);
    Window *root = Window::rootWindow();
    const int32 rootWidth = root->width();
    const int32 rootHeight = root->height();
    // The box grows by 2 below and has a frame: wider than this it would
    // run off the screen, and a question cut off is answered blind.
    const int32 widest = std::max<int32>(rootWidth - 4, 1);
    // On an 80-column screen, widest is 76, so a 50-character title makes the box 52 wide.
    if (title.length() >= 38)
        width_ = std::min(title.length() + 2, widest);

    const std::vector<String> lines = boxLines(text, MAX_LINES);
    nLines_ = static_cast<int32>(lines.size());
    for (const String &l : lines)
        if (l.length() + 2 > width_)
            width_ = std::min(l.length() + 2, widest);
    for (int32 k = 0; k < nLines_; ++k) {
        // Each line is cut to width_ - 2 and given a wrap width of width_, so it stays on one row;
        // rows start at 1.
        lines_[k] = std::make_unique<Label>(cutLine(lines[k], width_ - 2), k + 1, 1, width_, -1);
        labelPtrs_[k] = lines_[k].get();
    }

    width_ += 2;
    // A 3-line text gives height 7: lines on rows 1-3 and buttons on row 5.
    height_ = nLines_ + 4;
    row_ = (rootHeight - height_) / 2;
    // On an 80x25 screen, a 44x7 box lands at row 9, column 18.
    col_ = (rootWidth - width_) / 2;

    // Buttons start 12 apart and span 34 of the 36 columns centred here; a width of 44 gives
    // columns 4, 16 and 28.
    const int32 x = (width_ - 36) / 2;
    static const char *const keys[3] = {"YES", "NO", "CANCEL"};
    static constexpr MLDBoxObjectAction::Member members[3] = {&MLDBox::yes, &MLDBox::no,
                                                              &MLDBox::cancel};
    for (int32 k = 0; k < 3; ++k) {
        actions_[k] = std::make_unique<MLDBoxObjectAction>(this, members[k]);
        const String label = libMsg(keys[k]);
        const int32 row = height_ - 2, col = x + 12 * k;
        // The button index equals the MLD_ value, so the button of the given option is the default
        // one.
        if (k == option)
            buttons_[k] =
                std::make_unique<DefaultButton>(row, col, label, BUTTON_WIDTH, actions_[k].get());
        else
            buttons_[k] =
                std::make_unique<PushButton>(row, col, label, BUTTON_WIDTH, actions_[k].get());
        objPtrs_[k] = buttons_[k].get();
    }
    // The panel gets only raw pointers; the unique_ptr members keep ownership.
    InitObjs(objPtrs_, 3);
    InitLabels(labelPtrs_, nLines_);
}

// The panel forgets its arrays before the members that fill them go.
MLDBox::~MLDBox() = default;

int32 MLDBox::execute(unsigned char)
{
    // The answer is reset each run so an earlier button press does not carry over.
    option_ = default_;
    // The default option doubles as the start index, so the focus opens on that button.
    return Panel::execute(static_cast<unsigned char>(default_));
}

int32 MLDBox::getOpt() const
{
    // A run that never set accepted_, or ended unaccepted, answers cancel.
    return !accepted_.isNull() && static_cast<bool>(accepted_) ? option_ : MLD_CANCEL;
}

int32 MLDBox::yes()
{
    option_ = MLD_YES;
    // WO_ACCEPT ends the panel's focus loop, with option_ already set.
    return WO_ACCEPT;
}

int32 MLDBox::no()
{
    option_ = MLD_NO;
    return WO_ACCEPT;
}

int32 MLDBox::cancel()
{
    option_ = MLD_CANCEL;
    return WO_ACCEPT;
}

}  // namespace kv
