// stepargs.h
//    What the toolkit's step-script test programs share (window_prog,
//    panel_prog, button_prog, box_prog, menu_prog, filemenu_prog): a result
//    line on standard output, flushed at once so that a test sees it while
//    the program waits for a key; the comma-separated fields of a step; a
//    number field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace kv::steps
