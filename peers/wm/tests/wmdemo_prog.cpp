// wmdemo_prog.cpp
//    A small full-screen program speaking to the window manager with
//    hand-built bodies, for the end-to-end tests: registers as a toolkit
//    program does (refused: forks, the parent becomes wmboot, the child
//    waits for SIGUSR2), draws a framed window with a label, highlighted
//    and hot-key text, line graphics and accented letters, then shows every
//    key it reads.  'f' edits a field, END ends (exit status 7).
//
//    wmdemo_prog [TTY]      (default: the terminal of standard input)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>
#include <vector>

#include "testsupport/wmclient.h"

using kv::wmtest::RawClient;

namespace {

volatile sig_atomic_t launched = 0;
void onUsr2(int) { launched = 1; }
void onAlarm(int) {}

int fail(const char *what)
{
    std::fprintf(stderr, "wmdemo_prog: %s\n", what);
    return 1;
}

std::string hex(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string tty = argc > 1 ? argv[1] : (::ttyname(0) ? ::ttyname(0) : "");
    RawClient c(tty);
    if (!c.ok())
        return fail("no window manager runs");

    struct sigaction sa {};
    sa.sa_handler = onUsr2;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR2, &sa, nullptr);
    if (!c.registerSelf("wmdemo")) {
        pid_t pid = ::fork();
        if (pid < 0)
            return fail("cannot fork");
        if (pid > 0) {
            ::signal(SIGUSR2, SIG_IGN);
            std::string child = std::to_string(pid);
            ::execlp("wmboot", "wmboot", child.c_str(), tty.c_str(), static_cast<char *>(nullptr));
            ::_exit(255);
        }
        struct sigaction al {};
        al.sa_handler = onAlarm;
        sigemptyset(&al.sa_mask);
        for (int s = 0; s < 30 && !launched; ++s) {
            ::sigaction(SIGALRM, &al, nullptr);
            ::alarm(1);
            ::pause();
            ::alarm(0);
        }
        if (!launched || !c.registerSelf("wmdemo"))
            return fail("the launcher did not let this program register");
    }
    const long me = ::getpid();
    const int w = c.create(0, 2, 4, 9, 40, 242, 0, "Demo");
    if (w <= 0)
        return fail("no window");
    const std::string E = "\x1b[";
    c.flush(E + "7l" + "Plain text" + E + "2;1H" + E + "0;512z" + "Highlighted" + E + "0;0z" + E +
            "3;1H" + E + "0;2048z" + "H" + E + "0;0z" + "ot key" + E + "4;1H" +
            "\xa8\xa1\xa9\xa1\xaa \xb8\xb1\xba \xac\xad\xae\xaf \xbb" + E + "5;1H" +
            "Caf\xe9 \xd1"
            "and\xfa");
    c.call(me, {0x00, 0x06});  // refresh
    for (;;) {
        auto k = c.call(me, {0x00, 0x17}, 600);
        if (k.size() != 1)
            return fail("no key");
        const int key = k[0];
        c.flush(E + "7;1H" + E + "K" + "key " + hex(key));
        if (key == 0x81)
            break;
        if (key == 'f') {
            std::vector<uint8_t> b{0x00, 0x20};
            RawClient::appendShort(b, 1);
            RawClient::appendText(b, "abc");
            for (int v : {0, 20, 20, 0})
                RawClient::appendShort(b, v);
            RawClient::appendText(b, "");
            RawClient::appendText(b, "");
            c.flush(E + "8;1H" + E + "K");
            auto r = c.call(me, b, 600);
            if (r.size() < 3)
                return fail("no field");
            const int end = (r[0] << 8) | r[1];
            std::string text(reinterpret_cast<const char *>(r.data() + 2));
            c.flush(E + "9;1H" + E + "K" + "field [" + text + "] " + hex(end));
        }
        c.call(me, {0x00, 0x06});
    }
    std::vector<uint8_t> bye{0x00, 0x1D};
    RawClient::appendLong(bye, static_cast<uint32_t>(me));
    c.call(me, bye, 1);
    return 7;
}
