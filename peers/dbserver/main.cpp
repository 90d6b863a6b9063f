// main.cpp
//    velserver: the stand-in Velmoria database server on this host.
//
//    velserver [--log FILE] [--faults FILE] NAME
//
// Reads $VELMORIA/servers/NAME.sv, creates what is missing of its files,
// creates its semaphores and queues, prints "velserver NAME ready" and
// serves until SIGTERM, SIGINT or a raised semaphore 1.  See README.md.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "peers/dbserver/config.h"
#include "peers/dbserver/server.h"

namespace {

void usage(FILE *out)
{
    std::fprintf(out, "usage: velserver [--log FILE] [--faults FILE] NAME\n"
                      "  --log FILE     append one JSON line per message received\n"
                      "  --faults FILE  fault rules (re-read on SIGHUP)\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // Database files, journals and the state file are for the server's
    // account and its group only; nothing it creates is open to others.
    ::umask(027);
    kv::velserver::ServerOptions opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char *flag, std::string &into) {
            std::string f = flag;
            if (a == f) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "velserver: %s needs a file name\n", flag);
                    return -1;
                }
                into = argv[++i];
                return 1;
            }
            if (a.compare(0, f.size() + 1, f + "=") == 0) {
                into = a.substr(f.size() + 1);
                return 1;
            }
            return 0;
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        }
        int r = value("--log", opt.logPath);
        if (r == 0)
            r = value("--faults", opt.faultsPath);
        if (r < 0)
            return 1;
        if (r > 0)
            continue;
        if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "velserver: unknown option %s\n", a.c_str());
            usage(stderr);
            return 1;
        }
        if (!opt.name.empty()) {
            std::fprintf(stderr, "velserver: more than one server name\n");
            usage(stderr);
            return 1;
        }
        opt.name = a;
    }
    if (opt.name.empty()) {
        usage(stderr);
        return 1;
    }

    std::string error;
    auto cfg = kv::velserver::readServerConfig(opt.name, error);
    if (!cfg) {
        std::fprintf(stderr, "velserver: server %s: %s\n", opt.name.c_str(), error.c_str());
        return 1;
    }
    kv::velserver::Server server(std::move(*cfg), opt);
    return server.run();
}
