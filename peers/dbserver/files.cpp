// files.cpp
//    Sample database, journal directory and state file of the stand-in server.
#include "peers/dbserver/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::velserver {

namespace {

// Seconds between the system clock's origin (1970) and the suite's (1984).
constexpr long long TIME_ORIGIN_OFFSET = 441763200;

// Writes all of a buffer, going on after an interrupted call.
bool writeAll(int fd, const void *data, std::size_t n)
{
    // A short write advances the pointer and shrinks the count, so the loop goes on until every
    // byte is out. Any error other than EINTR returns false with errno as the failing write left
    // it, which the callers put into their messages.
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Like writeAll, but at an explicit offset that advances with each partial write. The file's own
// offset is neither used nor moved, so a header can be rewritten in place without a seek.
bool pwriteAll(int fd, const void *data, std::size_t n, off_t at)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        at += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The whole-file record lock every header access of the suite holds.
bool lockWhole(int fd, short type)
{
    // A start of 0 and a length of 0 cover the whole file, however long it grows. F_SETLKW waits
    // for a conflicting lock and is retried on EINTR, which the server's 100 ms timer can cause.
    // Type F_UNLCK releases the lock.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (::fcntl(fd, F_SETLKW, &fl) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// All fields are big-endian longs: bytes 0-3 hold the given server word (JournalSet passes the
// journal number), 4-7 the owner, 8-11 the closed flag 1 or 0, and 12-15 zero. The next journal's
// name starts at byte 16. The memset zeroes all 80 bytes first, and at most 63 characters go into
// the 64 bytes left, so the name always ends in a NUL.
void makeHeader(unsigned char *h, int32 serverWord, int32 owner, bool closed,
                const std::string &next)
{
    std::memset(h, 0, JOURNAL_HEADER_BYTES);
    storeBigEndian(serverWord, h);
    storeBigEndian(owner, h + 4);
    storeBigEndian(closed ? 1 : 0, h + 8);
    storeBigEndian(0, h + 12);
    std::size_t n = std::min<std::size_t>(next.size(), 63);
    std::memcpy(h + 16, next.data(), n);
}

// Number of a journal name "jrnNNNNNN.jnl", or -1.
int journalNumber(const std::string &name)
{
    // At least eight characters means at least one digit between the prefix and the suffix.
    // 'jrn000042.jnl' gives 42, while 'jrn12a.jnl' and names with ten or more digits give -1. The
    // nine-digit limit keeps atoi within int.
    if (name.size() < 8 || name.compare(0, 3, "jrn") != 0 ||
        name.compare(name.size() - 4, 4, ".jnl") != 0)
        return -1;
    std::string digits = name.substr(3, name.size() - 7);
    if (digits.empty() || digits.size() > 9)
        return -1;
    for (char c : digits)
        if (c < '0' || c > '9')
            return -1;
    return std::atoi(digits.c_str());
}

}  // namespace

int32 serverClock()
{
    // The zone's offset from UTC, daylight saving included, is added to the UTC seconds before the
    // origin is moved. A host one hour east of UTC gets 3600 more than one on UTC. The result is
    // cut to 32 bits.
    std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    long long t = static_cast<long long>(now) - TIME_ORIGIN_OFFSET + local.tm_gmtoff;
    return static_cast<int32>(t);
}

// Going through uint32 keeps the shifts well defined for negative values; -1 is stored as four
// 0xFF bytes.
void storeBigEndian(int32 v, unsigned char *p)
{
    uint32 u = static_cast<uint32>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

// The inverse of storeBigEndian: the bytes are assembled unsigned and cast back, so four 0xFF
// bytes give -1.
int32 loadBigEndian(const unsigned char *p)
{
    uint32 u = (static_cast<uint32>(p[0]) << 24) | (static_cast<uint32>(p[1]) << 16) |
               (static_cast<uint32>(p[2]) << 8) | p[3];
    return static_cast<int32>(u);
}

bool makeDirs(const std::string &path)
{
    // An empty path counts as present.
    if (path.empty())
        return true;
    // Mostly the directory is there already (every state file write asks):
    // one look instead of a mkdir per component.
    struct stat there {};
    if (::stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
        return true;
    // Walks the path one component at a time: 'a/b/c' tries mkdir on 'a', 'a/b' and 'a/b/c'.
    // EEXIST is ignored, so existing parents are fine. A leading slash gives an empty first
    // prefix, which is skipped.
    std::string sofar;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        sofar = path.substr(0, slash);
        if (!sofar.empty() && ::mkdir(sofar.c_str(), 0750) < 0 && errno != EEXIST)
            return false;
        pos = slash + 1;
    }
    // A last component that exists as a plain file passed mkdir with EEXIST; only this check turns
    // it into ENOTDIR.
    struct stat st {};
    if (::stat(path.c_str(), &st) < 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool ensureSampleDatabase(const std::string &dir, std::string &error)
{
    struct stat st {};
    // Any existing entry at the path, directory or not, is left untouched. Samples are written
    // only into a directory that this call creates.
    if (::stat(dir.c_str(), &st) == 0)
        return true;
    if (!makeDirs(dir)) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    static const struct {
        const char *name;
        int records;
    } samples[] = {{"accounts.db", 40}, {"orders.db", 120}, {"orders.idx", 16}};
    // Each sample is created with O_EXCL and filled with fixed-width lines; accounts.db, for
    // example, gets 40 lines numbered 000000 to 000039. The first failure returns with the path
    // and errno in error and leaves the files made so far.
    for (const auto &s : samples) {
        std::string path = dir + "/" + s.name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        std::string data;
        for (int i = 0; i < s.records; ++i) {
            char rec[64];
            std::snprintf(rec, sizeof rec, "%-12s record %06d\n", s.name, i);
            data += rec;
        }
        bool ok = writeAll(fd, data.data(), data.size());
        ::close(fd);
        if (!ok) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::vector<std::string> listFiles(const std::string &dir)
{
    // A missing or unreadable directory gives an empty list. Because stat follows links, a link to
    // a regular file is listed, while subdirectories, dot entries and links to directories are
    // not. Sorting makes the order independent of readdir.
    std::vector<std::string> out;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The time stamp's stored form: the time with its sign bit inverted, then
// the sequence number and the user id, all big-endian.
void storeStamp(const WTimeStamp &ts, unsigned char *p)
{
    // Flipping the sign bit maps signed times onto unsigned order, so stored stamps compare byte
    // by byte in time order. For example, time -1 is stored as 0x7FFFFFFF and time 0 as
    // 0x80000000; readStateFile flips the bit back.
    storeBigEndian(static_cast<int32>(static_cast<uint32>(ts.time) ^ 0x80000000u), p);
    p[4] = static_cast<unsigned char>(ts.seq >> 8);
    p[5] = static_cast<unsigned char>(ts.seq);
    p[6] = static_cast<unsigned char>(ts.uid >> 8);
    p[7] = static_cast<unsigned char>(ts.uid);
}

}  // namespace

bool writeStateFile(const std::string &path, const StateRecord &s, std::string &error)
{
    // The vector starts zeroed, so unused bytes of the name fields stay zero. Layout: 0 checkpoint
    // count, 4 stamp (8 bytes), 12 stop reason, 16 journal offset, then 32-byte name fields at 20
    // and 52. With three versions, for example, the file is 84 + 4 + 24 = 112 bytes.
    std::vector<unsigned char> bytes(STATE_FILE_BYTES +
                                     (s.hasVersions ? 4 + 8 * s.versions.size() : 0));
    unsigned char *b = bytes.data();
    storeBigEndian(s.lastCheckpoint, b);
    storeStamp(s.stamp, b + 4);
    storeBigEndian(s.stopReason, b + 12);
    storeBigEndian(s.journalOffset, b + 16);
    // At most 31 characters, so each name keeps a NUL inside its 32-byte field.
    std::memcpy(b + 20, s.currentJournal.data(),
                std::min<std::size_t>(s.currentJournal.size(), 31));
    std::memcpy(b + 52, s.previousJournal.data(),
                std::min<std::size_t>(s.previousJournal.size(), 31));
    if (s.hasVersions) {
        storeBigEndian(static_cast<int32>(s.versions.size()), b + STATE_FILE_BYTES);
        for (std::size_t i = 0; i < s.versions.size(); ++i)
            storeStamp(s.versions[i], b + STATE_FILE_BYTES + 4 + 8 * i);
    }

    // A path with no slash, or with only a leading one, needs no directory made.
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) {
        error = "cannot create the directory of " + path + ": " + std::strerror(errno);
        return false;
    }
    // The bytes go into a sibling temporary that a rename then puts over the target, so a reader
    // sees either the old file or the new one whole. On any failure the temporary is unlinked and
    // the old file stays.
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeAll(fd, b, bytes.size());
    // close can report a write error late, so its result counts as well.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool readStateFile(const std::string &path, StateRecord &s)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only the fixed 84 bytes are read; saved versions after them are ignored. A short file, like
    // a missing one, gives false and leaves s unchanged.
    unsigned char b[STATE_FILE_BYTES];
    ssize_t n;
    do {
        n = ::pread(fd, b, sizeof b, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n != STATE_FILE_BYTES)
        return false;
    s.lastCheckpoint = loadBigEndian(b);
    s.stamp.time = static_cast<int32>(static_cast<uint32>(loadBigEndian(b + 4)) ^ 0x80000000u);
    s.stamp.seq = static_cast<uint16>((b[8] << 8) | b[9]);
    s.stamp.uid = static_cast<uint16>((b[10] << 8) | b[11]);
    s.stopReason = loadBigEndian(b + 12);
    s.journalOffset = loadBigEndian(b + 16);
    // strnlen bounds each name to its 32-byte field, so a field without a NUL still gives at most
    // 32 characters.
    s.currentJournal.assign(reinterpret_cast<const char *>(b + 20),
                            strnlen(reinterpret_cast<const char *>(b + 20), 32));
    s.previousJournal.assign(reinterpret_cast<const char *>(b + 52),
                             strnlen(reinterpret_cast<const char *>(b + 52), 32));
    return true;
}

std::string JournalSet::journalName(int number)
{
    char buf[32];
    // The number is zero-padded to six digits, so 7 gives 'jrn000007.jnl'. Larger numbers simply
    // grow longer, and journalNumber reads up to nine digits back.
    std::snprintf(buf, sizeof buf, "jrn%06d.jnl", number);
    return buf;
}

bool JournalSet::createJournal(int number, bool closed, const std::string &next, std::string &error)
{
    std::string path = dir_ + "/" + journalName(number);
    // With O_EXCL, an existing journal of that number is never overwritten; the call fails
    // instead.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char h[JOURNAL_HEADER_BYTES];
    // The journal number becomes the header's first word.
    makeHeader(h, number, owner_, closed, next);
    std::string body;
    // Eight sample entries follow the 80-byte header.
    for (int i = 0; i < 8; ++i) {
        char rec[64];
        std::snprintf(rec, sizeof rec, "journal %06d entry %02d\n", number, i);
        body += rec;
    }
    bool ok = writeAll(fd, h, sizeof h) && writeAll(fd, body.data(), body.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool JournalSet::open(std::string &error)
{
    struct stat st {};
    // A missing directory is made and filled with a fresh chain. Any other stat result leads to
    // the scan below.
    if (::stat(dir_.c_str(), &st) < 0) {
        if (!makeDirs(dir_)) {
            error = "cannot create " + dir_ + ": " + std::strerror(errno);
            return false;
        }
        // A fresh sample: two closed journals and the current one.
        if (!createJournal(1, true, journalName(2), error) ||
            !createJournal(2, true, journalName(3), error) || !createJournal(3, false, "", error))
            return false;
        // In the fresh chain, 1 names 2 as next, 2 names 3, and 3 is open. So previous is 2 and
        // numbering goes on at 4.
        previous_ = journalName(2);
        current_ = journalName(3);
        nextNumber_ = 4;
        return true;
    }

    // highest counts journals of every owner, so a new number never collides with another owner's
    // file. currentNumber and highestClosedOwn count only journals whose header names owner_.
    // Files that cannot be opened or have short headers are skipped.
    int highest = 0, currentNumber = -1, highestClosedOwn = -1;
    DIR *d = ::opendir(dir_.c_str());
    if (d == nullptr) {
        error = "cannot read " + dir_ + ": " + std::strerror(errno);
        return false;
    }
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        int number = journalNumber(name);
        if (number < 0)
            continue;
        highest = std::max(highest, number);
        int fd = ::open((dir_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        unsigned char h[JOURNAL_HEADER_BYTES];
        ssize_t n = ::pread(fd, h, sizeof h, 0);
        ::close(fd);
        if (n != JOURNAL_HEADER_BYTES || loadBigEndian(h + 4) != owner_)
            continue;
        // A closed flag of 0 marks a current journal; if there are several, the highest number
        // wins.
        if (loadBigEndian(h + 8) == 0)
            currentNumber = std::max(currentNumber, number);
        else
            highestClosedOwn = std::max(highestClosedOwn, number);
    }
    ::closedir(d);
    // previous_ keeps its old value when no closed journal of this owner is found. With no open
    // journal of this owner, a new one is made after the highest number in the directory.
    nextNumber_ = highest + 1;
    if (highestClosedOwn > 0)
        previous_ = journalName(highestClosedOwn);
    if (currentNumber > 0) {
        current_ = journalName(currentNumber);
        return true;
    }
    if (!createJournal(nextNumber_, false, "", error))
        return false;
    current_ = journalName(nextNumber_++);
    return true;
}

int32 JournalSet::currentSize() const
{
    struct stat st {};
    if (current_.empty() || ::stat(currentPath().c_str(), &st) < 0)
        return 0;
    // A missing journal gives 0. Sizes beyond HIGH_LONG are held at that value, so the 32-bit
    // result does not wrap.
    return static_cast<int32>(std::min<off_t>(st.st_size, HIGH_LONG));
}

bool JournalSet::append(const std::string &record)
{
    if (current_.empty())
        return false;
    // O_APPEND puts each record at the end of the file at the time of the write. If there is no
    // current journal, as after a failed rotate, the call returns false.
    int fd = ::open(currentPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, record.data(), record.size());
    ::close(fd);
    return ok;
}

bool JournalSet::rotate(std::string &error)
{
    if (current_.empty()) {
        error = "no current journal in " + dir_;
        return false;
    }
    std::string nextName = journalName(nextNumber_);
    std::string nextPath = dir_ + "/" + nextName;
    struct stat st {};
    // lstat catches any existing entry under the next name, a link included, and stops the
    // rotation before the current journal is touched.
    if (::lstat(nextPath.c_str(), &st) == 0) {
        error = "cannot create " + nextPath + ": " + std::strerror(EEXIST);
        return false;
    }
    // The old journal is closed before the next one exists: a consumer's
    // scan never finds two current journals of this owner, and a server
    // that dies in between leaves none, which its next start makes.
    std::string path = currentPath();
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The write lock is held over the read-modify-write of the header, so a process taking the
    // same whole-file lock sees either the old header or the new one. The closed flag becomes 1
    // and the next name is rewritten into a zeroed 64-byte field.
    bool ok = lockWhole(fd, F_WRLCK);
    unsigned char h[JOURNAL_HEADER_BYTES];
    ok = ok && ::pread(fd, h, sizeof h, 0) == JOURNAL_HEADER_BYTES;
    if (ok) {
        storeBigEndian(1, h + 8);
        std::memset(h + 16, 0, 64);
        std::memcpy(h + 16, nextName.data(), std::min<std::size_t>(nextName.size(), 63));
        ok = pwriteAll(fd, h, sizeof h, 0);
    }
    // errno is saved before the unlock and close, which may change it, so the message names the
    // step that failed.
    int saved = errno;
    lockWhole(fd, F_UNLCK);
    ::close(fd);
    if (!ok) {
        error = "cannot close journal " + path + ": " + std::strerror(saved);
        return false;
    }
    // current_ is cleared before the create, so a failure leaves no current journal rather than
    // one naming the closed file. nextNumber_ moves on only after success.
    previous_ = current_;
    current_.clear();
    if (!createJournal(nextNumber_, false, "", error))
        return false;
    current_ = nextName;
    ++nextNumber_;
    return true;
}

}  // namespace kv::velserver
