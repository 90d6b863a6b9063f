// install.h
//    Test support for the tests of an installation: a GoogleTest fixture
//    whose suite installs this build (`cmake --install`) once into a
//    temporary prefix and removes it at the suite's end.  A test that
//    includes it defines KV_CMAKE_COMMAND (the cmake of the build).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace kv::testing {

// Whether p is a regular file its owner may run.
inline bool isExecutable(const std::filesystem::path &p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// One installation of this build for the whole suite, removed at its end;
// a test fails at once when the installation did.  The install's output is
// kept in install.log of the prefix.
class InstalledBuildTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/kv-install-test.XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        prefix_ = new std::filesystem::path(d);
        const std::string cmd = std::string("'") + KV_CMAKE_COMMAND + "' --install '" +
                                KV_BINARY_DIR + "' --prefix '" + prefix_->string() + "' >'" +
                                prefix_->string() + "/install.log' 2>&1";
        const int st = std::system(cmd.c_str());
        installed_ = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    static void TearDownTestSuite()
    {
        if (prefix_ != nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(*prefix_, ec);
            delete prefix_;
            prefix_ = nullptr;
        }
        installed_ = false;
    }
    void SetUp() override
    {
        // No temporary directory could be made: nothing was installed.
        ASSERT_NE(prefix_, nullptr) << "no temporary directory for the installation";
        ASSERT_TRUE(installed_) << "cmake --install failed, see " << *prefix_;
    }

    inline static std::filesystem::path *prefix_ = nullptr;
    inline static bool installed_ = false;
};

}  // namespace kv::testing
