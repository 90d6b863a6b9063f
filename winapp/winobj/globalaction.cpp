// globalaction.cpp
//    GlobalAction: the function's result is the action's.
#include "winapp/winobj/globalaction.h"

namespace kv {

int32 GlobalAction::execute() { return f_(); }

GlobalAction::~GlobalAction() = default;

}  // namespace kv
