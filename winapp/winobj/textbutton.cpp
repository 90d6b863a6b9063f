// textbutton.cpp
//    TextButton: the hot letter taken out of the text, and the text drawn
//    with it marked.
#include "winapp/winobj/textbutton.h"

#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"

namespace kv {

TextButton::TextButton(int32 row, int32 col, const String &text, int32 width, BaseAction *action)
    : WinObj(row, col), text_(text)
{
    // Only the first '~' is removed: "O~thers" becomes "Others" with hotKey_ 1, so 'h' is the hot
    // letter; without '~', index 0 marks the first character.
    const int32 tilde = text_.index('~');
    if (tilde >= 0) {
        text_.delChar(tilde);
        hotKey_ = tilde;
    } else {
        hotKey_ = 0;
    }
    textWidth_ = width == -1 ? text_.length() : width;
    border_ = 0;
    height_ = 1;
    action_ = action;
}

TextButton::~TextButton() = default;

int32 TextButton::hotKey() const
{
    if (hotKey_ == -1)
        return -1;
    // A '~' at the end, or an empty text, leaves the index at the length; hotKey() then reports 0,
    // which isHotKey treats as no hot letter.
    if (hotKey_ >= text_.length())
        return 0;
    return static_cast<unsigned char>(text_[hotKey_]);
}

bool TextButton::isHotKey(unsigned char key) const
{
    const int32 hot = hotKey();
    return key != 0 && hot > 0 &&
           toUpperCase(static_cast<char>(key)) == toUpperCase(static_cast<char>(hot));
}

int32 TextButton::endResult()
{
    if (action_ != nullptr)
        return action_->execute();
    // Without an action, END gives WO_CANCEL and any other key WO_CONTINUE, so the panel moves the
    // focus by lastKey_.
    return lastKey_ == WK_END ? WO_CANCEL : WO_CONTINUE;
}

void TextButton::drawText(int32 attr)
{
    Window &w = *wi;
    const int32 len = text_.length();
    // An inactive button, or an index outside the text, draws the text plainly; otherwise it is
    // written in three pieces so only the hot letter carries WA_HOTKEY.
    if (!active_ || hotKey_ < 0 || hotKey_ >= len) {
        w.setAttr(attr) << text_;
        return;
    }
    w.setAttr(attr) << String(text_(0, hotKey_));
    w.setAttr(attr | WA_HOTKEY) << text_[hotKey_];
    w.setAttr(attr) << String(text_(hotKey_ + 1));
}

}  // namespace kv
