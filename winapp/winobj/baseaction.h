// baseaction.h
//    BaseAction: the application's work behind a button, a cell or a panel.
//    execute() returns a window-object result (wovalues.h).
//
// An object that runs an action never deletes it: whoever creates an
// action owns it.
#pragma once

#include "kfound/basic/kvtypes.h"

namespace kv {

class BaseAction {
public:
    virtual int32 execute() = 0;
    virtual ~BaseAction();

    void idCheck() const {}
    void idStart() {}
    void idStop() {}
};

}  // namespace kv
