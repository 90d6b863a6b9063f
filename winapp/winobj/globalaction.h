// globalaction.h
//    GlobalAction: an action that calls a plain function.
#pragma once

#include "winapp/winobj/baseaction.h"

namespace kv {

class GlobalAction : public BaseAction {
public:
    using Function = int32 (*)();
    explicit GlobalAction(Function f) : f_(f) {}
    int32 execute() override;
    ~GlobalAction() override;

private:
    Function f_;
};

}  // namespace kv
