// install_test.cpp
//    End-to-end tests of an installation and of a first run: `cmake --install`
//    of this build into a temporary prefix, the installed programs run with
//    an environment of nothing but PATH, VELMORIA and SERVERS (and LANGUAGE
//    where a case sets it), and the same programs run from the build tree
//    without DATADIR.  Every report must be a text, never a message key.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/install.h"
#include "testsupport/velserver.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

const char *const NOT_FOUND = "Message not found";

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class InstallTest : public InstalledBuildTest {};

TEST_F(InstallTest, EveryProgramAndMessageFileIsInstalled)
{
    // Every program the tree builds below programs/ (kv_program(NAME ...))
    // is installed; a folder there may also hold a shared library.
    const std::vector<std::string> programs = suitePrograms();
    for (const std::string &name : programs)
        EXPECT_TRUE(isExecutable(*prefix_ / "bin" / name)) << name;
    EXPECT_FALSE(programs.empty());
    // Stand-ins and build tools are not part of an installation.
    for (const char *name : {"velserver", "srvgate", "msgc"})
        EXPECT_FALSE(fs::exists(*prefix_ / "bin" / name)) << name;
    // The message files, one per source.
    for (const auto &e : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "data" / "english")) {
        if (e.path().extension() != ".msgs")
            continue;
        const std::string file = e.path().stem().string() + ".msg";
        EXPECT_TRUE(fs::is_regular_file(*prefix_ / "data" / "english" / file)) << file;
    }
}

// An installer whose umask lets everyone write (umask 0) still gets an
// installation only its owner can change and every user can run: the
// directories the install makes, the prefix included, as well as the files.
TEST(InstallModes, NothingIsWritableByOthersWhateverTheUmask)
{
    TempDir dir("kv-install-modes");
    const fs::path prefix = fs::path(dir.path()) / "opt" / "kalvire";
    const std::string cmd = std::string("umask 000 && '") + KV_CMAKE_COMMAND + "' --install '" +
                            KV_BINARY_DIR + "' --prefix '" + prefix.string() + "' >'" + dir.path() +
                            "/install.log' 2>&1";
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << dir.read("install.log");
    std::vector<fs::path> entries = {prefix.parent_path(), prefix};
    for (const auto &e : fs::recursive_directory_iterator(prefix))
        entries.push_back(e.path());
    for (const fs::path &p : entries) {
        struct stat sb {};
        ASSERT_EQ(::lstat(p.c_str(), &sb), 0) << p;
        const mode_t mode = sb.st_mode & 07777;
        EXPECT_EQ(mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID), 0u)
            << p << " " << std::oct << mode;
        EXPECT_EQ(mode & S_IROTH, S_IROTH) << p << " " << std::oct << mode;
        if (S_ISDIR(sb.st_mode) || p.parent_path().filename() == "bin") {
            EXPECT_EQ(mode & S_IXOTH, S_IXOTH) << p << " " << std::oct << mode;
        }
    }
}

// Runs a program with exactly the given environment: env -i clears what the
// test itself inherited.
RunResult runWithOnly(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &environment)
{
    std::vector<std::string> argv = {"-i"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    // A sanitizer build's options are the test run's, not the program's.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = std::getenv(name))
            argv.push_back(std::string(name) + "=" + value);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram("/usr/bin/env", argv, {});
}

TEST_F(InstallTest, ReportsAreTextsFromTheInstallationAndFromTheBuildTree)
{
    ServerProcess alpha;
    ASSERT_TRUE(alpha.ready());
    ServerSetup omegaSetup;
    omegaSetup.name = "omega";
    omegaSetup.faults = "27 reply 24\n";
    ServerProcess omega(omegaSetup);
    ASSERT_TRUE(omega.ready());
    addDescription(alpha, omega);
    addDeadDescription(alpha, "beta");

    const struct {
        const char *where;
        std::string bin;
    } trees[] = {
        {"installed", (*prefix_ / "bin").string()},
        {"build tree", KV_BIN_DIR},
    };
    // LANGUAGE unset, naming a language without messages, and empty: the
    // english texts each time.
    const char *const languages[] = {nullptr, "nosuch", ""};
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *servers;
        const char *shown;
        bool velmoria = true;  // VELMORIA in the environment
    } cases[] = {
        {"syncmark", {"-b", "alpha", "alpha"}, "alpha", "usage: syncmark [options] [server]"},
        {"syncmark", {"-b", "gamma"}, "alpha", "is not listed in SERVERS"},
        {"syncmark", {"-b"}, "", "SERVERS lists no server"},
        {"syncmark", {"-b", "beta"}, "alpha;beta", "is not running"},
        {"syncmark", {"-b", "delta"}, "alpha;delta", "Cannot connect to the server"},
        {"syncmark", {"-b", "omega"}, "alpha;omega", "The server made a complete checkpoint"},
        {"syncmark", {"-H"}, "alpha", "show this help and stop"},
        {"srvstop", {"-b"}, "alpha", "usage: srvstop [options] secondary [server]"},
        {"syncmark", {"-b"}, "alpha", "VELMORIA is not set", false},
        {"srvstop", {"-b", "--all", "beta"}, "alpha;beta", "is not running"},
        {"srvstop",
         {"-b", "nosuch"},
         "alpha",
         "No secondary server nosuch is running on the server alpha"},
    };
    for (const auto &tree : trees) {
        for (const char *language : languages) {
            std::vector<std::string> env = {"PATH=" + tree.bin + ":/usr/bin:/bin"};
            if (language != nullptr)
                env.push_back(std::string("LANGUAGE=") + language);
            for (const auto &c : cases) {
                std::vector<std::string> e = env;
                e.push_back(std::string("SERVERS=") + c.servers);
                if (c.velmoria)
                    e.push_back("VELMORIA=" + alpha.dir());
                SCOPED_TRACE(std::string(tree.where) +
                             ", LANGUAGE=" + (language ? language : "(unset)") + ": " + c.program +
                             " " + ::testing::PrintToString(c.args));
                RunResult r = runWithOnly(tree.bin + "/" + c.program, c.args, e);
                EXPECT_EQ(r.status, std::string(c.args.back()) == "-H" ? 0 : 1) << r.err;
                EXPECT_TRUE(has(r.err, c.shown)) << r.err;
                EXPECT_FALSE(has(r.err, NOT_FOUND)) << r.err;
            }
        }
    }
}

}  // namespace
}  // namespace kv::testing
