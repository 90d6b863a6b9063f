// time_prog.cpp
//    Prints the local time of the system seconds given as the argument, so
//    that a test can run it under a fixed TZ.
#include <cstdio>
#include <cstdlib>

#include "kfound/itypes/kstring.h"
#include "kfound/itypes/ktime.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const std::time_t secs = static_cast<std::time_t>(std::strtoll(argv[1], nullptr, 10));
    const char *text = kv::osTime(secs).format("DD/MM/YYYY HH:MI:SS");
    std::puts(kv::isHighCharPtr(text) ? "(high)" : text == nullptr ? "(null)" : text);
    return 0;
}
