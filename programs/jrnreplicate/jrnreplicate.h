// jrnreplicate.h
//    Root class of jrnreplicate, which mirrors the journal files of one
//    server - by a local command per journal, or incrementally to jrnreceive
//    on a mirror host - and then marks the closed journals as mirrored and
//    deletes those that every required consumer has processed.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class jrnreplicate : public KSApp {
public:
    ~jrnreplicate() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "jrnreplicate"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static int32 t;          // "time": seconds between passes (0: one pass)
    static String cmd;       // "command": local mirror command template
    static bool preserve;    // "preserve": never delete a journal
    static String hostserv;  // "intelligent": HOST.SERVER of the mirror host
    static bool fg;          // "foreground": do not detach when repeating
};

}  // namespace kv
