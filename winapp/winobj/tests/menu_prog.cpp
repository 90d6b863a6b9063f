// menu_prog.cpp
//    A full-screen program on the menus for the menu tests: its arguments
//    are steps run in order; menus are named by a word (a pop-up menu's
//    name is also its title).  The process connects through the first
//    window shown, to the window manager of the terminal file named by
//    WICLIENT_TTY.  Results go one per line to standard output.
//
// Steps (N, M: menu names; K: a key code, decimal or 0xNN):
//    pop:N,R,C,HOT        PoppableMenu(N, R, C, HOT != 0)
//    bar:N,R,C,H,W        PullDownMenu(R, C, H, W)
//    code:N,TEXT,CODE     an entry returning CODE ("~" marks the hot letter)
//    attr:N,TEXT,CODE,A   the same with display attribute A
//    text:N,TEXT          N << TEXT (an entry returning -1)
//    sub:N,TEXT,M         an entry opening the pop-up menu M
//    fn:N,TEXT,V          an entry calling a function that prints "fn=V" and
//                         returns V (-1 or 7)
//    line:N               a separator
//    sectext:N,TEXT,CODE  N.setSecText(TEXT, CODE)
//    dspalways:N          N.setDspAlways(true)
//    mark:N,I / keep:N,I  N.setCurrent(I, false / true)
//    right:N              N.setRight(true) (a bar)
//    moved:N / hilit:N    N.allowMovedKeys() / N.leaveHilit()
//    inactive:N           N.setActive(false)
//    count:N              prints "N.count=<entries>"
//    show:N               prints "N.shown=<display(-1, -1)>"
//    run:N[,K]            prints "N=<execute(K)>,<currOpt>,<lastKey>"
//    del:N                deletes N
//    list:COUNT           the list the scrolling menus read: "Entry 00"...
//    listsep:I            list entry I null (a separator, or the end of a
//                         string menu's list)
//    listtext:I,TEXT      list entry I is TEXT
//    scroll:N,H,W,R,C,HOT ScrollMenu(N, the list's function, H, W, R, C, HOT)
//    strmenu:N,R,C,MAXW   StringMenu(N, the list, its size, R, C, MAXW)
//    extmenu:N,IH,R,C,MAXW ExtStringMenu(N, the list, its size, IH, R, C, MAXW)
//    dispinfo:N           N.dispinfo()
//    refill:N / refresh:N N.reFill() / N.refresh()
//    prev:N               prints "N.prev=<prevItem()>"
//    rootgo:L,C           the root window's cursor to L, C
//    wait                 a window "W" at the bottom asks for one key,
//                         prints "key=<code>"
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "winapp/window/tests/stepargs.h"
#include "winapp/window/window.h"
#include "winapp/winobj/extstringmenu.h"
#include "winapp/winobj/poppablemenu.h"
#include "winapp/winobj/pulldownmenu.h"
#include "winapp/winobj/scrollmenu.h"
#include "winapp/winobj/stringmenu.h"

namespace {

using kv::steps::num;
using kv::steps::out;

// The list of the scrolling menus (its size fixed once a menu reads it).
std::vector<kv::String> theList;

const kv::String listEntry(kv::int32 n)
{
    return n >= 0 && static_cast<size_t>(n) < theList.size() ? theList[static_cast<size_t>(n)]
                                                             : kv::String::high();
}

kv::int32 fnKeepOpen()
{
    out("fn=-1");
    return -1;
}

kv::int32 fnSeven()
{
    out("fn=7");
    return 7;
}

class MenuProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("menuprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        return kv::steps::runSteps(
            [this](const std::string &verb, const std::vector<std::string> &f) {
                return run(verb, f);
            },
            "unknown step ");
    }

