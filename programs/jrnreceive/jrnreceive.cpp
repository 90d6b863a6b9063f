// jrnreceive.cpp
//    jrnreceive [-o offset] [-l length] -f name [-s server] [-n next] [-E velmoria] [-c closed]
//
// The remote-shell service of the mirror host starts jrnreceive for every
// piece of a journal that jrnreplicate sends; its standard input and output
// are the connection to the sender (the exchange is laid out at the top of
// programs/backup/mirror.h).  jrnreceive asks the local server where its
// journals live, writes the bytes from standard input into the named
// journal there from the given offset on (the file is created when
// missing), syncs it and the journal directory (which holds its name),
// completes the journal's header (closed flag, next journal name) under the
// whole-file lock, syncs again, and only then answers "OK <size>" on
// standard output: the sender counts the journal as
// mirrored on that line alone.
//
// With -l the sender says how many bytes follow.  The header is completed
// only when exactly that many arrived; a copy longer than offset + length
// (a stale one) is cut there first, so it ends where the sender's journal
// ends, and the answer is the copy's size after that.  Fewer bytes (the
// connection was cut, the disk is full) or more: the bytes that came stay
// written, the header's closed flag and next name keep what they held, but
// a closed copy whose bytes the transfer changes is made current before the
// first change (a copy cut short never looks closed), and the program
// fails without an answer.  Without -l (by hand) the input runs to its end,
// nothing is cut, and the answer is the offset where the bytes ended.
//
// Everything from the command line is checked before anything is written:
// the names must be plain file names (an empty -n too is refused), the
// offset must not lie beyond the journal's end (the bytes between would be
// lost; a missing journal has none), the copy must hold at least the
// 80-byte header (a file made for a shorter one is removed again), and the
// journal must not be reached through a symbolic link.  A closed copy is
// not opened again by a late transfer of bytes it already holds.
// Any failure is a fatal report (exit status 1), which the connection
// carries back to the sender instead of the answer line.
#include "programs/jrnreceive/jrnreceive.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kfound/basic/filelock.h"
#include "kfound/basic/report.h"
#include "kfound/basic/stop.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"
#include "local/osfile/phyfile.h"
#include "programs/backup/journalinfo.h"
#include "programs/backup/jrnheader.h"
#include "programs/backup/mirror.h"
#include "programs/backup/rshell.h"
#include "programs/backup/target.h"
#include "velmoria/dbconn/dbconnection.h"

