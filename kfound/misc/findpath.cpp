// findpath.cpp
//    Search of a program along a path list.
#include "kfound/misc/findpath.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kfound/basic/report.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/osquery.h"

namespace kv {

namespace {

// The name made absolute against the current directory, so that the caller
// can exec it from anywhere and a later chdir cannot change what it names.
String absoluteName(const String &name)
{
    if (name[0] == '/')
        return name;
    std::string cwd(4096, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE || cwd.size() > (1u << 16))
            return name;  // no usable current directory: keep the name as found
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    int32 skip = 0;
    while (name[skip] == '.' && name[skip + 1] == '/')
        skip += 2;
    String result(cwd.c_str());
    if (cwd != "/")
        result += "/";
    result += String(name(skip));
    return result;
}

// The process's search path, built on first use from PATH.
const String &searchPath()
{
    static const String *path = nullptr;
    if (path == nullptr) {
        const char *value = readEnvVar("PATH");
        KV_ASSERT(value != nullptr && *value != '\0');
        if (value == nullptr)  // the assertion returns during a stop
            value = "";
        String list = value;
        if (value[0] == ':')
            list = String(".") + list;
        path = new String(list);
    }
    return *path;
}

}  // namespace

bool isAbsolutePath(const String &name) { return name.startsWith("/") || name.startsWith("./"); }

bool findInPath(const String &file, String ext, const String &path, String &result)
{
    if (!file.extName().isNull())
        ext = String();
    result = file + ext;
    if (isAbsolutePath(file)) {
        if (statFile(result) != 0)
            return false;
        result = absoluteName(result);
        return true;
    }
    const String &list = path.isNull() ? searchPath() : path;
    const char *text = toCharPtr(list);
    if (list.isHigh())
        return false;
    for (const char *entry = text;;) {
        const char *end = entry;
        while (*end != '\0' && *end != ':')
            ++end;
        // An empty entry is the current directory, as in a shell's PATH.
        String dir = end == entry ? String(".") : String(entry, static_cast<int32>(end - entry));
        dir = dir.expandEnvVars();
        // An entry that expands to nothing (an unset variable) names no
        // directory; it must not turn into the root directory.
        if (dir) {
            if (dir[dir.length() - 1] != '/')
                dir += "/";
            String candidate = dir + file + ext;
            if (statFile(candidate) == 0) {
                result = absoluteName(candidate);
                return true;
            }
            result = candidate;
        }
        if (*end == '\0')
            return false;
        entry = end + 1;
    }
}

String findInPath(const String &file, const String &path)
{
    String result;
    return findInPath(file, String(), path, result) ? result : file;
}

}  // namespace kv
