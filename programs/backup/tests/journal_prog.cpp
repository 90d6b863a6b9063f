// journal_prog.cpp
//    The journal scan and release in a process of their own, for the tests
//    that need several consumers at once, a lock held elsewhere, or a real
//    server connection.  Results go to standard output, warnings and notes
//    to standard error.
//
//    journal_prog scan OWNER DIR PATTERN [MARK REQUIRED]
//        scan, print "current NAME" (or "current -") and "closed NAME"
//        lines, then release the closed journals with MARK and REQUIRED
//    journal_prog race MARK REQUIRED
//        for every line of standard input (names separated by blanks):
//        release them, then print "done"
//    journal_prog server NAME ROUNDS
//        ask the server for its journal directory, pattern and owner id,
//        then scan ROUNDS times, printing each result as scan does
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "kfound/basic/procconf.h"
#include "kfound/msgtable/msgfile.h"
#include "programs/backup/jrnfiles.h"
#include "velmoria/dbconn/dbconnection.h"
#include "velmoria/dbconn/svmessage.h"

namespace {

using kv::int32;
using kv::String;

void print(const String &current, const kv::StringList &closed)
{
    std::printf("current %s\n", current ? toCharPtr(current) : "-");
    for (kv::StringListCursor c(closed); c; c.next(1))
        std::printf("closed %s\n", toCharPtr(*c));
    std::fflush(stdout);
}

int server(const char *name, int rounds)
{
    kv::DbConnection *conn = kv::DbConnection::findServer(
        String(name), true,
        kv::DbConnection::ConnMode(kv::DbConnection::abortOnInit | kv::DbConnection::abortOnComm));
    if (conn == nullptr)
        return 3;
    int32 owner = 0, required = 0;
    String dir, pattern, end;
    kv::DbConnection &req = (*conn)(kv::DBM_BACKUPINFO);
    req << kv::BKINFO_JOURNAL;
    req >> owner >> required >> dir >> pattern >> end;
    kv::DbConnection::dispose(conn);
    std::printf("owner %d required %d\n", owner, required);
    for (int i = 0; i < rounds; ++i) {
        kv::StringList closed;
        const String current = kv::getLogFiles(owner, dir, pattern, closed);
        print(current, closed);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    kv::startUp("journal_prog", argc, argv);
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "scan" && (argc == 5 || argc == 7)) {
        kv::StringList closed;
        const String current =
            kv::getLogFiles(std::atoi(argv[2]), String(argv[3]), String(argv[4]), closed);
        print(current, closed);
        if (argc == 7)
            kv::erase(closed, std::atoi(argv[5]), std::atoi(argv[6]), false);
        return 0;
    }
    if (mode == "race" && argc == 4) {
        const int32 mark = std::atoi(argv[2]), required = std::atoi(argv[3]);
        std::string line;
        while (std::getline(std::cin, line)) {
            kv::StringList list;
            std::istringstream words(line);
            for (std::string w; words >> w;)
                list.add(String(w.c_str()));
            kv::erase(list, mark, required, false);
            std::printf("done\n");
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "server" && argc == 4)
        return server(argv[2], std::atoi(argv[3]));
    return 2;
}
