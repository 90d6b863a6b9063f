// srvconsole.h
//    Root class of srvconsole, the full-screen administration console of
//    one server: a menu bar whose entries open the statistics window, the
//    server's clients, its state file, the parameter panel, a checkpoint and
//    a note on backups.  Same shape as every program's root class (see
//    programs/syncmark/syncmark.h); it declares no options of its own.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class srvconsole : public KSApp {
public:
    ~srvconsole() override = default;
    int32 execute() override;

    static OptionParser *cmdLine() { return &op_sd; }
    static String appName() { return "srvconsole"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
};

}  // namespace kv
