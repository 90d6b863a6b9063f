// keymap.h
//    Terminal keys and the internal key codes: which key of the terminal
//    gives which code, and the label a program shows for a code.
#pragma once

#include <cstdint>
#include <string>

namespace kv::velwm {

// The internal code of a key read from the terminal: `function` is true
// for the terminal library's key numbers (arrows, F1...), false for a
// character.  -1 for a key that gives nothing.
int mapTerminalKey(bool function, uint32_t key);

// The label of an internal key code (at most 15 characters), empty when
// no terminal key gives it.
std::string keyLabel(int code);

}  // namespace kv::velwm
