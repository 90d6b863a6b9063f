// jrnfiles.cpp
//    The journal scan and release of the backup core.
#include "programs/backup/jrnfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

constexpr int32 JOURNAL_MODE = OSF_READ | OSF_WRITE | OSF_CHECK;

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

// One journal opened and locked for the time of one look at its header.
class LockedJournal {
public:
    enum Outcome { READY, VANISHED, NOT_OPENED, NOT_LOCKED };

    explicit LockedJournal(OsFile &file) : f_(file) {}
    ~LockedJournal() { release(); }

    Outcome take(const String &name)
    {
        if (!f_.open(String(), name, String(), JOURNAL_MODE)) {
            error_ = f_.errNo();
            return error_ == ENOENT ? VANISHED : NOT_OPENED;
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
        if (::stat(toCharPtr(name), &named) != 0 || !f_.pfiles(0).holds(named)) {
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

private:
    OsFile &f_;
    int error_ = 0;
};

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
        const String name = b.fullName();
        LockedJournal j(file);
        switch (j.take(name)) {
        case LockedJournal::VANISHED: continue;
        case LockedJournal::NOT_OPENED: reportNotOpened(name, j); continue;
        case LockedJournal::NOT_LOCKED: report(text("Can't lock file ", name, ".")); continue;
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
