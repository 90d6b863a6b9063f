// smallfile.h
//    Reading a small text file given by a user (a server description, an
//    environment or argument file) whole, without ever blocking or growing
//    without bound.
//
// The file is opened with O_NONBLOCK|O_CLOEXEC, so that a FIFO or a device
// cannot hold the open; it must be a regular file of at most the given
// number of bytes.  The bound is checked against the bytes really read, not
// only against the size the file system reports.
#pragma once

#include <cstddef>
#include <string>

namespace kv {

// A user's text file holds at most this much.
inline constexpr std::size_t SMALL_FILE_MAX = 1u << 20;

enum class SmallFile {
    ok,
    cannotOpen,  // errno tells why
    notRegular,  // a directory, FIFO, device or socket
    tooLarge,    // more than the bound
    readError,   // errno tells why
};

// Reads the whole file at path into text (emptied first).
SmallFile readSmallFile(const char *path, std::string &text, std::size_t limit = SMALL_FILE_MAX);

}  // namespace kv
