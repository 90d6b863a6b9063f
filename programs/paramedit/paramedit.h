// paramedit.h
//    Root class of paramedit, the server parameter panel on its own.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class paramedit : public KSApp {
public:
    ~paramedit() override = default;
    int32 execute() override;

    static OptionParser *cmdLine() { return &op_sd; }
    static String appName() { return "paramedit"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
};

}  // namespace kv
