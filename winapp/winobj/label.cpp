// label.cpp
//    Label: its size from its text, the word wrap, and its drawing.
#include "winapp/winobj/label.h"

#include <algorithm>
#include <string>
#include <vector>

#include "kfound/basic/report.h"
#include "winapp/window/window.h"

namespace kv {

Label::Label(const String &text, int32 row, int32 col, int32 wrapWidth, int32 attr)
    : WinObj(row, col), attr_(attr),
      wrapWidth_(wrapWidth == -1 ? -1 : std::max<int32>(wrapWidth, 2))
{
    border_ = 0;
    setValue(text);
}

Label::~Label() = default;

void Label::setValue(const String &text)
{
    text_ = text;
    const int32 len = text_.isHigh() ? 0 : text_.length();
    if (wrapWidth_ == -1 || wrapWidth_ >= len) {
        height_ = 1;
        width_ = wrapWidth_ == -1 ? len : wrapWidth_;
    } else {
        height_ = wrap(text_, wrapWidth_) + 1;
        width_ = wrapWidth_;
    }
}

// Words are the fields of the text split at single blanks, so runs of
// blanks survive as empty words.  A line is written out once the next word
// would make it longer than w; the last line is filled with blanks up to
// w + 1 characters.  A word longer than w goes out in pieces of w - 1
// characters and a newline, after the line begun before it: nothing is lost
// and the order is kept.
int32 Label::wrap(String &text, int32 w)
{
    w = std::max<int32>(w, 2);
    const std::string in = text.isNull() || text.isHigh() ? std::string() : toCharPtr(text);
    std::vector<std::string> words;
    for (size_t at = 0;;) {
        const size_t blank = in.find(' ', at);
        words.push_back(in.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
        if (blank == std::string::npos)
            break;
        at = blank + 1;
    }
    const size_t width = static_cast<size_t>(w);
    std::string out, line;
    int32 n = 1;
    auto endLine = [&] {
        out += line;
        out += '\n';
        line.clear();
        ++n;
    };
    size_t next = 0;
    std::string word = words[next++];
    for (;;) {
        const bool last = next > words.size();  // the padding word after the fields
        if (last && line.empty())
            break;
        if (word.size() > width) {
            if (!line.empty())
                endLine();
            line = word.substr(0, width - 1);
            word.erase(0, width - 1);
            endLine();
            continue;
        }
        if (line.size() + word.size() > width) {
            endLine();
            continue;
        }
        line += word;
        line += ' ';
        word = next < words.size() ? words[next] : std::string();
        ++next;
    }
    text = String(static_cast<int32>(out.size()), out.data());
    return n;
}

bool Label::display(int32 row, int32 col)
{
    WinObj::display(row, col);
    wi->wrap(false);
    wi->goTo(0, 0);
    if (attr_ != -1)
        wi->setAttr(attr_);
    *wi << text_;
    wi->eraseEol();
    if (attr_ != -1)
        wi->setAttr(0);
    return true;
}

int32 Label::execute(unsigned char)
{
    KV_ASSERT(!"a label takes no focus");
    return WO_CANCEL;
}

}  // namespace kv
