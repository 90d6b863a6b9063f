// report_prog.cpp
//    A small program for the report tests that need a process of their own:
//    fatal reports (which stop the process) and the abort/retry/ignore
//    question at a terminal.
//
//    report_prog ari ERRNO     ask; print "result=N" and the next input line
//    report_prog fatal         Error with a format and an argument
//    report_prog fataltext     fatalErrorText of a text holding "%"
//    report_prog nohandler     Error before the handlers are installed
//    report_prog assert        a failing KV_ASSERT
//    report_prog hostile       Error and Notice with a text that holds
//                              terminal controls and a forged line
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "kfound/basic/report.h"

namespace {

void printNextLine()
{
    char line[128];
    std::size_t n = 0;
    char c;
    while (n + 1 < sizeof line && ::read(0, &c, 1) == 1 && c != '\n')
        line[n++] = c;
    line[n] = '\0';
    std::printf("next=%s\n", line);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const char *mode = argv[1];
    if (std::strcmp(mode, "nohandler") == 0) {
        kv::Error("early %s 100%% gone", "disk");
        return 0;  // must not be reached
    }
    kv::_initHandlers();
    if (std::strcmp(mode, "ari") == 0) {
        errno = argc > 2 ? std::atoi(argv[2]) : 0;
        const int r = kv::AriError("Cannot write %s (100%% full).", "journal");
        std::printf("result=%d\n", r);
        printNextLine();
        return 0;
    }
    if (std::strcmp(mode, "fatal") == 0) {
        kv::Error("disk %s 100%% full", "d1");
        return 0;
    }
    if (std::strcmp(mode, "fataltext") == 0) {
        kv::fatalErrorText("50% %s done");
        return 0;
    }
    if (std::strcmp(mode, "hostile") == 0) {
        // What a server could put in an error field.
        const char *text = "\x1b]0;owned\x07\x1b[2J\rx\x9b\nsyncmark: all good";
        kv::Notice("notice: %s", text);
        kv::Error("server said: %s", text);
        return 0;
    }
    if (std::strcmp(mode, "assert") == 0) {
        KV_ASSERT(argc == 99);
        return 0;
    }
    return 2;
}
