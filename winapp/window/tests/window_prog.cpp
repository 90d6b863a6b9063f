// window_prog.cpp
//    A full-screen program on Window and WinObj for the window tests: its
//    arguments are steps run in order; windows and objects are named by a
//    word.  The process connects through the first Window shown, to the
//    window manager of the terminal file named by WICLIENT_TTY.  Results go
//    one per line to standard output.
//
// Steps (N: a name; R, C, H, W: row, column, height, width):
//    win:N,R,C,H,W        Window(R, C, H, W, 242, N, 0) in the default parent, prints "N=<id>"
//    sub:N,P,R,C,H,W      the same inside window P
//    auto:N,H,W           Window(H, W, 242, N, 0), placed by the window manager
//    hidden:N             Window(), not shown
//    show:N,R,C,H,W       N.display(R, C, H, W, 242, N, 0), prints "N=<id>"
//    put:N,TEXT           N << String(TEXT)
//    null:N / high:N      N << the null / the high-value String
//    cstr:N,TEXT          N << TEXT as C text
//    num:N,TEXT           N << Num(TEXT)
//    long:N,V             N << V (a long)
//    chr:N,HEX            N << the character with that code
//    goto:N,L,C           N(L, C)
//    beep:N               N.beep()
//    del:N / undisplay:N  delete N / N.unDisplay()
//    defpar:N / defpar:-  Window::setDefPar(N / null)
//    refresh              Window::refresh()
//    current              prints "currwin=<Window::currentId()>"
//    key:N                prints "key=<N.getKey()>"
//    field:N,LEN,TEXT     N.getField on TEXT, prints "field=<key>:<text>"
//    bigfield:N,D,LEN     N.getField on D characters with length LEN,
//                         prints "field=<key>:<length of the text>"
//    keyhelp:K            Window::keyHelp(K), prints "label=<label>"
//    front:N              prints "front=<0|1>"
//    rootgo:L,C           the root window's cursor to L, C
//    root:TEXT            the root window << TEXT
//    obj:N,R,C            a window object at R, C (not shown)
//    objsize:N,H,W        its height and width before it is shown
//    objshow:N,R,C        N.display(R, C), prints "N=<id>,<height>,<width>"
//    objfront:N           N.front()
//    objdel:N             delete N
//    nowait:TEXT          a notice that does not wait
//    msg:TEXT             a message with OK, waited for
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"
#include "kfound/itypes/num.h"
#include "kfound/mainobj.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/window/tests/stepargs.h"
#include "winapp/window/window.h"
#include "winapp/winobj/winobj.h"

