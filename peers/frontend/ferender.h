// ferender.h
//    What velfront shows: the commands of a program applied to the same
//    off-screen cell model the stand-in window manager draws from (windows,
//    the screen output language, composition), so that a program looks the
//    same under the front end as under velwm.  The commands that ask about
//    windows are answered from the model.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "peers/frontend/fecommand.h"
#include "peers/wm/screen.h"

namespace velfront {

class Renderer {
public:
    Renderer(int rows, int cols);

    // Applies one command.  True when the model answers it (reply filled);
    // false leaves the answer, if the command wants one, to the script.
    bool apply(const Command &cmd, std::vector<Value> &reply);
    // The screen was refreshed since the last call.
    bool takeRefresh();
    // The composed screen: one UTF-8 line a row, trailing blanks removed.
    std::string text() const;

private:
    kv::velwm::WmWindow &current();

    kv::velwm::Screen screen_;
    pid_t owner_ = 1;
    int current_ = 0;
    kv::velwm::OutputState out_;
    int tab_ = 8;
    bool refreshed_ = false;
};

}  // namespace velfront
