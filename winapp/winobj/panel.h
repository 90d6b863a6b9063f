// panel.h
//    Panel: a dialog window holding focusable window objects and labels.
//    execute() runs the focus loop: one object at a time, the key that
//    ended it choosing the next (TAB, ENTER, space and the arrows move the
//    focus, a hot letter jumps to its object, CTRLX ENTER runs the default
//    action or accepts), until an object accepts or cancels the panel.
//
// The panel holds its arrays but owns neither them nor the objects and
// labels in them: a derived panel that creates objects deletes them itself.
// accepted_ is null from construction until the first run ends and while a
// run is in progress; an action run inside the panel may set it first.
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/boolean.h"
#include "kfound/itypes/kstring.h"
#include "winapp/winobj/winobj.h"

namespace kv {

class Label;

class Panel : public WinObj {
public:
    // height, width, row, col -1: chosen by the window manager.
    Panel(const String &title, int32 height, int32 width, int32 row, int32 col);
    // Forgets the arrays; deletes none of the objects or labels.
    ~Panel() override;

    // The panel's window, then every object's window, to the front.
    bool front() override;
    // Removes every label, every object, then the panel's own window.
    void unDisplay() override;
    // Shows the panel with its labels and objects (each at its own place
    // inside the panel); a panel already shown comes to the front.
    bool display(int32 row, int32 col) override;
    // The focus loop; start is the index of the first object and the key
    // it gets.  Returns 0 when accepted, -2 when cancelled, -2 at once for
    // an inactive panel or one without objects, WO_CANCEL at once when no
    // object is active.  A hidden panel is shown for the run and removed
    // afterwards; a shown one stays.  A panel that the screen cannot show
    // whole (shownWhole) is not run: a notice says so, and the run ends
    // cancelled (-2, not accepted) after the key that closes the notice.
    int32 execute(unsigned char start) override;
    // Whether the shown panel lies on the screen with its frame and each of
    // its shown labels and objects inside it with their frames.
    bool shownWhole() const;
    // Whether the last run ended accepted; asking before any run is a
    // failed assertion.
    virtual bool isAccepted() const;

    // The caller keeps the arrays and what they point at alive.
    void InitObjs(WinObj **objs, int32 n);
    void InitLabels(Label **labels, int32 n);
    // Run by CTRLX then ENTER (null: CTRLX ENTER accepts); not owned.
    void setDefaultAction(BaseAction *action) { defaultAction_ = action; }

protected:
    WinObj **objs_ = nullptr;
    Label **labels_ = nullptr;
    int32 nObjs_ = 0;
    int32 nLabels_ = 0;
    BaseAction *defaultAction_ = nullptr;  // not owned
    Boolean accepted_;

private:
    // The index of the first object whose hot letter is key (ignoring
    // case), or -1.
    int32 hotObject(unsigned char key) const;
};

}  // namespace kv
