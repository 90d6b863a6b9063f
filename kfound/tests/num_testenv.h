// num_testenv.h
//    Test support for the Num tests (num_test, numconv_test): a value as
//    the tables write it and its groups.
#pragma once

#include <string>
#include <vector>

#include "kfound/itypes/num.h"

namespace kv::testing {

// Exact text of a value ("null" and "high" for those two).
inline std::string show(const Num &x)
{
    if (x.isNull())
        return "null";
    if (x.isMax())
        return "high";
    return NumToStr(&x, 255, HIGH_LONG);
}

// The value's groups of four digits, first to last.
inline std::vector<int> groupsOf(const Num &x)
{
    std::vector<int> g;
    for (int i = 0; i < x.count(); ++i)
        g.push_back(x.group(i));
    return g;
}

}  // namespace kv::testing
