// xstream.h
//    X_Stream: the growable in-memory byte stream through which the block
//    compressor and decompressor read their input and write their output.
//
// Invariants: 0 <= position <= length <= capacity; block holds capacity
// bytes (or is null with capacity 0).  A stream built on a caller's block
// does not own it but still grows it with realloc, so such a block must come
// from malloc; the caller takes the (possibly moved) block back with block()
// afterwards.  An owned block is freed with the stream.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "kfound/basic/kvtypes.h"

namespace kv {

class X_Stream {
public:
    // The step by which a full block grows, and the capacity taken for -1.
    static constexpr int32 GROW_STEP = 512;

    // The block pointer that asks the stream to allocate and own its block.
    static char *allocateBlock() noexcept { return reinterpret_cast<char *>(std::intptr_t(-1)); }

    // capacity -1 means 512.  block allocateBlock(): the stream allocates
    // capacity bytes and owns them (failed() tells whether that worked);
    // any other block is used as it is, length bytes of it valid.
    X_Stream(int32 capacity, char *block, int32 length);
    ~X_Stream();

    X_Stream(const X_Stream &) = delete;
    X_Stream &operator=(const X_Stream &) = delete;

    // Stores c at the position, growing the block by GROW_STEP when it is
    // full; c, or -1 when the block could not grow (nothing is lost).
    int putc(int c)
    {
        readFlag_ = false;
        if (position_ >= capacity_ && !grow())
            return -1;
        block_[position_] = static_cast<char>(c);
        if (position_ == length_)
            ++length_;
        ++position_;
        return c;
    }
    // putc of size * count bytes; that product, or -1 when the block could
    // not grow.
    int32 fwrite(const char *data, int32 size, int32 count);
    // The next byte (0 to 255), or -1 at the end.
    int getc()
    {
        readFlag_ = false;
        if (position_ >= length_)
            return -1;
        readFlag_ = true;
        return static_cast<unsigned char>(block_[position_++]);
    }
    // Copies size * count bytes, or as many as are left: the count copied,
    // -1 at the end.
    int32 fread(char *out, int32 size, int32 count);
    // Steps back over the byte just read when it is c: c, else -1.  Only once
    // after each successful read.
    int ungetc(int c);

    // Back to the start for reading again.
    void rewind() noexcept
    {
        position_ = 0;
        readFlag_ = false;
    }
    // Empties the stream for writing again; the block stays.
    void clear() noexcept
    {
        position_ = 0;
        length_ = 0;
        readFlag_ = false;
    }
    // Drops the bytes from length on (a writer starting a part again); the
    // position moves back with them.
    void truncate(int32 length) noexcept
    {
        if (length >= 0 && length < length_)
            length_ = length;
        if (position_ > length_)
            position_ = length_;
        readFlag_ = false;
    }

    char *block() const noexcept { return block_; }
    int32 length() const noexcept { return length_; }
    int32 capacity() const noexcept { return capacity_; }
    int32 position() const noexcept { return position_; }
    // Moves the position (0 to length) for a reader that consumed bytes
    // from block() directly.
    void seek(int32 pos) noexcept;
    // Whether an allocation of the stream failed.
    bool failed() const noexcept { return failed_; }

    // Room for n more bytes at the position, for a writer that fills
    // block() directly (the codec's bulk output).  Grows the block by at
    // least half its size, so a long output moves it only a few times
    // instead of once every GROW_STEP bytes; the block may move.  False
    // when it could not grow (nothing is lost).
    bool reserve(int32 n)
    {
        return n <= capacity_ - position_ || growTo(int64_t(position_) + n, capacity_ / 2);
    }
    // Moves the position over n bytes written into block() directly (after
    // reserve), extending the length when it passes it.
    void wrote(int32 n) noexcept
    {
        readFlag_ = false;
        position_ += n;
        if (position_ > length_)
            length_ = position_;
    }

private:
    bool grow() { return growTo(int64_t(capacity_) + 1, GROW_STEP); }
    bool growTo(int64_t needed, int32 step);

    int32 position_ = 0;
    int32 capacity_ = 0;
    int32 length_ = 0;
    char *block_ = nullptr;
    bool readFlag_ = false;
    bool owns_ = false;
    bool failed_ = false;
};

}  // namespace kv
