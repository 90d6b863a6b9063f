// tempdir.h
//    The one temporary directory of the tests: made under /tmp with a name
//    of its own (so tests run in parallel), removed with everything in it
//    when the object goes.
//
// A directory that cannot be made throws std::runtime_error, which fails
// the test that wanted it (never a fallback to a shared directory, which
// the destructor would then remove).
#pragma once

#include <string>
#include <vector>

namespace kv::testing {

class TempDir {
public:
    // The directory is /tmp/PREFIX.XXXXXX; the prefix names the test in a
    // listing of /tmp.
    explicit TempDir(const std::string &prefix = "kvtest");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of an entry of the directory.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Writes the file with exactly these bytes; its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    std::string write(const std::string &name, const std::vector<unsigned char> &bytes) const;
    // The bytes of a file ("" when it cannot be read).
    std::string read(const std::string &name) const;

private:
    std::string path_;
};

// The bytes of a file at any path ("" when it cannot be read).
std::string readFile(const std::string &path);

}  // namespace kv::testing
