// jrnfiles.cpp
//    The journal scan and release of the backup core.
#include "programs/backup/jrnfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kfound/basic/report.h"
#include "kfound/expr/regexp.h"
#include "local/dbrowser/dirbrowser.h"
#include "local/osfile/phyfile.h"

namespace kv {

namespace {

void report(const String &text)
{
    // File names may hold "%": the text is an argument, never the format.
    Warning("%S", text);
}

String text(const char *a, const String &name, const char *b)
{
    String t(a);
    t += name;
    t += b;
    return t;
}

// What a directory entry is, when it is no regular file.
const char *kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

// The length of the control character at name[i], 0 when there is none:
// C0 and DEL (one byte), and C1 as UTF-8 encodes it (two).  A name holding
// one cannot go into the list file (a line break splits it into two names)
// nor be shown as it stands.
std::size_t controlAt(std::string_view name, std::size_t i)
{
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f)
        return 1;
    if (c == 0xc2 && i + 1 < name.size()) {
        const auto d = static_cast<unsigned char>(name[i + 1]);
        if (d >= 0x80 && d <= 0x9f)
            return 2;
    }
    return 0;
}

bool hasControl(std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        if (controlAt(name, i) != 0)
            return true;
    return false;
}

// One journal opened and locked for the time of one look at its header.
//
// Only a regular file is ever opened: an entry of another kind is passed
// over before any open (opening a FIFO or a tape device is not harmless, and
// a symbolic link would lead to a file outside the journal directory).  What
// an entry is comes from the directory listing where the file system gives
// it (the scan), else from lstat.  The open itself neither follows a link nor
// blocks, and the descriptor must hold the very file the entry was examined
// as, so an entry swapped for something else in between is never read or
// written either.
class LockedJournal {
public:
    enum Outcome { READY, VANISHED, NOT_OPENED, NOT_LOCKED, NOT_REGULAR };

    explicit LockedJournal(OsFile &file) : f_(&file) {}
    ~LockedJournal()
    {
        if (!kept_)
            release();
    }
    LockedJournal(const LockedJournal &) = delete;
    LockedJournal &operator=(const LockedJournal &) = delete;

    // The journal of that name, examined by lstat.
    Outcome take(const String &name)
    {
        struct stat entry;
        if (::lstat(toCharPtr(name), &entry) != 0) {
            error_ = errno;
            return error_ == ENOENT ? VANISHED : NOT_OPENED;
        }
        if (!S_ISREG(entry.st_mode)) {
            kind_ = kindOf(entry.st_mode);
            return NOT_REGULAR;
        }
        const Outcome opened = open(name);
        if (opened != READY)
            return opened;
        if (!part().holds(entry)) {
            // Replaced between the look and the open: looked at again next
            // time, as whatever it is then.
            release();
            return VANISHED;
        }
        return lockNamed(name);
    }

    // The journal of that name, which the directory listing gave as a
    // regular file with that inode number: the listing was the look, so it
    // is opened at once.  A descriptor that holds something else - the entry
    // was replaced since the directory was read, or the file system lists
    // other inode numbers than its files carry - is held against lstat of
    // the name instead, as take() does.
    Outcome takeListed(const String &name, ino_t inode)
    {
        const Outcome opened = open(name);
        if (opened != READY)
            return opened;
        if (part().fileType() != S_IFREG) {
            release();
            return VANISHED;
        }
        if (part().inode() != inode) {
            struct stat entry;
            if (::lstat(toCharPtr(name), &entry) != 0 || !part().holds(entry)) {
                release();
                return VANISHED;
            }
        }
        return lockNamed(name);
    }

    // A journal the scan kept open under that name: locked again, and used
    // only while the name still leads to it.  A part the descriptor pool
    // closed meanwhile would be opened again by its name on the next use,
    // unexamined: the name is then taken with other, as take() would, and
    // the caller compares what it got with what the scan listed.
    Outcome retake(const String &name, OsFile &other)
    {
        if (!part().isOpen()) {
            release();
            f_ = &other;
            return take(name);
        }
        const bool locked = f_->lock(OSF_LOCK) == 1;
        struct stat named;
        if (::lstat(toCharPtr(name), &named) != 0 || !part().holds(named)) {
            release();
            return VANISHED;
        }
        if (!locked) {
            release();
            return NOT_LOCKED;
        }
        return READY;
    }

    // Whether the open file is the one of that device and inode.
    bool is(dev_t device, ino_t inode)
    {
        return part().device() == device && part().inode() == inode;
    }
    dev_t device() { return part().device(); }
    ino_t inode() { return part().inode(); }

    // Reads the header; false when the file is shorter than one.
    bool read(JournalHeader &h)
    {
        return f_->read(h.data(), 0, JournalHeader::SIZE) == JournalHeader::SIZE;
    }
    bool write(const JournalHeader &h)
    {
        return f_->write(h.data(), 0, JournalHeader::SIZE) == JournalHeader::SIZE;
    }

    // Lets go of the lock and leaves the descriptor open for a retake();
    // false, and the file closed, when the lock could not be let go.
    bool unlockAndKeep()
    {
        part().free(0, 0);
        if (part().nLocks() != 0) {
            release();
            return false;
        }
        kept_ = true;
        return true;
    }

