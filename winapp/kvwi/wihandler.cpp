// wihandler.cpp
//    The report handlers of a full-screen program: every display,
//    display-error and fatal report as a dialog, the abort/retry/ignore
//    question as a dialog with three buttons.
//
// A fatal report ends the program, and the window manager then takes its
// windows away: its reason would go with them.  So the text is also written
// to standard error, after the dialog and after the window manager has
// handed the terminal back (WiResettty), where it stays once the program has
// ended.  Should the dialog itself fail (the window manager gone), a stop
// function writes the text on the way out instead.
#include <string>

#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/expr/format.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/widialog.h"
#include "winapp/kvwi/wifrontend.h"
#include "winapp/kvwi/wirequest.h"

namespace kv {

namespace {

// The answer abort was given: the stop under way asks nothing more.
bool aborting = false;

// A fatal report not yet written to standard error.
struct PendingFatal {
    bool set = false;
    int flags = 0;
    std::string title;
    std::string text;
};
PendingFatal pending;

std::string orEmpty(const char *s) { return s != nullptr && !isHighCharPtr(s) ? s : ""; }

void writePending()
{
    if (!pending.set)
        return;
    pending.set = false;
    handlerDefault(pending.flags & ~DSP_CLEAR, pending.title.c_str(), pending.text.c_str());
}

// A stop function: the fatal text whose dialog never finished.
void writePendingOnStop() { writePending(); }

int dialogFlags(int flags, int buttons)
{
    int d = 0;
    if ((flags & DSP_WAIT) != 0)
        d |= buttons;
    if ((flags & DSP_CLEAR) != 0)
        d |= DLG_CLEAR_ONLY;
    return d;
}

}  // namespace

int WiHandler(int flags, const char *title, const char *text)
{
    int d = dialogFlags(flags, DLG_OK);
    if ((flags & (DSP_FATAL | DSP_ERROR)) != 0)
        d |= DLG_ERROR;
    const bool fatal = (flags & DSP_FATAL) != 0;
    if (fatal)
        pending = {true, flags, orEmpty(title), orEmpty(text)};
    const int r = WiTextDialog(d, 0, title, text);
    if (fatal && pending.set) {
        // The terminal back to its own modes before writing on it; a front
        // end's terminal is not this process's standard error.
        if (wiConnected() && !wiBroken() && wiFrontEnd() == nullptr)
            WiResettty();
        writePending();
    }
    return r;
}

int ARIDialog(int flags, const char *title, const char *text)
{
    // DSP_ERROR, written out: the expression is also the assertion's text.
    static_assert(DSP_ERROR == 0x10);
    const int inflag = flags;
    KV_ASSERT(inflag & 0x10);
    if (aborting)
        return -1;
    const int chosen = WiTextDialog(
        DLG_ERROR | dialogFlags(flags, DLG_ABORT | DLG_RETRY | DLG_IGNORE), DLG_RETRY, title, text);
    if (chosen == DLG_ABORT) {
        aborting = true;
        stop(ABNORMAL_STOP | 1);
        return -1;
    }
    return chosen == DLG_RETRY ? ARI_RETRY : ARI_IGNORE;
}

void wiInstallDialogs()
{
    displayHandler(WiHandler);
    displayErrorHandler(WiHandler);
    fatalErrorHandler(WiHandler);
    ariErrorHandler(ARIDialog);
    addConvertFunction('K', keyHelpConversion);
    onStop(writePendingOnStop);
}

}  // namespace kv
