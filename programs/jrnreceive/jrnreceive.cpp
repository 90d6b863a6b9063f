// jrnreceive.cpp
//    jrnreceive [-o offset] -f name [-s server] [-n next] [-E velmoria] [-c closed]
//
// The remote-shell service of the mirror host starts jrnreceive for every
// piece of a journal that jrnreplicate sends; its standard input and output
// are the connection to the sender.  jrnreceive asks the local server where
// its journals live, writes the bytes from standard input into the named
// journal there from the given offset on (the file is created when missing,
// never truncated), syncs it, completes the journal's header (closed flag,
// next journal name) under the whole-file lock, syncs again, and only then
// answers "OK <end offset>" on standard output: the sender counts the
// journal as mirrored on that line alone.
//
// Everything from the command line is checked before anything is written:
// the names must be plain file names, the offset must not lie beyond the
// journal's end (the bytes between would be lost), and the journal must not
// be reached through a symbolic link.  Any failure is a fatal report (exit
// status 1), which the connection carries back to the sender instead of the
// answer line.
#include "programs/jrnreceive/jrnreceive.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kfound/basic/report.h"
#include "kfound/misc/banner.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/phyfile.h"
#include "programs/backup/journalinfo.h"
#include "programs/backup/jrnheader.h"
#include "velmoria/dbconn/dbconnection.h"

