// chars_pending.h
//    PLACEHOLDER: the few services of the report, message and environment
//    units that the character, container and pattern units call, kept in this
//    one place until those units are in the library.  Each function says what
//    replaces it.  Nothing outside the character/container/pattern units may
//    include this file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kv::chars_pending {

// Replaced by error() of the report unit: a fatal report, then the abnormal
// stop (exit status 1).
[[noreturn]] inline void fatal(const std::string &text)
{
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::exit(1);
}

// Replaced by _assert() of the report unit.
[[noreturn]] inline void assertFailed(const char *expr, const char *file, int line)
{
    fatal("Assertion failed (" + std::string(expr) + ").\n" + file + ":" + std::to_string(line) + ".");
}

// Replaced by the library message "OUTOFBOUNDS" filled through Message.
inline std::string outOfBoundsText(long index, long low, long high)
{
    return "Index " + std::to_string(index) + " is out of bounds (" + std::to_string(low) + " - " +
           std::to_string(high) + ").";
}

}  // namespace kv::chars_pending

#include <cstring>

namespace kv::chars_pending {

// Replaced by openDataDirFile() of the environment unit: for each directory
// of the ":"-separated list, directory/language/file opened for reading; the
// first that opens, or null.
inline std::FILE *openDataDirFile(const char *dirs, const char *language, const char *file)
{
    if (!dirs || !language || !file)
        return nullptr;
    const std::string all(dirs);
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = all.find(':', from);
        const std::string dir = all.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        const std::string path = dir + "/" + language + "/" + file;
        if (std::FILE *f = std::fopen(path.c_str(), "re"))
            return f;
        if (colon == std::string::npos)
            return nullptr;
        from = colon + 1;
    }
}

}  // namespace kv::chars_pending
