// infopanel.cpp
//    InfoPanel: its line labels and their refilling.
#include "winapp/winobj/infopanel.h"

#include "kfound/basic/report.h"
#include "winapp/window/window.h"
#include "winapp/winobj/boxtext.h"
#include "winapp/winobj/label.h"

namespace kv {

// lineWidth_ is width - 2 when the panel is wider than 2 (width 40 gives 38-column lines);
// otherwise it is -1, and each label is as wide as its own text.
InfoPanel::InfoPanel(const String &title, int32 height, int32 width, int32 row, int32 col)
    : Panel(title, height, width, row, col), lineWidth_(width > 2 ? width - 2 : -1)
{
    const int32 nfil = height;  // named as the assertion reports it
    // The height must stay below 20, which matches MAX_LINES, because one label is made per row.
    KV_ASSERT(nfil < 20);
    for (int32 k = 0; k < height; ++k) {
        lines_.push_back(std::make_unique<Label>(String(), k, 2, lineWidth_, -1));
        // push_back may move the vector's storage, so InitLabels is only given labelPtrs_.data()
        // after the loop has finished.
        labelPtrs_.push_back(lines_.back().get());
    }
    InitLabels(labelPtrs_.data(), static_cast<int32>(labelPtrs_.size()));
}

InfoPanel::~InfoPanel() = default;

void InfoPanel::show(const String &text)
{
    // At most one text line is asked for per label.
    const std::vector<String> lines = boxLines(text, static_cast<int32>(lines_.size()));
    for (size_t k = 0; k < lines_.size(); ++k) {
        Label &l = *lines_[k];
        if (k < lines.size())
            l.setValue(lineWidth_ == -1 ? lines[k] : cutLine(lines[k], lineWidth_));
        else
            l.setValue(String());
        // A label whose window is hidden only keeps its new value, which Panel::display draws
        // later.
        if (!l.window()->hidden())
            l.display(-1, -1);
    }
    // The screen is refreshed once, after all labels are redrawn.
    if (!wi->hidden())
        Window::refresh();
}

}  // namespace kv
