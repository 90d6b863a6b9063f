// filestream.cpp
//    InputFile and OutputFile.
#include "local/osfile/filestream.h"

#include <unistd.h>

namespace kv {

// ---- input ------------------------------------------------------------------

InputFile::InputFile(short size) : InputStream(size) {}

InputFile::InputFile(OsFile &file, short size) : InputStream(size), file_(&file) {}

InputFile::InputFile(const String &name, const String &ext, short size) : InputStream(size)
{
    open(name, ext);
}

InputFile::InputFile(const String &path, const String &name, const String &ext, short size)
    : InputStream(size)
{
    // With a null path the list comes from the PATH environment variable. A high-value or null
    // list reads as one empty field, which is the current directory.
    const String list = path.isNull() ? String("PATH").getEnv() : path;
    const char *p = list.isHigh() ? "" : toCharPtr(list);
    if (p == nullptr)
        p = "";
    for (;;) {
        const char *end = p;
        while (*end != '\0' && *end != ':')
            ++end;
        // An empty field means "./". For example, the list "/a::/b" tries "/a/", "./" and "/b/" in
        // that order, and the first successful openIn ends the search.
        String dir = end == p ? String("./") : String(p, static_cast<int32>(end - p));
        // dir is never empty here, since an empty field became "./", so its last character can be
        // read.
        if (dir[dir.length() - 1] != '/')
            dir += '/';
        // The directory already ends in "/": the part's name is dir + name.
        if (openIn(String(), dir + name, ext))
            return;
        if (*end == '\0')
            break;
        p = end + 1;
    }
    state_ = STREAM_ERROR;
}

InputFile::~InputFile()
{
    if (owned_)
        delete file_;
}

bool InputFile::openIn(const String &dir, const String &name, const String &ext)
{
    // The first open creates an OsFile the stream owns, and later opens close and reuse it. A
    // stream built on a caller's OsFile gets its own new one here and leaves the caller's
    // untouched.
    if (!owned_) {
        file_ = new OsFile;
        owned_ = true;
    } else {
        file_->close();
    }
    if (file_->open(dir, name, ext, OSF_CHECK | OSF_READ)) {
        reset();
        return true;
    }
    state_ = STREAM_ERROR;
    return false;
}

bool InputFile::open(const String &name, const String &ext) { return openIn(String(), name, ext); }

int InputFile::fill()
{
    if ((state_ & STREAM_ERROR) != 0 || size_ <= 0)
        return 0;
    if (file_ == nullptr) {
        state_ |= STREAM_ERROR;
        return 0;
    }
    // The block is read from the file offset pos_.
    const int32 n = file_->read(buf_, pos_, size_);
    return filled(n);
}

int64_t InputFile::seek(int64_t offset)
{
    // The buffer holds the file's bytes [pos_ - filled, pos_).
    const int64_t filled = (cur_ - buf_) + cnt_;
    const int64_t bufStart = pos_ - filled;
    // Repositioning inside the buffer is done only for the stream's own buffer and not after the
    // end was reached. Every other case rereads from the file.
    if ((state_ & STREAM_EOF) == 0 && ownBuf_ && cnt_ >= 0 && offset >= bufStart &&
        offset <= pos_) {
        cur_ = buf_ + (offset - bufStart);
        cnt_ = static_cast<int16>(pos_ - offset);
        return offset;
    }
    state_ &= static_cast<uint8_t>(~STREAM_EOF);
    cur_ = buf_;
    cnt_ = 0;
    if (size_ <= 0 || offset < 0) {
        pos_ = offset;
        return offset;
    }
    // The block holding the offset is read from its size_-aligned start. For example, with size_
    // 1024, offset 3500 reads from 3072.
    pos_ = offset - offset % size_;
    fill();
    if ((state_ & (STREAM_EOF | STREAM_ERROR)) != 0) {
        // Nothing there (yet): a later read starts at the offset itself.
        pos_ = offset;
        cur_ = buf_;
        cnt_ = 0;
        return offset;
    }
    // fill() consumed the block's first byte.
    const int64_t got = cnt_ + 1;
    const int64_t into = offset - (pos_ - got);
    // When a short block ends before the offset, nothing stays buffered and the next read starts
    // at the offset.
    if (into > got) {
        pos_ = offset;
        cur_ = buf_;
        cnt_ = 0;
    } else {
        cur_ = buf_ + into;
        cnt_ = static_cast<int16>(got - into);
    }
    return offset;
}

Time InputFile::mtime() { return file_ == nullptr ? Time() : file_->mtime(); }

// ---- output -----------------------------------------------------------------

OutputFile::OutputFile(short size) : OutputStream(size) {}

OutputFile::OutputFile(OsFile &file, short size) : OutputStream(size), file_(&file) {}

OutputFile::OutputFile(const String &name, const String &ext, short append, short size)
    : OutputStream(size)
{
    open(name, ext, append);
}

OutputFile::~OutputFile()
{
    flush();
    if (owned_)
        delete file_;
}

bool OutputFile::open(const String &name, const String &ext, short append)
{
    // What this stream wrote so far belongs to the previous file.
    flush();
    if (!owned_) {
        file_ = new OsFile;
        owned_ = true;
    } else {
        file_->close();
    }
    // pos_ is the file offset the next flush writes at: 0 for a truncated file, or the current
    // size when appending. A negative size counts as 0.
    pos_ = 0;
    const int32 mode =
        append != 0 ? OSF_WRITE | OSF_CREATE | OSF_APPEND : OSF_WRITE | OSF_CREATE | OSF_TRUNC;
    // Opened now and quietly (as InputFile does): a file that cannot be
    // made shows as the error state of the stream at once, and the caller
    // reports it with the file's name.
    if (file_->open(String(), name, ext, mode | OSF_CHECK)) {
        state_ = 0;
        if (append != 0) {
            const int32 end = file_->size();
            pos_ = end > 0 ? end : 0;
        }
        return true;
    }
    state_ = STREAM_ERROR;
    return false;
}

void OutputFile::flush()
{
    const int32 n = static_cast<int32>(cur_ - buf_);
    // Buffered bytes of a stream in error are dropped. A missing file or a short write sets the
    // error bit and leaves pos_ where it was.
    if (n > 0 && (state_ & STREAM_ERROR) == 0) {
        if (file_ == nullptr || file_->write(buf_, pos_, n) != n)
            state_ |= STREAM_ERROR;
        else
            pos_ += n;
    }
    cur_ = buf_;
    cnt_ = static_cast<int16>(size_ - 1);
}

int64_t OutputFile::seek(int64_t offset)
{
    flush();
    // The bytes buffered so far go to the old position first. Only the following flush writes at
    // the new offset.
    pos_ = offset;
    return offset;
}

int32 OutputFile::sync()
{
    flush();
    if (file_ == nullptr)
        return (state_ & STREAM_ERROR) != 0 ? -1 : 0;
    const int32 r = file_->sync();
    // A stream that has lost bytes reports -1 even when the file's sync itself succeeded.
    return (state_ & STREAM_ERROR) != 0 ? -1 : r;
}

int OutputFile::capture(short fd)
{
    if (file_ == nullptr)
        return -1;
    const int own = file_->getFd();
    // dup2 makes fd another descriptor of the file's first part, closing whatever fd named before.
    if (own < 0 || ::dup2(own, fd) < 0)
        return -1;
    return 0;
}

}  // namespace kv