    // Closing the descriptor drops the lock, as it drops every lock of this
    // process on the file: an unlock first would only cost a system call.
    void release() { f_->close(); }

    String reason() const { return String(std::strerror(error_)); }
    const char *kind() const { return kind_; }

private:
    PhysFile &part() { return f_->pfiles(0); }

    // Read and write as OSF_READ | OSF_WRITE | OSF_CHECK would open it,
    // quietly and at once, with the two flags that keep it harmless.
    Outcome open(const String &name)
    {
        f_->open(String(), name, String(), OSF_READ | OSF_WRITE);
        f_->setPhyFileFlags(O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        f_->checkIfExists();
        if (f_->ok())
            return READY;
        error_ = f_->errNo();
        if (error_ == ELOOP) {
            kind_ = kindOf(S_IFLNK);
            release();
            return NOT_REGULAR;
        }
        return error_ == ENOENT ? VANISHED : NOT_OPENED;
    }

    // Takes the lock on the open journal.  Another consumer may have deleted
    // the journal, or the server put a new file under its name, while this
    // process waited for the lock: what this descriptor holds is then no
    // longer the journal of that name.  (While the descriptor holds the file
    // its inode cannot be reused, so a name that still leads to it proves it
    // is not deleted.)
    Outcome lockNamed(const String &name)
    {
        if (f_->lock(OSF_LOCK) != 1) {
            release();
            return NOT_LOCKED;
        }
        struct stat named;
        if (::lstat(toCharPtr(name), &named) != 0 || !part().holds(named)) {
            release();
            return VANISHED;
        }
        return READY;
    }

    OsFile *f_;
    bool kept_ = false;
    int error_ = 0;
    const char *kind_ = "";
};

void reportNotRegular(const String &name, const LockedJournal &j)
{
    report(String(("Journal entry " + escapedName(toCharPtr(name)) + " is " + j.kind() +
                   ", not a journal file; it is left alone.")
                      .c_str()));
}

// Whether a file that could not be opened for writing or locked still reads
// as no journal of owner: another server's journal in a shared directory,
// kept by another account that lets this one read it, or a file shorter
// than a header.  Such a file was never this run's to handle, so it leaves
// nothing waiting.  The open neither follows a link nor blocks.
bool readsAsForeign(const String &name, int32 owner)
{
    const int fd = ::open(toCharPtr(name), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    JournalHeader h;
    ssize_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < JournalHeader::SIZE) {
            const ssize_t n = ::pread(fd, h.data() + got,
                                      static_cast<std::size_t>(JournalHeader::SIZE - got), got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
    } else {
        got = -1;
    }
    ::close(fd);
    if (got < 0)
        return false;
    return got < JournalHeader::SIZE || h.owner() != owner;
}

void reportNotOpened(const String &name, const LockedJournal &j)
{
    String t("Can't open journal file ");
    t += name;
    t += ": ";
    t += j.reason();
    t += ".";
    report(t);
}

}  // namespace

std::string escapedName(const std::string &name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const std::size_t control = controlAt(name, i);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (control == 0) {
            out += c;
        } else {
            for (std::size_t k = 0; k < control; ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(name[i + k]));
                out += hex;
            }
            i += control - 1;
        }
    }
    return out;
}

OpenJournals::OpenJournals(bool keepOpen)
{
    if (!keepOpen)
        return;
    // The rest of the process (the copy of the current journal, the list
    // file, the log, a mirror's pipes and connection, the descriptor pool)
    // must never run short: it keeps RESERVE descriptors, or half of a
    // smaller limit.
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    const auto max = static_cast<std::size_t>(
        std::min<rlim_t>(rl.rlim_cur == RLIM_INFINITY ? 1 << 20 : rl.rlim_cur, 1 << 20));
    limit_ = max > 2 * RESERVE ? max - RESERVE : max / 2;
}

OpenJournals::~OpenJournals() = default;

void OpenJournals::add(const String &name, dev_t device, ino_t inode, std::unique_ptr<OsFile> file)
{
    if (file)
        ++open_;
    listed_.push_back(Listed{toCharPtr(name), device, inode, std::move(file)});
    if (!index_.empty())
        index_.emplace(listed_.back().name, listed_.size() - 1);
}

OpenJournals::Listed *OpenJournals::find(const String &name)
{
    if (listed_.empty() || !name || name.isHigh())
        return nullptr;
    const std::string_view wanted(toCharPtr(name));
    std::size_t at = next_;
    if (at >= listed_.size() || listed_[at].name != wanted) {
        if (index_.empty())
            for (std::size_t i = 0; i < listed_.size(); ++i)
                index_.emplace(listed_[i].name, i);
        const auto it = index_.find(wanted);
        if (it == index_.end())
            return nullptr;
        at = it->second;
    }
    next_ = at + 1;
    return &listed_[at];
}

