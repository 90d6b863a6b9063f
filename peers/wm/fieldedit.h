// fieldedit.h
//    Editing of one field inside a window (command 32): a plain text of at
//    most `length` characters shown in `width` columns, or a masked field
//    laid out by a compiled display mask whose input positions take only
//    the characters their attribute byte allows.
//
// The edited text comes back without the mask's fixed characters and
// without trailing blanks; it never holds more than MAX_FIELD characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/wm/screen.h"

namespace kv::velwm {

inline constexpr int MAX_FIELD = 511;

class FieldEditor {
public:
    // Starts editing at the window's cursor.  `attrs` and `display` are the
    // two parts of a compiled mask, both empty for a plain field.
    void start(const WmWindow &w, const std::string &text, int length, int width,
               const std::string &attrs, const std::string &display);
    // Handles one key; true when the key ends the editing.
    bool key(uint8_t k);
    std::string text() const;
    // Draws the field into the window and puts the window's cursor on the
    // edit position.
    void draw(WmWindow &w) const;

    // One character against an attribute byte: the accepted character
    // (case-converted), or 0 when refused.  `digits` is the input so far,
    // for a check-digit position.
    static uint8_t accept(uint8_t ch, uint8_t attr, const std::string &digits);
    static int checkDigit(long n);

    // Set when a refused character should ring the bell; the caller clears it.
    bool bell = false;

private:
    bool masked() const { return !layout_.empty(); }
    void moveInput(int dir);

    int row_ = 0, col_ = 0, width_ = 1, length_ = 0;
    bool insert_ = true;
    // Plain fields.
    std::string buf_, original_;
    int pos_ = 0, offset_ = 0;
    // Masked fields: one entry per layout position, -1 for a fixed
    // character, else the index of the input position.
    std::vector<int> layout_;
    std::string shown_;           // the layout's own characters
    std::vector<uint8_t> attrs_;  // per input position
    std::vector<bool> hidden_;    // per input position
    std::string input_, originalInput_;
    int ipos_ = 0;  // current input position
};

}  // namespace kv::velwm
