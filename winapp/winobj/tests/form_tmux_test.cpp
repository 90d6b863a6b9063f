// form_tmux_test.cpp
//    A form on a real terminal: form_prog under velwm in a tmux pane of
//    80x24 (a panel of a plain and a masked cell, a check box, a radio
//    button, OK and Cancel), filled in with typed keys; the captured screen
//    and the values the program gets back.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/tmux.h"

using namespace kv::wmtest;

namespace {

class FormTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTmux())
            GTEST_SKIP() << "tmux is not installed";
    }
    // Rows 1 to 16 of the pane, trailing blanks cut.
    static std::string form(Pane &pane)
    {
        const auto rows = pane.capture();
        std::string s;
        for (size_t k = 1; k <= 16 && k < rows.size(); ++k)
            s += trimmed(rows[k]) + "\n";
        return s;
    }
    static bool waitForForm(Pane &pane, const std::string &want)
    {
        return kv::testing::waitUntil([&] { return form(pane) == want; }, 20.0);
    }
};

// The form as it stands when OK has the focus, after: "alpha" typed over
// the server name, 0930 into the start time, the check box ticked with
// space, File chosen with CURS_DOWN.
const char *const FILLED = "   ┌────────────────Backup────────────────┐\n"
                           "   │                                      │\n"
                           "   │ Server:  alpha                       │\n"
                           "   │ Start:   09:30                       │\n"
                           "   │                                      │\n"
                           "   │ [X] Compress                         │\n"
                           "   │                                      │\n"
                           "   │ Device                               │\n"
                           "   │                                      │\n"
                           "   │   ( ) Tape                           │\n"
                           "   │   (*) File                           │\n"
                           "   │                                      │\n"
                           "   │      [[  OK  ]]      [ Cancel ]      │\n"
                           "   │                                      │\n"
                           "   └──────────────────────────────────────┘\n"
                           "\n";

TEST_F(FormTmux, TypedValuesComeBack)
{
    Pane pane(24, 80);
    const std::string out = pane.dir() + "/form.out";
    // The values go to a file: the window manager restores the terminal's
    // screen when it ends, which would take them away.
    pane.line(std::string("DATADIR=") + KV_DATA_DIR + " LANGUAGE=english velwm -- form_prog >" +
              out + "; echo status=$?; cat " + out);
    ASSERT_TRUE(pane.waitFor("Backup", 10)) << pane.screen();
    pane.keys("C-u");  // empties the field: the server name is typed anew
    pane.type("alpha");
    pane.keys("Enter");
    pane.type("0930");
    pane.keys("Enter");
    pane.keys("Space Tab");
    pane.keys("Down Tab");
    EXPECT_TRUE(waitForForm(pane, FILLED)) << form(pane);
    pane.keys("Enter");
    ASSERT_TRUE(pane.waitFor("status=0", 10)) << pane.screen();
    // The values are printed after the status line: they may not be on the
    // screen yet when it shows.
    EXPECT_TRUE(pane.waitFor("result=0 server=alpha start=0930 compress=1 device=1", 10))
        << pane.screen();
}

}  // namespace
