// dialog_tmux_test.cpp
//    Dialogs and WiExecCmd on a real terminal: dialog_prog under velwm in a
//    tmux pane of 80x24, keys typed with send-keys, the pane captured.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/tmux.h"

using namespace kv::wmtest;

namespace {

class DialogTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    // The command line that runs dialog_prog with the steps under velwm.
    static std::string underVelwm(const std::string &steps)
    {
        return std::string("DATADIR=") + KV_DATA_DIR + " LANGUAGE=english velwm -- dialog_prog " +
               steps;
    }
    // Waits until some row holds both texts (a text and a frame character,
    // so that the echoed command line never counts).
    static bool waitForRow(Pane &pane, const std::string &a, const std::string &b)
    {
        return kv::testing::waitUntil(
            [&] {
                for (const std::string &r : pane.capture())
                    if (r.find(a) != std::string::npos && r.find(b) != std::string::npos)
                        return true;
                return false;
            },
            20.0);
    }
    static bool hasRow(Pane &pane, const std::string &row)
    {
        for (const std::string &r : pane.capture())
            if (trimmed(r) == row)
                return true;
        return false;
    }
};

// A fatal error: its dialog shows the text; once the program has ended and
// the window manager has given the terminal back, the text stands on the
// terminal by itself, and the status is 1.
TEST_F(DialogTmux, FatalErrorLeavesItsReasonOnTheTerminal)
{
    Pane pane(24, 80);
    pane.line(underVelwm("connect window:2,2,5,40 puts:working 'fatal:Disk full on /data'") +
              "; echo status=$?");
    ASSERT_TRUE(waitForRow(pane, "Disk full on /data", "║")) << pane.screen();
    EXPECT_TRUE(waitForRow(pane, "│working", "│")) << pane.screen();
    pane.keys("Enter");
    ASSERT_TRUE(pane.waitFor("status=1", 10)) << pane.screen();
    EXPECT_TRUE(hasRow(pane, "Disk full on /data")) << pane.screen();
    EXPECT_EQ(pane.screen().find("┌"), std::string::npos) << "no window is left\n" << pane.screen();
}

// WiExecCmd of a full-screen child: it draws over the parent; after it has
// ended the parent's window is on the terminal again.
TEST_F(DialogTmux, ExecutedChildThenParentAgain)
{
    Pane pane(24, 80);
    pane.line(underVelwm("connect window:1,1,10,60 'puts:parent screen' "
                         "'exec:dialog_prog connect window:1,1,3,30 \"puts:child here\" getc' "
                         "getc") +
              "; echo status=$?");
    ASSERT_TRUE(waitForRow(pane, "│child here", "│")) << pane.screen();
    EXPECT_EQ(pane.screen().find("│parent screen"), std::string::npos) << "covered by the child";
    pane.keys("Enter");
    ASSERT_TRUE(waitForRow(pane, "│parent screen", "│")) << pane.screen();
    EXPECT_EQ(pane.screen().find("│child here"), std::string::npos) << pane.screen();
    pane.keys("Enter");
    EXPECT_TRUE(pane.waitFor("status=0", 10)) << pane.screen();
}

}  // namespace
