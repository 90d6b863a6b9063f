// help_test.cpp
//    The help of every program of the suite (-H, --help) from the build
//    tree: exit status 0, the program's usage line from its own message
//    file above the option list, and never a message key in place of a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

std::string lowered(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(HelpTest, EveryProgramShowsItsUsageAndOptions)
{
    const std::vector<std::string> programs = suitePrograms();
    ASSERT_NE(std::find(programs.begin(), programs.end(), "srvconsole"), programs.end())
        << ::testing::PrintToString(programs);
    // With the message files named by DATADIR, and found beside the
    // program's own bin directory.
    const Env envs[] = {
        {{"DATADIR", KV_DATA_DIR}, {"LANGUAGE", "english"}},
        {},
    };
    for (const std::string &program : programs) {
        for (const Env &env : envs) {
            for (const char *word : {"--help", "-H", "-bH"}) {
                SCOPED_TRACE(program + " " + word + (env.empty() ? " (no DATADIR)" : ""));
                const RunResult r = runProgram(program, {word}, env);
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err.find("Message not found"), std::string::npos) << r.err;
                EXPECT_NE(lowered(r.err).find("usage: " + program + " "), std::string::npos)
                    << r.err;
                EXPECT_NE(r.err.find("\n-H, --help : show this help and stop\n"), std::string::npos)
                    << r.err;
            }
        }
    }
}

}  // namespace
}  // namespace kv::testing
