// fullarchive.h
//    Root class of fullarchive, which checkpoints one server, backs up all
//    its database files, its state and description files and its current
//    journal with an external backup command, and then releases the closed
//    journals (marks them archived, deletes those no other required consumer
//    still needs).
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class fullarchive : public KSApp {
public:
    ~fullarchive() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "fullarchive"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static String ofile;   // "device": device, FIFO, "-" or regular file
    static String cmd;     // "command": the backup command template
    static bool preserve;  // "preserve": mark the journals but delete none
};

}  // namespace kv
