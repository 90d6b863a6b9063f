// box_prog.cpp
//    A full-screen program on the message and choice boxes for the box
//    tests: its arguments are steps run in order ("\n" in a text is a
//    newline).  Results go one per line to standard output.
//
// Steps:
//    mld:OPTION,TITLE,TEXT        an MLDBox run, prints "mld=<result>,opt=<getOpt()>"
//    msg:H,W,R,C,TITLE,TEXT       a MsgBox run, prints "msg=<result>,accepted=<0|1>"
//    cntr:TITLE,TEXT              a CntrBox run, prints "cntr=<result>,accepted=<0|1>"
//    info:H,W,R,C,TITLE           makes the InfoPanel (one at a time)
//    infoshow:TEXT                its show(TEXT)
//    infodisp                     its display(-1, -1)
//    inforun                      its execute(0), prints "info=<result>"
//    getc                         a key read in the root window, prints "key=<code>"
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "winapp/window/tests/stepargs.h"
#include "winapp/window/window.h"
#include "winapp/winobj/cntrbox.h"
#include "winapp/winobj/infopanel.h"
#include "winapp/winobj/mldbox.h"
#include "winapp/winobj/msgbox.h"

namespace {

using kv::steps::fields;
using kv::steps::num;
using kv::steps::out;

kv::String text(std::string s)
{
    for (size_t at; (at = s.find("\\n")) != std::string::npos;)
        s.replace(at, 2, "\n");
    return kv::String(s.c_str());
}

class BoxProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("boxprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        std::unique_ptr<kv::InfoPanel> info;
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            if (verb == "mld") {
                const auto f = fields(arg, 3);
                kv::MLDBox box(text(f[1]), text(f[2]), num(f, 0));
                const kv::int32 r = box.execute(0);
                out("mld=" + std::to_string(r) + ",opt=" + std::to_string(box.getOpt()));
            } else if (verb == "msg") {
                const auto f = fields(arg, 6);
                kv::MsgBox box(text(f[4]), text(f[5]), num(f, 0), num(f, 1), num(f, 2), num(f, 3));
                const kv::int32 r = box.execute(0);
                out("msg=" + std::to_string(r) + ",accepted=" + (box.isAccepted() ? "1" : "0"));
            } else if (verb == "cntr") {
                const auto f = fields(arg, 2);
                kv::CntrBox box(text(f[0]), text(f[1]));
                const kv::int32 r = box.execute(0);
                out("cntr=" + std::to_string(r) + ",accepted=" + (box.isAccepted() ? "1" : "0"));
            } else if (verb == "info") {
                const auto f = fields(arg, 5);
                info = std::make_unique<kv::InfoPanel>(text(f[4]), num(f, 0), num(f, 1), num(f, 2),
                                                       num(f, 3));
            } else if (verb == "infoshow") {
                info->show(text(arg));
            } else if (verb == "infodisp") {
                info->display(-1, -1);
            } else if (verb == "inforun") {
                out("info=" + std::to_string(info->execute(0)));
            } else if (verb == "getc") {
                out("key=" + std::to_string(kv::Window::rootWindow()->getKey()));
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        return 0;
    }
};

}  // namespace

KV_MAIN(BoxProg)
