// filemenu_prog.cpp
//    A full-screen program on the file and directory menus for their tests:
//    its arguments are steps run in order; menus are named by a word (also
//    their title).  The process connects through the first window shown, to
//    the window manager of the terminal file named by WICLIENT_TTY.
//    Results go one per line to standard output.
//
// Steps:
//    files:N,H,W,R,C,DIR[,PATTERN]   FileMenu(N, PATTERN, H, W, R, C, DIR)
//    dirs:N,H,W,R,C,DIR[,F]          DirMenu(N, file menu F, H, W, R, C, DIR)
//    setdir:N,DIR                    N.setDir(DIR) ("-": the null String)
//    run:N[,K]                       prints "N=<execute(K)>,<currOpt>,<lastKey>,<dir>"
//                                    and, for a file menu, ",<chosen file>"
//    show:N                          prints "N.shown=<display(-1, -1)>"
//    reads:N                         prints "N.reads=<list entries read so far>"
//    asuser:UID                      connects to the window manager, then
//                                    judges access as user UID (the
//                                    effective user id changes; the process
//                                    keeps its capabilities)
//    wait                            a window "W" at the bottom asks for
//                                    one key, prints "key=<code>"
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/window/tests/stepargs.h"
#include "winapp/window/window.h"
#include "winapp/winobj/dirmenu.h"
#include "winapp/winobj/filemenu.h"

namespace {

using kv::steps::num;
using kv::steps::out;

kv::String str(const std::vector<std::string> &f, size_t k)
{
    return k < f.size() && f[k] != "-" ? kv::String(f[k].c_str()) : kv::String();
}

std::string text(const kv::String &s) { return s ? kv::toCharPtr(s) : ""; }

// Counts the list entries the menu reads, to show it reads only what it
// shows.
class CountingFileMenu : public kv::FileMenu {
public:
    using FileMenu::FileMenu;
    void fpRead(kv::int32 n, kv::String &t, kv::String &s, kv::int32 &a) override
    {
        ++reads;
        FileMenu::fpRead(n, t, s, a);
    }
    long reads = 0;
};

class FileMenuProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("filemenuprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        return kv::steps::runSteps(
            [this](const std::string &verb, const std::vector<std::string> &f) {
                return run(verb, f);
            },
            "unknown or failed step ");
    }

private:
    bool run(const std::string &verb, const std::vector<std::string> &f)
    {
        const std::string &n = f[0];
        if (verb == "files") {
            files_[n] =
                std::make_unique<CountingFileMenu>(kv::String(n.c_str()), str(f, 6), num(f, 1),
                                                   num(f, 2), num(f, 3), num(f, 4), str(f, 5));
        } else if (verb == "dirs") {
            auto *fm = f.size() > 6 ? files_.at(f[6]).get() : nullptr;
            if (fm != nullptr)
                dirs_[n] =
                    std::make_unique<kv::DirMenu>(kv::String(n.c_str()), *fm, num(f, 1), num(f, 2),
                                                  num(f, 3), num(f, 4), str(f, 5));
            else
                dirs_[n] = std::make_unique<kv::DirMenu>(num(f, 1), num(f, 2), num(f, 3), num(f, 4),
                                                         str(f, 5));
        } else if (verb == "setdir") {
            if (files_.count(n))
                files_[n]->setDir(str(f, 1));
            else
                dirs_.at(n)->setDir(str(f, 1));
        } else if (verb == "run") {
            const auto key = static_cast<unsigned char>(num(f, 1));
            if (files_.count(n)) {
                CountingFileMenu &m = *files_[n];
                const kv::int32 r = m.execute(key);
                out(n + "=" + std::to_string(r) + "," + std::to_string(m.currOpt()) + "," +
                    std::to_string(m.lastKey()) + "," + text(m.retDir()) + "," + text(m.chosen()));
            } else {
                kv::DirMenu &m = *dirs_.at(n);
                const kv::int32 r = m.execute(key);
                out(n + "=" + std::to_string(r) + "," + std::to_string(m.currOpt()) + "," +
                    std::to_string(m.lastKey()) + "," + text(m.retDir()));
            }
        } else if (verb == "show") {
            kv::ScrollMenu &m =
                files_.count(n) ? static_cast<kv::ScrollMenu &>(*files_[n]) : *dirs_.at(n);
            out(n + ".shown=" + std::to_string(m.display(-1, -1)));
        } else if (verb == "reads") {
            out(n + ".reads=" + std::to_string(files_.at(n)->reads));
        } else if (verb == "asuser") {
            // Keep the capabilities across the change of the effective user:
            // the window manager's queues stay reachable, while the menus
            // judge access as that user.
            kv::WiConnect(kv::toCharPtr(kv::getTty()), "filemenuprog", nullptr);
            if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 ||
                ::seteuid(static_cast<uid_t>(num(f, 0))) != 0)
                return false;
        } else if (verb == "wait") {
            kv::Window w(22, 0, 1, 10, 242, kv::String("W"), 0);
            out("key=" + std::to_string(w.getKey()));
        } else {
            return false;
        }
        return true;
    }

    std::map<std::string, std::unique_ptr<CountingFileMenu>> files_;
    std::map<std::string, std::unique_ptr<kv::DirMenu>> dirs_;
};

}  // namespace

KV_MAIN(FileMenuProg)
