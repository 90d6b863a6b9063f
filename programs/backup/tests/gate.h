// gate.h
//    Test support for the backup programs' tests: a FIFO that a command
//    waits on, so that a test can act while a backup command runs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

namespace kv::testing {

// A FIFO a command waits on ("read x < FIFO") until the test lets it go on.
// A command still waiting when the test ends early is let go as well, so
// that no shell is left behind.
class Gate {
public:
    explicit Gate(std::string path) : path_(std::move(path))
    {
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Gate()
    {
        // Read and write: never waits for a reader.
        const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "\n", 1);
            ::close(fd);
        }
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }
    // Waits for the command to read.
    void open() const { std::ofstream(path_) << "go\n"; }

private:
    std::string path_;
    bool ok_ = false;
};

}  // namespace kv::testing
