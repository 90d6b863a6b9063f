// tempdir.cpp
//    The tests' temporary directory.
#include "testsupport/tempdir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace kv::testing {

// mkdtemp overwrites the six trailing X's of tmpl in place with a unique suffix and creates the
// directory, so tmpl itself becomes the path; failure leaves path_ empty and throws before the
// object exists.
TempDir::TempDir(const std::string &prefix)
{
    std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + tmpl + ": " +
                                 std::strerror(errno));
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const
{
    const std::string path = *this / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned; a file that cannot be opened is skipped without any
    // error.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string TempDir::write(const std::string &name, const std::vector<unsigned char> &bytes) const
{
    return write(name, std::string(bytes.begin(), bytes.end()));
}

std::string TempDir::read(const std::string &name) const { return readFile(*this / name); }

std::string readFile(const std::string &path)
{
    // A file that does not open yields no characters through the iterators, hence "".
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace kv::testing
