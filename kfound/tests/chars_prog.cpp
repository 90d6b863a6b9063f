// chars_prog.cpp
//    Runs character-name and accent look-ups in a fresh process, so each test
//    sees the process-wide tables built from its own environment.
//
//    chars_prog find NAME | name CODE | toascii CODE | fromascii CODE ...
// prints one result line per request (codes in decimal or 0x hex).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kfound/basic/kvctype.h"

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char *op = argv[i];
        const char *arg = argv[i + 1];
        const int code = static_cast<int>(std::strtol(arg, nullptr, 0));
        if (std::strcmp(op, "find") == 0)
            std::printf("%d\n", kv::_FindCharCode(arg));
        else if (std::strcmp(op, "name") == 0)
            std::printf("%s\n", kv::_CharName(code));
        else if (std::strcmp(op, "toascii") == 0)
            std::printf("%d\n", kv::kalv_toascii(code));
        else if (std::strcmp(op, "fromascii") == 0)
            std::printf("%d\n", kv::fromascii(code));
        else
            return 2;
    }
    return 0;
}
