// ferender.cpp
//    Front-end commands applied to the cell model.
#include "peers/frontend/ferender.h"

#include <algorithm>

namespace velfront {

namespace {

// Only the number field is set; every other field keeps what a default-constructed Value holds.
Value number(int32_t v)
{
    Value x;
    x.number = v;
    return x;
}

}  // namespace

Renderer::Renderer(int rows, int cols) : screen_(rows, cols) {}

// Returns the window that output and border commands act on. When current_ names a window that no
// longer exists, it falls back to window 0 and resets current_. The pointer is dereferenced
// without a second check, so this relies on screen_.find(0) succeeding.
kv::velwm::WmWindow &Renderer::current()
{
    kv::velwm::WmWindow *w = screen_.find(current_);
    if (w == nullptr) {
        current_ = 0;
        w = screen_.find(0);
    }
    return *w;
}

// Reads and clears the flag in one step, so each refresh that apply records is reported to one
// caller once.
bool Renderer::takeRefresh()
{
    const bool r = refreshed_;
    refreshed_ = false;
    return r;
}

std::string Renderer::text() const
{
    const std::vector<kv::velwm::Cell> cells = screen_.compose();
    std::string all;
    for (int r = 0; r < screen_.rows(); ++r) {
        std::string row = kv::velwm::Screen::rowText(cells, screen_.cols(), r);
        // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased and the line stays empty.
        row.erase(row.find_last_not_of(' ') + 1);
        all += row + "\n";
    }
    return all;
}

bool Renderer::apply(const Command &cmd, std::vector<Value> &reply)
{
    // Missing arguments read as 0 or as the empty text, so a short command still runs with
    // defaults instead of indexing past the end.
    const auto num = [&](size_t i) { return i < cmd.args.size() ? cmd.args[i].number : 0; };
    const auto txt = [&](size_t i) {
        return i < cmd.args.size() ? cmd.args[i].chars : std::string();
    };
    reply.clear();
    switch (cmd.code) {
    case 7:  // registration: the owner of the windows that follow
        // A pid of zero or below becomes 1, the value owner_ starts with.
        owner_ = num(0) > 0 ? static_cast<pid_t>(num(0)) : 1;
        return false;
    case 6: {  // parent, row, col, height, width, border, label, attr
        // The label is argument 6 and the attribute argument 7, passed in that swapped order. A
        // positive id becomes the current window; any other id is still returned.
        const int id =
            screen_.create(owner_, num(0), num(1), num(2), num(3), num(4), num(5), num(7), txt(6));
        if (id > 0)
            current_ = id;
        reply.push_back(number(id));
        return true;
    }
    case 9:
        // Window 0 is never removed. When the removal took the current window, the owner's top
        // window becomes current.
        if (num(0) != 0 && screen_.find(num(0)) != nullptr) {
            screen_.remove(num(0));
            if (screen_.find(current_) == nullptr)
                current_ = screen_.topOf(owner_);
        }
        return false;
    case 10:
        screen_.removeOwned(owner_);
        current_ = 0;
        return false;
    case 41: {
        // An unknown id answers -1 and changes nothing; otherwise the reply is the previous
        // current id, and the named window becomes current and is raised.
        if (num(0) == 0 || screen_.find(num(0)) == nullptr) {
            reply.push_back(number(-1));
            return true;
        }
        reply.push_back(number(current_));
        current_ = num(0);
        screen_.raise(current_);
        return true;
    }
    case 8:
    case 46: reply.push_back(number(cmd.code == 8 ? current_ : 0)); return true;
    case CMD_OUTPUT: {
        std::string run = txt(0);
        // A form feed at the end of a run is the refresh that ended it.
        if (!run.empty() && run.back() == '\f') {
            run.pop_back();
            refreshed_ = true;
        }
        // Output goes through current(), so a vanished current window sends it to window 0; the
        // bell the write leaves behind is taken and dropped.
        screen_.write(current(), run, out_, tab_);
        screen_.takeBell();
        return false;
    }
    case 30:
    case CMD_REFRESH: refreshed_ = true; return false;
    case 36:
        if (current_ != 0)
            screen_.setBorder(current(), num(0), txt(1));
        return false;
    // For example, 0 becomes 1 and 120 becomes 80.
    case 39: tab_ = std::clamp<int32_t>(num(0), 1, 80); return false;
    case 15: reply.push_back(number(tab_)); return true;
    case 5:
    case 17:
    case 23:
    case 25:
    case 26:
    case 27:
    case 42: {
        const kv::velwm::WmWindow *w = screen_.find(num(0));
        if (w == nullptr) {
            reply.push_back(number(-1));
            return true;
        }
        int r = 0, c = 0;
        screen_.origin(*w, r, c);
        int v = 0;
        switch (cmd.code) {
        case 25: v = c; break;
        case 26: v = r; break;
        case 23: v = w->curRow; break;
        case 5: v = w->curCol; break;
        case 42: v = w->width; break;
        case 17: v = w->height; break;
        // Only code 27 reaches this branch: the parent id, or -1 for window 0.
        default: v = w->id == 0 ? -1 : w->parent; break;
        }
        reply.push_back(number(v));
        return true;
    }
    // Unknown codes leave the reply empty and return false, so the script answers them.
    default: return false;
    }
}

}  // namespace velfront
