// help_test.cpp
//    The help of every program of the suite (-H, --help) from the build
//    tree: exit status 0, the program's usage line from its own message
//    file above the option list, and never a message key in place of a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

// Every program the tree builds below programs/ (kv_program(NAME ...)).
std::vector<std::string> suitePrograms()
{
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(fs::path(KV_SOURCE_DIR) / "programs")) {
        if (e.path().filename() != "CMakeLists.txt")
            continue;
        std::ifstream in(e.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (std::size_t at = text.find("kv_program("); at != std::string::npos;
             at = text.find("kv_program(", at + 1)) {
            const std::size_t from = at + std::string("kv_program(").size();
            names.push_back(text.substr(from, text.find_first_of(" \t\n)", from) - from));
        }
    }
    return names;
}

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
