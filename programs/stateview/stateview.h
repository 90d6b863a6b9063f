// stateview.h
//    Root class of stateview, which prints a server state file: the last
//    checkpoint, how the server last stopped, where it stood in its journals
//    and the versions it has saved.  Same shape as every program's root class
//    (see programs/syncmark/syncmark.h); it declares no options of its own.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class TimeStamp;

class stateview : public KSApp {
public:
    ~stateview() override = default;
    int32 execute() override;

    static OptionParser *cmdLine() { return &op_sd; }
    static String appName() { return "stateview"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
};

// Writes a time stamp on standard error as "(Time: DD/MM/YY HH:MI:SS,
// seqn: n, uid: u)".
void printTs(const TimeStamp &ts);

}  // namespace kv
