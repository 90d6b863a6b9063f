// server.h
//    The window manager's service: registered processes, the command
//    table's handlers, keys and field editing.  Side effects on the world
//    (replies, the terminal) go through a Host, so that the same service
//    runs on a terminal and headless.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "peers/wm/fieldedit.h"
#include "peers/wm/screen.h"
#include "peers/wm/wmipc.h"
#include "peers/wm/wmproto.h"

namespace kv::velwm {

class Host {
public:
    virtual ~Host() = default;
    virtual void reply(long type, const std::vector<uint8_t> &body) = 0;
    // Shows the model on the terminal (full: redraw every cell).
    virtual void refresh(bool full) = 0;
    virtual void beep() = 0;
    // A launcher hands over the terminal; false when it cannot be taken.
    virtual bool acquireTerminal() = 0;
    virtual void releaseTerminal() = 0;
    // A program hands the terminal back for a moment (to write on it
    // directly), or takes it again: nothing is drawn meanwhile.
    virtual void suspendTerminal(bool suspend) = 0;
};

// Who may register by itself (message type 1, its own process id).
enum class Admission {
    any,       // every process (headless tests)
    program,   // the started program and its descendants
    launched,  // only processes announced by a launcher or a registered process
};

class Server {
public:
    Server(Screen &screen, Host &host, Admission admission, pid_t program = 0);

    void handle(const Request &r);
    void keyTyped(uint8_t code);
    // Drops processes that have died; true when a launcher's program ended
    // that way.
    void reap();

    // Somebody waits for a key and no typed key is left for it.
    bool idle() const;
    bool hasProcesses() const { return !procs_.empty(); }
    std::vector<std::string> processLines() const;
    std::vector<std::string> takeLog();
    // Where the terminal cursor goes: screen position and visibility.
    void cursor(int &row, int &col, bool &visible) const;

private:
    enum class Wait { none, key, field, line };
    struct Proc {
        pid_t pid = 0;
        std::string name;
        int current = 0;
        std::vector<int> history;  // windows made current before, most recent last
        OutputState out;
        int tab = 8;
        Wait wait = Wait::none;
        FieldEditor editor;
        bool launcher = false;  // a wmboot holding the terminal for `program`
        pid_t program = 0;
        int32_t interrupts = 0, raw = 0, services = 0, statusLine = 0;
    };

    // One request being answered: the registered process that sent it,
    // the command and its parameters.
    struct Call {
        Proc &p;
        int cmd;
        const std::vector<Param> &in;
        int32_t num(size_t i) const { return i < in.size() ? in[i].num : 0; }
    };

    void registration(const Request &r, const std::vector<Param> &in);
    // Hands the request to the handler of its command.
    void dispatch(Proc &p, int cmd, const std::vector<Param> &in);
    void replyNone(const Call &c);
    void replyNum(const Call &c, char kind, int32_t v);
    void cmdCreate(const Call &c);
    void cmdDelete(const Call &c);
    void cmdDeleteAll(const Call &c);
    void cmdSwitchTo(const Call &c);
    void cmdCurrent(const Call &c);
    void cmdSetBorder(const Call &c);
    void cmdGetAttr(const Call &c);
    void cmdGeometry(const Call &c);
    void cmdCell(const Call &c);
    void cmdZero(const Call &c);
    void cmdNothing(const Call &c);
    void cmdFlush(const Call &c);
    void cmdRefresh(const Call &c);
    void cmdResetTty(const Call &c);
    void cmdSetTty(const Call &c);
    void cmdGetc(const Call &c);
    void cmdGets(const Call &c);
    void cmdGetField(const Call &c);
    void cmdKeyReady(const Call &c);
    void cmdKeyHelp(const Call &c);
    void cmdGetTab(const Call &c);
    void cmdSetting(const Call &c);
    void cmdSetAplHelp(const Call &c);
    void cmdAnnounce(const Call &c);
    void cmdDeleteProcess(const Call &c);
    void answer(long type, int cmd, const std::vector<Param> &out);
    void unregister(pid_t pid);
    WmWindow *current(Proc &p);
    WmWindow *owned(Proc &p, int id);
    void forgetRemovedWindows();
    pid_t focus() const;
    void deliver();
    void startWait();

    Screen &screen_;
    Host &host_;
    Admission admission_;
    pid_t program_;
    // The process that had the terminal handed back (WiResettty), 0 when
    // none: its end gives the terminal to the processes left.
    pid_t suspender_ = 0;
    std::map<pid_t, Proc> procs_;
    std::set<pid_t> announced_;
    std::deque<uint8_t> typed_;
    std::vector<std::string> log_;
    std::string aplHelp_[2];
};

// True when `pid` is `ancestor` or descends from it (through /proc).
bool descendsFrom(pid_t pid, pid_t ancestor);
pid_t parentOf(pid_t pid);

}  // namespace kv::velwm
