// jrnreceive.h
//    Root class of jrnreceive, the receiving end of jrnreplicate on a mirror
//    host: it writes the journal bytes arriving on its standard input into a
//    journal file of the local server's journal directory and completes the
//    journal's header.
#pragma once

#include "kfound/mainobj.h"

namespace kv {

class jrnreceive : public KSApp {
public:
    ~jrnreceive() override = default;
    int32 execute() override;

    static OptionParser *cmdLine();
    static String appName() { return "jrnreceive"; }
    static String appVersion() { return suiteVersion(); }

    static OptionParser op_sd;
    static int32 offset;   // "offset": where the incoming bytes go
    static String file;    // "file-name": the journal's name in the directory
    static String server;  // "server": whose journal directory (null: first of SERVERS)
    static String next;    // "next-file-name": next journal name for the header
    static String vel;     // "velmoria": value for VELMORIA
    static int32 closed;   // "closed": closed flag for the header
    static int32 length;   // "length": bytes that follow (NULL_LONG: until the input ends)
};

}  // namespace kv
