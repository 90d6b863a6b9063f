// mainobj.h
//    The application frame: what every program of the suite is built on.
//
// A program supplies one root class derived from KSApp with static
// appName(), appVersion() and cmdLine(), overrides execute(), and writes
//
//     KV_MAIN(MyProgram)
//
// once at file scope.  The macro defines main and the three per-program
// functions the frame calls.  main then runs:
//     startUp(name-version) -> parseAppArgs() -> MyProgram on the stack ->
//     stop(execute())
// so every way out of the program goes through stop().
#pragma once

#include <string>

#include "kfound/basic/kvtypes.h"
#include "kfound/basic/procconf.h"
#include "kfound/basic/stop.h"
#include "kfound/itypes/kstring.h"

namespace kv {

class OptionParser;       // the program's options; null means none
class wxFrame;            // declared, never defined: no graphical frames here
class RequestConnection;  // likewise

// Base of every program's root class.
class KSApp {
public:
    virtual ~KSApp();
    // Nothing calls it; kept for programs that expect it.
    virtual void *mainObject();
    // The program body; its result is the stop status.  The base calls
    // UserMain(argCnt(), argRefVal()).
    virtual int32 execute();

    // Hidden by each root class.
    static OptionParser *cmdLine() { return nullptr; }
    static String appName() { return String(); }
    static String appVersion() { return String(); }
};

// Base for objects shown in a graphical frame or served to the remote front
// end.  No class of the suite derives from it; the hooks refuse to run.
class FramedObject {
public:
    FramedObject() = default;
    FramedObject(const FramedObject &) = delete;
    FramedObject &operator=(const FramedObject &) = delete;
    // An object must be detached (no remote id, no frame) when it dies.
    virtual ~FramedObject();
    virtual bool canUseWxWindows() const;
    virtual void wxWindowsCreate();
    virtual void wxWindowsDestroy();
    virtual int32 wxWindowsMainLoop();
    virtual bool canUseBrantle() const;
    virtual void brantleCreate(RequestConnection &);
    virtual void brantleDestroy(RequestConnection &);
    virtual void processRequest(RequestConnection &);

    int32 remoteId() const { return remoteId_; }
    wxFrame *mainFrame() const { return mainFrame_; }
    // An id or frame may be set or cleared, never changed into another.
    void setRemoteId(int32 id);
    void setMainFrame(wxFrame *frame);

private:
    int32 remoteId_ = -1;
    wxFrame *mainFrame_ = nullptr;
};

// Hands the process arguments to the program's option parser (when it has
// one); called by main after startUp.
void parseAppArgs();

// The body run by a root class that does not override execute().  A program
// may define its own kv::UserMain; the frame's default is a fatal report.
int32 UserMain(int argc, char **argv);

// Supplied by each program (KV_MAIN defines them).
OptionParser *getAppCmdLine();
const char *getAppCompileData();
KSApp *createAppRootClass();

namespace frame_detail {

// The start-up name when the root class gives none: the first command-line
// word without directory and extension.
std::string commandBaseName(const char *word);

}  // namespace frame_detail

template <class App> int runMain(int argc, char **argv)
{
    std::string name = toCharPtr(String(App::appName()));
    if (name.empty()) name = frame_detail::commandBaseName(argc > 0 ? argv[0] : nullptr);
    const std::string version = toCharPtr(String(App::appVersion()));
    if (!version.empty()) name += "-" + version;
    startUp(String(name.c_str()), argc, argv);
    parseAppArgs();
    {
        App app;
        stop(app.execute());
    }
    return 0;
}

}  // namespace kv

// PLACEHOLDER until the build generates compile information: the fields a
// program's compile-information text carries, with neutral user and host.
#define KV_COMPILE_DATA                                                                            \
    "User: kvbuild\n"                                                                              \
    "O.S.: Linux\n"                                                                                \
    "Comp: " __VERSION__ "\n"                                                                      \
    "Date: " __DATE__ " " __TIME__ "\n"                                                            \
    "P.L.: 000\n"

// Defines main and the per-program functions for the root class App.
#define KV_MAIN(App)                                                                               \
    namespace kv {                                                                                 \
    OptionParser *getAppCmdLine() { return App::cmdLine(); }                                       \
    const char *getAppCompileData() { return KV_COMPILE_DATA; }                                    \
    KSApp *createAppRootClass() { return new App; }                                                \
    }                                                                                              \
    int main(int argc, char **argv) { return kv::runMain<App>(argc, argv); }
