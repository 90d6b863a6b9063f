// panel_prog.cpp
//    A full-screen program on the toolkit's panels, cells and labels for the
//    tests: its arguments are steps run in order; objects are named by a
//    word.  It connects to the window manager of the terminal file named by
//    WICLIENT_TTY.  Results go to standard output, one per line.
//
// Test objects stand in for buttons: each run reads one key from its own
// window (unless it is told to ask for a repeat first) and ends with it:
// END gives WO_CANCEL, '!' WO_ACCEPT, '?' WO_NORESULT, '5' the result 5,
// any other key WO_CONTINUE.  Every run is traced as NAME(KEY) with the key
// it was handed in hex; enter() and leave() as +NAME and -NAME when asked.
//
// Steps (N: a name; R, C: row, column inside the panel):
//    obj:N,R,C,HOT[,FLAGS]     a test object; HOT its hot letter or - for none;
//                              FLAGS: i inactive, r asks for one repeat (3)
//                              first, e traces enter/leave, z returns 0 on END
//    cell:N,LEN,WIDTH,R,C[,TEXT]       StrCell with the value TEXT
//    hcell:N,LEN,WIDTH,R,C,TEXT,HIST   the same with a history offering HIST
//    mcell:N,MASK,R,C[,TEXT]   FStrCell on the source mask MASK
//    cmcell:N,MASK             FStrCell on MASK compiled first (refused)
//    label:N,R,C,W,ATTR,TEXT   Label (W the wrap width, ATTR -1 for none)
//    panel:P,H,W,R,C           Panel titled P
//    objs:P,N...  labels:P,N...   the panel's arrays
//    default:P,RES             a default action tracing "default", returning RES
//    action:N,RES              an action on object N tracing "action", returning RES
//    decide:P,ACC,RES          a default action that sets P's acceptance to ACC
//                              (0 or 1) itself, traces "decide" and returns RES
//    inactive:N                N->setActive(false)
//    show:P / hide:P           P.display(-1, -1) / P.unDisplay()
//    run:P,START               P.execute(START); prints "trace=<runs> P=<result> acc=<0|1|->"
//    accepted:P                prints "accepted=<P.isAccepted()>"
//    exec:N                    N.execute(0) of a cell; prints
//                              "N=<result> last=<hex> value=<value>"
//    value:N                   prints "N=<value of cell N>"
//    setvalue:N,TEXT           the cell's value
//    longvalue:N,COUNT         the cell's value: COUNT characters 0-9 repeated
//    key:N                     prints "key=<hex>" of a key read from N's window
//    labelrun:N                runs a label as an object (refused)
//    wait                      prints "key=<hex>" of a key read from a window W of
//                              its own at row 20 (made at the first wait)
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/tests/stepargs.h"
#include "winapp/window/window.h"
#include "winapp/winobj/fstrcell.h"
#include "winapp/winobj/label.h"
#include "winapp/winobj/panel.h"
#include "winapp/winobj/strcell.h"
#include "winapp/winobj/strhistory.h"

