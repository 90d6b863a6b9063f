// dialog_prog.cpp
//    A full-screen program on the toolkit for the dialog tests: its
//    arguments are steps run in order against the window manager of the
//    terminal named by WICLIENT_TTY (or, without it, of its own terminal).
//    Results go one per line to standard output; "\n" in a text is a
//    newline.
//
// Steps:
//    connect              WiConnect(tty, "dialogprog", null)
//    window:R,C,H,W       a framed window at R,C of H x W inside window 0,
//                         made current, prints "wid=<id>"
//    puts:TEXT            TEXT into the current window, refreshed
//    dialog:F,D,TEXT      WiDialog(F, D, "Title", "%s", TEXT), prints "dialog=<bit>"
//    msg:TEXT             WiMsg("%s", TEXT), prints "msg=<bit>"
//    notice:TEXT          Notice("%s", TEXT) through the display handler
//    nowait / wait        msgCtrl(DSP_NOWAIT) / msgCtrl(DSP_WAIT)
//    clear                msgCtrl(DSP_CLEAR)
//    ari:TEXT             AriError("%s", TEXT), prints "ari=<result>"
//    fatal:TEXT           Error("%s", TEXT): the program ends
//    abortlog:PATH        a runaway dialog's line goes to PATH
//    exec:CMD             WiExecCmd("info", CMD), prints "exec=<status>"
//    format:FMT           the format through the engine, prints "text=<text>"
//    current              prints "current=<WiCurrent()>"
//    getc                 WiGetc(), prints "key=<code>"
//    pid                  prints "pid=<process id>"
//    sigstate             prints "sigint=<ignored|caught>" and "mask=<empty|set>"
//                         (as the frame found them)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "kfound/basic/report.h"
#include "kfound/expr/format.h"
#include "kfound/mainobj.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wiexec.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace {

void out(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string unescape(const std::string &s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
            r += '\n';
            ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}

class DialogProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("dialogprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        const char *ttyEnv = std::getenv("WICLIENT_TTY");
        const std::string tty = ttyEnv != nullptr ? ttyEnv : kv::toCharPtr(kv::getTty());
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg =
                colon == std::string::npos ? "" : unescape(step.substr(colon + 1));
            if (verb == "connect") {
                kv::WiConnect(tty.c_str(), "dialogprog", nullptr);
            } else if (verb == "window") {
                int r = 0, c = 0, h = 0, w = 0;
                std::sscanf(arg.c_str(), "%d,%d,%d,%d", &r, &c, &h, &w);
                out("wid=" + std::to_string(
                                 kv::WiCreate(0, static_cast<kv::int16>(r),
                                              static_cast<kv::int16>(c), static_cast<kv::int16>(h),
                                              static_cast<kv::int16>(w), 242, "Main", 0)));
            } else if (verb == "puts") {
                kv::WiPuts(arg.c_str());
                kv::WiRefresh();
            } else if (verb == "dialog") {
                int f = 0, d = 0, at = 0;
                std::sscanf(arg.c_str(), "%i,%i,%n", &f, &d, &at);
                out("dialog=" + std::to_string(kv::WiDialog(f, d, "Title", "%s",
                                                            arg.substr(static_cast<size_t>(at)))));
            } else if (verb == "msg") {
                out("msg=" + std::to_string(kv::WiMsg("%s", arg)));
            } else if (verb == "notice") {
                kv::Notice("%s", arg);
            } else if (verb == "nowait") {
                kv::msgCtrl(kv::DSP_NOWAIT);
            } else if (verb == "wait") {
                kv::msgCtrl(kv::DSP_WAIT);
            } else if (verb == "clear") {
                kv::msgCtrl(kv::DSP_CLEAR);
            } else if (verb == "ari") {
                out("ari=" + std::to_string(kv::AriError("%s", arg)));
            } else if (verb == "fatal") {
                kv::Error("%s", arg);
            } else if (verb == "abortlog") {
                kv::WiSetAbortLog(arg.c_str());
            } else if (verb == "exec") {
                std::string cmd = arg;
                char info[] = "info";
                out("exec=" + std::to_string(kv::WiExecCmd(info, cmd.data())));
            } else if (verb == "format") {
                std::string text;
                kv::vformat(text, arg.c_str(), {});
                out("text=" + text);
            } else if (verb == "current") {
                out("current=" + std::to_string(kv::WiCurrent()));
            } else if (verb == "getc") {
                out("key=" + std::to_string(kv::WiGetc()));
            } else if (verb == "sigstate") {
                struct sigaction sa {};
                ::sigaction(SIGINT, nullptr, &sa);
                out(std::string("sigint=") + (sa.sa_handler == SIG_IGN ? "ignored" : "caught"));
                sigset_t mask;
                ::sigprocmask(SIG_BLOCK, nullptr, &mask);
                out(std::string("mask=") + (sigisemptyset(&mask) ? "empty" : "set"));
            } else if (verb == "pid") {
                out("pid=" + std::to_string(::getpid()));
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        return 0;
    }
};

}  // namespace

KV_MAIN(DialogProg)
