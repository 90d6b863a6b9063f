// dirpath.cpp
//    Absolute, cleaned directory names for the directory menu.
#include "winapp/dbrowser/dirpath.h"

#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

namespace kv {

namespace {

std::string currentDir()
{
    // The buffer doubles on ERANGE from 4096 bytes until it exceeds 1 MiB. Any other error, such
    // as the directory having been removed, gives "/".
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr)
            return buf.data();
        if (errno != ERANGE || buf.size() > (1u << 20))
            return "/";  // the current directory has no name any more
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

String absoluteDir(const String &dir)
{
    std::string path = dir.isNull() || dir.isHigh() ? currentDir() : std::string(toCharPtr(dir));
    // An empty path counts as relative, so it resolves to the current directory.
    if (path.empty() || path[0] != '/')
        path = currentDir() + "/" + path;
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The condition is <= so that the text after the last slash is handled. "/var/lib/" splits
    // into "", "var", "lib" and "", and the empty parts are dropped.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();  // above "/" is "/"
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string clean;
    for (const std::string &p : parts)
        clean += "/" + p;
    // With no components left, as for "/" or "/..", the result is "/".
    return String(clean.empty() ? "/" : clean.c_str());
}

String parentDir(const String &dir)
{
    if (dir.isNull() || dir.isHigh() || dir == "/")
        return String();
    // A slash at 0 ("/var") or no slash at all gives "/". Otherwise the prefix before the slash is
    // kept, so "/var/lib" with the slash at 4 gives "/var".
    const int32 slash = dir.backIndex('/');
    return slash <= 0 ? String("/") : String(dir, slash);
}

String subDir(const String &dir, const String &name)
{
    // Special-casing "/" avoids "//name".
    return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace kv
