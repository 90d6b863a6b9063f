// syncmark.h
//    Root class of syncmark, which asks one server for a checkpoint and
//    reports what the server says about it.
//
// Every command-line program of the suite has a root class of this shape: a
// KSApp with a static option parser op_sd (built before main with
// suiteVersion()), the option variables as static members, static cmdLine()
// that fills op_sd on its first call (addOptionsOnce), static appName()
// (also the name of the program's message file) and appVersion()
// (suiteVersion()), and execute(), whose result is the exit status.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class syncmark : public KSApp {
public:
    ~syncmark() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "syncmark"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static bool tflag;  // "tcc": transaction- rather than cache-consistent
    static bool fflag;  // "force": even when the server thinks it is corrupt
};

}  // namespace kv
