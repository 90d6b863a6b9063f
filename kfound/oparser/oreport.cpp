// oreport.cpp
//    Reports and message texts of the option parser.
#include "kfound/oparser/oreport.h"

#include <cstdio>
#include <cstdlib>

namespace kv::oparser {

// PLACEHOLDER(reports, messages, frame): the bodies below become the fatal
// and warning reports, the message tables and the process record once those
// land.

void fatal(const String &text)
{
    std::fprintf(stderr, "%s\n", toCharPtr(text));
    std::exit(1);
}

void finish(const String &text)
{
    std::fprintf(stderr, "%s\n", toCharPtr(text));
    std::exit(0);
}

void warn(const String &text)
{
    std::fprintf(stderr, "%s\n", toCharPtr(text));
}

String libText(const char *key)
{
    return key;
}

String libText(const char *, const char *fallback)
{
    return fallback;
}

String appText(const String &key)
{
    return key;
}

String appText(const String &, const String &fallback)
{
    return fallback;
}

String programName()
{
    return String();
}

String programVersion()
{
    return String();
}

String versionText(const String &fmt, const String &name, const String &version)
{
    return fmt + " " + name + " " + version;
}

String fillArg(const String &text, const String &arg)
{
    String out;
    for (int32 i = 0; i < text.length(); ++i) {
        if (text[i] == '#' && text[i + 1] == '0') {
            out += arg;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace kv::oparser
