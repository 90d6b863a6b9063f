// procconf.h
//    The process record every program builds at start-up, its accessors, and
//    the start-up steps that fill it: start-up name, leading start-up flags
//    ("!" words), the environment file and the argument file ("@" word).
//
// The record is created once by startUp and lives until the process ends.
// Before startUp runs, every accessor writes "startUp function must be
// called." and exits with status 1: a program that skipped the frame must not
// run on half-initialised state.
#pragma once

#include <ctime>
#include <sys/types.h>
#include <vector>

#include "kfound/basic/kvtypes.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class PrServerConnection;  // connection to the remote front end (window interface)

struct ProcessConfig {
    String name;   // program name: no system prefix, directory or version
    int argc = 0;  // arguments, program name included; argv[argc] is null
    char **argv = nullptr;
    time_t initTime = 0;  // start time; PLACEHOLDER until Time lands (procInitTime)
    pid_t pid = 0;        // renewed by turnIntoDaemon
    uid_t uid = 0;        // effective ids at start-up
    gid_t gid = 0;
    bool addPerm = true;  // cleared by start-up flags A/I, D, U
    bool delPerm = true;
    bool updatePerm = true;
    int32 sig = 0;                              // crash signal being handled (abortHand)
    String ttyName;                             // terminal of standard input; null when none
    String termType;                            // start-up flag T
    String sysName;                             // text before ":" in the start-up name
    PrServerConnection *brantleConn = nullptr;  // set by the window interface
    void *appConn = nullptr;                    // nothing in the suite sets it
    bool monitor = false;                       // start-up flag M
    bool userServer = false;
    String version = "1.0";
    const char *programWord = nullptr;  // first command-line word as given
};

// Builds the record (once; later calls do nothing) and rewrites argc/argv:
// start-up flags removed, an "@file" argument replaced by the file's words.
// name has the form [system:]program[-version].
void startUp(const String &name, int &argc, char **&argv);

// The record; exits with status 1 when startUp has not run.
ProcessConfig &_processConfig();
// The record, or null before startUp (for code that runs on every stop).
ProcessConfig *_processConfigIfAny();

// Loads NAME=VALUE lines into the environment ("$NAME" references expanded,
// "#" lines and empty lines skipped).  An empty name means "/etc/vel.env".
// The file is read without blocking and must be a regular file of at most
// 1 MiB.  Returns 0, or -1 when the file cannot be opened, or a line (after
// expansion) is longer than 2047 characters (lines before it stay applied),
// or the file is refused: not a regular file, too large, or holding a NUL
// byte (nothing of it applied).  A refusal is reported by startUp once the
// message tables are open, as a warning naming the file (and line); the
// program goes on without the file.
int setEnvironment(const char *file);

// Replaces the arguments by program followed by the words of file.  A file
// that cannot be read whole, is not a regular file, is larger than 1 MiB or
// holds a NUL byte is a fatal error.  The vector ends with a null.
void readArgs(const String &file, const char *program, int &argc, char **&argv);

// Finds the next word in text: blanks separate words, a word that begins
// with a double quote runs to the next one (quotes dropped).  The separator
// after the word is overwritten with NUL.  Sets word (null when none is
// left) and returns where the scan goes on.
char *findNext(char *text, char *&word);

// The vector built from the argument file (process-wide, never freed).  A
// real char* array rather than a BasePtrArray: it is handed out as argv, and
// void* slots must not be read through char* pointers.
std::vector<char *> &argv();

// --- accessors ---------------------------------------------------------------
inline String &appName() { return _processConfig().name; }
inline String &appVersion() { return _processConfig().version; }
inline String &sysName() { return _processConfig().sysName; }
inline int argCnt() { return _processConfig().argc; }
inline int &argRefCnt() { return _processConfig().argc; }
inline char **argRefVal() { return _processConfig().argv; }
inline char **procArgs() { return _processConfig().argv; }
String argVal(int32 n);  // null when n is out of range
void setArgs(int argc, char **argv);
inline pid_t procPid() { return _processConfig().pid; }
inline pid_t getPid() { return _processConfig().pid; }
inline uid_t procUserId() { return _processConfig().uid; }
inline gid_t procUserGid() { return _processConfig().gid; }
inline void setProcUserId(uid_t uid) { _processConfig().uid = uid; }
inline void setProcUserGid(gid_t gid) { _processConfig().gid = gid; }
inline time_t procInitTime() { return _processConfig().initTime; }
inline String &procTtyName() { return _processConfig().ttyName; }
inline String &getTty() { return _processConfig().ttyName; }
inline String &procTty() { return _processConfig().termType; }
inline int32 procSig() { return _processConfig().sig; }
inline bool procAddPerm() { return _processConfig().addPerm; }
inline void procAddPerm(bool on) { _processConfig().addPerm = on; }
inline bool procDelPerm() { return _processConfig().delPerm; }
inline void procDelPerm(bool on) { _processConfig().delPerm = on; }
inline bool procUpdatePerm() { return _processConfig().updatePerm; }
inline void procUpdatePerm(bool on) { _processConfig().updatePerm = on; }
inline bool procUserServer() { return _processConfig().userServer; }
inline void setUserServer(bool on) { _processConfig().userServer = on; }
inline bool procMonitor() { return _processConfig().monitor; }
void *appConnection();  // asserts that it is set
inline void *_appConnection() { return _processConfig().appConn; }
inline bool brantleClient() { return _processConfig().brantleConn != nullptr; }

}  // namespace kv

// C-callable twin of brantleClient().
extern "C" int BrantleClient();
