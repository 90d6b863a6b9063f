// srvtrace.h
//    Root class of srvtrace, which sends a debug request with a type and text
//    parameters to a server (or to its shadow) and says whether the server
//    took it.  Same shape as every program's root class (see
//    programs/syncmark/syncmark.h).
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class srvtrace : public KSApp {
public:
    ~srvtrace() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "srvtrace"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static bool shadow;  // "shadow": the request goes to the shadow server
};

}  // namespace kv
