// daemonlog.h
//    The report handlers of a detached journal daemon (jrnarchive,
//    jrnreplicate): with no terminal left, fatal errors, warnings,
//    notices and abort/retry/ignore questions become entries of the system
//    log under the program's name (with its process id, user facility).
//
// The log is opened on the first report and stays open until
// closeSystemLog() (the end of execute()).  Every handler logs its text
// argument as it stands: a "%" in it is never read as a conversion.
#pragma once

namespace kv {

// Fatal slot: error priority.  Returns 0.
int logError(int flags, const char *title, const char *text);
// Display-error slot (warnings, the backup command's "Executing" line):
// warning priority.  Returns 0.
int logWarning(int flags, const char *title, const char *text);
// Display slot: notice priority; a request to clear what is shown
// (DSP_CLEAR) logs nothing.  Returns 0.
int logNotice(int flags, const char *title, const char *text);
// Abort/retry/ignore slot (a failed file operation): nobody can answer a
// daemon, so the question is logged with error priority and answered abort
// - the process stops, with the OS error as its exit status (1 without
// one), before it acts on a file it could not handle.  Questions asked
// while that stop runs are answered ignore without a word.
int logQuestion(int flags, const char *title, const char *text);

// Closes the log if a report opened it.
void closeSystemLog();

}  // namespace kv
