// file_testenv.h
//    Test support for the file library: an abort/retry/ignore handler that
//    records the questions and answers from a script.  The frame started
//    once per test process (startFrameOnce, as "filetest"), the private
//    directory (TempDir) and the fork helper for work that must run in a
//    process of its own (inChild) come from testsupport/.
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
#include "testsupport/frame.h"
#include "testsupport/process.h"
#include "testsupport/tempdir.h"

namespace kv::testing {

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

}  // namespace kv::testing
