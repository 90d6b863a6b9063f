// banner.h
//    How a program identifies itself: the one-line banner at start, the
//    version text, and the compile information of the program and of every
//    library linked into it (shown by --compile-info).
//
// A library registers its compile information from a static stamp object
// constructed before main; the frame calls the foundation stamp's foo() so
// that the stamp's unit is always linked in.  The compile-information texts
// themselves come from KV_COMPILE_DATA of the generated "kvcompile.h".
#pragma once

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

// Version text of a version number: 3302 gives "3.3.2", 3300 "3.3",
// 3312 "3.3.12".
String versionStr(int32 n);

// The program's version number; every program of the suite carries it.
inline constexpr int32 KV_VERSION = 3302;

// Writes the banner line for the program name (any directory is dropped) and
// version to standard error.
void banner(const String &name, const String &version);
// The banner line itself, without its newline.
String bannerText(const String &name, const String &version);

// Registry of the linked libraries' compile information.
class LibraryInfo {
public:
    LibraryInfo(const String &name, const String &compileData);

    // For each library in order of registration: "\n> NAME <\n", its
    // compile-information text and "\n".  Null when none registered.
    static String libraries();

private:
    // Created on the first registration (during static construction, so it
    // cannot be an object with a constructor of its own); never freed.
    static String *libs__;
};

// The foundation library's stamp.
class libkalv : public LibraryInfo {
public:
    libkalv();
    // Does nothing; calling it links the stamp in.
    void foo();
};

extern libkalv LibVar1;

}  // namespace kv
