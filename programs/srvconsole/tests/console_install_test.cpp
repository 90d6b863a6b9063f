// console_install_test.cpp
//    The console as installed: `cmake --install` of this build into a
//    temporary prefix holds the window manager velwm and its launcher
//    wmboot beside the programs, and the installed srvconsole runs under
//    them in a tmux pane whose PATH has only the installation (and the
//    system's /usr/bin:/bin): under `velwm --`, at the prompt of a waiting
//    velwm through wmboot, and, with no window manager at all, says how to
//    start one.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/install.h"
#include "testsupport/tmux.h"
#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

using wmtest::HeadlessControl;
using wmtest::Pane;

constexpr const char *END = "0x81";

// The suite's installation (see InstalledBuildTest); the tests run in tmux.
class ConsoleInstallTest : public InstalledBuildTest {
protected:
    void SetUp() override
    {
        InstalledBuildTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!wmtest::haveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    static std::string bin() { return (*prefix_ / "bin").string(); }

    // A pane whose shell finds programs only in the installation (and the
    // system), with the server's VELMORIA and SERVERS exported.
    static void prepare(Pane &pane, const ServerProcess &sv)
    {
        pane.line("export VELMORIA=" + wmtest::shellQuote(sv.dir()) + " SERVERS=" + sv.name() +
                  "; clear");
        pane.line("command -v velwm wmboot srvconsole | grep -c '^" + bin() + "/'");
        ASSERT_TRUE(pane.waitFor("\n3\n", 10)) << "the installed programs first on PATH\n"
                                               << pane.screen();
    }
};

TEST_F(ConsoleInstallTest, WindowManagerAndLauncherAreInstalled)
{
    for (const char *name : {"velwm", "wmboot", "srvconsole", "paramedit"})
        EXPECT_TRUE(isExecutable(*prefix_ / "bin" / name)) << name;
}

// Both ways of the README: `velwm -- srvconsole`, and a velwm started once
// with srvconsole at the prompt after it (the launcher road).  Each shows
// the menu bar and ends with END, status 0.
TEST_F(ConsoleInstallTest, InstalledConsoleRunsUnderTheInstalledWindowManager)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    const struct {
        const char *road;
        bool standby;
        const char *start;  // %s: the control socket
    } roads[] = {
        {"velwm --", false, "velwm --control %s -- srvconsole -b; echo status=$?"},
        {"launcher", true, "srvconsole -b; echo status=$?"},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        Pane pane(24, 80, bin());
        prepare(pane, sv);
        const std::string control = pane.dir() + "/control";
        if (road.standby) {
            pane.line("velwm --control " + control + "; echo started=$?");
            ASSERT_TRUE(pane.waitFor("started=0", 10)) << pane.screen();
        }
        char line[512];
        std::snprintf(line, sizeof line, road.start, control.c_str());
        pane.line(line);
        HeadlessControl ctl(control);
        ASSERT_TRUE(pane.showsIdleWm(ctl)) << pane.screen();
        EXPECT_EQ(pane.capture().at(0).find(" Display Control "), 0u) << pane.screen();
        ctl.ask(std::string("key ") + END);
        EXPECT_TRUE(pane.waitFor("status=0", 15)) << pane.screen();
        if (road.standby)
            ::kill(static_cast<pid_t>(std::stol(ctl.ask1("pid"))), SIGTERM);
    }
}

// Where no window manager runs, the console (after it has read the server's
// parameters) says how to start one, naming itself, and ends with status 1.
TEST_F(ConsoleInstallTest, WithoutWindowManagerTheConsoleSaysHowToStartOne)
{
    ServerProcess sv;
    ASSERT_TRUE(sv.ready());
    Pane pane(24, 80, bin());
    prepare(pane, sv);
    pane.line("srvconsole -b; echo status=$?");
    ASSERT_TRUE(pane.waitFor("\nstatus=", 15)) << pane.screen();
    const std::string shown = pane.joined();
    EXPECT_NE(shown.find("The window manager is not running on this terminal."), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("velwm -- srvconsole"), std::string::npos) << shown;
    EXPECT_NE(shown.find("status=1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Message not found"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kv::testing
