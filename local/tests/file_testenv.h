// file_testenv.h
//    Test support for the file library: the frame started once per test
//    process (message texts, report handlers), a private directory removed at
//    the end, an abort/retry/ignore handler that records the questions and
//    answers from a script, and a fork helper for work that must run in a
//    process of its own (descriptor limits, locks held by another process,
//    a stop).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "kfound/basic/procconf.h"
#include "kfound/basic/report.h"

namespace kv::testing {

inline void startFrameOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ::setenv("DATADIR", KV_DATA_DIR, 1);
    ::unsetenv("LANGUAGE");
    static char prog[] = "filetest";
    static char *args[] = {prog, nullptr};
    static char **argv = args;
    static int argc = 1;
    startUp("filetest", argc, argv);
}

// A directory of this test's own, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/filetest.XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        dir_ = d != nullptr ? d : "/tmp";
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir_; }
    std::string operator/(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream f(*this / name, std::ios::binary);
        f << bytes;
    }
    std::string read(const std::string &name) const
    {
        std::ifstream f(*this / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_;
};

// Records every abort/retry/ignore question; answers from the script, then
// ignore.  Installed for the life of the object.
class AriRecorder {
public:
    explicit AriRecorder(std::vector<int> answers = {}) : answers_(std::move(answers))
    {
        current() = this;
        previous_ = ariErrorHandler(&AriRecorder::handler);
    }
    ~AriRecorder()
    {
        ariErrorHandler(previous_);
        current() = nullptr;
    }
    AriRecorder(const AriRecorder &) = delete;
    AriRecorder &operator=(const AriRecorder &) = delete;

    const std::vector<std::string> &texts() const { return texts_; }
    // Run before each answer (to repair what failed, for a retry).
    std::function<void()> onQuestion;

private:
    static AriRecorder *&current()
    {
        static AriRecorder *r = nullptr;
        return r;
    }
    static int handler(int, const char *, const char *text)
    {
        AriRecorder *r = current();
        r->texts_.emplace_back(text != nullptr ? text : "");
        if (r->onQuestion)
            r->onQuestion();
        const std::size_t i = r->texts_.size() - 1;
        return i < r->answers_.size() ? r->answers_[i] : ARI_IGNORE;
    }

    std::vector<int> answers_;
    std::vector<std::string> texts_;
    MsgHandler previous_ = nullptr;
};

// Runs body in a child process; its exit status (0..255), or 1000 + the
// signal that ended it.  The body returns the status (0: every step passed,
// else the number of the first failed step).
inline int inChild(const std::function<int()> &body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

}  // namespace kv::testing
