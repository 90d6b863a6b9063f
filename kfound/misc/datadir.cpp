// datadir.cpp
//    Search of a file in the language subdirectory of a directory list.
#include "kfound/misc/datadir.h"

namespace kv {

std::FILE *openDataDirFile(const String &dirs, const String &language, const String &file)
{
    if (!dirs || !file)
        return nullptr;
    const char *list = toCharPtr(dirs);
    for (const char *entry = list;;) {
        const char *end = entry;
        while (*end != '\0' && *end != ':')
            ++end;
        // An empty entry would name the root directory; it names nothing.
        if (end != entry) {
            String name(entry, static_cast<int32>(end - entry));
            name += "/";
            name += language;
            name += "/";
            name += file;
            if (std::FILE *f = std::fopen(toCharPtr(name), "re"))
                return f;
        }
        if (*end == '\0')
            return nullptr;
        entry = end + 1;
    }
}

}  // namespace kv