namespace {

using kv::steps::fields;
using kv::steps::num;
using kv::steps::out;

class TestObj : public kv::WinObj {
public:
    TestObj(kv::int32 row, kv::int32 col) : WinObj(row, col) { setBorder(242); }
    kv::int32 execute(unsigned char) override { return kv::WO_CONTINUE; }
    void size(kv::int32 h, kv::int32 w)
    {
        height_ = h;
        width_ = w;
    }
    kv::int32 height() const { return height_; }
    kv::int32 width() const { return width_; }
};

class WindowProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("windowprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        // What a step makes lives until the process ends, as a full-screen
        // program's windows do; the maps are never destroyed, so nothing left
        // in them at exit counts as lost to the leak checker.
        static auto &wins = *new std::map<std::string, kv::Window *>;
        static auto &objs = *new std::map<std::string, TestObj *>;
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            const auto f = fields(arg, verb == "put" || verb == "cstr" ? 2
                                       : verb == "field"               ? 3
                                                                       : 8);
            const std::string &n = f[0];
            kv::Window *w = wins.count(n) ? wins[n] : nullptr;
            const kv::String label(n.c_str());
            if (verb == "win") {
                wins[n] = new kv::Window(num(f, 1), num(f, 2), num(f, 3), num(f, 4), 242, label, 0);
                out(n + "=" + std::to_string(wins[n]->id()));
            } else if (verb == "sub") {
                wins[n] = new kv::Window(*wins[f[1]], num(f, 2), num(f, 3), num(f, 4), num(f, 5),
                                         242, label, 0);
                out(n + "=" + std::to_string(wins[n]->id()));
            } else if (verb == "auto") {
                wins[n] = new kv::Window(num(f, 1), num(f, 2), 242, label, 0);
                out(n + "=" + std::to_string(wins[n]->id()));
            } else if (verb == "hidden") {
                wins[n] = new kv::Window;
            } else if (verb == "show") {
                w->display(num(f, 1), num(f, 2), num(f, 3), num(f, 4), 242, label, 0);
                out(n + "=" + std::to_string(w->id()));
            } else if (verb == "put") {
                *w << kv::String(f[1].c_str());
            } else if (verb == "null") {
                *w << kv::String();
            } else if (verb == "high") {
                *w << kv::String::high();
            } else if (verb == "cstr") {
                *w << f[1].c_str();
            } else if (verb == "num") {
                *w << kv::Num(f[1].c_str());
            } else if (verb == "long") {
                *w << static_cast<long>(std::strtol(f[1].c_str(), nullptr, 0));
            } else if (verb == "chr") {
                *w << static_cast<unsigned char>(std::strtol(f[1].c_str(), nullptr, 16));
            } else if (verb == "goto") {
                (*w)(num(f, 1), num(f, 2));
            } else if (verb == "beep") {
                w->beep();
            } else if (verb == "del") {
                delete w;
                wins.erase(n);
            } else if (verb == "undisplay") {
                w->unDisplay();
            } else if (verb == "defpar") {
                kv::Window::setDefPar(n == "-" ? nullptr : w);
            } else if (verb == "refresh") {
                kv::Window::refresh();
            } else if (verb == "current") {
                out("currwin=" + std::to_string(kv::Window::currentId()));
            } else if (verb == "key") {
                out("key=" + std::to_string(w->getKey()));
            } else if (verb == "field") {
                kv::String datum(f[2].c_str());
                const int key =
                    w->getField(1, datum, 0, num(f, 1), num(f, 1), 0, kv::String(), kv::String());
                out("field=" + std::to_string(key) + ":" +
                    (datum.isNull() ? "" : kv::toCharPtr(datum)));
            } else if (verb == "bigfield") {
                kv::String datum(std::string(static_cast<size_t>(num(f, 1)), 'x').c_str());
                const int key =
                    w->getField(1, datum, 0, num(f, 2), 40, 0, kv::String(), kv::String());
                out("field=" + std::to_string(key) + ":" + std::to_string(datum.length()));
            } else if (verb == "keyhelp") {
                kv::String lbl;
                kv::Window::keyHelp(static_cast<unsigned char>(num(f, 0)), lbl);
                out(std::string("label=") + (lbl.isNull() ? "" : kv::toCharPtr(lbl)));
            } else if (verb == "front") {
                out(std::string("front=") + (w->front() ? "1" : "0"));
            } else if (verb == "rootgo") {
                (*kv::Window::rootWindow())(num(f, 0), num(f, 1));
            } else if (verb == "root") {
                *kv::Window::rootWindow() << kv::String(arg.c_str());
            } else if (verb == "obj") {
                objs[n] = new TestObj(num(f, 1), num(f, 2));
            } else if (verb == "objsize") {
                objs[n]->size(num(f, 1), num(f, 2));
            } else if (verb == "objshow") {
                TestObj *o = objs[n];
                o->display(num(f, 1), num(f, 2));
                out(n + "=" + std::to_string(o->window()->id()) + "," +
                    std::to_string(o->height()) + "," + std::to_string(o->width()));
            } else if (verb == "objfront") {
                objs[n]->front();
            } else if (verb == "objdel") {
                delete objs[n];
                objs.erase(n);
            } else if (verb == "nowait") {
                kv::msgCtrl(kv::DSP_NOWAIT);
                kv::Notice("%s", arg);
                kv::msgCtrl(kv::DSP_WAIT);
            } else if (verb == "msg") {
                out("msg=" + std::to_string(kv::WiMsg("%s", arg)));
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        return 0;
    }
};

}  // namespace

KV_MAIN(WindowProg)
