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
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kfound/basic/report.h"
#include "kfound/misc/banner.h"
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

// The objects of the console, from their construction in execute() to
// their deletion at its end.
ParameditPanel *tuner = nullptr;
DbMonitor *monitor = nullptr;
PullDownMenu *bar = nullptr;
PoppableMenu *displayMenu = nullptr;
PoppableMenu *controlMenu = nullptr;
PoppableMenu *helpMenu = nullptr;
// The console's own reference to the server the monitor watches (the same
// connection), for the checkpoint and the state file.
DbConnection *server = nullptr;

// Dialog buttons (the bits of the dialog flags).
constexpr int BTN_OK = 0x01;
constexpr int BTN_YES = 0x02;
constexpr int BTN_NO = 0x04;

// Lines of another program's report shown in one dialog at most; the dialog
// must fit on the screen.
constexpr int MAX_REPORT_LINES = 16;

int32 execMonitor()
{
    monitor->execute();
    return WO_CANCEL;
}

// The panel is as large as the screen: placed automatically it would start
// beside the open Control menu and lose its right part, so it is shown
// where paramedit shows it, from the left edge (on the screen with its
// frame, over the menu bar), and removed again after its run.
int32 execTuner()
{
    tuner->display(2, 1);
    tuner->execute(0);
    tuner->unDisplay();
    return WO_CANCEL;
}

int32 execProclist()
{
    monitor->displayProclist();
    return WO_CANCEL;
}

// A request the server refused: its reply carries an error and no data.
bool refused() { return Exception::last()->code() != 0; }

// The state file as the server names it: the 14th value of its parameter
// block; null when the server refused the request.
String stateFileName()
{
    (*server)(DBM_SERVERINFO) << INFO_PARAMS;
    server->flush();
    if (refused())
        return String();
    int32 n = 0;
    String s, stateFile;
    *server >> n >> s;                                  // 1, 2
    for (int i = 3; i <= 9; ++i)
        *server >> n;
    *server >> s >> n >> n >> s >> stateFile;           // 10 to 14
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

void tell(const char *titleKey, const String &text, int flags = BTN_OK)
{
    WiTextDialog(flags, BTN_OK, toCharPtr(String(appMsg(titleKey))), leftAligned(toCharPtr(text)).c_str());
}

// Runs stateview on the file and returns what it printed (its report and
// the line for a missing file, in the order written), at most
// MAX_REPORT_LINES lines; its exit status in status.
std::string stateviewReport(const String &file, int &status)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) < 0) {
        status = -1;
        return std::string();
    }
    const std::string beside = ownDirectory() + "/stateview";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        const char *argv[] = {"stateview", "-b", toCharPtr(file), nullptr};
        ::execv(beside.c_str(), const_cast<char *const *>(argv));
        ::execvp("stateview", const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    int lines = 0, more = 0;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(out[0], buf, sizeof buf);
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
    ::close(out[0]);
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    status = pid < 0 ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (more > 0)
        text += "\n" + std::string(toCharPtr(String(appMsg("MORELINES")(more))));
    return text;
}

int32 execStateview()
{
    const String file = stateFileName();
    if (refused()) {
        tell("VERSIONS", Exception::last()->message(), BTN_OK | DLG_ERROR);
        return WO_CANCEL;
    }
    // A server reached through the remote service keeps its state file on
    // its own host.
    if (server->name()) {
        tell("VERSIONS", appMsg("REMOTESTATE")(file, server->name()));
        return WO_CANCEL;
    }
    int status = 0;
    const std::string report = stateviewReport(file, status);
    if (status == 127 || status < 0)
        tell("VERSIONS", appMsg("NOSTATEVIEW"), BTN_OK | DLG_ERROR);
    else
        tell("VERSIONS", String(report.c_str()), status == 0 ? BTN_OK : BTN_OK | DLG_ERROR);
    return WO_CANCEL;
}

int32 execCheckPoint()
{
    if (WiTextDialog(BTN_YES | BTN_NO, BTN_NO, toCharPtr(String(appMsg("CHECKPOINT"))),
                     toCharPtr(String(appMsg("CKPASK")(server->serverName())))) != BTN_YES)
        return WO_CANCEL;
    const int32 status = ((*server)(DBM_CHECKPOINT) << int32(0)).value();
    // The outcome in syncmark's words: a refused request, then the first
    // reply bit, or the checkpoint made.
    if (refused())
        tell("CHECKPOINT", Exception::last()->message(), BTN_OK | DLG_ERROR);
    else if (status & CKP_CORRUPT)
        tell("CHECKPOINT", appMsg("CORRUPT"), BTN_OK | DLG_ERROR);
    else if (status & CKP_IDXCORRUPT)
        tell("CHECKPOINT", appMsg("IDXCORRUPT"), BTN_OK | DLG_ERROR);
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

MenuItem entry(const char *text, MenuItem::Function fn) { return MenuItem(String(text), fn, '~', 0); }

}  // namespace

OptionParser srvconsole::op_sd(versionStr(KV_VERSION));

String srvconsole::appVersion() { return versionStr(KV_VERSION); }

int32 srvconsole::execute()
{
    if (argCnt() != 1 && argCnt() != 2)
        fatalError("Usage: srvconsole [server].");
    const String name = argCnt() == 2 ? argVal(1) : String();

    // Connection errors end the program here, at the terminal, before any
    // window is shown: the tuner connects and reads the parameters, the
    // monitor and the console then share its connection.
    tuner = new ParameditPanel(name);
    monitor = new DbMonitor(name, 0, false);
    server = DbConnection::findServer(
        name, true, DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (server == nullptr)
        libMsg("CANTCONNECT").fatalError();

    bar = new PullDownMenu(0, 0, 1, 0);
    displayMenu = new PoppableMenu(-1, -1, true);
    controlMenu = new PoppableMenu(-1, -1, true);
    helpMenu = new PoppableMenu(-1, -1, true);
    *displayMenu << entry("~Monitor", execMonitor) << entry("~Process Status", execProclist)
                 << entry("~Versions", execStateview);
    *controlMenu << entry("~Tuner", execTuner) << entry("~CheckPoint", execCheckPoint) << entry("~Backup", execBackup);
    *bar << MenuItem(String("~Display"), *displayMenu, '~', 0) << MenuItem(String("~Control"), *controlMenu, '~', 0)
         << MenuItem(String("~Help"), *helpMenu, '~', 0);
    bar->setRight(true);

    bar->execute(0);

    delete tuner;
    delete monitor;
    delete bar;
    delete displayMenu;
    delete controlMenu;
    delete helpMenu;
    tuner = nullptr;
    monitor = nullptr;
    bar = nullptr;
    displayMenu = controlMenu = helpMenu = nullptr;
    DbConnection::dispose(server);
    server = nullptr;
    return 0;
}

}  // namespace kv

KV_MAIN(kv::srvconsole)
