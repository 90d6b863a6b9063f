// baseaction.cpp
//    The out-of-line destructor that anchors BaseAction's virtual table.
#include "winapp/winobj/baseaction.h"

namespace kv {

BaseAction::~BaseAction() = default;

}  // namespace kv
