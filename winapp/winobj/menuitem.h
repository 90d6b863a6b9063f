// menuitem.h
//    MenuItem: one entry of a menu.  An entry returns a code, calls a
//    function, opens a sub-menu, or is a separator line (an entry with a
//    null text).  A menu keeps copies of its entries; the sub-menu an entry
//    opens belongs to the program, never to the entry.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class PoppableMenu;

// Columns a text takes on the screen: the null and the high value take none.
inline int32 shownLength(const String &s) { return s.isNull() || s.isHigh() ? 0 : s.length(); }

class MenuItem {
public:
    enum Kind : int32 { SUB_MENU = 0, CODE = 1, FUNCTION = 2, LINE = 3 };
    using Function = int32 (*)();

    // hk: the marker of the hot letter (see setHotKey); NUL: no hot letter.
    // A null text makes a separator.
    MenuItem(const String &text, char hk, int32 attr);  // code -1
    MenuItem(const String &text, int32 code, char hk = '\0', int32 attr = 0);
    MenuItem(const String &text, PoppableMenu &menu, char hk = '\0', int32 attr = 0);
    MenuItem(const String &text, Function fn, char hk = '\0', int32 attr = 0);
    MenuItem(const MenuItem &other);
    MenuItem &operator=(const MenuItem &other);

    // The first c of the text is removed and the character after it becomes
    // the hot letter; without c, or when c was the last character, the
    // first character is.
    void setHotKey(char c);
    // Another hot letter: the character at index i of the text (-1: none).
    void setHotIndex(int32 i) { hotIndex_ = i < shownLength(text_) ? i : -1; }
    void setSecText(const String &s) { secText_ = s; }

    // Sub-menu: runs it and returns its chosen value (its last key is kept);
    // code: the code; function: its result (-1 without one); separator: -1.
    int32 execute();

    const String &getText() const { return text_; }
    const String &getSecText() const { return secText_; }
    int32 getDspAttr() const { return dspAttr_; }
    // Index of the hot letter in the text; -1 when the entry has none.
    int32 getNHKey() const { return hotIndex_; }
    // The hot letter itself; NUL when the entry has none.
    char hotLetter() const { return hotIndex_ < 0 ? '\0' : text_[hotIndex_]; }
    unsigned char lastKey() const { return lastKey_; }
    bool isMenu() const { return kind_ == SUB_MENU; }
    bool isCod() const { return kind_ == CODE; }
    bool isFunc() const { return kind_ == FUNCTION; }
    bool isLine() const { return kind_ == LINE; }
    PoppableMenu *subMenu() const { return kind_ == SUB_MENU ? menu_ : nullptr; }
    int32 retCod() const { return kind_ == CODE ? code_ : -1; }
    Function retFunc() const { return kind_ == FUNCTION ? fn_ : nullptr; }

private:
    MenuItem(const String &text, Kind kind, char hk, int32 attr);

    String text_;     // without its hot-letter marker
    String secText_;  // shown right of the text
    int32 dspAttr_ = 0;
    int32 hotIndex_ = -1;        // into text_; -1: no hot letter
    unsigned char lastKey_ = 0;  // the key that ended the sub-menu
    Kind kind_;
    // The value: only the member of kind_ is used.
    int32 code_ = -1;
    PoppableMenu *menu_ = nullptr;  // not owned
    Function fn_ = nullptr;
};

}  // namespace kv
