// srvconsole.cpp
//    srvconsole [server]
//
// The full-screen administration console of one server (by default the
// first one of SERVERS): a menu bar with the pull-downs Display (Monitor,
// Process Status, Versions), Control (Tuner, CheckPoint, Backup) and Help.
// The console connects to the server and reads its parameters before it
// takes the screen over, so a wrong command line or a server that cannot be
// reached is reported on the terminal like any other program's error (exit
// status 1).  The tuner keeps its values between openings; it reads them
// again only through its own buttons.  END in the bar
// or in an open pull-down ends the console with 0.
//
// Every entry returns to its open pull-down when it is done.  The entries
// that change something ask first: CheckPoint makes a checkpoint only after
// a YES; Backup runs nothing and names the programs that make backups.
#include "programs/srvconsole/srvconsole.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "kfound/basic/report.h"
#include "kfound/misc/subprocess.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/parampanel/parameditpanel.h"
#include "programs/srvconsole/monitor/dbmonitor.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/except/exception.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/winobj/menuitem.h"
#include "winapp/winobj/poppablemenu.h"
#include "winapp/winobj/pulldownmenu.h"
#include "winapp/winobj/wovalues.h"

namespace kv {

namespace {

// The objects of the console.  execute() makes one Console for the run of
// the menu bar; the menu entries, plain functions, reach it through
// `console` while it exists.
class Console {
public:
    // Connection errors end the program here, at the terminal, before any
    // window is shown: the tuner connects and reads the parameters, the
    // monitor and the console then share its connection.
    explicit Console(const String &name);
    // The menus and panels go before the connection they use.
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    void run() { bar_->execute(0); }

    ParameditPanel &tuner() { return *tuner_; }
    DbMonitor &monitor() { return *monitor_; }
    // The console's own reference to the server the monitor watches (the
    // same connection), for the checkpoint and the state file.
    DbConnection &server() { return *server_; }

private:
    struct Dispose {
        void operator()(DbConnection *c) const { DbConnection::dispose(c); }
    };

