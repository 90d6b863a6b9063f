// schemalist.cpp
//    Splitting the schema list into menu lines.
#include "programs/parampanel/schemalist.h"

#include <string>
#include <string_view>

#include "winapp/window/window.h"

namespace kv {

namespace {

// Names shorter than this are padded so that the directories line up.
constexpr std::size_t NAME_COLUMNS = 11;

String &processList()
{
    static String list;
    return list;
}

}  // namespace

String schemaLine(const String &list, int32 n)
{
    if (list.isNull() || list.isHigh() || n < 0)
        return String::high();
    std::string_view rest(toCharPtr(list), static_cast<std::size_t>(list.length()));
    for (int32 i = 0; i < n; ++i) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos)
            return String::high();
        rest.remove_prefix(comma + 1);
    }
    const std::string_view entry = rest.substr(0, rest.find(','));
    const std::size_t colon = entry.find(':');
    const std::string_view name = entry.substr(0, colon);
    // An empty name reads as no entry: the list ends there.
    if (name.empty())
        return String::high();
    const std::string_view dir =
        colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);

    std::string line(name);
    if (line.size() < NAME_COLUMNS)
        line.resize(NAME_COLUMNS, ' ');
    line.append(dir);
    // The menu writes its lines as screen text, where a control character
    // would move the cursor or erase lines of other entries.
    return drawable(String(line.c_str()));
}

void setSchemaList(const String &list) { processList() = list; }

const String &schemaList() { return processList(); }

const String getSchemas(int32 n) { return schemaLine(processList(), n); }

}  // namespace kv
