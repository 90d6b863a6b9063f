// fdstream.h
//    Streams on an open descriptor, which they never close, and the
//    process-wide stdOut, stdErr and stdIn on descriptors 1, 2 and 0.
//
// The process-wide streams live in static buffers and are usable before
// main and during the whole exit; their output is flushed when the process
// ends through exit (a normal end and stop()), and lost when it ends in a
// core dump.
#pragma once

#include "local/osfile/stream.h"

namespace kv {

class InputFdFile : public InputStream {
public:
    InputFdFile(short fd, short size) : InputStream(size), fd_(fd) {}
    constexpr InputFdFile(short fd, char *buf, short size) : InputStream(buf, size), fd_(fd) {}
    ~InputFdFile() override;

    short fd() const { return fd_; }

protected:
    int fill() override;

private:
    short fd_;
};

class OutputFdFile : public OutputStream {
public:
    OutputFdFile(short fd, short size) : OutputStream(size), fd_(fd) {}
    constexpr OutputFdFile(short fd, char *buf, short size) : OutputStream(buf, size), fd_(fd) {}
    ~OutputFdFile() override;

    short fd() const { return fd_; }

    // Writes every buffered byte, over short writes and interruptions; only
    // a real error sets the error bit (the bytes are then dropped).  In the
    // error state nothing is written.
    void flush() override;
    // "\n" and flush.
    void endMsg() override;
    // Shows "HITANY" and reads one key: the key, or -1 at the end of input.
    int pause() override;
    // Shows yes and no and reads keys until one is the first character of
    // either: false for yes, true for no (and at the end of input).
    int pause(const String &yes, const String &no) override;

private:
    short fd_;
};

extern OutputFdFile stdOut;
extern OutputFdFile stdErr;
extern InputFdFile stdIn;

}  // namespace kv