private:
    bool run(const std::string &verb, const std::vector<std::string> &f)
    {
        const std::string &n = f[0];
        kv::Menu *m = menus_.count(n) ? menus_[n].get() : nullptr;
        auto *pop = dynamic_cast<kv::PoppableMenu *>(m);
        const kv::String text(f.size() > 1 ? f[1].c_str() : "");
        if (verb == "pop") {
            menus_[n] = std::make_unique<kv::PoppableMenu>(kv::String(n.c_str()), num(f, 1),
                                                           num(f, 2), num(f, 3) != 0);
        } else if (verb == "bar") {
            menus_[n] =
                std::make_unique<kv::PullDownMenu>(num(f, 1), num(f, 2), num(f, 3), num(f, 4));
        } else if (verb == "code") {
            *m << kv::MenuItem(text, num(f, 2), '~', 0);
        } else if (verb == "attr") {
            *m << kv::MenuItem(text, num(f, 2), '~', num(f, 3));
        } else if (verb == "text") {
            *m << text;
        } else if (verb == "sub") {
            *m << kv::MenuItem(text, *dynamic_cast<kv::PoppableMenu *>(menus_.at(f[2]).get()), '~',
                               0);
        } else if (verb == "fn") {
            *m << kv::MenuItem(text, num(f, 2) == -1 ? fnKeepOpen : fnSeven, '~', 0);
        } else if (verb == "line") {
            *m << kv::MenuItem(kv::String(), -1);
        } else if (verb == "sectext") {
            m->setSecText(text, num(f, 2));
        } else if (verb == "dspalways") {
            m->setDspAlways(true);
        } else if (verb == "mark" || verb == "keep") {
            m->setCurrent(num(f, 1), verb == "keep");
        } else if (verb == "right") {
            dynamic_cast<kv::PullDownMenu &>(*m).setRight(true);
        } else if (verb == "moved") {
            pop->allowMovedKeys();
        } else if (verb == "hilit") {
            pop->leaveHilit();
        } else if (verb == "inactive") {
            m->setActive(false);
        } else if (verb == "count") {
            out(n + ".count=" + std::to_string(m->itemCount()));
        } else if (verb == "show") {
            out(n + ".shown=" + std::to_string(m->display(-1, -1)));
        } else if (verb == "run") {
            const kv::int32 r = m->execute(static_cast<unsigned char>(num(f, 1)));
            out(n + "=" + std::to_string(r) + "," + std::to_string(m->currOpt()) + "," +
                std::to_string(m->lastKey()));
        } else if (verb == "del") {
            menus_.erase(n);
        } else if (verb == "list") {
            theList.clear();
            for (int k = 0; k < num(f, 0); ++k) {
                char t[32];
                std::snprintf(t, sizeof t, "Entry %02d", k);
                theList.emplace_back(t);
            }
        } else if (verb == "listsep") {
            theList.at(static_cast<size_t>(num(f, 0))) = kv::String();
        } else if (verb == "listtext") {
            theList.at(static_cast<size_t>(num(f, 0))) = text;
        } else if (verb == "scroll") {
            menus_[n] =
                std::make_unique<kv::ScrollMenu>(kv::String(n.c_str()), listEntry, num(f, 1),
                                                 num(f, 2), num(f, 3), num(f, 4), num(f, 5) != 0);
        } else if (verb == "strmenu") {
            menus_[n] = std::make_unique<kv::StringMenu>(kv::String(n.c_str()), theList.data(),
                                                         static_cast<kv::int32>(theList.size()),
                                                         num(f, 1), num(f, 2), num(f, 3));
        } else if (verb == "extmenu") {
            menus_[n] = std::make_unique<kv::ExtStringMenu>(
                kv::String(n.c_str()), theList.data(), static_cast<kv::int32>(theList.size()),
                num(f, 1), num(f, 2), num(f, 3), num(f, 4));
        } else if (verb == "dispinfo") {
            dynamic_cast<kv::ExtStringMenu &>(*m).dispinfo();
        } else if (verb == "refill") {
            dynamic_cast<kv::ScrollMenu &>(*m).reFill();
        } else if (verb == "refresh") {
            dynamic_cast<kv::ScrollMenu &>(*m).refresh();
        } else if (verb == "prev") {
            out(n + ".prev=" + std::to_string(dynamic_cast<kv::ScrollMenu &>(*m).prevItem()));
        } else if (verb == "rootgo") {
            (*kv::Window::rootWindow())(num(f, 0), num(f, 1));
        } else if (verb == "wait") {
            kv::Window w(22, 0, 1, 10, 242, kv::String("W"), 0);
            out("key=" + std::to_string(w.getKey()));
        } else {
            return false;
        }
        return true;
    }

    std::map<std::string, std::unique_ptr<kv::Menu>> menus_;
};

}  // namespace

KV_MAIN(MenuProg)
