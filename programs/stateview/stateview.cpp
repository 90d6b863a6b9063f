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
// A file shorter than a field prints the lines before it.  A file that
// cannot be a state file (a journal name without its NUL, a count of saved
// versions cut short or negative, a length other than the count says) is
// reported as damaged, naming the file and the fault, before anything of it
// is printed (exit status 1).  Journal names are shown with their control
// characters escaped, so that a damaged or hostile file cannot drive the
// terminal or forge a line.
#include "programs/stateview/stateview.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "kfound/basic/report.h"
#include "kfound/itypes/ldst.h"
#include "kfound/itypes/timestamp.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/fdstream.h"
#include "local/osfile/phyfile.h"

namespace kv {

namespace {

constexpr int32 STATE_BYTES = 84;       // the fixed part
constexpr int32 MIN_REPORT_BYTES = 20;  // up to the journal offset
constexpr int32 JOURNAL_BYTES = 52;     // up to the current journal name
constexpr int32 NAME_FIELD = 32;
constexpr int32 STAMP_BYTES = 8;

// A journal name field holds its NUL within its 32 bytes.
bool nameEnds(const unsigned char *field) { return std::memchr(field, 0, NAME_FIELD) != nullptr; }

// A journal name field up to its NUL, control characters as C escapes (a
// backslash doubled, so that the shown text reads back one way).
std::string journalName(const unsigned char *field)
{
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    for (int32 i = 0; i < NAME_FIELD && field[i] != 0; ++i) {
        const unsigned char c = field[i];
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xf];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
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

OptionParser stateview::op_sd(suiteVersion());

void printTs(const TimeStamp &ts) { stdErr << ts.descr(); }

namespace {

void show(const String &path)
{
    // Looked at before opening: a FIFO would block the open, and a directory
    // opens but cannot be read.
    struct stat st {};
    if (::stat(toCharPtr(path), &st) < 0) {
        if (errno != ENOENT)
            fail(appMsg("CANTOPEN")(path, std::strerror(errno)));
        stdOut << "State file is either empty or does not exist." << endl;
        return;
    }
    if (!S_ISREG(st.st_mode))
        fail(appMsg("NOTAFILE")(path));

    OsFile file(path, OSF_READ | OSF_CHECK);
    if (!file.ok())
        fail(appMsg("CANTOPEN")(path, std::strerror(file.errNo())));

    // The fixed part and the count of saved versions behind it.
    unsigned char b[STATE_BYTES + 4] = {};
    const int32 n = readAt(file, b, 0, STATE_BYTES + 4);
    if (n < 0)
        fail(appMsg("CANTREAD")(path));
    if (n < MIN_REPORT_BYTES) {
        stdOut << "State file is either empty or does not exist." << endl;
        return;
    }

    // The whole file is checked before its first line is printed.
    if (n >= JOURNAL_BYTES && !nameEnds(b + 20))
        fail(appMsg("DAMAGED")(path, appMsg("CURNAMEEND")()));
    if (n >= STATE_BYTES && !nameEnds(b + 52))
        fail(appMsg("DAMAGED")(path, appMsg("PREVNAMEEND")()));
    // Plain decimal texts: the extreme counts are the null and the high
    // value, which a message would show as words.
    auto decimal = [](int64 v) { return String(std::to_string(v).c_str()); };
    int32 count = -1;  // no saved versions listed
    if (n > STATE_BYTES) {
        if (n < STATE_BYTES + 4)
            fail(appMsg("DAMAGED")(path, appMsg("CUTCOUNT")()));
        count = ldlong(b + STATE_BYTES);
        if (count < 0)
            fail(appMsg("DAMAGED")(path, appMsg("NEGCOUNT")(decimal(count))));
        struct stat now {};
        if (::fstat(file.getFd(), &now) < 0)
            fail(appMsg("CANTREAD")(path));
        const int64 want = STATE_BYTES + 4 + int64(count) * STAMP_BYTES;
        if (now.st_size != want)
            fail(appMsg("DAMAGED")(path, appMsg("BADLENGTH")(decimal(count), decimal(want),
                                                             decimal(int64(now.st_size)))));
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
        stdErr << "In file: '" << journalName(b + 20).c_str() << "', offset: " << ldlong(b + 16)
               << "\n";
    if (n < STATE_BYTES)
        return;
    stdErr << "Prev file: '" << journalName(b + 52).c_str() << "'\n\n";
    if (count < 0)
        return;

    stdErr << "Number of versions saved: " << count << "...\n";
    for (int32 i = 0; i < count; ++i) {
        unsigned char stamp[STAMP_BYTES];
        const int32 r = readAt(file, stamp, STATE_BYTES + 4 + int64(i) * STAMP_BYTES, STAMP_BYTES);
        if (r < 0)
            fail(appMsg("CANTREAD")(path));
        // Only a file cut while it is read ends here.
        if (r < STAMP_BYTES)
            fail(appMsg("DAMAGED")(path, appMsg("CUTVERSIONS")()));
        stdErr << i << ": ";
        printTs(stampAt(stamp));
        stdErr << "\n";
    }
}

// A report that never reached its reader (a full disk, a closed
// descriptor) must not end with the status of one that did.
void checkWritten(OutputFdFile &stream, const char *key)
{
    stream << flush;
    if (!stream.ok())
        error(libMsg(key), toCharPtr(kv::appName()), std::strerror(errno));
}

}  // namespace

int32 stateview::execute()
{
    if (argCnt() != 2)
        fatalError("Usage : stateview file");
    show(argVal(1));
    checkWritten(stdOut, "CANTWRITEOUT");
    checkWritten(stdErr, "CANTWRITEERR");
    return 0;
}

}  // namespace kv

KV_MAIN(kv::stateview)
