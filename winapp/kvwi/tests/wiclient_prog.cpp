// wiclient_prog.cpp
//    A small program on the window toolkit, driven by wiconnect_test: its
//    arguments are steps run in order against the window manager of the
//    terminal named by WICLIENT_TTY.  Results are printed one per line on
//    standard output; the program then ends through the frame's stop, so
//    the stop functions (unregistering) run as in a real program.
//
// Steps:
//    connect            WiConnect(tty, "wiclient", null)
//    puts:TEXT          WiPuts(TEXT)
//    fill:N             N characters 'a'..'z' (repeating) through WiPutc
//    flush              WiFlush()
//    switch:N           WiSwitchTo(N), prints "switch=<result>"
//    getc               WiGetc(), prints "key=<code>"
//    field:TEXT         WiGetField on TEXT, prints "field=<key>:<text>"
//    keyhelp:K          WiKeyHelp(K, "KEY"), prints "label=<text>"
//    create             WiCreate(0, -1, -1, 5, 20, 242, null, 512), prints "wid=<id>"
//    border:N           WiSetBorder(242, a label of N characters 'x')
//    raw:N              the transport with index N
//    disconnect         WiDisconnect(), prints "channels=<s>,<r>"
//    sigusr1            catch SIGUSR1 (a foreign handler), prints "caught" when it ran
//    bootwait:N         the launcher is awaited N seconds
//    pid                prints "pid=<process id>"
//    window:P,R,C,H,W,B,A,LABEL
//                       WiCreate with these values ("-" as LABEL: null), prints "wid=<id>"
//    hex:HHHH...        the bytes given in hex through WiPutc
//    refresh            WiRefresh()
//    seq:NAME,N,...     a sequence function with its numbers: moveto, rmoveto, eraeol,
//                       eraeop, erase, eraline, dellines, delline, inslines, insline,
//                       delchar, inschar, scroll, setscroll, setattr, setbackgr, wrap,
//                       cursor, khelp
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kfound/mainobj.h"
#include "winapp/kvwi/wiconnect.h"
#include "winapp/kvwi/wiprintf.h"
#include "winapp/kvwi/wirequest.h"

