// stepargs.h
//    What the toolkit's step-script test programs share (window_prog,
//    panel_prog, button_prog, box_prog, menu_prog, filemenu_prog): a result
//    line on standard output, flushed at once so that a test sees it while
//    the program waits for a key; the comma-separated fields of a step; a
//    number field; the loop over the steps of the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kfound/basic/procconf.h"

namespace kv::steps {

inline void out(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// At most max fields: the last one keeps the rest of the text, commas and
// all.
inline std::vector<std::string> fields(const std::string &s, size_t max = SIZE_MAX)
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

// Field k as a number (0x... and 0... as C reads them); 0 when missing.
inline int num(const std::vector<std::string> &f, size_t k)
{
    return k < f.size() ? static_cast<int>(std::strtol(f[k].c_str(), nullptr, 0)) : 0;
}

// Runs the program's arguments, steps "VERB:FIELD,FIELD,...", in order
// through run(verb, fields) (a step without ':' has one empty field).  At
// the first step run refuses: the line refusal + step, and 2; else 0.
template <class Run>
int runSteps(Run run, const std::string &refusal)
{
    for (int i = 1; i < argCnt(); ++i) {
        const std::string step = toCharPtr(argVal(i));
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        if (!run(verb, fields(colon == std::string::npos ? "" : step.substr(colon + 1)))) {
            out(refusal + step);
            return 2;
        }
    }
    return 0;
}

}  // namespace kv::steps
