// menu.h
//    Menu: the base of the pop-up menus and the menu bar.  A menu holds up
//    to 20 entries (copies it owns; the sub-menus they open stay the
//    program's), the value the last chosen entry returned (currOpt), the
//    entry highlighted while the menu runs (current) and the entry a run
//    starts at (marked).
#pragma once

#include <functional>
#include <memory>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/menuitem.h"
#include "winapp/winobj/winobj.h"

namespace kv {

class Menu : public WinObj {
public:
    static constexpr int32 MAX_ITEMS = 20;

    Menu(int32 row, int32 col);
    // Deletes the entries, not their sub-menus.
    ~Menu() override;

    // Removes the window; no entry is current afterwards.
    void unDisplay() override;
    // Appends a copy; entries beyond the 20th are ignored.
    virtual void addItem(const MenuItem &item);
    // Told each time another entry becomes current (n: its index, or its
    // list index in a scrolling menu); does nothing here.
    virtual void newCurrItem(int32 n);

    Menu &operator<<(const MenuItem &item);
    // An entry returning -1, "~" marking its hot letter.
    Menu &operator<<(const String &text);

    // The secondary text of every entry whose code is `code` (entries that
    // are no code entries count as code -1).
    void setSecText(const String &text, int32 code);
    // The entry the next run starts at; keep: the entry highlighted at the
    // end of a run becomes the next start.
    void setCurrent(int32 item, bool keep)
    {
        marked_ = item;
        keepCurrent_ = keep;
    }
    // The value the last chosen entry returned; -1: none was chosen.
    int32 currOpt() const { return currOpt_; }
    void setOAttr(int32 attr) { oAttr_ = attr; }
    void setHKAttr(int32 attr) { hkAttr_ = attr; }
    // Show the menu even when it has no entries.
    void setDspAlways(bool on) { dspAlways_ = on; }

    int32 itemCount() const { return nItems_; }
    const MenuItem *item(int32 i) const
    {
        return i >= 0 && i < nItems_ ? items_[i].get() : nullptr;
    }

protected:
    // The first entry whose hot letter is `key` (case folded); -1: none.
    int32 findHot(unsigned char key) const;
    // The end of a run of execute: the cursor shown again; a menu shown
    // only for the run is taken down, any other is left with no entry
    // current (that entry kept as the next start where asked) and drawn
    // again by redraw.  -1 when END ended the run, else 0.
    int32 endRun(bool wasHidden, const std::function<void()> &redraw);

    // items_[0, nItems_) are set, the rest null.
    std::unique_ptr<MenuItem> items_[MAX_ITEMS];
    int32 nItems_ = 0;
    int32 currOpt_ = -1;
    int32 current_ = -1;  // -1 unless the menu runs (or keeps its highlight)
    int32 marked_ = -1;   // -1: start at the first entry
    bool keepCurrent_ = false;
    bool dspAlways_ = false;
    int32 oAttr_ = WA_HIGHLIGHT;  // the highlighted entry
    int32 hkAttr_ = WA_HOTKEY;    // hot letters
};

}  // namespace kv
