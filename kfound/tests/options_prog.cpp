// options_prog.cpp
//    A program on the frame with one option of each kind, for the
//    command-line tests: it prints what the parser left it and stops.
//
// Standard output: the option variables, then every remaining argument, then
// whether the vector still ends with a null entry.  Standard error: the
// banner (unless hidden), reports, and the line "body" that execute() writes
// first, so a test can see what came before the program's own work.
#include <cstdio>

#include "kfound/mainobj.h"
#include "kfound/misc/banner.h"
#include "kfound/oparser/oparser.h"

namespace kv {

class OptProg : public KSApp {
public:
    static String appName() { return "optprog"; }
    static String appVersion() { return versionStr(KV_VERSION); }
    static OptionParser *cmdLine()
    {
        static OptionParser parser("options test program");
        static bool filled = false;
        if (!filled) {
            filled = true;
            parser << new NumOption(&time, "time", 't', "seconds between passes", 60, 0, 3600)
                   << new BoolOption(&force, "force", "force the work", false)
                   << new BoolOption(&quiet, "quiet", 'q', "say nothing", true)
                   << new StrOption(&kind, &kindIndex, "kind", 'k', "[KINDDESC\tarchive kind]",
                                    "tar", "tar\tcpio\ttape")
                   << new StrOption(&output, "output", 'o', "[OUTDESC]", String(), String())
                   << new NumOption(&level, "level", "[LEVELDESC\tdepth]", 1, -5, 5)
                   << new BoolOption(&plain, "plain", 0, "no letter", false);
        }
        return &parser;
    }

    int32 execute() override
    {
        std::fputs("body\n", stderr);
        std::printf("time=%d force=%d quiet=%d kind=%s/%d output=%s level=%d plain=%d\n",
                    static_cast<int>(time), force, quiet, toCharPtr(kind),
                    static_cast<int>(kindIndex), toCharPtr(output), static_cast<int>(level), plain);
        int argc = argCnt();
        char **argv = argRefVal();
        for (int i = 1; i < argc; ++i)
            std::printf("arg=%s\n", argv[i]);
        std::printf("end=%s\n", argv[argc] == nullptr ? "null" : "set");
        return 0;
    }

    static inline int32 time = 0, kindIndex = 0, level = 0;
    static inline bool force = false, quiet = false, plain = false;
    static inline String kind, output;
};

}  // namespace kv

KV_MAIN(kv::OptProg)