namespace {

using kv::steps::fields;
using kv::steps::num;
using kv::steps::out;

std::string trace;

void note(const std::string &what)
{
    if (!trace.empty())
        trace += ' ';
    trace += what;
}

std::string hex(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

std::string text(const kv::String &s) { return s.isNull() ? "" : kv::toCharPtr(s); }

class TestObj : public kv::WinObj {
public:
    TestObj(const std::string &name, int row, int col, char hot, const std::string &flags)
        : WinObj(row, col), name_(name), repeats_(flags.find('r') != std::string::npos ? 1 : 0),
          traceEnter_(flags.find('e') != std::string::npos),
          zeroOnEnd_(flags.find('z') != std::string::npos)
    {
        border_ = 0;
        height_ = 1;
        width_ = 4;
        hotKey_ = hot == '-' ? -1 : static_cast<unsigned char>(hot);
        active_ = flags.find('i') == std::string::npos;
    }
    bool display(kv::int32 row, kv::int32 col) override
    {
        WinObj::display(row, col);
        (*wi)(0, 0) << kv::String(name_.c_str());
        return true;
    }
    kv::int32 execute(unsigned char key) override
    {
        note(name_ + "(" + hex(key) + ")");
        if (repeats_ > 0) {
            --repeats_;
            return kv::WO_REPEAT;
        }
        const unsigned char k = wi->getKey();
        lastKey_ = k;
        if (k == kv::WK_END)
            return zeroOnEnd_ ? kv::WO_CONTINUE : kv::WO_CANCEL;
        if (action_ != nullptr && (k == kv::WK_ENTER || k == ' '))
            return action_->execute();
        switch (k) {
        case '!': return kv::WO_ACCEPT;
        case '?': return kv::WO_NORESULT;
        case '5': return 5;
        default: return kv::WO_CONTINUE;
        }
    }
    void enter() override
    {
        if (traceEnter_)
            note("+" + name_);
    }
    void leave() override
    {
        if (traceEnter_)
            note("-" + name_);
    }

private:
    std::string name_;
    int repeats_;
    bool traceEnter_;
    bool zeroOnEnd_;
};

class TestPanel : public kv::Panel {
public:
    using Panel::Panel;
    // What an action of a derived panel may do before the run ends.
    void decide(bool accepted) { accepted_ = kv::Boolean(accepted); }
    std::string acceptedState() const { return accepted_.isNull() ? "-" : accepted_ ? "1" : "0"; }
};

class TracingAction : public kv::BaseAction {
public:
    TracingAction(const std::string &name, kv::int32 result) : name_(name), result_(result) {}
    kv::int32 execute() override
    {
        note(name_);
        return result_;
    }

private:
    std::string name_;
    kv::int32 result_;
};

// Decides the panel's acceptance itself, then ends the run with its result.
class DecidingAction : public kv::BaseAction {
public:
    DecidingAction(TestPanel *panel, bool accepted, kv::int32 result)
        : panel_(panel), accepted_(accepted), result_(result)
    {}
    kv::int32 execute() override
    {
        note("decide");
        panel_->decide(accepted_);
        return result_;
    }

private:
    TestPanel *panel_;
    bool accepted_;
    kv::int32 result_;
};

class OneHistory : public kv::StrHistory {
public:
    explicit OneHistory(const std::string &offer) : offer_(offer) {}
    void recall(kv::String &value) override
    {
        note("history(" + text(value) + ")");
        value = kv::String(offer_.c_str());
    }

private:
    std::string offer_;
};

class PanelProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("panelprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        std::map<std::string, std::unique_ptr<kv::WinObj>> objs;
        std::map<std::string, std::unique_ptr<TestPanel>> panels;
        std::map<std::string, std::vector<kv::WinObj *>> objArrays;
        std::map<std::string, std::vector<kv::Label *>> labelArrays;
        std::vector<std::unique_ptr<kv::BaseAction>> actions;
        std::vector<std::unique_ptr<kv::StrHistory>> histories;
        std::unique_ptr<kv::Window> waitWin;
        auto cell = [&](const std::string &n) {
            return dynamic_cast<kv::StrCell *>(objs[n].get());
        };
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            const size_t max = verb == "label"                      ? 6
                               : verb == "cell"                     ? 6
                               : verb == "mcell"                    ? 5
                               : verb == "setvalue"                 ? 2
                               : verb == "objs" || verb == "labels" ? 64
                                                                    : 8;
            const auto f = fields(arg, max);
            const std::string &n = f[0];
            TestPanel *p = panels.count(n) ? panels[n].get() : nullptr;
            if (verb == "obj") {
                objs[n] =
                    std::make_unique<TestObj>(n, num(f, 1), num(f, 2), f.size() > 3 ? f[3][0] : '-',
                                              f.size() > 4 ? f[4] : "");
            } else if (verb == "cell" || verb == "hcell") {
                kv::StrHistory *h = nullptr;
                if (verb == "hcell") {
                    histories.push_back(std::make_unique<OneHistory>(f.size() > 6 ? f[6] : ""));
                    h = histories.back().get();
                }
                auto c =
                    std::make_unique<kv::StrCell>(num(f, 1), num(f, 2), 0, num(f, 3), num(f, 4), h);
                c->setValue(kv::String(f.size() > 5 ? f[5].c_str() : ""));
                objs[n] = std::move(c);
            } else if (verb == "mcell") {
                auto c = std::make_unique<kv::FStrCell>(kv::String(f[1].c_str()), 0, num(f, 2),
                                                        num(f, 3));
                c->setValue(kv::String(f.size() > 4 ? f[4].c_str() : ""));
                objs[n] = std::move(c);
            } else if (verb == "cmcell") {
                kv::String mask(f[1].c_str());
                mask.compileMask();
                objs[n] = std::make_unique<kv::FStrCell>(mask, 0, 1, 1);
            } else if (verb == "label") {
                objs[n] = std::make_unique<kv::Label>(kv::String(f[5].c_str()), num(f, 1),
                                                      num(f, 2), num(f, 3), num(f, 4));
            } else if (verb == "panel") {
                panels[n] = std::make_unique<TestPanel>(kv::String(n.c_str()), num(f, 1), num(f, 2),
                                                        num(f, 3), num(f, 4));
            } else if (verb == "objs") {
                auto &a = objArrays[n];
                for (size_t k = 1; k < f.size(); ++k)
                    a.push_back(objs[f[k]].get());
                p->InitObjs(a.data(), static_cast<kv::int32>(a.size()));
            } else if (verb == "labels") {
                auto &a = labelArrays[n];
                for (size_t k = 1; k < f.size(); ++k)
                    a.push_back(static_cast<kv::Label *>(objs[f[k]].get()));
                p->InitLabels(a.data(), static_cast<kv::int32>(a.size()));
            } else if (verb == "default") {
                actions.push_back(std::make_unique<TracingAction>("default", num(f, 1)));
                p->setDefaultAction(actions.back().get());
            } else if (verb == "decide") {
                actions.push_back(std::make_unique<DecidingAction>(p, num(f, 1) != 0, num(f, 2)));
                p->setDefaultAction(actions.back().get());
            } else if (verb == "action") {
                actions.push_back(std::make_unique<TracingAction>("action", num(f, 1)));
                objs[n]->setAction(actions.back().get());
            } else if (verb == "inactive") {
                if (p != nullptr)
                    p->setActive(false);
                else
                    objs[n]->setActive(false);
            } else if (verb == "show") {
                p->display(-1, -1);
            } else if (verb == "hide") {
                p->unDisplay();
            } else if (verb == "run") {
                trace.clear();
                const kv::int32 r = p->execute(static_cast<unsigned char>(num(f, 1)));
                out("trace=" + trace + " " + n + "=" + std::to_string(r) +
                    " acc=" + p->acceptedState());
            } else if (verb == "accepted") {
                out(std::string("accepted=") + (p->isAccepted() ? "1" : "0"));
            } else if (verb == "exec") {
                trace.clear();
                kv::StrCell *c = cell(n);
                const kv::int32 r = c->execute(0);
                out(n + "=" + std::to_string(r) + " last=" + hex(c->lastKey()) +
                    " value=" + text(c->value()) + (trace.empty() ? "" : " trace=" + trace));
            } else if (verb == "value") {
                out(n + "=" + text(cell(n)->value()));
            } else if (verb == "setvalue") {
                cell(n)->setValue(kv::String(f[1].c_str()));
            } else if (verb == "longvalue") {
                std::string v;
                for (int k = 0; k < num(f, 1); ++k)
                    v += static_cast<char>('0' + k % 10);
                cell(n)->setValue(kv::String(v.c_str()));
            } else if (verb == "key") {
                kv::Window *w = p != nullptr ? p->window() : objs[n]->window();
                out("key=" + hex(w->getKey()));
            } else if (verb == "wait") {
                if (!waitWin)
                    waitWin = std::make_unique<kv::Window>(20, 0, 1, 10, 242, kv::String("W"), 0);
                out("key=" + hex(waitWin->getKey()));
            } else if (verb == "labelrun") {
                objs[n]->execute(0);
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        // Objects go before the panels that show them.
        objs.clear();
        return 0;
    }
};

}  // namespace

KV_MAIN(PanelProg)