String getLogFiles(int32 owner, const String &dir, const String &pattern, StringList &list,
                   OpenJournals *keep, int *dirError, int32 *unexamined)
{
    if (dirError != nullptr)
        *dirError = 0;
    if (unexamined != nullptr)
        *unexamined = 0;
    list.delAll();
    // A server without journals names the high value as its directory; the
    // scan must not take that for the current directory.
    if (dir.isNull() || dir.isHigh())
        return String();
    RegExp re(pattern);
    if (!re) {
        report(text("Can't use the journal name pattern '", pattern, "'."));
        return String();
    }
    std::vector<std::string> current;
    OsFile file;
    DirBrowser b(dir, &re);
    if (dirError != nullptr)
        *dirError = b.openError();
    for (; b; b.next()) {
        const String entry = b.name();
        if (std::strcmp(toCharPtr(entry), ".") == 0 || std::strcmp(toCharPtr(entry), "..") == 0)
            continue;
        const String name = b.fullName();
        if (hasControl(toCharPtr(name))) {
            // Never listed, so never handed to a command nor released.
            report(String(("Journal file " + escapedName(toCharPtr(name)) +
                           " has a control character in its name; it is left alone.")
                              .c_str()));
            continue;
        }
        // A journal that may be kept for the release gets a file of its own.
        std::unique_ptr<OsFile> own;
        if (keep != nullptr && keep->room())
            own = std::make_unique<OsFile>();
        LockedJournal j(own ? *own : file);
        const LockedJournal::Outcome taken =
            b.entryType() == DT_REG ? j.takeListed(name, b.entryInode()) : j.take(name);
        switch (taken) {
        case LockedJournal::VANISHED: continue;
        case LockedJournal::NOT_OPENED:
            reportNotOpened(name, j);
            if (unexamined != nullptr && !readsAsForeign(name, owner))
                ++*unexamined;
            continue;
        case LockedJournal::NOT_LOCKED:
            report(text("Can't lock file ", name, "."));
            if (unexamined != nullptr && !readsAsForeign(name, owner))
                ++*unexamined;
            continue;
        case LockedJournal::NOT_REGULAR: reportNotRegular(name, j); continue;
        case LockedJournal::READY: break;
        }
        JournalHeader h;
        if (!j.read(h) || h.owner() != owner)
            continue;
        if (h.isClosed()) {
            list.add(name);
            if (keep != nullptr) {
                const dev_t device = j.device();
                const ino_t inode = j.inode();
                std::unique_ptr<OsFile> open;
                if (own && j.unlockAndKeep())
                    open = std::move(own);
                keep->add(name, device, inode, std::move(open));
            }
        } else {
            current.emplace_back(toCharPtr(name));
        }
    }
    if (dirError != nullptr && b.readError() != 0)
        *dirError = b.readError();
    if (current.empty())
        return String();
    // At most one current journal per owner is the rule; when the directory
    // breaks it, neither may be released on a guess.
    std::sort(current.begin(), current.end());
    for (std::size_t i = 1; i < current.size(); ++i) {
        String t("Journal files ");
        t += current.front().c_str();
        t += " and ";
        t += current[i].c_str();
        t += " are both current; ";
        t += current.front().c_str();
        t += " is taken as the current one.";
        report(t);
    }
    return String(current.front().c_str());
}

bool erase(StringList &list, int32 mark, int32 required, bool preserve, OpenJournals *kept)
{
    bool released = true;
    OsFile file;
    for (StringListCursor c(list); c; c.next(1)) {
        const String name = *c;
        OpenJournals::Listed *listed = kept != nullptr ? kept->find(name) : nullptr;
        const std::unique_ptr<OsFile> own = listed != nullptr ? std::move(listed->file) : nullptr;
        LockedJournal j(own ? *own : file);
        LockedJournal::Outcome taken = own ? j.retake(name, file) : j.take(name);
        // Another file under the name than the one the scan listed - and the
        // command was handed - is left for the next pass.
        if (taken == LockedJournal::READY && listed != nullptr &&
            !j.is(listed->device, listed->inode)) {
            j.release();
            taken = LockedJournal::VANISHED;
        }
        switch (taken) {
        case LockedJournal::VANISHED: continue;
        case LockedJournal::NOT_OPENED:
            reportNotOpened(name, j);
            released = false;
            continue;
        case LockedJournal::NOT_LOCKED:
            report(text("Can't lock file ", name, "."));
            released = false;
            continue;
        case LockedJournal::NOT_REGULAR: reportNotRegular(name, j); continue;
        case LockedJournal::READY: break;
        }
        JournalHeader h;
        if (!j.read(h)) {
            report(text("Can't read header of file ", name, "."));
            released = false;
            continue;
        }
        if (!h.isClosed())
            continue;
        const int32 mask = h.mask() | mark;
        if (!preserve && (mask & required) == required) {
            // Deleted under the lock: a consumer waiting for it finds the
            // name gone and leaves the journal alone.
            if (::unlink(toCharPtr(name)) != 0) {
                report(text("Can't delete journal file ", name,
                            (": " + std::string(std::strerror(errno)) + ".").c_str()));
                released = false;
            }
            continue;
        }
        h.setMask(mask);
        if (!j.write(h)) {
            report(text("Can't write journal file ", name, "."));
            released = false;
        }
    }
    return released;
}

}  // namespace kv