namespace kv {

OptionParser jrnreceive::op_sd(versionStr(KV_VERSION));
int32 jrnreceive::offset = 0;
String jrnreceive::file;
String jrnreceive::server;
String jrnreceive::next;
String jrnreceive::vel;
int32 jrnreceive::closed = 1;

String jrnreceive::appVersion() { return versionStr(KV_VERSION); }

OptionParser *jrnreceive::cmdLine()
{
    static bool filled = false;
    if (!filled) {
        filled = true;
        op_sd << new NumOption(&offset, "offset", 'o', "[O_OFFSET]", 0, INT32_MIN, INT32_MAX)
              << new StrOption(&file, "file-name", 'f', "[O_FILE]", String(), String())
              << new StrOption(&server, "server", 's', "[O_SERVER]", String(), String())
              << new StrOption(&next, "next-file-name", 'n', "[O_NEXT]", String(), String())
              << new StrOption(&vel, "velmoria", 'E', "[O_VELMORIA]", String(), String())
              << new NumOption(&closed, "closed", 'c', "[O_CLOSED]", 1, INT32_MIN, INT32_MAX);
    }
    return &op_sd;
}

namespace {

// Each incoming piece: the buffer is filled from standard input until it is
// full or the input ends, then written at the current offset.  Every write
// has a cost of its own in the file system, so pieces are large: pieces of
// 1 KiB made the receiver six times slower than dd writing the same journal
// (bench/jrnreceive_bench), and pieces of 64 KiB made a remote pass a fifth
// slower than pieces of 1 MiB.
constexpr int32 PIECE = 1 << 20;

std::string str(const String &s) { return s.isNull() || s.isHigh() ? std::string() : toCharPtr(s); }

// A name that stays inside the journal directory.
bool plainName(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Every read and write of the journal goes through the file library's error
// policy; its question would be read from standard input, which is the
// connection.  A failure of the journal is final instead.
int journalFailed(const char *text, int)
{
    appMsg("IOERROR")(String(text)).fatalError();
    return 1;
}

// Fills buf from standard input; the byte count (less than n only at the
// end of the input).
int32 fill(char *buf, int32 n)
{
    int32 have = 0;
    while (have < n) {
        const ssize_t got = ::read(0, buf + have, static_cast<size_t>(n - have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            appMsg("CANTREADINPUT")(String(std::strerror(errno))).fatalError();
        if (got == 0)
            break;
        have += static_cast<int32>(got);
    }
    return have;
}

// A failure while the sender is still sending: the rest of the input is
// read and dropped before the report goes out and the process ends, for a
// connection closed with unread bytes is reset, and the reset would throw
// away the report on its way to the sender.  A sender that stops sending
// without ending the input is given up after a while.
MsgHandler reportFatal = nullptr;

int drainThenReport(int flags, const char *title, const char *text)
{
    if ((flags & DSP_MESSAGE) == 0 && ::isatty(0) == 0) {
        char buf[65536];
        for (;;) {
            pollfd p{0, POLLIN, 0};
            const int ready = ::poll(&p, 1, 30000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
        }
    }
    return reportFatal != nullptr ? reportFatal(flags, title, text) : 0;
}

// The journal directory of the server, from its backup information (a
// reply whose journal part does not end where expected is fatal there).
String journalDirectory()
{
    DbConnection *conn = DbConnection::findServer(
        jrnreceive::server, true,
        DbConnection::ConnMode(DbConnection::abortOnInit | DbConnection::abortOnComm));
    if (conn == nullptr)
        libMsg("CANTCONNECT").fatalError();
    const JournalInfo info = askJournalInfo(*conn, false);
    DbConnection::dispose(conn);
    if (info.dir.isNull())
        appMsg("NOJOURNALDIR").fatalError();
    return info.dir;
}

}  // namespace

int32 jrnreceive::execute()
{
    reportFatal = fatalErrorHandler(drainThenReport);
    if (argCnt() > 1)
        appMsg("USAGE").fatalError();
    const std::string name = str(file), nextName = str(next);
    if (!plainName(name))
        appMsg("BADNAME")(file).fatalError();
    if (!nextName.empty() && !plainName(nextName))
        appMsg("BADNEXT")(next).fatalError();
    if (nextName.size() > static_cast<size_t>(JournalHeader::NEXT_MAX))
        appMsg("NEXTTOOLONG")(next, JournalHeader::NEXT_MAX).fatalError();
    if (offset < 0)
        appMsg("BADOFFSET")(offset).fatalError();

    if (!vel.isNull()) {
        String assignment("VELMORIA=");
        assignment += vel;
        assignment.putEnv();
    }
    const std::string path = str(journalDirectory()) + "/" + name;

    // Created here when missing, without following a symbolic link; the
    // file opened below must be this one.
    struct stat named;
    const bool exists = ::lstat(path.c_str(), &named) == 0;
    if (exists && S_ISLNK(named.st_mode))
        appMsg("SYMLINK")(String(path.c_str())).fatalError();
    if (!exists && offset > 0)
        appMsg("GAP")(String(path.c_str()), 0, offset).fatalError();
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (made < 0)
        appMsg("CANTOPEN")(String(path.c_str()), String(std::strerror(errno))).fatalError();
    ::close(made);

    OsFile::setHandler(journalFailed);
    OsFile journal;
    if (!journal.open(String(), String(path.c_str()), String(),
                      OSF_READ | OSF_WRITE | OSF_CREATE | OSF_CHECK))
        appMsg("CANTOPEN")(String(path.c_str()), String(std::strerror(journal.errNo()))).fatalError();
    if (journal.lock(OSF_LOCK) != 1)
        appMsg("CANTLOCK")(String(path.c_str())).fatalError();
    struct stat held;
    if (::fstat(journal.getFd(), &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        appMsg("SYMLINK")(String(path.c_str())).fatalError();
    if (!S_ISREG(held.st_mode))
        appMsg("NOTREGULAR")(String(path.c_str())).fatalError();
    if (held.st_size < offset)
        appMsg("GAP")(String(path.c_str()), static_cast<int32>(held.st_size), offset).fatalError();

    // A pipe on standard input is made as deep as a piece, so that the
    // sender goes on writing while a piece is written to the journal (with
    // the default 64 KiB it waited for most of every piece, and the receiver
    // fell to about 0.75x of dd).  The remote-shell connection and a file
    // refuse this; they need nothing of the kind.
    (void)::fcntl(0, F_SETPIPE_SZ, PIECE);
    int64 at = offset;
    std::vector<char> piece(PIECE);
    char *buf = piece.data();
    for (;;) {
        const int32 n = fill(buf, PIECE);
        if (n == 0)
            break;
        if (at + n > INT32_MAX)
            appMsg("TOOLARGE")(String(path.c_str())).fatalError();
        journal.write(buf, at, n);
        at += n;
        if (n < PIECE)
            break;
    }
    journal.sync();

    JournalHeader header;
    const int32 had = journal.read(header.data(), 0, JournalHeader::SIZE);
    if (had < JournalHeader::SIZE)
        std::memset(header.data() + (had > 0 ? had : 0), 0,
                    static_cast<size_t>(JournalHeader::SIZE - (had > 0 ? had : 0)));
    header.setClosedFlag(closed);
    if (!nextName.empty())
        header.setNextName(next);
    journal.write(header.data(), 0, JournalHeader::SIZE);
    journal.sync();
    journal.free(0, 0);
    journal.close();

    const std::string answer = "OK " + std::to_string(at) + "\n";
    for (size_t done = 0; done < answer.size();) {
        const ssize_t w = ::write(1, answer.data() + done, answer.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            appMsg("CANTANSWER")(String(std::strerror(errno))).fatalError();
        done += static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace kv

KV_MAIN(kv::jrnreceive)
