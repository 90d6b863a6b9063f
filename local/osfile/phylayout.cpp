// phylayout.cpp
//    Loading and storing a physical layout description.
#include "local/osfile/phylayout.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/report.h"
#include "kfound/misc/uniquefd.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace detail {
// Null unless set; store() calls it after the new file is written, flushed and synced, and just
// before the rename replaces the old file.
void (*layoutBeforeRename)() = nullptr;
}  // namespace detail

namespace {

// The longest line a layout file may have (line end not counted).
constexpr std::size_t MAX_LINE = 4095;

}  // namespace

// Loads at once, so the entries and ok() reflect the file as soon as the object exists.
PhysLayout::PhysLayout(const String &fileName) : fileName_(fileName) { load(); }

// store() returns at once when nothing changed or the load failed, so destroying an unmodified or
// unreadable layout never writes the file.
PhysLayout::~PhysLayout() { store(); }

void PhysLayout::load()
{
    // When the open fails, the current entries are kept; they are cleared only after the file is
    // open.
    std::FILE *f = std::fopen(toCharPtr(fileName_), "r");
    if (f == nullptr) {
        // A missing file is an empty layout; reading never creates it.
        if (errno != ENOENT)
            ok_ = false;
        return;
    }
    entries_.clear();
    int32 lineNo = 0;
    std::string line;
    // Closes the file before reporting; entries from lines before the bad one have already been
    // appended to entries_.
    auto malformed = [&] {
        std::fclose(f);
        error(libMsg("CNFMALFORMED2"), fileName_, lineNo);
    };
    for (;;) {
        line.clear();
        int c;
        // Reads one line of any length byte by byte; a last line without a line end still counts,
        // and the loop stops only at end of file with nothing read.
        while ((c = std::fgetc(f)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF && line.empty())
            break;
        ++lineNo;
        // lineNo also counts comment lines, so the reported number is the line in the file; the
        // length check happens before the comment is cut.
        if (line.size() > MAX_LINE)
            return malformed();
        if (!line.empty() && line[0] == '#')
            continue;
        // Everything from "#" on is dropped, which is why addPackedEntry refuses "#" in a pattern
        // or directory.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::vector<String> fields;
        std::size_t from = 0;
        // Splits on each single tab, so "a\t\tPACKED\td" gives "a", an empty field, "PACKED" and
        // "d", and the kind is read from the empty field.
        for (;;) {
            const std::size_t tab = line.find('\t', from);
            const std::string field =
                line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
            fields.emplace_back(field.c_str());
            if (tab == std::string::npos)
                break;
            from = tab + 1;
        }
        auto has = [&](std::size_t i) { return fields.size() > i && !fields[i].isNull(); };
        if (!has(0) || !has(1))
            return malformed();
        const String kind = fields[1].toUpper();
        const LRegExp pattern(fields[0]);
        // Fields past the ones a kind needs are ignored; for ROUNDROBIN the file holds size then
        // directories, while the constructor takes directories then size.
        if (kind == "PACKED" && has(2))
            entries_.push_back(std::make_unique<PackedEntry>(pattern, fields[2]));
        else if (kind == "RANGED" && has(2))
            entries_.push_back(std::make_unique<RangedEntry>(pattern, fields[2]));
        else if (kind == "ROUNDROBIN" && has(2) && has(3))
            entries_.push_back(std::make_unique<RoundRobinEntry>(pattern, fields[3], fields[2]));
        else
            return malformed();
    }
    std::fclose(f);
    // The entries now match the file, so the destructor will not rewrite it.
    modified_ = false;
}

void PhysLayout::store()
{
    if (!modified_ || !ok_)
        return;
    const std::string target = toCharPtr(fileName_);
    const std::size_t slash = target.rfind('/');
    // "/a/b.lay" gives dir "/a" and base "b.lay"; "/b.lay" gives dir "/"; "b.lay" gives dir ".".
    const std::string dir =
        slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // A new file of our own beside the old one (never a file someone placed
    // there under the name we chose).
    std::string temp;
    int fd = -1;
    // Each name carries the pid and the attempt number; O_EXCL refuses a name that exists, so up
    // to 100 names are tried, and any error other than EEXIST stops at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = dir + "/." + base + ".new." + std::to_string(::getpid()) + "." +
               std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // Removes the temporary file only if this call created it; the target is untouched on every
    // failure path before the rename.
    auto fail = [&] {
        if (fd >= 0)
            ::unlink(temp.c_str());
        error(libMsg("CANTOPENFILE"), fileName_);
    };
    if (fd < 0)
        return fail();
    struct stat old {};
    // Without an old file, the new one keeps 0666 as reduced by the umask.
    if (::stat(target.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    std::FILE *f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        return fail();
    }
    for (const auto &e : entries_)
        e->store(f);
    // fflush, the stream's error flag and fsync must all succeed, so the rename never installs a
    // file whose content is not on disk.
    const bool written = std::fflush(f) == 0 && !std::ferror(f) && ::fsync(fd) == 0;
    if (std::fclose(f) != 0 || !written)
        return fail();
    if (detail::layoutBeforeRename != nullptr)
        detail::layoutBeforeRename();
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail();
    // The rename itself reaches the disk with the directory.
    if (const UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d)
        ::fsync(d.get());
    modified_ = false;
}

PhysLayoutEntry *PhysLayout::find(const String &name, int32 start)
{
    // A negative start searches from the first entry.
    for (int32 i = start < 0 ? 0 : start; i < nEntries(); ++i)
        if (entries_[static_cast<std::size_t>(i)]->belongsTo(name))
            return entries_[static_cast<std::size_t>(i)].get();
    return nullptr;
}

namespace {

// Whether a text of the given field can be written and read back unchanged.
bool writable(const String &s, const char *forbidden)
{
    // Otherwise every character is compared with each forbidden one.
    if (s.isNull() || s.isHigh())
        return false;
    for (const char *p = toCharPtr(s); *p != '\0'; ++p)
        for (const char *q = forbidden; *q != '\0'; ++q)
            if (*p == *q)
                return false;
    return true;
}

}  // namespace

void PhysLayout::addPackedEntry(const String &pattern, const String &dir, const String &suffix)
{
    // A tab, a line break or "#" would change the line when it is read back;
    // "," and ":" separate directories in the other kinds.
    if (!writable(pattern, "\t\n\r#"))
        error(libMsg("BADLAYOUTTEXT"), fileName_, pattern);
    if (!writable(dir, "\t\n\r#,:"))
        error(libMsg("BADLAYOUTTEXT"), fileName_, dir);
    auto e = std::make_unique<PackedEntry>(LRegExp(pattern), dir);
    if (!suffix.isNull())
        e->dirSuffix(suffix);
    entries_.push_back(std::move(e));
    modified_ = true;
}

PhysLayoutEntry *PhysLayout::entry(int32 i)
{
    // Fatal for an index outside 0..nEntries()-1.
    if (i < 0 || i >= nEntries())
        libMsg("OUTOFBOUNDS")(i, 0, nEntries() - 1).fatalError();
    return entries_[static_cast<std::size_t>(i)].get();
}

void PhysLayout::delEntry(int32 i)
{
    // Called only for its bounds check.
    entry(i);
    entries_.erase(entries_.begin() + i);
    modified_ = true;
}

}  // namespace kv
