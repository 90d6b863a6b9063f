// monitor_testenv.h
//    Test support for the statistics window, shared by the tests of
//    monitor_prog and of the console: the window's whole screen with the
//    values a test expects in it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv::testing {

// The monitor window on an 80x25 screen, each '#' the first cell of a
// value's field of 32 cells.
inline const char *const MONITOR_SCREEN_25 =
    R"(┌───────────────────────Velmoria Monitor - Server: alpha───────────────────────┐
│                                                                              │
│                                                                              │
│              Methods                         #                               │
│              Methods per second              #                               │
│              Transactions                    #                               │
│              Transactions per second         #                               │
│              Open transactions               #                               │
│              Transaction locks               #                               │
│              Record locks                    #                               │
│              Locks in use                    #                               │
│              Locks available                 #                               │
│              Locks in use (%)                #                               │
│              Cache in use                    #                               │
│              Cache size                      #                               │
│              Cache in use (%)                #                               │
│              Cache hit ratio (%)             #                               │
│                                                                              │
│     ┌───────────────────Cache hit ratio (%)──────────────────────┐           │
│     │                                                            │           │
│     └────────────────────────────────────────────────────────────┘           │
│     ┌───────────────────────Cache in use─────────────────────────┐           │
│     │                                                            │           │
│     └────────────────────────────────────────────────────────────┘           │
└──────────────────────────────────────────────────────────────────────────────┘
)";

// The last row of the window on 24 rows, where the cache box's bottom line
// takes the place of the window's frame.
inline const char *const MONITOR_LAST_ROW_24 =
    "└─────└────────────────────────────────────────────────────────────────────────┘\n";

// The screen of `rows` (24 or 25) rows, trailing blanks cut, showing these
// values from Methods down to Cache hit ratio (%).
inline std::string monitorScreen(int rows, const std::vector<std::string> &values)
{
    constexpr size_t FIELD = 32;
    std::string s = MONITOR_SCREEN_25;
    size_t at = 0;
    for (const std::string &v : values) {
        at = s.find('#', at);
        EXPECT_NE(at, std::string::npos) << "more values than fields";
        EXPECT_LE(v.size(), FIELD) << v;
        if (at == std::string::npos || v.size() > FIELD)
            return s;
        s.replace(at, FIELD, v + std::string(FIELD - v.size(), ' '));
        at += FIELD;
    }
    EXPECT_EQ(s.find('#'), std::string::npos) << "fewer values than fields";
    if (rows == 24) {
        // The two last rows give way to one.
        const size_t cut = s.rfind('\n', s.rfind('\n', s.size() - 2) - 1) + 1;
        s.replace(cut, std::string::npos, MONITOR_LAST_ROW_24);
    }
    return s;
}

}  // namespace kv::testing