namespace {

std::vector<long> numbers(const std::string &text)
{
    std::vector<long> v;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t comma = text.find(',', at);
        v.push_back(std::strtol(text.substr(at, comma - at).c_str(), nullptr, 0));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return v;
}

// One sequence function by name; false for an unknown name.
bool sequence(const std::string &name, const std::vector<long> &n)
{
    auto a = [&](size_t k) { return static_cast<kv::int32>(k < n.size() ? n[k] : 0); };
    if (name == "moveto")
        kv::WiMoveTo(a(0), a(1));
    else if (name == "rmoveto")
        kv::WiRMoveTo(a(0), a(1));
    else if (name == "eraeol")
        kv::WiEraEol();
    else if (name == "eraeop")
        kv::WiEraEop();
    else if (name == "erase")
        kv::WiErase();
    else if (name == "eraline")
        kv::WiEraLine();
    else if (name == "dellines")
        kv::WiDelLines(a(0), a(1));
    else if (name == "delline")
        kv::WiDelLine(a(0));
    else if (name == "inslines")
        kv::WiInsLines(a(0), a(1));
    else if (name == "insline")
        kv::WiInsLine(a(0));
    else if (name == "delchar")
        kv::WiDelChar(a(0), a(1));
    else if (name == "inschar")
        kv::WiInsChar(a(0), a(1));
    else if (name == "scroll")
        kv::WiScroll(a(0));
    else if (name == "setscroll")
        kv::WiSetScroll(a(0), a(1), a(2), a(3));
    else if (name == "setattr")
        kv::WiSetAttr(a(0));
    else if (name == "setbackgr")
        kv::WiSetBackGr(a(0));
    else if (name == "wrap")
        kv::WiWrap(a(0) != 0);
    else if (name == "cursor")
        kv::WiCursor(a(0) != 0);
    else if (name == "khelp")
        kv::WiKHelp(static_cast<unsigned char>(a(0)));
    else
        return false;
    return true;
}

volatile std::sig_atomic_t caught = 0;
extern "C" void onUsr1(int) { caught = 1; }

void out(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class WiClient : public kv::KSApp {
public:
    static kv::OptionParser *cmdLine() { return nullptr; }
    static kv::String appName() { return kv::String("wiclient"); }
    static kv::String appVersion() { return kv::String("1.0"); }

    kv::int32 execute() override
    {
        const char *ttyEnv = std::getenv("WICLIENT_TTY");
        const std::string tty = ttyEnv != nullptr ? ttyEnv : "";
        for (int i = 1; i < kv::argCnt(); ++i) {
            const std::string step = kv::toCharPtr(kv::argVal(i));
            const size_t colon = step.find(':');
            const std::string verb = step.substr(0, colon);
            const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
            const int n = std::atoi(arg.c_str());
            if (verb == "connect") {
                kv::WiConnect(tty.c_str(), "wiclient", nullptr);
            } else if (verb == "puts") {
                kv::WiPuts(arg.c_str());
            } else if (verb == "fill") {
                for (int k = 0; k < n; ++k)
                    kv::WiPutc(static_cast<char>('a' + k % 26));
            } else if (verb == "flush") {
                kv::WiFlush();
            } else if (verb == "switch") {
                out("switch=" + std::to_string(kv::WiSwitchTo(static_cast<kv::int16>(n))));
            } else if (verb == "getc") {
                out("key=" + std::to_string(kv::WiGetc()));
            } else if (verb == "field") {
                char text[kv::WI_FIELD_MAX + 1];
                std::snprintf(text, sizeof text, "%s", arg.c_str());
                const int key = kv::WiGetField(1, text, 0, 20, 20, 0, nullptr, nullptr);
                out("field=" + std::to_string(key) + ":" + text);
            } else if (verb == "keyhelp") {
                char label[kv::WI_LABEL_MAX + 1] = "KEY";
                kv::WiKeyHelp(static_cast<unsigned char>(n), label);
                out(std::string("label=") + label);
            } else if (verb == "create") {
                out("wid=" + std::to_string(kv::WiCreate(0, -1, -1, 5, 20, 242, nullptr, 512)));
            } else if (verb == "border") {
                kv::WiSetBorder(242, std::string(static_cast<size_t>(n), 'x').c_str());
            } else if (verb == "raw") {
                kv::WmRemote(n);
            } else if (verb == "disconnect") {
                kv::WiDisconnect();
                out("channels=" + std::to_string(kv::wiSendChannel()) + "," +
                    std::to_string(kv::wiReceiveChannel()));
            } else if (verb == "sigusr1") {
                struct sigaction sa {};
                sa.sa_handler = onUsr1;
                sigemptyset(&sa.sa_mask);
                sigaction(SIGUSR1, &sa, nullptr);
            } else if (verb == "bootwait") {
                kv::WiSetBootWait(n);
            } else if (verb == "window") {
                const size_t last = arg.rfind(',');
                const std::vector<long> v = numbers(arg.substr(0, last));
                const std::string label = arg.substr(last + 1);
                if (v.size() != 7) {
                    out("bad window step " + step);
                    return 2;
                }
                out("wid=" +
                    std::to_string(kv::WiCreate(
                        static_cast<kv::int16>(v[0]), static_cast<kv::int16>(v[1]),
                        static_cast<kv::int16>(v[2]), static_cast<kv::int16>(v[3]),
                        static_cast<kv::int16>(v[4]), static_cast<kv::int32>(v[5]),
                        label == "-" ? nullptr : label.c_str(), static_cast<kv::int32>(v[6]))));
            } else if (verb == "hex") {
                for (size_t k = 0; k + 1 < arg.size(); k += 2)
                    kv::WiPutc(
                        static_cast<char>(std::strtol(arg.substr(k, 2).c_str(), nullptr, 16)));
            } else if (verb == "refresh") {
                kv::WiRefresh();
            } else if (verb == "seq") {
                const size_t comma = arg.find(',');
                if (!sequence(arg.substr(0, comma), comma == std::string::npos
                                                        ? std::vector<long>{}
                                                        : numbers(arg.substr(comma + 1)))) {
                    out("unknown sequence " + arg);
                    return 2;
                }
            } else if (verb == "pid") {
                out("pid=" + std::to_string(::getpid()));
            } else {
                out("unknown step " + step);
                return 2;
            }
        }
        if (caught)
            out("caught");
        return 0;
    }
};

}  // namespace

KV_MAIN(WiClient)
