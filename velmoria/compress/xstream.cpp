// xstream.cpp
//    The growable in-memory byte stream of the block compressor.
#include "velmoria/compress/xstream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kv {

X_Stream::X_Stream(int32 capacity, char *block, int32 length)
{
    capacity_ = capacity == -1 ? GROW_STEP : std::max<int32>(capacity, 0);
    // Passing allocateBlock() makes the stream own a block of its own; any other pointer is used
    // as given, with its length clamped to the capacity.
    if (block == allocateBlock()) {
        owns_ = true;
        // At least one byte is asked for, so a zero capacity still yields a block.
        block_ = static_cast<char *>(std::malloc(capacity_ > 0 ? capacity_ : 1));
        if (block_ == nullptr) {
            capacity_ = 0;
            failed_ = true;
        }
        length_ = 0;
    } else {
        block_ = block;
        if (block_ == nullptr)
            capacity_ = 0;
        length_ = std::clamp<int32>(length, 0, capacity_);
    }
}

X_Stream::~X_Stream()
{
    if (owns_)
        std::free(block_);
}

// The new capacity is the old one plus at least GROW_STEP, raised to needed if that is larger;
// anything past INT32_MAX fails and sets failed_, leaving the block and capacity unchanged.
bool X_Stream::growTo(int64_t needed, int32 step)
{
    int64_t grown = int64_t(capacity_) + std::max<int32>(step, GROW_STEP);
    if (step > GROW_STEP)
        grown = std::min<int64_t>(grown, INT32_MAX);  // a proportional step stops at the limit
    grown = std::max(grown, needed);
    if (grown > INT32_MAX) {
        failed_ = true;
        return false;
    }
    const int32 size = static_cast<int32>(grown);
    char *moved = static_cast<char *>(std::realloc(block_, static_cast<size_t>(size)));
    if (moved == nullptr) {
        failed_ = true;
        return false;
    }
    block_ = moved;
    capacity_ = size;
    return true;
}

int32 X_Stream::fwrite(const char *data, int32 size, int32 count)
{
    // The byte count is formed in 64 bits so a large size times count cannot wrap; a failed putc
    // returns -1 with the earlier bytes already written.
    const int64_t n = int64_t(size) * count;
    if (n <= 0)
        return 0;
    if (n > INT32_MAX)
        return -1;
    for (int64_t i = 0; i < n; ++i)
        if (putc(static_cast<unsigned char>(data[i])) < 0)
            return -1;
    return static_cast<int32>(n);
}

int32 X_Stream::fread(char *out, int32 size, int32 count)
{
    readFlag_ = false;
    // With length 10, position 7 and 5 bytes wanted, 3 are copied and position becomes 10; the
    // next call then returns -1.
    if (position_ >= length_)
        return -1;
    const int64_t want = std::max<int64_t>(int64_t(size) * count, 0);
    const int32 n = static_cast<int32>(std::min<int64_t>(want, length_ - position_));
    if (n > 0)
        std::memcpy(out, block_ + position_, static_cast<size_t>(n));
    position_ += n;
    readFlag_ = true;
    return n;
}

// Works only directly after a successful fread, and only if c equals the byte just before the
// position; otherwise the position is left as it was.
int X_Stream::ungetc(int c)
{
    if (!readFlag_)
        return -1;
    readFlag_ = false;
    if (position_ == 0)
        return -1;
    --position_;
    if (static_cast<unsigned char>(block_[position_]) != static_cast<unsigned char>(c)) {
        ++position_;
        return -1;
    }
    return c;
}

void X_Stream::seek(int32 pos) noexcept
{
    position_ = std::clamp<int32>(pos, 0, length_);
    readFlag_ = false;
}

}  // namespace kv
