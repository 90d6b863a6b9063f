// libkext.h
//    The file library's compile-information stamp, shown with the compile
//    information of every program that uses the library's files.
#pragma once

#include "kfound/misc/banner.h"

namespace kv {

class libkext : public LibraryInfo {
public:
    libkext();
    // Does nothing; a call of it ties the stamp into a program.
    static void foo();
};

// Referred to behind a flag that is never set, so that the linker keeps the
// stamp in every program that uses the file library.
extern bool libkextLinked;

}  // namespace kv
