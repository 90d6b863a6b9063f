// jrnfiles.cpp
//    The journal scan and release of the backup core.
#include "programs/backup/jrnfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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
std::size_t controlAt(const std::string &name, std::size_t i)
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

bool hasControl(const std::string &name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        if (controlAt(name, i) != 0)
            return true;
    return false;
}

// The name with its control characters (and backslashes, so that the form
// is unambiguous) written as escapes.
std::string escaped(const std::string &name)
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

// One journal opened and locked for the time of one look at its header.
//
// Only a regular file is ever opened: an entry of another kind is passed
// over before any open (opening a FIFO or a tape device is not harmless, and
// a symbolic link would lead to a file outside the journal directory).  The
// open itself neither follows a link nor blocks, and the descriptor must
// hold the very file the name was examined as, so an entry swapped for
// something else in between is never read or written either.
class LockedJournal {
public:
    enum Outcome { READY, VANISHED, NOT_OPENED, NOT_LOCKED, NOT_REGULAR };

    explicit LockedJournal(OsFile &file) : f_(file) {}
    ~LockedJournal() { release(); }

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
        // Read and write as OSF_READ | OSF_WRITE | OSF_CHECK would open it,
        // quietly and at once, with the two flags that keep it harmless.
        f_.open(String(), name, String(), OSF_READ | OSF_WRITE);
        f_.setPhyFileFlags(O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        f_.checkIfExists();
        if (!f_.ok()) {
            error_ = f_.errNo();
            if (error_ == ELOOP) {
                kind_ = kindOf(S_IFLNK);
                release();
                return NOT_REGULAR;
            }
            return error_ == ENOENT ? VANISHED : NOT_OPENED;
        }
        if (!f_.pfiles(0).holds(entry)) {
            // Replaced between the look and the open: looked at again next
            // time, as whatever it is then.
            release();
            return VANISHED;
        }
        if (f_.lock(OSF_LOCK) != 1) {
            f_.close();
            return NOT_LOCKED;
        }
        // Another consumer may have deleted the journal, or the server put a
        // new file under its name, while this process waited for the lock:
        // what this descriptor holds is no longer the journal of that name.
        // (While the descriptor holds the file its inode cannot be reused, so
        // a name that still leads to it proves it is not deleted.)
        struct stat named;
        if (::lstat(toCharPtr(name), &named) != 0 || !f_.pfiles(0).holds(named)) {
            release();
            return VANISHED;
        }
        return READY;
    }

    // Reads the header; false when the file is shorter than one.
    bool read(JournalHeader &h)
    {
        return f_.read(h.data(), 0, JournalHeader::SIZE) == JournalHeader::SIZE;
    }
    bool write(const JournalHeader &h)
    {
        return f_.write(h.data(), 0, JournalHeader::SIZE) == JournalHeader::SIZE;
    }

    // Closing the descriptor drops the lock, as it drops every lock of this
    // process on the file: an unlock first would only cost a system call.
    void release() { f_.close(); }

    String reason() const { return String(std::strerror(error_)); }
    const char *kind() const { return kind_; }

private:
    OsFile &f_;
    int error_ = 0;
    const char *kind_ = "";
};

void reportNotRegular(const String &name, const LockedJournal &j)
{
    report(String(("Journal entry " + escaped(toCharPtr(name)) + " is " + j.kind() +
                   ", not a journal file; it is left alone.")
                      .c_str()));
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

String getLogFiles(int32 owner, const String &dir, const String &pattern, StringList &list)
{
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
    for (DirBrowser b(dir, &re); b; b.next()) {
        const std::string entry = toCharPtr(b.name());
        if (entry == "." || entry == "..")
            continue;
        const String name = b.fullName();
        if (hasControl(toCharPtr(name))) {
            // Never listed, so never handed to a command nor released.
            report(String(("Journal file " + escaped(toCharPtr(name)) +
                           " has a control character in its name; it is left alone.")
                              .c_str()));
            continue;
        }
        LockedJournal j(file);
        switch (j.take(name)) {
        case LockedJournal::VANISHED: continue;
        case LockedJournal::NOT_OPENED: reportNotOpened(name, j); continue;
        case LockedJournal::NOT_LOCKED: report(text("Can't lock file ", name, ".")); continue;
        case LockedJournal::NOT_REGULAR: reportNotRegular(name, j); continue;
        case LockedJournal::READY: break;
        }
        JournalHeader h;
        if (!j.read(h) || h.owner() != owner)
            continue;
        if (h.isClosed())
            list.add(name);
        else
            current.emplace_back(toCharPtr(name));
    }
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

void erase(StringList &list, int32 mark, int32 required, bool preserve)
{
    OsFile file;
    for (StringListCursor c(list); c; c.next(1)) {
        const String name = *c;
        LockedJournal j(file);
        switch (j.take(name)) {
        case LockedJournal::VANISHED: continue;
        case LockedJournal::NOT_OPENED: reportNotOpened(name, j); continue;
        case LockedJournal::NOT_LOCKED: report(text("Can't lock file ", name, ".")); continue;
        case LockedJournal::NOT_REGULAR: reportNotRegular(name, j); continue;
        case LockedJournal::READY: break;
        }
        JournalHeader h;
        if (!j.read(h)) {
            report(text("Can't read header of file ", name, "."));
            continue;
        }
        if (!h.isClosed())
            continue;
        const int32 mask = h.mask() | mark;
        if (!preserve && (mask & required) == required) {
            // Deleted under the lock: a consumer waiting for it finds the
            // name gone and leaves the journal alone.
            if (::unlink(toCharPtr(name)) != 0)
                report(text("Can't delete journal file ", name, "."));
            continue;
        }
        h.setMask(mask);
        if (!j.write(h))
            report(text("Can't write journal file ", name, "."));
    }
}

}  // namespace kv
