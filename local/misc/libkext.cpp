// libkext.cpp
//    The file library's stamp.
#include "local/misc/libkext.h"

#include "kvcompile.h"

namespace kv {

libkext::libkext() : LibraryInfo("libkext", KV_COMPILE_DATA) {}

void libkext::foo() {}

bool libkextLinked = false;

static libkext LibVarKext;

}  // namespace kv
