// server.cpp
//    Registration, the command handlers, keys and fields.
#include "peers/wm/server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "peers/wm/charset.h"
#include "peers/wm/keymap.h"

namespace kv::velwm {

namespace {

// The request log kept for the control socket: entries and their length
// are bounded, so that a busy program cannot make it grow without end.
constexpr size_t LOG_MAX = 2000;
// A log entry longer than this is cut to this many bytes.
constexpr size_t LOG_ENTRY_MAX = 4096;
// keyTyped drops keys once this many are waiting.
constexpr size_t TYPED_MAX = 4096;
// Key labels answered by cmdKeyHelp are cut to this many bytes.
constexpr size_t LABEL_MAX = 15;

// Signal 0 probes without sending anything. EPERM means the process exists under another user, so
// it counts as alive. A pid of 0 or less is never alive.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

// Reads the process's /proc stat line. The result is -1 when the file or the ')' is missing, or
// when the parent field does not parse.
pid_t parentOf(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return -1;
    // The command name may hold blanks and parentheses: the fields after
    // the last ')' are "state ppid ...".
    const size_t rp = line.rfind(')');
    if (rp == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(rp + 1));
    std::string state;
    long ppid = -1;
    rest >> state >> ppid;
    return static_cast<pid_t>(ppid);
}

bool descendsFrom(pid_t pid, pid_t ancestor)
{
    // The pid itself counts as descending from itself. The walk stops after 64 steps, at pid 1, or
    // when parentOf gives -1.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

Server::Server(Screen &screen, Host &host, Admission admission, pid_t program)
    : screen_(screen), host_(host), admission_(admission), program_(program)
{}

void Server::answer(long type, int cmd, const std::vector<Param> &out)
{
    std::vector<uint8_t> body;
    const CommandFormat *f = commandFormat(cmd);
    // A command with no format is answered with an empty out format.
    encodeParams(f != nullptr ? f->out : "", out, body);
    host_.reply(type, body);
}

void Server::handle(const Request &r)
{
    // Fewer than two bytes cannot hold the command number.
    if (r.body.size() < 2 || r.oversized) {
        std::fprintf(stderr, "velwm: refused a message of %zu bytes from type %ld\n", r.body.size(),
                     r.type);
        return;
    }
    // The command is a big-endian 16-bit number: bytes 0x01 0x02 give 258.
    const int cmd = (r.body[0] << 8) | r.body[1];
    const CommandFormat *f = commandFormat(cmd);
    if (f == nullptr) {
        std::fprintf(stderr, "velwm: unknown command %d from type %ld\n", cmd, r.type);
        return;
    }
    std::vector<Param> in;
    size_t used = 0;
    std::string error;
    if (!decodeParams(f->in, r.body.data() + 2, r.body.size() - 2, in, used, error)) {
        std::fprintf(stderr, "velwm: malformed %s from type %ld: %s\n", f->name, r.type,
                     error.c_str());
        return;
    }
    // Requests are logged before the registration check, so refused ones appear too. Once LOG_MAX
    // is reached, new entries are dropped until takeLog empties the log.
    if (log_.size() < LOG_MAX) {
        // Registrations travel under type 1, so the sender's pid, when known, names them in the
        // log.
        const long who = r.type == 1 && r.senderKnown ? r.sender : r.type;
        std::string entry = std::to_string(who) + " " + std::to_string(cmd) +
                            (in.empty() ? "" : " " + describeParams(in));
        if (entry.size() > LOG_ENTRY_MAX)
            entry.resize(LOG_ENTRY_MAX);
        log_.push_back(std::move(entry));
    }
    if (r.type == 1) {
        if (cmd == CMD_CREATEPROCES)
            registration(r, in);
        return;  // only a registration travels under type 1
    }
    // Any other type must be the pid of a registered process, and a known sender must match it;
    // otherwise no answer is sent.
    auto it = procs_.find(static_cast<pid_t>(r.type));
    if (it == procs_.end() || (r.senderKnown && r.sender != it->first)) {
        std::fprintf(stderr, "velwm: no answer to %s under type %ld: sender %ld not registered\n",
                     f->name, r.type, r.senderKnown ? static_cast<long>(r.sender) : -1L);
        return;
    }
    dispatch(it->second, cmd, in);
}

void Server::registration(const Request &r, const std::vector<Param> &in)
{
    const pid_t pid = static_cast<pid_t>(in[0].num);
    int result = 0;
    // A sender that differs from the pid is a launcher. Its pid must be the direct parent of the
    // announced pid, and the terminal must be acquired.
    if (r.senderKnown && r.sender != pid) {
        // A launcher asks for the terminal on behalf of its child.
        if (pid > 0 && parentOf(pid) == r.sender && host_.acquireTerminal()) {
            Proc l;
            l.pid = r.sender;
            l.name = in[1].text;
            l.launcher = true;
            l.program = pid;
            procs_[r.sender] = std::move(l);
            // Announcing the child lets its own later registration pass the announced check.
            announced_.insert(pid);
            result = 1;
        }
    } else if (pid > 0 && alive(pid)) {
        // Otherwise the pid must have been announced or already be registered, unless admission is
        // any, or is program and the pid descends from the program.
        bool ok = announced_.count(pid) != 0 || procs_.count(pid) != 0;
        if (admission_ == Admission::any)
            ok = true;
        else if (admission_ == Admission::program && program_ > 0 && descendsFrom(pid, program_))
            ok = true;
        if (ok) {
            announced_.erase(pid);
            // Re-registering keeps the existing entry's state; only the pid and name are set.
            Proc &p = procs_[pid];
            p.pid = pid;
            p.name = in[1].text;
            result = 1;
        }
    }
    // The result is answered under type 1, because the process is not yet known by its pid.
    answer(1, CMD_CREATEPROCES, {numParam('I', result)});
}

WmWindow *Server::current(Proc &p)
{
    WmWindow *w = screen_.find(p.current);
    // When the current window is gone or not the caller's, window 0 becomes current.
    if (w == nullptr || (w->id != 0 && w->owner != p.pid)) {
        p.current = 0;
        w = screen_.find(0);
    }
    return w;
}

WmWindow *Server::owned(Proc &p, int id)
{
    WmWindow *w = screen_.find(id);
    // Window 0 counts as owned by every process.
    if (w == nullptr || (id != 0 && w->owner != p.pid))
        return nullptr;
    return w;
}

void Server::forgetRemovedWindows()
{
    for (auto &[pid, p] : procs_) {
        p.history.erase(std::remove_if(p.history.begin(), p.history.end(),
                                       [&](int h) { return screen_.find(h) == nullptr; }),
                        p.history.end());
        if (screen_.find(p.current) == nullptr) {
            // A vanished current window is replaced by the last history entry. With no history
            // left, the owner's topmost window is used, or 0 when it has none.
            p.current = p.history.empty() ? screen_.topOf(p.pid) : p.history.back();
            if (!p.history.empty())
                p.history.pop_back();
        }
    }
}

void Server::unregister(pid_t pid)
{
    auto it = procs_.find(pid);
    if (it == procs_.end())
        return;
    const bool launcher = it->second.launcher;
    const pid_t prog = it->second.program;
    // Windows and the entry go first; forgetRemovedWindows then repairs every other process's
    // current window and history.
    screen_.removeOwned(pid);
    procs_.erase(it);
    forgetRemovedWindows();
    if (pid == suspender_) {
        suspender_ = 0;
        // Somebody else still draws: the terminal is theirs again.  When
        // nobody does, the program's last words stay as they are.
        bool others = false;
        // Only processes that are not launchers count as someone who still draws.
        for (const auto &[other, q] : procs_)
            others = others || !q.launcher;
        if (others)
            host_.suspendTerminal(false);
    }
    if (launcher) {
        // A launcher's end also ends its program's registration and announcement, and gives the
        // terminal back.
        unregister(prog);
        announced_.erase(prog);
        host_.releaseTerminal();
    }
    host_.refresh(false);
}

void Server::reap()
{
    std::vector<pid_t> dead;
    // Dead pids are collected first because unregister erases entries from procs_.
    for (const auto &[pid, p] : procs_)
        if (!alive(pid))
            dead.push_back(pid);
    for (pid_t pid : dead)
        unregister(pid);
    for (auto it = announced_.begin(); it != announced_.end();)
        it = alive(*it) ? std::next(it) : announced_.erase(it);
    // A death can move the focus to a waiting process, so queued keys are offered again.
    if (!dead.empty())
        deliver();
}

void Server::startWait()
{
    // The new field or prompt is shown before any waiting keys are fed to it.
    host_.refresh(false);
    deliver();
}

void Server::dispatch(Proc &p, int cmd, const std::vector<Param> &in)
{
    using Handler = void (Server::*)(const Call &);
    struct Entry {
        int cmd;
        Handler fn;
    };
    static constexpr Entry table[] = {
        // Windows
        {CMD_CREATE, &Server::cmdCreate},
        {CMD_DELETE, &Server::cmdDelete},
        {CMD_DELETEALL, &Server::cmdDeleteAll},
        {CMD_SWITCHTO, &Server::cmdSwitchTo},
        {CMD_CURRENT, &Server::cmdCurrent},
        {CMD_SETBORDER, &Server::cmdSetBorder},
        {CMD_GETATTR, &Server::cmdGetAttr},
        {CMD_ORGCOL, &Server::cmdGeometry},
        {CMD_ORGROW, &Server::cmdGeometry},
        {CMD_LINE, &Server::cmdGeometry},
        {CMD_COL, &Server::cmdGeometry},
        {CMD_WIDTH, &Server::cmdGeometry},
        {CMD_HEIGHT, &Server::cmdGeometry},
        {CMD_PARENT, &Server::cmdGeometry},
        {CMD_INCHAR, &Server::cmdCell},
        {CMD_INATTR, &Server::cmdCell},
        // Not moved or resized by the user: the answer is 0.
        {CMD_MOVE, &Server::cmdZero},
        {CMD_RESIZE, &Server::cmdZero},
        // Output and the terminal
        {CMD_FLUSH, &Server::cmdFlush},
        {CMD_REFRESH, &Server::cmdRefresh},
        {CMD_REDRAW, &Server::cmdRefresh},
        {CMD_RESETTTY, &Server::cmdResetTty},
        {CMD_SETTTY, &Server::cmdSetTty},
        // Keys and fields
        {CMD_GETC, &Server::cmdGetc},
        {CMD_GETS, &Server::cmdGets},
        {CMD_GETFIELD, &Server::cmdGetField},
        {CMD_KEYREADY, &Server::cmdKeyReady},
        {CMD_KEYHELP, &Server::cmdKeyHelp},
        // Settings
        {CMD_GETTAB, &Server::cmdGetTab},
        {CMD_SETTAB, &Server::cmdSetting},
        {CMD_STATUSLINE, &Server::cmdSetting},
        {CMD_INTERRUPTS, &Server::cmdSetting},
        {CMD_SETRAW, &Server::cmdSetting},
        {CMD_SETSERVICES, &Server::cmdSetting},
        {CMD_APLHELP, &Server::cmdNothing},
        {CMD_SETAPLHELP, &Server::cmdSetAplHelp},
        // Processes
        {CMD_CREATEPROCES, &Server::cmdAnnounce},
        {CMD_DELETEPROCES, &Server::cmdDeleteProcess},
        {CMD_PROCESS, &Server::cmdZero},
        {CMD_SERVICE, &Server::cmdZero},
    };
    const Call call{p, cmd, in};
    // A linear search. Commands that have a format but no entry are answered empty.
    for (const Entry &e : table) {
        if (e.cmd == cmd) {
            (this->*e.fn)(call);
            return;
        }
    }
    cmdNothing(call);
}

// Answers go out under the caller's pid as the message type.
void Server::replyNone(const Call &c) { answer(c.p.pid, c.cmd, {}); }

void Server::replyNum(const Call &c, char kind, int32_t v)
{
    answer(c.p.pid, c.cmd, {numParam(kind, v)});
}

void Server::cmdCreate(const Call &c)
{
    // Slots: parent, row, col, height, width, border, attr, label.
    Proc &p = c.p;
    const int id = screen_.create(p.pid, c.num(0), c.num(1), c.num(2), c.num(3), c.num(4), c.num(5),
                                  c.num(6), c.in[7].text);
    // On success the new window becomes current, and the old one, if it still exists, goes onto
    // the history. Failure answers -1.
    if (id > 0) {
        if (screen_.find(p.current) != nullptr)
            p.history.push_back(p.current);
        p.current = id;
    }
    replyNum(c, 'I', id);
}

void Server::cmdDelete(const Call &c)
{
    // Window 0 and windows of other processes are ignored; the answer is empty either way.
    if (c.num(0) != 0 && owned(c.p, c.num(0)) != nullptr) {
        screen_.remove(c.num(0));
        forgetRemovedWindows();
    }
    replyNone(c);
}

void Server::cmdDeleteAll(const Call &c)
{
    screen_.removeOwned(c.p.pid);
    forgetRemovedWindows();
    replyNone(c);
}

void Server::cmdSwitchTo(const Call &c)
{
    Proc &p = c.p;
    const int id = c.num(0);
    // An id the caller does not own answers -1. Window 0 is accepted, though raise leaves it in
    // place.
    if (owned(p, id) == nullptr) {
        replyNum(c, 'I', -1);
        return;
    }
    const int prev = p.current;
    if (prev != id) {
        if (screen_.find(prev) != nullptr)
            p.history.push_back(prev);
        // The history keeps the last 64 windows, dropping the oldest.
        if (p.history.size() > 64)
            p.history.erase(p.history.begin());
    }
    p.current = id;
    screen_.raise(id);
    replyNum(c, 'I', prev);
}

void Server::cmdCurrent(const Call &c) { replyNum(c, 'I', current(c.p)->id); }

void Server::cmdSetBorder(const Call &c)
{
    WmWindow *w = current(c.p);
    // Window 0 never gets a frame.
    if (w->id != 0)
        screen_.setBorder(*w, c.num(0), c.in[1].text);
    replyNone(c);
}

void Server::cmdGetAttr(const Call &c) { replyNum(c, 'L', current(c.p)->textAttr); }

// Where a window is and how big: of any window, not only the caller's.
void Server::cmdGeometry(const Call &c)
{
    const WmWindow *w = screen_.find(c.num(0));
    if (w == nullptr) {
        replyNum(c, 'I', -1);
        return;
    }
    int r = 0, col = 0;
    screen_.origin(*w, r, col);
    int v = 0;
    switch (c.cmd) {
    case CMD_ORGCOL: v = col; break;
    case CMD_ORGROW: v = r; break;
    case CMD_LINE: v = w->curRow; break;
    case CMD_COL: v = w->curCol; break;
    case CMD_WIDTH: v = w->width; break;
    case CMD_HEIGHT: v = w->height; break;
    // For CMD_PARENT, window 0 answers -1.
    default: v = w->id == 0 ? -1 : w->parent; break;
    }
    replyNum(c, 'I', v);
}

// The character or attribute of a cell of the current window.
void Server::cmdCell(const Call &c)
{
    const WmWindow *w = current(c.p);
    const int r = c.num(0), col = c.num(1);
    Cell cell;
    // Coordinates outside the inner area answer a default cell: a space with attribute 0.
    if (r >= 0 && r < w->height && col >= 0 && col < w->width)
        cell = w->at(r, col);
    if (c.cmd == CMD_INCHAR)
        replyNum(c, 'I', cell.ch);
    else
        replyNum(c, 'L', cell.attr);
}

void Server::cmdZero(const Call &c) { replyNum(c, 'I', 0); }

void Server::cmdNothing(const Call &c) { replyNone(c); }

void Server::cmdFlush(const Call &c)
{
    WmWindow *w = current(c.p);
    // The output state belongs to the process, so a sequence split between two flushes continues
    // in its current window.
    screen_.write(*w, c.in[0].text, c.p.out, c.p.tab);
    if (screen_.takeBell())
        host_.beep();
    replyNone(c);
}

void Server::cmdRefresh(const Call &c)
{
    host_.refresh(c.cmd == CMD_REDRAW);
    replyNone(c);
}

void Server::cmdResetTty(const Call &c)
{
    // The suspender is recorded so that unregister can give the terminal back if this process ends
    // while the terminal is suspended.
    suspender_ = c.p.pid;
    host_.suspendTerminal(true);
    replyNone(c);
}

void Server::cmdSetTty(const Call &c)
{
    suspender_ = 0;
    host_.suspendTerminal(false);
    replyNone(c);
}

// The key, line and field requests are answered when the keys come.
void Server::cmdGetc(const Call &c)
{
    // No answer is sent here; deliver answers once a key reaches this process.
    c.p.wait = Wait::key;
    startWait();
}

void Server::cmdGets(const Call &c)
{
    Proc &p = c.p;
    WmWindow *w = current(p);
    // The field runs from the cursor to the right edge and is at least 1 wide: width 80 with the
    // cursor at 70 gives 10. A cursor on the frame is clamped first.
    const int width = std::max(1, w->width - std::clamp(w->curCol, 0, w->width - 1));
    p.editor.start(*w, c.in[0].text, MAX_FIELD, width, "", "");
    p.editor.draw(*w);
    p.wait = Wait::line;
    startWait();
}

void Server::cmdGetField(const Call &c)
{
    // Slots: a, text, mode, length, width, extra, mask attributes, display mask.
    Proc &p = c.p;
    WmWindow *w = current(p);
    p.editor.start(*w, c.in[1].text, c.num(3), c.num(4), c.in[6].text, c.in[7].text);
    p.editor.draw(*w);
    p.wait = Wait::field;
    startWait();
}

void Server::cmdKeyReady(const Call &c)
{
    // Answers 1 only when keys are queued and the caller holds the focus.
    replyNum(c, 'I', (!typed_.empty() && focus() == c.p.pid) ? 1 : 0);
}

void Server::cmdKeyHelp(const Call &c)
{
    // Our own key table is tried first; the caller's text is used only when it has no label.
    std::string label = keyLabel(c.num(0));
    if (label.empty())
        label = c.in[1].text;
    if (label.size() > LABEL_MAX)
        label.resize(LABEL_MAX);
    answer(c.p.pid, c.cmd, {textParam(label)});
}

void Server::cmdGetTab(const Call &c) { replyNum(c, 'I', c.p.tab); }

// The settings a process keeps for itself; none is answered.
void Server::cmdSetting(const Call &c)
{
    Proc &p = c.p;
    switch (c.cmd) {
    // The tab width is kept within 1..80.
    case CMD_SETTAB: p.tab = std::clamp<int32_t>(c.num(0), 1, 80); break;
    case CMD_STATUSLINE: p.statusLine = c.num(0); break;
    case CMD_INTERRUPTS: p.interrupts = c.num(0); break;
    case CMD_SETRAW: p.raw = c.num(0); break;
    case CMD_SETSERVICES: p.services = c.num(0); break;
    default: break;
    }
    replyNone(c);
}

void Server::cmdSetAplHelp(const Call &c)
{
    aplHelp_[0] = c.in[0].text;
    aplHelp_[1] = c.in[1].text;
    replyNone(c);
}

// A registered process announces another (a child it starts).
void Server::cmdAnnounce(const Call &c)
{
    const pid_t other = static_cast<pid_t>(c.num(0));
    int ok = 0;
    if (other > 0 && alive(other)) {
        // The pid is only remembered while it is not yet registered. A pid that is not alive
        // answers 0.
        if (procs_.count(other) == 0)
            announced_.insert(other);
        ok = 1;
    }
    replyNum(c, 'I', ok);
}

void Server::cmdDeleteProcess(const Call &c)
{
    // Unregistering erases the caller's entry: what is needed of it is
    // taken first.
    const pid_t self = c.p.pid;
    const pid_t other = static_cast<pid_t>(c.num(0));
    if (c.p.launcher) {
        // The launcher's program has ended: its windows go and the
        // terminal goes back before the launcher hears so.
        unregister(self);
        answer(self, c.cmd, {numParam('I', 1)});
        return;
    }
    // The reply goes first, while c.p still refers to a live entry.
    replyNum(c, 'I', 1);
    if (other == self) {
        unregister(self);
    } else {
        unregister(other);
        announced_.erase(other);
    }
    // The focus may have passed to a waiting process, so queued keys are offered again.
    deliver();
}

pid_t Server::focus() const
{
    // The owner of the topmost window that belongs to a registered process holds the focus. Window
    // 0 is not in the stack, so it never decides the focus.
    for (auto it = screen_.stack().rbegin(); it != screen_.stack().rend(); ++it) {
        const WmWindow *w = screen_.find(*it);
        if (w != nullptr && procs_.count(w->owner) != 0)
            return w->owner;
    }
    // No window: the waiting process, if there is exactly one kind of answer.
    for (const auto &[pid, p] : procs_)
        if (p.wait != Wait::none)
            return pid;
    return 0;
}

void Server::keyTyped(uint8_t code)
{
    // The redraw key is acted on at once and never queued.
    if (code == WK_REDRAW) {
        host_.refresh(true);
        return;
    }
    if (typed_.size() < TYPED_MAX)
        typed_.push_back(code);
    deliver();
}

void Server::deliver()
{
    // Keys go one at a time to the focus. The loop stops when the focus is not waiting, and the
    // remaining keys stay queued.
    while (!typed_.empty()) {
        auto it = procs_.find(focus());
        if (it == procs_.end() || it->second.wait == Wait::none)
            return;
        Proc &p = it->second;
        const uint8_t k = typed_.front();
        typed_.pop_front();
        if (p.wait == Wait::key) {
            p.wait = Wait::none;
            answer(p.pid, CMD_GETC, {numParam('C', k)});
            continue;
        }
        // The window is looked up again for each key, because it may have changed between keys.
        WmWindow *w = current(p);
        const bool done = p.editor.key(k);
        if (p.editor.bell) {
            p.editor.bell = false;
            host_.beep();
        }
        p.editor.draw(*w);
        if (done) {
            const Wait was = p.wait;
            p.wait = Wait::none;
            if (was == Wait::field)
                answer(p.pid, CMD_GETFIELD, {numParam('I', k), textParam(p.editor.text())});
            else
                answer(p.pid, CMD_GETS, {textParam(p.editor.text())});
        }
        host_.refresh(false);
    }
}

bool Server::idle() const
{
    // Idle means no key is queued while some process waits for one.
    if (!typed_.empty())
        return false;
    for (const auto &[pid, p] : procs_)
        if (p.wait != Wait::none)
            return true;
    return false;
}

std::vector<std::string> Server::processLines() const
{
    std::vector<std::string> out;
    // Each line reads "pid name current-window", with "-" for an empty name, in ascending pid
    // order.
    for (const auto &[pid, p] : procs_)
        out.push_back(std::to_string(pid) + " " + (p.name.empty() ? "-" : p.name) + " " +
                      std::to_string(p.current));
    return out;
}

std::vector<std::string> Server::takeLog()
{
    std::vector<std::string> out;
    // Emptying the log makes room for new entries.
    out.swap(log_);
    return out;
}

void Server::cursor(int &row, int &col, bool &visible) const
{
    row = col = 0;
    visible = false;
    auto it = procs_.find(focus());
    if (it == procs_.end())
        return;
    // p.current is used as stored. A window that is gone leaves the cursor hidden at (0, 0).
    const WmWindow *w = screen_.find(it->second.current);
    if (w == nullptr)
        return;
    screen_.origin(*w, row, col);
    // A cursor on the frame is shown on the nearest inner cell, and the result is clamped to the
    // screen.
    row = std::clamp(row + std::clamp(w->curRow, 0, w->height - 1), 0, screen_.rows() - 1);
    col = std::clamp(col + std::clamp(w->curCol, 0, w->width - 1), 0, screen_.cols() - 1);
    visible = w->cursorOn;
}

}  // namespace kv::velwm
