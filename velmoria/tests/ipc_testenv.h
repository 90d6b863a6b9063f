// ipc_testenv.h
//    Test support for the server finders and the same-host transport: a
//    private installation directory with description files.  The program
//    frame (reports need the message files) is started once per test
//    process by testsupport's startFrameOnce, as "ipctest".
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kfound/basic/procconf.h"
#include "kfound/msgtable/msgfile.h"
#include "testsupport/frame.h"
#include "testsupport/tempdir.h"

namespace kv::testing {

// A temporary $VELMORIA with a servers/ folder; removed at the end.
class Installation {
public:
    Installation() { std::filesystem::create_directories(dir_ + "/servers"); }
    void write(const std::string &file, const std::string &text) const
    {
        std::ofstream f(dir_ + "/servers/" + file);
        f << text;
    }
    std::string read(const std::string &file) const
    {
        std::ifstream f(dir_ + "/servers/" + file);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const std::string &dir() const { return dir_; }

private:
    TempDir tmp_{"ipctest"};
    const std::string dir_ = tmp_.path();
};

// Sets or unsets an environment variable for a scope.
class EnvSet {
public:
    EnvSet(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvSet()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace kv::testing
