// step_prog.h
//    Shared by the toolkit's test programs that run their arguments as
//    steps ("verb:arg,arg,..."): results to standard output, one per line,
//    at once (the tests read them while the program still runs), and the
//    comma-separated arguments of a step.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kv::testing {

inline void out(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The arguments split at commas; at most `max` of them, the last one
// keeping any further commas (a text).
inline std::vector<std::string> fields(const std::string &s, size_t max)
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

// Argument k as a number (0x... and 0... as C reads them); 0 when missing.
inline int num(const std::vector<std::string> &f, size_t k)
{
    return k < f.size() ? static_cast<int>(std::strtol(f[k].c_str(), nullptr, 0)) : 0;
}

}  // namespace kv::testing
