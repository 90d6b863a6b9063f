// terminal.h
//    Single-key input from the terminal on descriptor 0, for the pause
//    prompts of the descriptor output stream.
#pragma once

namespace kv {

// Puts the terminal on descriptor 0 into single-key mode (no line editing,
// no echo, signals still generated, one byte per read) after saving its
// attributes.  A descriptor 0 that is no terminal is left as it is.
void setTerminal();
// Puts back the attributes saved by setTerminal().
void resetTerminal();
bool terminalIsSet();

// One byte from descriptor 0 (0..255), or -1 at the end of input or on an
// error.  Outside single-key mode it sets the mode for this one read and puts
// the terminal back afterwards, also when the process stops meanwhile.
int getChar();

}  // namespace kv
