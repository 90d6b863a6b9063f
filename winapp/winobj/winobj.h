// winobj.h
//    WinObj: the base of every element of a full-screen form (button, check
//    box, cell, label, menu, panel).  It owns one Window, knows where and
//    how large it is, and runs until a key ends it (execute).  Panels call
//    enter() and leave() around each execute and read the result values of
//    wovalues.h; an object ended by the END key returns WO_CANCEL.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/baseaction.h"
#include "winapp/winobj/wovalues.h"

namespace kv {

class Window;

class WinObj {
public:
    // row or col -1: below / right of the root window's cursor when shown.
    WinObj(int32 row, int32 col);
    // Deletes the window (which removes it from the screen when shown).
    virtual ~WinObj();
    WinObj(const WinObj &) = delete;
    WinObj &operator=(const WinObj &) = delete;

    // Brings the window to the front; it must be shown.
    virtual bool front();
    virtual void unDisplay();
    // Shows the window at row, col (see winobj.cpp for the -1 cases);
    // width and height are then those the window manager reports.  A
    // window of its own on the screen (not inside a panel) is moved as far
    // as needed to lie on the screen with its frame.
    virtual bool display(int32 row, int32 col);
    virtual int32 execute(unsigned char key) = 0;
    virtual bool isDefault() const;
    virtual int32 hotKey() const;
    virtual void enter();
    virtual void leave();

    Window *window() const { return wi; }
    // Whether the window has a frame around its inner area.
    bool framed() const { return (border_ & 0xFF) != 0; }
    void setLabel(const String &label) { label_ = label; }
    void setBorder(int32 border) { border_ = border; }
    void setNAttr(int32 attr) { nattr_ = attr; }
    void setAction(BaseAction *action) { action_ = action; }
    void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }
    unsigned char lastKey() const { return lastKey_; }

protected:
    Window *wi;
    int32 width_ = -1;
    int32 height_ = -1;
    int32 row_;
    int32 col_;
    String label_;
    int32 border_ = WIN_BORDER;
    int32 nattr_ = 0;
    BaseAction *action_ = nullptr;  // not owned
    int32 hotKey_ = -1;             // buttons: the index of their hot letter
    bool active_ = true;            // inactive objects are skipped by panels
    unsigned char lastKey_ = 0;     // the key that ended the last execute
};

}  // namespace kv
