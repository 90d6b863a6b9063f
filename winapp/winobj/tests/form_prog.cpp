// form_prog.cpp
//    A small form on a panel for the end-to-end test on a terminal: a
//    server name (a plain cell), a start time (a cell masked "2n:2n"), a
//    check box, a radio button of two devices and the OK and Cancel
//    buttons.  When the panel ends, the values go to standard output.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kfound/basic/procconf.h"
#include "kfound/mainobj.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "winapp/window/window.h"
#include "winapp/winobj/checkbox.h"
#include "winapp/winobj/defaultbutton.h"
#include "winapp/winobj/fstrcell.h"
#include "winapp/winobj/globalaction.h"
#include "winapp/winobj/label.h"
#include "winapp/winobj/panel.h"
#include "winapp/winobj/pushbutton.h"
#include "winapp/winobj/radiobutton.h"
#include "winapp/winobj/strcell.h"

namespace {

kv::int32 accept() { return kv::WO_ACCEPT; }
kv::int32 cancel() { return kv::WO_CANCEL; }

std::string text(const kv::String &s) { return s.isNull() ? "" : kv::toCharPtr(s); }

class FormProg : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("formprog"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        if (const char *tty = std::getenv("WICLIENT_TTY"))
            kv::getTty() = kv::String(tty);
        kv::GlobalAction okAction(accept), cancelAction(cancel);
        kv::Label serverLabel(kv::String("Server:"), 1, 1, -1, -1);
        kv::Label startLabel(kv::String("Start:"), 2, 1, -1, -1);
        kv::StrCell server(20, 20, 0, 1, 10, nullptr);
        server.setValue(kv::String("main"));
        kv::FStrCell start(kv::String("2n:2n"), 0, 2, 10);
        kv::CheckBox compress(4, 1, kv::String("~Compress"), false, -1);
        kv::RadioButton device(6, 1, kv::String("~Device"), -1, '*');
        device.addItem(kv::String("~Tape"), true);
        device.addItem(kv::String("~File"), false);
        kv::DefaultButton ok(11, 6, kv::libMsg("OK"), 10, &okAction);
        kv::PushButton no(11, 22, kv::libMsg("CANCEL"), 10, &cancelAction);

        kv::Panel form(kv::String("Backup"), 13, 38, 2, 4);
        kv::WinObj *objs[] = {&server, &start, &compress, &device, &ok, &no};
        kv::Label *labels[] = {&serverLabel, &startLabel};
        form.InitObjs(objs, 6);
        form.InitLabels(labels, 2);
        const kv::int32 r = form.execute(0);
        std::printf("result=%d server=%s start=%s compress=%d device=%d\n", static_cast<int>(r),
                    text(server.value()).c_str(), text(start.value()).c_str(),
                    compress.value() ? 1 : 0, static_cast<int>(device.value()));
        return 0;
    }
};

}  // namespace

KV_MAIN(FormProg)
