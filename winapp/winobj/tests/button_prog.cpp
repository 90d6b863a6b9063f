// button_prog.cpp
//    A full-screen program on the buttons for the button tests: its
//    arguments are steps run in order; objects are named by a word.  The
//    objects are shown in the root window.  Results go one per line to
//    standard output.
//
// Steps (N: a name; R, C, W: row, column, width; ACT: the action of a push
// button, "none", or the result its action returns, printed as
// "N pressed" each time it runs, "wait" for one that returns 0 after
// waiting for a key typed in the root window):
//    push:N,R,C,W,ACT,TEXT      PushButton
//    default:N,R,C,W,ACT,TEXT   DefaultButton
//    check:N,R,C,W,V,TEXT       CheckBox of value V (0/1)
//    radio:N,R,C,W,MARK,TITLE   RadioButton
//    item:N,SEL,TEXT            N.addItem(TEXT, SEL)
//    setvalue:N,V               radio N.setValue(V)
//    inactive:N                 N.setActive(false)
//    show:N                     N.display(-1, -1)
//    hide:N                     N.unDisplay()
//    hot:N                      prints "N hot=<hotKey()>,default=<0|1>"
//    run:N,KEY                  N.execute(KEY), prints "N=<result>,<lastKey>"
//                               and for a check box or radio ",v=<value>"
//    del:N                      delete N
//    getc                       a key read in the root window, prints "key=<code>"
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "winapp/window/window.h"
#include "winapp/winobj/checkbox.h"
#include "winapp/winobj/defaultbutton.h"
#include "winapp/winobj/pushbutton.h"
#include "winapp/winobj/radiobutton.h"

namespace {

void out(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::vector<std::string> fields(const std::string &s, size_t max)
{
    std::vector<std::string> f;
    size_t at = 0;
    while (f.size() + 1 < max) {
        const size_t comma = s.find(',', at);
        if (comma == std::string::npos)
            break;
        f.push_back(s.substr(at, comma - at));
        at = comma + 1;
    }
    f.push_back(s.substr(at));
    return f;
}

int num(const std::vector<std::string> &f, size_t k)
{
    return k < f.size() ? static_cast<int>(std::strtol(f[k].c_str(), nullptr, 0)) : 0;
}

class Act : public kv::BaseAction {
public:
    Act(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {}
    kv::int32 execute() override
    {
        out(name_ + " pressed");
        if (what_ == "wait") {
            out("key=" + std::to_string(kv::Window::rootWindow()->getKey()));
            return kv::WO_CONTINUE;
        }
        return static_cast<kv::int32>(std::strtol(what_.c_str(), nullptr, 0));
    }

private:
    std::string name_, what_;
};

class ButtonProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("buttonprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        std::map<std::string, kv::WinObj *> objs;
        std::vector<std::unique_ptr<Act>> actions;
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            const size_t nf = verb == "item" ? 3 : verb == "setvalue" || verb == "run" ? 2 : 6;
            const auto f = fields(arg, nf);
            const std::string &n = f[0];
            kv::WinObj *o = objs.count(n) ? objs[n] : nullptr;
            const kv::String text(f.back().c_str());
            if (verb == "push" || verb == "default") {
                kv::BaseAction *a = nullptr;
                if (f[4] != "none") {
                    actions.push_back(std::make_unique<Act>(n, f[4]));
                    a = actions.back().get();
                }
                if (verb == "push")
                    objs[n] = new kv::PushButton(num(f, 1), num(f, 2), text, num(f, 3), a);
                else
                    objs[n] = new kv::DefaultButton(num(f, 1), num(f, 2), text, num(f, 3), a);
            } else if (verb == "check") {
                objs[n] = new kv::CheckBox(num(f, 1), num(f, 2), text, num(f, 4) != 0, num(f, 3));
            } else if (verb == "radio") {
                objs[n] = new kv::RadioButton(num(f, 1), num(f, 2), text, num(f, 3), f[4][0]);
            } else if (verb == "item") {
                static_cast<kv::RadioButton *>(o)->addItem(text, num(f, 1) != 0);
            } else if (verb == "setvalue") {
                static_cast<kv::RadioButton *>(o)->setValue(num(f, 1));
            } else if (verb == "inactive") {
                o->setActive(false);
            } else if (verb == "show") {
                o->display(-1, -1);
            } else if (verb == "hide") {
                o->unDisplay();
            } else if (verb == "hot") {
                out(n + " hot=" + std::to_string(o->hotKey()) +
                    ",default=" + (o->isDefault() ? "1" : "0"));
            } else if (verb == "run") {
                const kv::int32 r = o->execute(static_cast<unsigned char>(num(f, 1)));
                std::string line = n + "=" + std::to_string(r) + "," + std::to_string(o->lastKey());
                if (auto *c = dynamic_cast<kv::CheckBox *>(o))
                    line += std::string(",v=") + (c->value() ? "1" : "0");
                if (auto *rb = dynamic_cast<kv::RadioButton *>(o))
                    line += ",v=" + std::to_string(rb->value());
                out(line);
            } else if (verb == "del") {
                delete o;
                objs.erase(n);
            } else if (verb == "getc") {
                out("key=" + std::to_string(kv::Window::rootWindow()->getKey()));
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        for (auto &[name, obj] : objs)
            delete obj;
        return 0;
    }
};

}  // namespace

KV_MAIN(ButtonProg)
