// infopanel.h
//    InfoPanel: a panel of text lines without focusable objects, which the
//    program fills (show) while it is on the screen.  execute() returns
//    WO_NORESULT at once: there is nothing to focus.
#pragma once

#include <memory>
#include <vector>

#include "winapp/winobj/panel.h"

namespace kv {

class InfoPanel : public Panel {
public:
    static constexpr int32 MAX_LINES = 19;

    // One empty line label per line of height (at most 19), at column 2,
    // width - 2 wide.
    InfoPanel(const String &title, int32 height, int32 width, int32 row, int32 col);
    // Deletes its labels.
    ~InfoPanel() override;

    // Line i of text (split at newlines), cut to width - 2 characters, goes
    // to label i; labels beyond the text's lines are emptied.  The labels
    // are redrawn when the panel is shown.
    void show(const String &text);

private:
    int32 lineWidth_;  // -1: as wide as each line
    std::vector<std::unique_ptr<Label>> lines_;
    std::vector<Label *> labelPtrs_;
};

}  // namespace kv
