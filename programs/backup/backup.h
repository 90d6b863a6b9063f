// backup.h
//    The backup command of the backup core: hands a list of files to an
//    external command of the administrator's choice through the shell.
#pragma once

#include "kfound/itypes/kstring.h"
#include "programs/backup/stringlist.h"

namespace kv {

// The default command template of the backup programs.  "--no-unquote"
// makes tar take every name of the list file as it stands: without it tar
// takes backslash sequences in names as escapes ("jrn\061.jnl" would archive
// "jrn1.jnl" instead, and the journal would be released all the same).  The
// list's lines beginning with "-" are left to tar's reading as options: the
// copy of the current journal is named after a "-C" line (target.h), and
// every other name is absolute.
inline constexpr const char *DEFAULT_BACKUP_COMMAND = "tar cvf %D --no-unquote -T %F";

// Writes the names of list to a new temporary list file, runs the command
// template through /bin/sh with every "%D" replaced by the device (or target
// file) and every "%F" by the list file's name - each quoted for the place
// the template puts it (cmdtemplate.h), so that it reaches the command as
// one word and runs nothing - and removes the list file again.
// True when the shell ended normally with status 0, and for an empty list
// (nothing is run then); false when the list file could not be written
// whole or the template cannot take a name safely (nothing is run then
// either; the latter is reported), or the command failed.  The command
// runs in this process's working directory (a daemon's is "/"), so a file
// it names relatively lands where its user expects.  The list file is
// removed on every way out, a stop of the process included (tempfiles.h).
// A waitStatus that is not null receives the shell's wait status, or -1
// when no command ran.
bool backup(StringList &list, const String &command, const String &device,
            int *waitStatus = nullptr);

// Runs command through /bin/sh -c and waits for it; true when the shell
// ended normally with status 0.  waitStatus as for backup().  The shell
// starts with the signal state this process was started with (sighand.h):
// what the user ignored stays ignored (`nohup`), everything else is at its
// default disposition, and only the start's mask is blocked, whatever this
// process has caught, ignored or blocked for itself (a repeating journal
// daemon keeps SIGTERM blocked).  SIGCHLD is always at its default.  A
// stop of this process while the command runs ends the shell and the
// processes it started with SIGTERM.
bool runCommand(const String &command, int *waitStatus = nullptr);

// A word that the shell reads back as exactly the given text.
String shellQuote(const String &text);
// The template with "%D" and "%F" replaced in one pass (a replacement is
// never searched again), each quoted for its place; null when a name stands
// where it cannot be put safely.
String backupCommand(const String &command, const String &device, const String &listFile);

}  // namespace kv
