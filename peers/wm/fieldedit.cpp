// fieldedit.cpp
//    The field editor of command 32.
#include "peers/wm/fieldedit.h"

#include <algorithm>
#include <cstdlib>

#include "peers/wm/charset.h"

namespace kv::velwm {

namespace {

// Any code from 0xC0 up counts as a letter, the signs in that range included.
bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool isHex(uint8_t c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The accented lower-case codes sit 32 above their upper-case ones, as in ASCII, so 0xE9 becomes
// 0xC9. 0xF0 and 0xFE-0xFF are left alone.
uint8_t upper(uint8_t c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<uint8_t>(c - 32);
    if (c >= 0xE0 && c != 0xF0 && c < 0xFE)  // the accented lower-case row
        return static_cast<uint8_t>(c - 32);
    return c;
}

// The mirror of upper: codes 0xC0-0xDD, except 0xD0, move up by 32.
uint8_t lower(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint8_t>(c + 32);
    if (c >= 0xC0 && c != 0xD0 && c < 0xDE)
        return static_cast<uint8_t>(c + 32);
    return c;
}

// Printable ASCII and everything from 0xA0 up; control bytes, 0x7F and the key codes are not
// printable.
bool printable(uint8_t k) { return (k >= 0x20 && k < 0x7F) || k >= 0xA0; }

}  // namespace

// Weights are taken one decimal digit at a time from the right, against the digits of n from the
// right; once the weights run out, further digits weigh 0. CHECKDIGIT may hold "weights",
// "weights:modulus" or "weights:modulus:mode". Mode 0 adds each product's last digit, mode 1 the
// whole product, any other mode its two digits. With the defaults and n = 12, 2*3 = 6 and 1*1 = 1
// sum to 7, so the result is (10 - 7) % 10 = 3. A negative n, a modulus that is not positive, or a
// result above 9 gives -1.
int FieldEditor::checkDigit(long n)
{
    if (n < 0)
        return -1;
    long weights = 1397139713;
    long modulus = 10;
    int mode = 0;
    if (const char *env = std::getenv("CHECKDIGIT"); env != nullptr && *env != '\0') {
        char *end = nullptr;
        weights = std::strtol(env, &end, 10);
        if (end != nullptr && *end == ':') {
            modulus = std::strtol(end + 1, &end, 10);
            if (end != nullptr && *end == ':')
                mode = static_cast<int>(std::strtol(end + 1, nullptr, 10));
        }
    }
    if (modulus <= 0)
        return -1;
    long sum = 0;
    long w = weights < 0 ? -weights : weights;
    // A do-while, so n = 0 still takes one step and gives check digit 0.
    do {
        const long p = (n % 10) * (w % 10);
        if (mode == 0)
            sum += p % 10;
        else if (mode == 1)
            sum += p;
        else
            sum += p / 10 + p % 10;
        n /= 10;
        w /= 10;
    } while (n > 0);
    const long r = (modulus - sum % modulus) % modulus;
    return r > 9 ? -1 : static_cast<int>(r);
}

// Tests run in order. Space and key codes are refused under bit 0x40 and otherwise returned
// unchanged. Next the case is converted, with 0x10 (upper) before 0x20 (lower). Then 0x01 takes
// anything, 0x04 digits, 0x02 letters, 0x08 hex digits, and 0x80 only the check digit of the
// preceding digits. The bits combine, so 0x06 takes both digits and letters.
uint8_t FieldEditor::accept(uint8_t ch, uint8_t attr, const std::string &digits)
{
    if (ch == ' ')
        return (attr & 0x40) ? 0 : ' ';
    if (isKeyCode(ch))
        return (attr & 0x40) ? 0 : ch;
    if (attr & 0x10)
        ch = upper(ch);
    else if (attr & 0x20)
        ch = lower(ch);
    if (attr & 0x01)
        return ch;
    if ((attr & 0x04) && isDigit(ch))
        return ch;
    if ((attr & 0x02) && isLetter(ch))
        return ch;
    if ((attr & 0x08) && isHex(ch))
        return ch;
    if (attr & 0x80) {
        long v = 0;
        // Non-digits in the input are skipped, and digits stop being added once the value reaches
        // 100000000, keeping it within a long. For example, input "12" allows only '3' with the
        // default weights.
        for (char d : digits)
            if (isDigit(static_cast<uint8_t>(d)) && v < 100000000L)
                v = v * 10 + (d - '0');
        const int cd = checkDigit(v);
        if (cd >= 0 && ch == '0' + cd)
            return ch;
    }
    return 0;
}

void FieldEditor::start(const WmWindow &w, const std::string &text, int length, int width,
                        const std::string &attrs, const std::string &display)
{
    // Row and column are clamped into the window, and the width to the columns right of the start.
    // For example, curCol 30 in a 40-wide window with width 20 gives width_ 10.
    row_ = std::clamp(w.curRow, 0, w.height - 1);
    col_ = std::clamp(w.curCol, 0, w.width - 1);
    width_ = std::clamp(width, 1, w.width - col_);
    length_ = std::clamp(length, 0, MAX_FIELD);
    layout_.clear();
    shown_.clear();
    attrs_.clear();
    hidden_.clear();
    insert_ = true;
    // A display mask starts with its mode letter; without one it is a plain field.
    if (!display.empty()) {
        // The optional mode letter is skipped and not used here.
        size_t i =
            (display[0] == 'l' || display[0] == 'L' || display[0] == 'r' || display[0] == 'R') ? 1
                                                                                               : 0;
        int inputs = 0;
        for (; i < display.size() && layout_.size() < MAX_FIELD; ++i) {
            char c = display[i];
            // A backslash makes the next character fixed. '_' is an input, '#' an input shown
            // hidden, and '\x01' a check-digit input. Missing attribute bytes default to 0x80 for
            // '\x01' and 0x01 otherwise. For example, "L__-_" lays out [0, 1, -1, 2] with shown
            // text "  - ".
            if (c == '\\') {
                if (i + 1 >= display.size())
                    break;  // a trailing backslash has nothing to make fixed
                layout_.push_back(-1);
                shown_ += display[++i];
            } else if (c == '_' || c == '#' || c == '\x01') {
                layout_.push_back(inputs++);
                shown_ += ' ';
                hidden_.push_back(c == '#');
                const size_t a = attrs_.size();
                attrs_.push_back(a < attrs.size() ? static_cast<uint8_t>(attrs[a])
                                                  : (c == '\x01' ? 0x80 : 0x01));
            } else {
                layout_.push_back(-1);
                shown_ += c;
            }
        }
        // A mask without any input position is edited as a plain field.
        if (inputs == 0)
            layout_.clear();
    }
    if (masked()) {
        // One character per input position, preset from text, with text beyond the inputs dropped;
        // editing starts in overwrite mode at the first input.
        input_.assign(attrs_.size(), ' ');
        for (size_t k = 0; k < input_.size() && k < text.size(); ++k)
            input_[k] = text[k];
        originalInput_ = input_;
        ipos_ = 0;
        insert_ = false;
    } else {
        // A text longer than length is cut.
        buf_ = text.substr(0, static_cast<size_t>(length_));
        original_ = buf_;
        pos_ = 0;
        offset_ = 0;
    }
}

std::string FieldEditor::text() const
{
    // Trailing blanks go and inner ones stay. A masked field returns its input positions only, so
    // inputs "AB  " give "AB".
    std::string t = masked() ? input_ : buf_;
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    if (t.size() > MAX_FIELD)
        t.resize(MAX_FIELD);
    return t;
}

void FieldEditor::moveInput(int dir)
{
    const int n = static_cast<int>(input_.size());
    // input_ is never empty here, since a masked field has at least one input position.
    ipos_ = std::clamp(ipos_ + dir, 0, n - 1);
}

bool FieldEditor::key(uint8_t k)
{
    // Returning true hands the key back to the caller. This happens for cursor left at the first
    // position, cursor right at the last one (or past the end), and any key code not handled
    // below, such as WK_ENTER or WK_TAB.
    if (masked()) {
        const int n = static_cast<int>(input_.size());
        switch (k) {
        case WK_CURS_LEFT:
            if (ipos_ == 0)
                return true;
            moveInput(-1);
            return false;
        case WK_CURS_RIGHT:
            if (ipos_ == n - 1)
                return true;
            moveInput(1);
            return false;
        case WK_BACKSPACE:
            // On a filled last position the character under the cursor goes.
            if (ipos_ > 0 && !(ipos_ == n - 1 && input_[static_cast<size_t>(ipos_)] != ' '))
                moveInput(-1);
            input_[static_cast<size_t>(ipos_)] = ' ';
            return false;
        case WK_DELETE: input_[static_cast<size_t>(ipos_)] = ' '; return false;
        case WK_CLEAR_FLD:
            input_.assign(input_.size(), ' ');
            ipos_ = 0;
            return false;
        case WK_UNDO:
            input_ = originalInput_;
            ipos_ = 0;
            return false;
        case WK_PAGE_LEFT: ipos_ = 0; return false;
        case WK_PAGE_RIGHT: ipos_ = n - 1; return false;
        // Masked fields always overwrite.
        case WK_INSERT: return false;
        default: break;
        }
        if (isKeyCode(k))
            return true;
        // Non-printable bytes are ignored, without a bell.
        if (!printable(k))
            return false;
        // The input before the cursor is passed along, so a check-digit position sees the digits
        // ahead of it.
        const uint8_t got = accept(k, attrs_[static_cast<size_t>(ipos_)],
                                   input_.substr(0, static_cast<size_t>(ipos_)));
        if (got == 0 || isKeyCode(got)) {
            bell = true;
            return false;
        }
        input_[static_cast<size_t>(ipos_)] = static_cast<char>(got);
        // The cursor advances, but stays on the last position after filling it.
        if (ipos_ < n - 1)
            ++ipos_;
        return false;
    }
    const int len = static_cast<int>(buf_.size());
    switch (k) {
    case WK_CURS_LEFT:
        if (pos_ == 0)
            return true;
        --pos_;
        break;
    case WK_CURS_RIGHT:
        // pos_ may equal len, the place after the last character.
        if (pos_ >= len)
            return true;
        ++pos_;
        break;
    case WK_BACKSPACE:
        if (pos_ > 0)
            buf_.erase(static_cast<size_t>(--pos_), 1);
        break;
    case WK_DELETE:
        if (pos_ < len)
            buf_.erase(static_cast<size_t>(pos_), 1);
        break;
    case WK_CLEAR_FLD:
        buf_.clear();
        pos_ = 0;
        break;
    case WK_UNDO:
        buf_ = original_;
        pos_ = 0;
        break;
    case WK_PAGE_LEFT: pos_ = 0; break;
    case WK_PAGE_RIGHT: pos_ = len; break;
    case WK_INSERT: insert_ = !insert_; break;
    default:
        if (isKeyCode(k))
            return true;
        if (!printable(k))
            break;
        // Inserting, or typing at the end, needs room below length_; otherwise the bell rings.
        // Overwriting inside the text never changes its length.
        if (insert_ || pos_ >= len) {
            if (len >= length_) {
                bell = true;
                break;
            }
            buf_.insert(static_cast<size_t>(pos_), 1, static_cast<char>(k));
        } else {
            buf_[static_cast<size_t>(pos_)] = static_cast<char>(k);
        }
        ++pos_;
        break;
    }
    pos_ = std::clamp(pos_, 0, static_cast<int>(buf_.size()));
    // The cursor stays within the shown columns; a position at the end
    // needs one free column when the field can still grow.
    if (pos_ < offset_)
        offset_ = pos_;
    // A full field needs no column after its end. For example, length_ 10, width_ 5, pos_ 7 and
    // offset_ 0 give offset_ 3, showing characters 3-7 with the cursor in the last column.
    const int lastCol = std::min(pos_, length_ - 1);
    if (lastCol - offset_ >= width_)
        offset_ = lastCol - width_ + 1;
    offset_ = std::max(offset_, 0);
    return false;
}

void FieldEditor::draw(WmWindow &w) const
{
    // The window may have shrunk since start; a row outside it draws nothing.
    if (row_ >= w.height)
        return;
    const int32_t a = w.textAttr;
    int cursor = col_;
    if (masked()) {
        // Layout positions past width_ are not drawn, and hidden inputs show '#' unless blank.
        for (size_t i = 0; i < layout_.size() && static_cast<int>(i) < width_; ++i) {
            const int inp = layout_[i];
            uint8_t ch = static_cast<uint8_t>(shown_[i]);
            if (inp >= 0) {
                ch = static_cast<uint8_t>(input_[static_cast<size_t>(inp)]);
                if (hidden_[static_cast<size_t>(inp)] && ch != ' ')
                    ch = '#';
                // If the current input lies beyond the drawn columns, the cursor stays on the
                // field's first column.
                if (inp == ipos_)
                    cursor = col_ + static_cast<int>(i);
            }
            if (col_ + static_cast<int>(i) < w.width)
                w.at(row_, col_ + static_cast<int>(i)) = {ch, a};
        }
    } else {
        for (int i = 0; i < width_ && col_ + i < w.width; ++i) {
            const int k = offset_ + i;
            // Columns past the end of the text show blanks.
            const uint8_t ch = k < static_cast<int>(buf_.size())
                                   ? static_cast<uint8_t>(buf_[static_cast<size_t>(k)])
                                   : ' ';
            w.at(row_, col_ + i) = {ch, a};
        }
        cursor = col_ + std::min(pos_ - offset_, width_ - 1);
    }
    w.curRow = row_;
    w.curCol = std::clamp(cursor, 0, w.width - 1);
}

}  // namespace kv::velwm
