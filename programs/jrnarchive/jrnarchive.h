// jrnarchive.h
//    Root class of jrnarchive, which backs up the journal files of one
//    server with an external backup command and then releases the closed
//    ones (marks them archived, deletes those every required consumer has
//    processed); once, or every given number of seconds as a daemon.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class DbConnection;
struct JournalInfo;

class jrnarchive : public KSApp {
public:
    ~jrnarchive() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "jrnarchive"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static String file;  // "device": the target (device, FIFO, "-", or with -r the base name)
    static String cmd;   // "command": the backup command template
    static bool reg;     // "regular": numbered regular files file.1, file.2, ...
    static bool era;     // "preserve": mark the journals but delete none
    static bool fg;      // "foreground": repeat without detaching
    static int32 t;      // "time": seconds between passes; 0 = one pass

private:
    // One pass: scan, back up, release.  False when the backup failed.
    // With ask, the consumers the server requires are asked for again
    // before the release.
    bool pass(const JournalInfo &info, DbConnection *ask);
    // With -r: the first numbered file name after the last one given that
    // does not exist, created empty so that no other run takes it; null
    // after a warning.
    String reserveNumbered();

    String target_;       // the target as an absolute name
    String server_;       // the server's name, for the reports
    int32 numbered_ = 0;  // the last number given to a -r target
};

}  // namespace kv