namespace kv {

OptionParser jrnreceive::op_sd(suiteVersion());
int32 jrnreceive::offset = 0;
String jrnreceive::file;
String jrnreceive::server;
String jrnreceive::next;
String jrnreceive::vel;
int32 jrnreceive::closed = 1;
int32 jrnreceive::length = NULL_LONG;

namespace {
// The index variable of option "next-file-name": the option sets it to -1
// whenever it is given, also with an empty value, which as a String is the
// same null as a missing option.
int32 nextGiven = 0;
// Whether "length" was given.  Its lowest value is also the value length
// holds without the option, and must be refused as negative, not taken
// for a transfer of unknown length.
bool lengthGiven = false;

class LengthOption : public NumOption {
public:
    using NumOption::NumOption;
    void setValue(bool negate, const char *value) override
    {
        lengthGiven = true;
        NumOption::setValue(negate, value);
    }
};
}  // namespace

OptionParser *jrnreceive::cmdLine()
{
    return addOptionsOnce(op_sd, [] {
        op_sd << new NumOption(&offset, "offset", 'o', "[O_OFFSET]", 0, INT32_MIN, INT32_MAX)
              << new StrOption(&file, "file-name", 'f', "[O_FILE]", String(), String())
              << new StrOption(&server, "server", 's', "[O_SERVER]", String(), String())
              << new StrOption(&next, &nextGiven, "next-file-name", 'n', "[O_NEXT]", String(),
                               String())
              << new StrOption(&vel, "velmoria", 'E', "[O_VELMORIA]", String(), String())
              << new NumOption(&closed, "closed", 'c', "[O_CLOSED]", 1, INT32_MIN, INT32_MAX)
              << new LengthOption(&length, "length", 'l', "[O_LENGTH]", NULL_LONG, INT32_MIN,
                                  INT32_MAX);
        nextGiven = 0;
        lengthGiven = false;
    });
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

// A number for a message in plain decimal: a message shows the lowest and
// the highest 32-bit value as words (the null and the high value), and an
// offset or a length of 2147483647 is a size like any other.
String decimal(int64 v) { return String(std::to_string(v).c_str()); }

// A name that stays inside the journal directory.
bool plainName(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Every read and write of the journal goes through the file library's error
// policy; its question would be read from standard input, which is the
// connection.  A failure of the journal is final instead.  The library's
// text shows the call and the error number only: the administrator of the
// mirror host is told the reason in words and which journal it was.
String failingJournal;

int journalFailed(const char *text, int err)
{
    appMsg("JOURNALFAILED")(failingJournal, String(std::strerror(err)), String(text)).fatalError();
    return 1;
}

// The journal this run created, while it holds no byte yet.  A run that ends
// before the first piece is written - its input unreadable (closed, a
// connection reset), silent too long, or the run stopped by a signal -
// takes it away again, as it does for input too short for a header: an
// empty file in the journal directory would be no journal.  Only armed
// under the journal's lock, so no other receiver has written it.
std::string madeEmpty;

void removeMadeEmpty()
{
    struct stat st {};
    if (!madeEmpty.empty() && ::lstat(madeEmpty.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0)
        ::unlink(madeEmpty.c_str());
}

// Fills buf from standard input; the byte count (less than n only at the
// end of the input).
int32 fill(char *buf, int32 n)
{
    // From a terminal a person types; from a connection, a silent sender is
    // one that is gone, and waiting on would hold the journal's lock for
    // good: every later pass for this journal would wait on that lock.
    static const bool fromTerminal = ::isatty(0) != 0;
    int32 have = 0;
    while (have < n) {
        if (!fromTerminal && !inputWithin(0, MIRROR_SILENCE_SECONDS))
            appMsg("CANTREADINPUT")(
                String(("nothing came for " + std::to_string(MIRROR_SILENCE_SECONDS) + " seconds")
                           .c_str()))
                .fatalError();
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
    const bool announced = lengthGiven;
    if (!plainName(name))
        appMsg("BADNAME")(file).fatalError();
    // An empty -n would leave the sender's next name in place while the
    // caller asked for another one.
    if ((nextGiven == -1 && nextName.empty()) || (!nextName.empty() && !plainName(nextName)))
        appMsg("BADNEXT")(next).fatalError();
    if (nextName.size() > static_cast<size_t>(JournalHeader::NEXT_MAX))
        appMsg("NEXTTOOLONG")(next, JournalHeader::NEXT_MAX).fatalError();
    if (offset < 0)
        appMsg("BADOFFSET")(decimal(offset)).fatalError();
    if (announced && length < 0)
        appMsg("BADLENGTH")(decimal(length)).fatalError();

    if (!vel.isNull()) {
        String assignment("VELMORIA=");
        assignment += vel;
        assignment.putEnv();
    }
    const std::string directory = str(journalDirectory());
    const std::string path = directory + "/" + name;
    const String shown(path.c_str());
    if (announced && int64{offset} + length > INT32_MAX)
        appMsg("TOOLARGE")(shown).fatalError();
    if (announced && offset + length < JournalHeader::SIZE)
        appMsg("SHORT")(shown, decimal(int64{offset} + length)).fatalError();

    // Created here when missing, without following a symbolic link; the
    // file opened below must be this one.
    failingJournal = shown;
    OsFile::setHandler(journalFailed);
    OsFile journal;
    struct stat named;
    struct stat held;
    bool created = false;
    for (;;) {
        const bool exists = ::lstat(path.c_str(), &named) == 0;
        if (exists && S_ISLNK(named.st_mode))
            appMsg("SYMLINK")(shown).fatalError();
        if (!exists && offset > 0)
            appMsg("GAP")(shown, 0, decimal(offset)).fatalError();
        created = false;
        if (!exists) {
            const int made =
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
            if (made < 0 && errno != EEXIST)
                appMsg("CANTOPEN")(shown, String(std::strerror(errno))).fatalError();
            created = made >= 0;
            if (made >= 0)
                ::close(made);
        }

        if (!journal.open(String(), shown, String(), OSF_READ | OSF_WRITE | OSF_CREATE | OSF_CHECK))
            appMsg("CANTOPEN")(shown, String(std::strerror(journal.errNo()))).fatalError();
        // Another receiver of this journal may hold its lock for a while.
        // The file library's note on a long wait would go to standard
        // error, which is the connection too, ahead of the answer: the
        // sender would not know the answer and keep a journal that is
        // mirrored.  So the wait is made here, without a note, and the
        // library then gets the lock at once.
        while (lockFile(journal.getFd(), true, false, 0, 0) != 0 && errno == EINTR) {}
        if (journal.lock(OSF_LOCK) != 1)
            appMsg("CANTLOCK")(shown).fatalError();
        const bool opened = ::fstat(journal.getFd(), &held) == 0;
        const bool found = ::lstat(path.c_str(), &named) == 0;
        // The receiver that held the lock had made the file and gave up
        // before its first byte (a sender gone silent, a signal), taking
        // the empty file away again: the name is free, and this run begins
        // anew instead of failing a transfer that would have gone through.
        if (opened && !found && errno == ENOENT && held.st_nlink == 0) {
            journal.free(0, 0);
            journal.close();
            continue;
        }
        if (!opened || !found || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            appMsg("SYMLINK")(shown).fatalError();
        break;
    }
    if (!S_ISREG(held.st_mode))
        appMsg("NOTREGULAR")(shown).fatalError();
    if (held.st_size < offset)
        appMsg("GAP")(shown, decimal(held.st_size), decimal(offset)).fatalError();
    const int64 had = held.st_size;
    if (created && had == 0) {
        madeEmpty = path;
        onAbnormalStop(removeMadeEmpty);
    }
    // A copy that would not even hold a header is not made: a file created
    // by this run goes again (under the lock, so no other receiver has
    // written it).
    const auto noCopy = [&] {
        // Taken away here, so not by the stop as well: once the name is
        // gone, it may be another receiver's new file, still empty while it
        // waits for its first piece, which the stop must not remove.
        madeEmpty.clear();
        if (created)
            ::unlink(path.c_str());
        journal.free(0, 0);
        journal.close();
    };

    // The header as it was, and as the sender's bytes make it.  The two
    // fields this program completes (closed flag, next name) keep their old
    // bytes in the file until every byte has arrived, so a copy cut short
    // never looks closed: it stays a current journal, to be sent again.
    JournalHeader before;
    if (had > 0)
        (void)journal.read(before.data(), 0, JournalHeader::SIZE);
    JournalHeader sent = before;
    const auto oldFields = [&](char *bytes, int64 at, int32 n) {
        for (int64 p = at; p < at + n && p < JournalHeader::SIZE; ++p) {
            const bool field =
                (p >= JournalHeader::CLOSED_OFFSET && p < JournalHeader::CLOSED_OFFSET + 4) ||
                p >= JournalHeader::NEXT_OFFSET;
            if (field)
                bytes[p - at] = static_cast<char>(before.data()[p]);
        }
    };
    const auto keepFields = [&](char *bytes, int64 at, int32 n) {
        for (int64 p = at; p < at + n && p < JournalHeader::SIZE; ++p)
            sent.data()[p] = static_cast<unsigned char>(bytes[p - at]);
        oldFields(bytes, at, n);
    };
    // Kept, the closed flag of a closed copy would let a transfer cut short
    // that changed its bytes (a journal of that name begun anew) leave the
    // beginning of the new journal under the header of a whole one.  So
    // before its first change such a copy is made current again, on disk.
    bool reopened = had < JournalHeader::SIZE || !before.isClosed();
    const auto reopen = [&] {
        before.setClosedFlag(0);
        journal.write(before.data() + JournalHeader::CLOSED_OFFSET, JournalHeader::CLOSED_OFFSET,
                      4);
        journal.sync();
        reopened = true;
    };

    // A pipe on standard input is made as deep as a piece, so that the
    // sender goes on writing while a piece is written to the journal (with
    // the default 64 KiB it waited for most of every piece, and the receiver
    // fell to about 0.75x of dd).  The remote-shell connection and a file
    // refuse this; they need nothing of the kind.
    (void)::fcntl(0, F_SETPIPE_SZ, PIECE);
    // A closed copy was completed by a whole transfer that was answered, and
    // its sender may have released the journal since.  A transfer of the
    // journal while it was current, which would open the copy again (and cut
    // it), and brings only bytes the copy already holds, is an older one that
    // waited here while its sender gave up on it: it would take bytes that
    // may be held nowhere else.  Its pieces are compared instead of written
    // until one differs (a journal of that name begun anew, which replaces
    // the copy as before; while the new one holds nothing but a beginning of
    // the old, it is refused too).  A closed transfer always brings the
    // whole journal: the sender reads the header before the size, and the
    // server writes the header last.
    bool late = announced && had >= JournalHeader::SIZE && before.isClosed() && closed == 0;
    std::vector<char> onDisk(late || !reopened ? PIECE : 0);
    // The processed-by mask is the sender's as it stood at each transfer.
    const auto sameBytes = [&](const char *bytes, int64 from, int32 n) {
        if (from + n > had || journal.read(onDisk.data(), from, n) != n)
            return false;
        for (int64 p = from; p < from + n && p < JournalHeader::MASK_OFFSET + 4; ++p)
            if (p >= JournalHeader::MASK_OFFSET)
                onDisk[static_cast<size_t>(p - from)] = bytes[p - from];
        return std::memcmp(onDisk.data(), bytes, static_cast<size_t>(n)) == 0;
    };
    int64 at = offset;
    int64 left = announced ? int64{length} : INT64_MAX;
    bool first = true;
    std::vector<char> piece(PIECE);
    char *buf = piece.data();
    while (left > 0) {
        const int32 want = static_cast<int32>(std::min<int64>(PIECE, left));
        const int32 n = fill(buf, want);
        if (first && (n < want || n == left)) {
            // The whole input is in this piece: nothing is written yet.
            const int64 end = at + n;
            const int64 size = n == left ? end : std::max(had, end);
            if (size < JournalHeader::SIZE) {
                noCopy();
                if (announced)
                    appMsg("CUT")(shown, n, decimal(length)).fatalError();
                appMsg("SHORT")(shown, decimal(size)).fatalError();
            }
        }
        first = false;
        if (n == 0)
            break;
        if (at + n > INT32_MAX)
            appMsg("TOOLARGE")(shown).fatalError();
        keepFields(buf, at, n);
        const bool same = (late || !reopened) && sameBytes(buf, at, n);
        late = late && same;
        if (!late) {
            if (!reopened && !same) {
                reopen();
                oldFields(buf, at, n);
            }
            journal.write(buf, at, n);
            madeEmpty.clear();
        }
        at += n;
        left -= n;
        if (n < want)
            break;
    }
    if (announced) {
        // The bytes that came stay where they were written; the header is
        // not completed and no answer goes out, so the sender keeps its
        // journal and sends it again.
        if (at - offset < length)
            appMsg("CUT")(shown, decimal(at - offset), decimal(length)).fatalError();
        if (fill(buf, 1) != 0)
            appMsg("MOREINPUT")(shown, decimal(length)).fatalError();
        if (late)
            appMsg("LATE")(shown, decimal(had)).fatalError();
        // The copy ends where the sender's journal ends: a longer copy holds
        // bytes that are not the journal's.
        if (had > at) {
            if (!reopened)
                reopen();
            if (::ftruncate(journal.getFd(), static_cast<off_t>(at)) != 0 ||
                ::fsync(journal.getFd()) != 0)
                appMsg("CANTCUT")(shown, decimal(at), String(std::strerror(errno))).fatalError();
        }
    }
    journal.sync();
    // The copy's name too, before the header says it is whole: this run, or
    // an earlier transfer cut short, may have made it, and a name lost to a
    // power failure takes the synced copy with it after the sender has
    // released the journal.
    if (const String why = syncDirectory(directory))
        appMsg("NOTSYNCED")(shown, why).fatalError();

    sent.setClosedFlag(closed);
    if (!nextName.empty())
        sent.setNextName(next);
    journal.write(sent.data(), 0, JournalHeader::SIZE);
    journal.sync();
    struct stat copied;
    if (::fstat(journal.getFd(), &copied) != 0)
        appMsg("IOERROR")(String(std::strerror(errno))).fatalError();
    journal.free(0, 0);
    journal.close();

    // With a length, the answer is the copy's size, which the sender
    // compares with its journal's; by hand, where the bytes ended.
    const std::string answer =
        "OK " + std::to_string(announced ? static_cast<int64>(copied.st_size) : at) + "\n";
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
