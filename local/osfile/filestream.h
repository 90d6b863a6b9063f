// filestream.h
//    Buffered streams on an OsFile: InputFile reads a file from its start or
//    a sought position, OutputFile writes one.
//
// A stream built from a name owns its OsFile; one built on an OsFile the
// caller keeps does not.  Failures go to the file's error policy first; when
// it gives up, the stream sets its error bit.  A writer checks ok() after
// its last flush: an output stream in error has lost bytes.
#pragma once

#include "kfound/itypes/ktime.h"
#include "local/osfile/phyfile.h"
#include "local/osfile/stream.h"

namespace kv {

class InputFile : public InputStream {
public:
    explicit InputFile(short size);
    InputFile(OsFile &file, short size);
    InputFile(const String &name, const String &ext, short size);
    // The first directory of path (":"-separated; null: $PATH; an empty
    // field: the current directory) that holds name.ext.
    InputFile(const String &path, const String &name, const String &ext, short size);
    ~InputFile() override;

    // Opens name.ext in the current directory for reading (mode 0x41).
    bool open(const String &name, const String &ext);
    // Moves to a file offset; returns it.
    int64_t seek(int64_t offset);
    int64_t tell() const { return pos_ - cnt_; }
    Time mtime();
    OsFile *file() const { return file_; }

protected:
    int fill() override;

private:
    bool openIn(const String &dir, const String &name, const String &ext);

    OsFile *file_ = nullptr;
    bool owned_ = false;
};

class OutputFile : public OutputStream {
public:
    explicit OutputFile(short size);
    OutputFile(OsFile &file, short size);
    OutputFile(const String &name, const String &ext, short append, short size);
    ~OutputFile() override;

    // Opens name.ext in the current directory: appending (mode 0x212) when
    // append is non-zero, else truncated (0x32).  Bytes still buffered for
    // a previous file are written to it first.
    bool open(const String &name, const String &ext, short append);
    // Writes the buffer at the file position pos_ and advances it.
    void flush() override;
    int64_t seek(int64_t offset);
    int64_t tell() const { return pos_ + (cur_ - buf_); }
    // Flushes, then fsyncs the file: 0, or -1 when bytes or the sync were
    // lost.
    int32 sync();
    // Makes descriptor fd refer to this file: 0, or -1.
    int capture(short fd);
    OsFile *file() const { return file_; }

private:
    OsFile *file_ = nullptr;
    bool owned_ = false;
};

}  // namespace kv
