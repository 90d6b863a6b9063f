// wiexec.h
//    Running another program from a full-screen program: the child may
//    itself join the window manager and draw; the caller waits for it and
//    gets its screen back afterwards.
//
// The command line is split into words here and nowhere else: no shell
// sees it.  Words are separated by runs of white space; a word that starts
// with ' or " runs to the matching quote (a backslash before that quote
// makes it part of the word).  At most 50 words are taken (the program and
// 49 arguments), from at most 2048 characters.  The program is looked up
// along the search path and run by its absolute name.
#pragma once

#include <string>
#include <vector>

namespace kv {

inline constexpr int EXEC_MAX_WORDS = 50;
inline constexpr int EXEC_MAX_LINE = 2048;

// The words of a command line.
std::vector<std::string> wiSplitCommand(const char *cmd);

// Runs cmd as a child announced to the window manager under the text info,
// and waits for it: its wait status, or -1 when it could not be started
// (no such program, fork failed, exec failed: exit status 10).
int WiExecCmd(char *info, char *cmd);

// A hook that takes over the child after the fork: WiExecCmd then returns
// its result for (child pid, program name, info) instead of waiting, and
// ignores SIGCHLD so that such children never linger.
using ExecServ = int (*)(int pid, char *name, char *info);
void SetExecServ(ExecServ fn);

}  // namespace kv