    std::unique_ptr<ParameditPanel> tuner_;
    std::unique_ptr<DbMonitor> monitor_;
    std::unique_ptr<DbConnection, Dispose> server_;
    std::unique_ptr<PullDownMenu> bar_;
    std::unique_ptr<PoppableMenu> displayMenu_;
    std::unique_ptr<PoppableMenu> controlMenu_;
    std::unique_ptr<PoppableMenu> helpMenu_;
};

Console *console = nullptr;

// Lines of another program's report shown in one dialog at most; the dialog
// must fit on the screen.
constexpr int MAX_REPORT_LINES = 16;

int32 execMonitor()
{
    console->monitor().execute();
    return WO_CANCEL;
}

// The panel is as large as the screen: placed automatically it would start
// beside the open Control menu and lose its right part, so it is shown
// where paramedit shows it, from the left edge (on the screen with its
// frame, over the menu bar), and removed again after its run.
int32 execTuner()
{
    ParameditPanel &tuner = console->tuner();
    tuner.display(2, 1);
    tuner.execute(0);
    tuner.unDisplay();
    return WO_CANCEL;
}

int32 execProclist()
{
    console->monitor().displayProclist();
    return WO_CANCEL;
}

// A request the server refused: its reply carries an error and no data.
bool refused() { return Exception::last()->code() != 0; }

// The state file as the server names it: the 14th value of its parameter
// block; null when the server refused the request.
String stateFileName()
{
    DbConnection &server = console->server();
    server(DBM_SERVERINFO) << INFO_PARAMS;
    server.flush();
    if (refused())
        return String();
    int32 n = 0;
    String s, stateFile;
    server >> n >> s;  // 1, 2
    for (int i = 3; i <= 9; ++i)
        server >> n;
    server >> s >> n >> n >> s >> stateFile;  // 10 to 14
    return stateFile;
}

// The directory srvconsole was started from, where the suite's other
// programs are installed beside it; empty when it cannot be told.
std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    const std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// The lines padded to one width, so that a dialog, which centres each
// line, shows them aligned on the left as the report has them.
std::string leftAligned(const std::string &text)
{
    std::vector<std::string> lines;
    size_t width = 0;
    for (size_t at = 0;;) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        width = std::max(width, lines.back().size());
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    std::string out;
    for (std::string &l : lines) {
        l.resize(width, ' ');
        out += (out.empty() ? "" : "\n") + l;
    }
    return out;
}

void tell(const char *titleKey, const String &text, int flags = DLG_OK)
{
    WiTextDialog(flags, DLG_OK, toCharPtr(String(appMsg(titleKey))),
                 leftAligned(toCharPtr(text)).c_str());
}

// Runs stateview on the file and returns what it printed (its report and
// the line for a missing file, in the order written), at most
// MAX_REPORT_LINES lines; its exit status in status.
std::string stateviewReport(const String &file, int &status)
{
    Subprocess stateview;
    Subprocess::Options options;
    options.input = Subprocess::Stream::null;
    options.output = Subprocess::Stream::pipe;
    options.errors = Subprocess::Stream::output;
    options.programs = {ownDirectory() + "/stateview", "stateview"};
    if (!stateview.start({"stateview", "-b", toCharPtr(file)}, options)) {
        status = -1;
        return std::string();
    }
    std::string text;
    // A state file may list up to 2^31 - 1 saved versions, one line each:
    // the count of lines goes past the end of 32 bits.
    std::int64_t lines = 0, more = 0;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(stateview.output().get(), buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        for (ssize_t i = 0; i < r; ++i) {
            if (lines < MAX_REPORT_LINES)
                text += buf[i];
            if (buf[i] == '\n' && ++lines > MAX_REPORT_LINES)
                ++more;
        }
    }
    stateview.output().reset();
    status = shellStatus(stateview.wait());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (more > 0)
        text += "\n" + std::string(toCharPtr(
                           String(appMsg("MORELINES")(String(std::to_string(more).c_str())))));
    return text;
}

int32 execStateview()
{
    const String file = stateFileName();
    if (refused()) {
        tell("VERSIONS", Exception::last()->message(), DLG_OK | DLG_ERROR);
        return WO_CANCEL;
    }
    // A server reached through the remote service keeps its state file on
    // its own host.
    if (console->server().name()) {
        tell("VERSIONS", appMsg("REMOTESTATE")(file, console->server().name()));
        return WO_CANCEL;
    }
    int status = 0;
    const std::string report = stateviewReport(file, status);
    if (status == 127 || status < 0)
        tell("VERSIONS", appMsg("NOSTATEVIEW"), DLG_OK | DLG_ERROR);
    else
        tell("VERSIONS", String(report.c_str()), status == 0 ? DLG_OK : DLG_OK | DLG_ERROR);
    return WO_CANCEL;
}

int32 execCheckPoint()
{
    DbConnection &server = console->server();
    if (WiTextDialog(DLG_YES | DLG_NO, DLG_NO, toCharPtr(String(appMsg("CHECKPOINT"))),
                     toCharPtr(String(appMsg("CKPASK")(server.serverName())))) != DLG_YES)
        return WO_CANCEL;
    const int32 status = (server(DBM_CHECKPOINT) << int32(0)).value();
    // The outcome in syncmark's words: a refused request, then the first
    // reply bit, or the checkpoint made.
    if (refused())
        tell("CHECKPOINT", Exception::last()->message(), DLG_OK | DLG_ERROR);
    else if (status & CKP_CORRUPT)
        tell("CHECKPOINT", appMsg("CORRUPT"), DLG_OK | DLG_ERROR);
    else if (status & CKP_IDXCORRUPT)
        tell("CHECKPOINT", appMsg("IDXCORRUPT"), DLG_OK | DLG_ERROR);
    else if (status & CKP_COMPLETE)
        tell("CHECKPOINT", appMsg("COMPLETE"));
    else if (status & CKP_QUEUED)
        tell("CHECKPOINT", appMsg("QUEUED"));
    else
        tell("CHECKPOINT", appMsg("CKPDONE"));
    return WO_CANCEL;
}

int32 execBackup()
{
    tell("BACKUP", appMsg("BACKUPNOTE"));
    return WO_CANCEL;
}

MenuItem entry(const char *text, MenuItem::Function fn)
{
    return MenuItem(String(text), fn, '~', 0);
}

Console::Console(const String &name)
    : tuner_(std::make_unique<ParameditPanel>(name)),
      monitor_(std::make_unique<DbMonitor>(name, 0, false)),
      server_(DbConnection::findServer(
          name, true,
          DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm)))
{
    if (server_ == nullptr)
        libMsg("CANTCONNECT").fatalError();

    bar_ = std::make_unique<PullDownMenu>(0, 0, 1, 0);
    displayMenu_ = std::make_unique<PoppableMenu>(-1, -1, true);
    controlMenu_ = std::make_unique<PoppableMenu>(-1, -1, true);
    helpMenu_ = std::make_unique<PoppableMenu>(-1, -1, true);
    *displayMenu_ << entry("~Monitor", execMonitor) << entry("~Process Status", execProclist)
                  << entry("~Versions", execStateview);
    *controlMenu_ << entry("~Tuner", execTuner) << entry("~CheckPoint", execCheckPoint)
                  << entry("~Backup", execBackup);
    *bar_ << MenuItem(String("~Display"), *displayMenu_, '~', 0)
          << MenuItem(String("~Control"), *controlMenu_, '~', 0)
          << MenuItem(String("~Help"), *helpMenu_, '~', 0);
    bar_->setRight(true);
}

Console::~Console()
{
    tuner_.reset();
    monitor_.reset();
    bar_.reset();
    displayMenu_.reset();
    controlMenu_.reset();
    helpMenu_.reset();
    server_.reset();
}

}  // namespace

OptionParser srvconsole::op_sd(suiteVersion());

int32 srvconsole::execute()
{
    if (argCnt() != 1 && argCnt() != 2)
        fatalError("Usage: srvconsole [server].");
    const String name = argCnt() == 2 ? argVal(1) : String();

    Console own(name);
    console = &own;
    own.run();
    console = nullptr;
    return 0;
}

}  // namespace kv

KV_MAIN(kv::srvconsole)
