// monitor_prog.cpp
//    The statistics window on its own, for the monitor's tests: builds a
//    DbMonitor and runs the steps given as arguments.  The process connects
//    to the window manager of the terminal file named by WICLIENT_TTY (or
//    of its own terminal) when the first window is shown.  It takes the
//    texts of srvconsole's message file.
//
// Steps:
//    server:NAME    the server (before the monitor is built; default: the
//                   first of SERVERS)
//    clients        build the monitor with the client list on PROCESS
//    run            DbMonitor::execute(), prints "run=<result>"
//    proclist       DbMonitor::displayProclist() (the monitor not shown)
//    title          prints "title=<title>"
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "programs/srvconsole/monitor/dbmonitor.h"

namespace {

class MonitorProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("srvconsole"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        kv::String server;
        bool clients = false;
        std::unique_ptr<kv::DbMonitor> monitor;
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            if (step.rfind("server:", 0) == 0) {
                server = kv::String(step.substr(7).c_str());
                continue;
            }
            if (step == "clients") {
                clients = true;
                continue;
            }
            if (!monitor)
                monitor = std::make_unique<kv::DbMonitor>(server, 0, clients);
            if (step == "run") {
                const kv::int32 r = monitor->execute();
                std::printf("run=%d\n", static_cast<int>(r));
            } else if (step == "proclist") {
                monitor->displayProclist();
            } else if (step == "title") {
                std::printf("title=%s\n", kv::toCharPtr(monitor->title()));
            }
            std::fflush(stdout);
        }
        return 0;
    }
};

}  // namespace

KV_MAIN(MonitorProg)
