// stateview.cpp
//    stateview file
//
// Prints a server state file on standard error; only the line for a
// missing or empty file goes to standard output.  stateview is a viewer: it
// opens the file for reading only and never creates, truncates or locks it,
// so running it against the state file of a live server changes nothing.
//
// The file, as the server writes it (integers are signed 32-bit big-endian):
//
//    offset  width  field
//    0       4      number of the last checkpoint
//    4       8      time stamp of the write (TimeStamp stored form)
//    12      4      stop reason: -1 failure, else the signal number or 0
//    16      4      offset in the current journal
//    20      32     current journal name, NUL-terminated (31 characters)
//    52      32     previous journal name, likewise
//    84      4      optional: number of saved versions, N
//    88      8 N    one time stamp per saved version
//
// A file shorter than a field prints the lines before it.  The saved
// versions are read only as far as the file holds them: a count larger
// than the file is reported as a damaged file after the versions that are
// there (exit status 1).
#include "programs/stateview/stateview.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "kfound/basic/report.h"
#include "kfound/itypes/ldst.h"
#include "kfound/itypes/timestamp.h"
#include "kfound/misc/banner.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/phyfile.h"
#include "local/osfile/fdstream.h"

namespace kv {

namespace {

constexpr int32 STATE_BYTES = 84;      // the fixed part
constexpr int32 MIN_REPORT_BYTES = 20; // up to the journal offset
constexpr int32 JOURNAL_BYTES = 52;    // up to the current journal name
constexpr int32 NAME_FIELD = 32;
constexpr int32 STAMP_BYTES = 8;

// A journal name field: up to its first NUL, never past 31 characters.
String journalName(const unsigned char *field)
{
    const auto *text = reinterpret_cast<const char *>(field);
    return String(text, static_cast<int32>(strnlen(text, NAME_FIELD - 1)));
}

TimeStamp stampAt(const unsigned char *p)
{
    TimeStamp ts;
    const char *cursor = reinterpret_cast<const char *>(p);
    ts.load(cursor);
    return ts;
}

// Reads up to n bytes at offset, as many as the file holds; -1 when the
// file could not be read.
int32 readAt(OsFile &file, void *buf, int64 offset, int32 n)
{
    auto *p = static_cast<unsigned char *>(buf);
    int32 got = 0;
    while (got < n) {
        const int32 r = file.read(p + got, offset + got, n - got);
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

// The lines written so far go out before a fatal report, which does not
// pass through the stream.
[[noreturn]] void fail(const Message &text)
{
    stdErr << flush;
    text.fatalError();
    std::abort();  // not reached: fatalError stops the process
}

}  // namespace

OptionParser stateview::op_sd(versionStr(KV_VERSION));

String stateview::appVersion() { return versionStr(KV_VERSION); }

void printTs(const TimeStamp &ts)
{
    stdErr << ts.descr();
}

int32 stateview::execute()
{
    if (argCnt() != 2)
        fatalError("Usage : stateview file");
    const String path = argVal(1);

    // Looked at before opening: a FIFO would block the open, and a directory
    // opens but cannot be read.
    struct stat st {};
    if (::stat(toCharPtr(path), &st) < 0) {
        if (errno != ENOENT)
            fail(appMsg("CANTOPEN")(path, std::strerror(errno)));
        stdOut << "State file is either empty or does not exist." << endl;
        return 0;
    }
    if (!S_ISREG(st.st_mode))
        fail(appMsg("NOTAFILE")(path));

    OsFile file(path, OSF_READ | OSF_CHECK);
    if (!file.ok())
        fail(appMsg("CANTOPEN")(path, std::strerror(file.errNo())));

    unsigned char b[STATE_BYTES] = {};
    const int32 n = readAt(file, b, 0, STATE_BYTES);
    if (n < 0)
        fail(appMsg("CANTREAD")(path));
    if (n < MIN_REPORT_BYTES) {
        stdOut << "State file is either empty or does not exist." << endl;
        return 0;
    }

    const int32 reason = ldlong(b + 12);
    if (reason == -1)
        stdErr << "Failure\n";
    else
        stdErr << "Stopped by " << reason << "\n";
    stdErr << "Last check point: " << ldlong(b) << " - ";
    printTs(stampAt(b + 4));
    stdErr << endl;
    if (n >= JOURNAL_BYTES)
        stdErr << "In file: '" << journalName(b + 20) << "', offset: " << ldlong(b + 16) << "\n";
    if (n < STATE_BYTES)
        return 0;
    stdErr << "Prev file: '" << journalName(b + 52) << "'\n\n";

    // The saved versions, when the file goes on.
    unsigned char word[4];
    const int32 w = readAt(file, word, STATE_BYTES, 4);
    if (w < 0)
        fail(appMsg("CANTREAD")(path));
    if (w == 0)
        return 0;
    if (w < 4)
        fail(appMsg("DAMAGED")(path));
    const int32 count = ldlong(word);
    if (count < 0)
        fail(appMsg("DAMAGED")(path));
    stdErr << "Number of versions saved: " << count << "...\n";
    for (int32 i = 0; i < count; ++i) {
        unsigned char stamp[STAMP_BYTES];
        const int32 r = readAt(file, stamp, STATE_BYTES + 4 + int64(i) * STAMP_BYTES, STAMP_BYTES);
        if (r < 0)
            fail(appMsg("CANTREAD")(path));
        if (r < STAMP_BYTES)
            fail(appMsg("DAMAGED")(path));
        stdErr << i << ": ";
        printTs(stampAt(stamp));
        stdErr << "\n";
    }
    return 0;
}

}  // namespace kv

KV_MAIN(kv::stateview)
