// dbmonitor.cpp
//    The statistics window of the console: one DBM_STATISTICS request per
//    key, the values and rates drawn into a framed window, and the client
//    list (DBM_CLIENTS) on PROCESS.
#include "programs/srvconsole/monitor/dbmonitor.h"

#include <algorithm>
#include <string>
#include <unistd.h>

#include "kfound/itypes/longops.h"
#include "kfound/itypes/num.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/except/exception.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wikeys.h"
#include "winapp/window/window.h"
#include "winapp/winobj/wovalues.h"

namespace kv {

namespace {

// Where the labels and the values stand.
constexpr int32 LABEL_COL = 14;
constexpr int32 VALUE_COL = 46;
// Inner width of the two boxes, and so the length of a full bar.
constexpr int32 BAR_WIDTH = 60;
constexpr int32 HITRATIO_BOX_ROW = 17;
constexpr int32 CACHE_BOX_ROW = 20;
constexpr int32 BOX_COL = 5;
constexpr int32 HITRATIO_BAR_ROW = 18;
constexpr int32 CACHE_BAR_ROW = 21;
constexpr int32 BAR_COL = 6;
// The smallest screen that shows every value, bar and box: rows and
// columns past the window's inner area would be drawn onto its frame, over
// each other.  Only the cache box's bottom line may take the frame's place.
constexpr int32 MIN_ROWS = CACHE_BAR_ROW + 1 + 2;
constexpr int32 MIN_COLS = BOX_COL + BAR_WIDTH + 2 + 2;

// The label of each row of values.
struct LabelRow {
    int32 row;
    const char *key;
};
constexpr LabelRow LABELS[] = {
    {2, "METHODS"}, {3, "METHODSPS"}, {4, "TRANS"},   {5, "TRANSPS"},   {6, "TRANSACT"},
    {7, "TLOCKS"},  {8, "RLOCKS"},    {9, "ULOCKS"},  {10, "MLOCKS"},   {11, "PLOCKS"},
    {12, "MCACHE"}, {13, "TCACHE"},   {14, "PCACHE"}, {15, "HITRATIO"},
};
constexpr int32 METHODSPS_ROW = 3;
constexpr int32 TRANSPS_ROW = 5;
constexpr int32 HITRATIO_ROW = 15;
constexpr const char *NOT_YET = "N/A";

// The client list: its window width and header line.
constexpr int32 CLIENTS_WIDTH = 68;
constexpr const char *CLIENTS_HEADER =
    "  NID      UID         PID STIME TTY       TIME  NMSGS COMMAND      ";

// How far a counter moved since the previous request.  The counters are
// 32-bit and wrap; the difference taken modulo 2^32 is the distance moved
// forward, never negative.
Num counterDelta(int32 now, int32 before)
{
    const uint32 d = static_cast<uint32>(now) - static_cast<uint32>(before);
    return Num(static_cast<int32>(d / 10000)) * Num(10000) + Num(static_cast<int32>(d % 10000));
}

// A text from the server as one cell of a client line (see drawable).
std::string printable(const String &text)
{
    return text.isHigh() ? std::string() : std::string(toCharPtr(drawable(text)));
}

// Cut or blank-padded to the width.
std::string fitted(const std::string &s, size_t width)
{
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

std::string rightAligned(int32 v, size_t width)
{
    std::string s = std::to_string(v);
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The terminal without its "/dev/" (empty when it has none).
std::string terminalName(const String &tty)
{
    const std::string s = printable(tty);
    const size_t at = s.find("/dev/");
    return at == std::string::npos ? std::string() : s.substr(at + 5);
}

}  // namespace

DbMonitor::DbMonitor(const String &server, int32 refreshInterval, bool showClients)
    : connection_(DbConnection::findServer(
          server, true,
          DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm))),
      refreshInterval_(refreshInterval), showClients_(showClients)
{
    if (connection_ == nullptr)
        libMsg("CANTCONNECT").fatalError();
    title_ = String(appMsg("BANNER")) + " - " + String(appMsg("SERVER")) + ": " +
             connection_->serverName();
    // A server reached through the remote service has a host; one on this
    // host has none.
    if (connection_->name())
        title_ = title_ + "@" + connection_->name();
}

DbMonitor::~DbMonitor() { DbConnection::dispose(connection_); }

Window &DbMonitor::valueAt(int32 row) { return goTo(row, VALUE_COL).eraseEol(); }

void DbMonitor::display()
{
    Window::display(-1, -1, -1, -1, WIN_BORDER, title_, 0);
    setRaw(1);
    for (const LabelRow &l : LABELS)
        goTo(l.row, LABEL_COL) << String(appMsg(l.key));
    for (int32 row : {METHODSPS_ROW, TRANSPS_ROW, HITRATIO_ROW})
        valueAt(row) << NOT_YET;
    box(HITRATIO_BOX_ROW, BOX_COL, appMsg("HITRATIO"));
    box(CACHE_BOX_ROW, BOX_COL, appMsg("CACHE"));
}

void DbMonitor::refresh(Statistics &s)
{
    (*connection_)(DBM_STATISTICS);
    connection_->flush();
    // A server that refused the request sent no counters.
    if (Exception::last()->code() != 0)
        Exception::last()->raise();
    *connection_ >> s.clock >> s.trans >> s.methods >> s.transact >> s.tlocks >> s.rlocks >>
        s.mlocks >> s.mcache >> s.tcache >> s.accesses >> s.hits;
}

void DbMonitor::displayMon(bool refreshScreen)
{
    Statistics s;
    refresh(s);
    valueAt(2) << s.methods;
    valueAt(4) << s.trans;
    if (counted_) {
        // Seconds between the two requests by the server's clock; two in
        // the same second make every changed count a high value.
        const int32 before = prevTime_.seconds();
        const int32 elapsed = add(s.clock.seconds(), before == NULL_LONG ? HIGH_LONG : -before);
        if (elapsed < 0 && elapsed != NULL_LONG) {
            // The server's clock was set back (a step of the system clock,
            // or the end of daylight saving: it counts local time).  No rate
            // can be had from this pair; the next one starts from here.
            valueAt(METHODSPS_ROW) << NOT_YET;
            valueAt(TRANSPS_ROW) << NOT_YET;
        } else {
            const Num dt(elapsed);
            valueAt(METHODSPS_ROW) << (counterDelta(s.methods, prevMethods_) / dt).round(2);
            valueAt(TRANSPS_ROW) << (counterDelta(s.trans, prevTrans_) / dt).round(2);
        }
        // Without cache accesses since the last request the ratio stays as
        // it was shown.
        if (s.accesses != prevAccesses_) {
            const Num ratio = counterDelta(s.hits, prevHits_) /
                              counterDelta(s.accesses, prevAccesses_) * Num(100);
            showPercent(HITRATIO_BAR_ROW, BAR_COL, ratio);
            valueAt(HITRATIO_ROW) << ratio.round(2);
        }
    }
    prevHits_ = s.hits;
    prevAccesses_ = s.accesses;
    prevMethods_ = s.methods;
    prevTrans_ = s.trans;
    prevTime_ = s.clock;
    counted_ = true;

    const Num used = Num(s.tlocks) + Num(s.rlocks);
    valueAt(6) << s.transact;
    valueAt(7) << s.tlocks;
    valueAt(8) << s.rlocks;
    valueAt(9) << static_cast<long>(static_cast<int64_t>(s.tlocks) + s.rlocks);
    valueAt(10) << s.mlocks;
    valueAt(11) << (used / Num(s.mlocks) * Num(100)).round(2);
    valueAt(12) << s.mcache;
    valueAt(13) << s.tcache;
    const Num cache = Num(s.mcache) / Num(s.tcache) * Num(100);
    valueAt(14) << cache.round(2);
    showPercent(CACHE_BAR_ROW, BAR_COL, cache);
    if (refreshScreen)
        Window::refresh();
}

void DbMonitor::showPercent(int32 row, int32 col, const Num &percentage)
{
    // A consistent server reports 0 to 100; anything else (a null or high
    // quotient, counters that disagree) draws the nearer end of the bar.
    const Num p = std::clamp(percentage, Num(0), Num(100));
    const int32 n = toInt(p * Num(BAR_WIDTH) / Num(100));
    goTo(row, col);
    if (n > 0) {
        setAttr(WA_HIGHLIGHT);
        *this << String(n, ' ');
    }
    setAttr(0);
    if (n < BAR_WIDTH)
        *this << String(BAR_WIDTH - n, ' ');
}

void DbMonitor::box(int32 row, int32 col, const String &title)
{
    goTo(row, col) << static_cast<char>(G_UL) << String(BAR_WIDTH, static_cast<char>(G_HORIZ))
                   << static_cast<char>(G_UR);
    goTo(row + 1, col) << static_cast<char>(G_VERT);
    goTo(row + 1, col + BAR_WIDTH + 1) << static_cast<char>(G_VERT);
    goTo(row + 2, col) << static_cast<char>(G_LL) << String(BAR_WIDTH, static_cast<char>(G_HORIZ))
                       << static_cast<char>(G_LR);
    goTo(row, col + std::max<int32>((BAR_WIDTH - title.length()) / 2, 0)) << title;
}

void DbMonitor::displayProclist()
{
    for (;;) {
        // Inside the monitor, with its values brought up to date; on the
        // screen when the monitor is not shown (the console's client list).
        const bool inside = !hidden();
        if (inside)
            displayMon(false);
        int32 n = ((*connection_)(DBM_CLIENTS) << 1).value();
        // The reply's rows are read one by one and checked as they are read;
        // a count below zero lists nobody.
        n = std::max(n, 0);
        Window *parent = inside ? static_cast<Window *>(this) : rootWindow();
        const int32 h = parent->height(), w = parent->width();
        // A blank line, the header and a line per client, and a blank line
        // at the end; at most as tall as the parent, so that no line lies
        // below its edge unseen: more rows than that scroll through the
        // window, and the last clients are always shown.
        const int32 height = std::max(std::min(std::min(n, h) + 3, h), 1);
        Window clients(*parent, (h - height) / 2, (w - CLIENTS_WIDTH) / 2, height, CLIENTS_WIDTH,
                       243, String("Clients info"), 0);
        clients.wrap(false);
        clients << "\n" << CLIENTS_HEADER << "\n";
        for (int32 i = 0; i < n; ++i) {
            int32 pid = 0, messages = 0;
            String tty, time, command, node, user, start;
            *connection_ >> pid >> tty >> time >> command >> node >> user >> start >> messages;
            const std::string line =
                "  " + fitted(printable(node), 8) + " " + fitted(printable(user), 8) + " " +
                rightAligned(pid, 6) + " " + fitted(printable(start), 5) + " " +
                fitted(terminalName(tty), 8) + " " + fitted(printable(time), 5) + " " +
                rightAligned(messages, 6) + " " + printable(command);
            clients << String(line.c_str());
            if (i + 1 < n)
                clients << "\n";
        }
        // Key 0: the window could not be brought to the front; asking
        // again would only repeat that.
        const unsigned char key = clients.getKey();
        clients.unDisplay();
        if (key == WK_END || key == 0)
            return;
    }
}

int32 DbMonitor::execute()
{
    const Window *screen = rootWindow();
    if (screen->height() < MIN_ROWS || screen->width() < MIN_COLS) {
        WiTooSmall(toCharPtr(title_));
        return 0;
    }
    display();
    for (;;) {
        displayMon(true);
        if (refreshInterval_ != 0) {
            ::sleep(static_cast<unsigned>(std::max(refreshInterval_, 0)));
            continue;
        }
        // Key 0: the window could not be brought to the front; the monitor
        // ends instead of asking the server again and again.
        const unsigned char key = getKey();
        if (key == WK_END || key == 0) {
            unDisplay();
            return 0;
        }
        if (key == WK_PROCESS && showClients_)
            displayProclist();
    }
}

}  // namespace kv
