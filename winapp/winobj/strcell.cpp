// strcell.cpp
//    StrCell: drawing the value and editing it through the window manager.
#include "winapp/winobj/strcell.h"

#include <algorithm>

#include "kfound/expr/mask.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/strhistory.h"

namespace kv {

namespace {

// The laid-out length of a compiled mask: its display part less the mode
// letter.
int32 maskLength(const String &compiledMask)
{
    return std::max<int32>(maskDisplayPart(compiledMask).length() - 1, 0);
}

String withoutTrailingBlanks(String s)
{
    int32 n = s.isHigh() ? 0 : s.length();
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return n == s.length() ? s : String(s(0, n));
}

}  // namespace

StrCell::StrCell(int32 length, int32 fieldWidth, int32 mode, int32 row, int32 col,
                 StrHistory *history)
    : Cell(mode, length, fieldWidth, 0, String(), String(), row, col, history)
{}

// The attribute part is read past the second marker as a whole: attribute
// bytes may themselves be 0x01 ("any character").
StrCell::StrCell(int32 mode, const String &compiledMask, int32 row, int32 col)
    : Cell(mode, maskLength(compiledMask), maskLength(compiledMask), 0, maskAttrPart(compiledMask),
           maskDisplayPart(compiledMask), row, col, nullptr)
{}

StrCell::~StrCell() = default;

bool StrCell::display(int32 row, int32 col)
{
    if (!wi->hidden()) {
        front();
        return true;
    }
    Cell::display(row, col);
    writeStr();
    return true;
}

String StrCell::shown() const
{
    if (maskDisplay_.isNull())
        return drawable(value_);
    String mask(1, MASK_MARK);
    mask += maskDisplay_;
    mask += MASK_MARK;
    mask += maskAttr_;
    return value_.format(mask);
}

void StrCell::drawValue()
{
    const String text = shown();
    *wi << text;
    const int32 pad = length_ - (text.isHigh() ? 0 : text.length());
    if (pad > 0)
        *wi << String(pad, ' ');
}

void StrCell::writeStr()
{
    if (wi->hidden())
        return;
    wi->goTo(0, 0);
    drawValue();
    wi->eraseEol();
    wi->goTo(0, 0);
    Window::refresh();
}

// The field takes at most its length (a masked field: its input positions)
// from the start of the text and hands back the rest of that part without
// trailing blanks.
String StrCell::unedited() const
{
    if (value_.isNull() || value_.isHigh())
        return String();
    const int32 room = maskDisplay_.isNull() ? length_ : maskAttr_.length();
    return withoutTrailingBlanks(String(value_(0, std::min(room, value_.length()))));
}

int32 StrCell::execute(unsigned char)
{
    if (!active_)
        return WO_NORESULT;
    const bool wasHidden = wi->hidden();
    display(-1, -1);

    int32 key;
    for (;;) {
        // Only the field's part of the value is handed over, so the window
        // manager never refuses it as too long.
        const String before = unedited();
        String datum = before;
        key = wi->getField(1, datum, mode_, length_, fieldWidth_, extra_, maskAttr_, maskDisplay_);
        if (key < 0)
            break;
        if (!(datum == before))
            value_ = datum;
        if (key != WK_HELP)
            break;
        if (history_ != nullptr)
            history_->recall(value_);
    }
    int32 res;
    if (key < 0) {
        // The field could not be edited (the window cannot be brought to
        // the front): end as on END rather than make a panel run the cell
        // again and again.
        lastKey_ = WK_END;
        res = WO_CANCEL;
    } else {
        lastKey_ = static_cast<unsigned char>(key);
        wi->goTo(0, 0);
        drawValue();
        wi->goTo(0, 0);
        Window::flush();
        if (action_ != nullptr)
            res = action_->execute();
        else
            res = lastKey_ == WK_END ? WO_CANCEL : WO_CONTINUE;
    }
    if (wasHidden)
        unDisplay();
    return res;
}

}  // namespace kv
