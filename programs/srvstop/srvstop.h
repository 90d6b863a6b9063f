// srvstop.h
//    Root class of srvstop, which asks a server to shut down one of its
//    secondary servers, or all of them.  Same shape as every program's root
//    class (see programs/syncmark/syncmark.h).
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class srvstop : public KSApp {
public:
    ~srvstop() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "srvstop"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static bool aflag;  // "all": every secondary server
};

}  // namespace kv
