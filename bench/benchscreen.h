// benchscreen.h
//    The full 80x24 screen the screen benchmarks write, one text for all of
//    them, so that the ways they compare (velwm, velfront, a pseudo-
//    terminal) take the same characters.
#pragma once

#include <string>

#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace kv::bench {

constexpr int ROWS = 24;
constexpr int COLS = 80;

// Row `row` of the screen: letters running on from row to row.
inline std::string screenLine(int row)
{
    std::string s;
    for (int c = 0; c < COLS; ++c)
        s += static_cast<char>('A' + (row + c) % 26);
    return s;
}

// The rows of the screen, made once before a benchmark's loop.
struct Screen {
    std::string lines[ROWS];
    Screen()
    {
        for (int r = 0; r < ROWS; ++r)
            lines[r] = screenLine(r);
    }
    // Writes every row through the toolkit at its place (not refreshed).
    void print() const
    {
        for (int r = 0; r < ROWS; ++r) {
            WiMoveTo(r, 0);
            WiPrintf("%s", lines[r].c_str());
        }
    }
};

}  // namespace kv::bench
