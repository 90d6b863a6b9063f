// banner.cpp
//    Banner line, version text and the library compile-information registry.
#include "kfound/misc/banner.h"

#include <cstdio>
#include <cstring>

#include "kvcompile.h"

namespace kv {

namespace {

// The library's fixed revision date; the banner's copyright years end with
// its year.
constexpr const char REVISION_DATE[] = "$Date: 1996/08/05 18:17:57 $";
constexpr const char EDITION[] = "Standard Edition";
constexpr const char COPYRIGHT[] = "Copyright (c) Kalvire 1991-";

// The last two digits of the year: third and fourth character of the second
// blank-separated field of the revision date.
String revisionYear()
{
    const char *field = std::strchr(REVISION_DATE, ' ');
    return field != nullptr && std::strlen(field) > 4 ? String(field + 3, 2) : String();
}

}  // namespace

String versionStr(int32 n)
{
    String text = toString(n / 1000, 0, -10);
    text += ".";
    text += toString((n % 1000) / 100, 0, -10);
    if (n % 100 != 0) {
        text += ".";
        text += toString(n % 100, 0, -10);
    }
    return text;
}

String bannerText(const String &name, const String &version)
{
    String text = name.baseFullName();
    text += ": ";
    text += version;
    text += " (";
    text += EDITION;
    text += ") (Linux 1.3.X) ";
    text += COPYRIGHT;
    text += revisionYear();
    return text;
}

void banner(const String &name, const String &version)
{
    std::fprintf(stderr, "%s\n", toCharPtr(bannerText(name, version)));
}

String *LibraryInfo::libs__ = nullptr;

LibraryInfo::LibraryInfo(const String &name, const String &compileData)
{
    if (libs__ == nullptr)
        libs__ = new String;
    *libs__ += "\n> ";
    *libs__ += name;
    *libs__ += " <\n";
    *libs__ += compileData;
    *libs__ += "\n";
}

String LibraryInfo::libraries() { return libs__ != nullptr ? *libs__ : String(); }

libkalv::libkalv() : LibraryInfo("libkalv", KV_COMPILE_DATA) {}

void libkalv::foo() {}

libkalv LibVar1;

}  // namespace kv
