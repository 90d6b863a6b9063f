// configfile.cpp
//    Reading, searching and rewriting server descriptions.
#include "velmoria/dbconn/configfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kfound/basic/report.h"
#include "kfound/misc/environ.h"
#include "kfound/misc/smallfile.h"
#include "kfound/msgtable/message.h"
#include "kfound/msgtable/msgfile.h"

namespace kv {

namespace {

// The description keys in sorted order with their token numbers.
struct KeyEntry {
    const char *key;
    ConfigFile::Token token;
};
constexpr KeyEntry KEYS[] = {
    {"backup", 22},
    {"cachepagesize", 32},
    {"cachesize", 0},
    {"ckpointfreq", 1},
    {"ckpointlowbound", 2},
    {"ckpointupbound", 3},
    {"corruptiontolerant", 4},
    {"dbase", 20},
    {"diskconfiguration", 31},
    {"handleversions", 5},
    {"hkeepingmsgbound", 6},
    {"host", 7},
    {"journalbuffer", 8},
    {"journaldir", 9},
    {"journalflushfreq", 23},
    {"locks", 10},
    {"locksperclient", 11},
    {"lockunifybound", 12},
    {"lockunifypercent", 30},
    {"lockwait", 25},
    {"maturetime", 27},
    {"maxattachsperclient", 29},
    {"mirroring", 21},
    {"namespaces", 13},
    {"nextschemaid", 14},
    {"notifies", 15},
    {"objectrepository", 28},
    {"pendlocknotiftime", 26},
    {"profilefile", 33},
    {"profilefrequency", 34},
    {"runlogfile", 16},
    {"schemas", 17},
    {"serverid", 18},
    {"statefile", 19},
    {"transtimeout", 24},
};
// The longest line the readers of a description take whole (the server reads
// them the same way); the rest of a longer line reads as a line of its own.
constexpr std::size_t LINE_PIECE = 2047;

constexpr ConfigFile::Token T_HOST = 7, T_NAMESPACES = 13, T_OBJREPOSITORY = 28, T_SCHEMAS = 17,
                            T_SERVERID = 18;

ConfigFile::Token tokenOf(const std::string &lowerKey)
{
    const KeyEntry *end = KEYS + sizeof KEYS / sizeof KEYS[0];
    const KeyEntry *e =
        std::lower_bound(KEYS, end, lowerKey, [](const KeyEntry &k, const std::string &s) {
            return std::strcmp(k.key, s.c_str()) < 0;
        });
    return e != end && lowerKey == e->key ? e->token : -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

String toKString(const std::string &s)
{
    return s.empty() ? String() : String(s.c_str(), static_cast<int32>(s.size()));
}

std::string toStd(const String &s)
{
    return s.isNull() || s.isHigh() ? std::string()
                                    : std::string(toCharPtr(s), static_cast<size_t>(s.length()));
}

// The comma entries of a schema list.
std::vector<std::string> entries(const String &list)
{
    std::vector<std::string> out;
    if (list.isNull() || list.isHigh())
        return out;
    std::string s = toStd(list);
    size_t from = 0;
    for (;;) {
        size_t comma = s.find(',', from);
        out.push_back(
            s.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find(':')); }

[[noreturn]] void noDescriptor()
{
    error(libMsg("CLOSE012FILESPROBLEM"));
    std::abort();  // error() does not return; this only tells the compiler
}

// A server id as the server itself reads it: a whole C integer (decimal,
// 0x hex or 0 octal) in the signed or unsigned 32-bit range, keeping the
// bits.  Anything less strict would give a mistyped id the keys of another
// server, and a request meant for this one would reach that one.
bool parseServerId(const std::string &text, int32 &id)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    id = static_cast<int32>(static_cast<uint32>(v));
    return true;
}

}  // namespace

std::vector<String> serversList()
{
    std::vector<String> out;
    const char *v = readEnvVar("SERVERS");
    if (v == nullptr)
        return out;
    const char *p = v;
    for (;;) {
        const char *semi = std::strchr(p, ';');
        size_t n = semi != nullptr ? static_cast<size_t>(semi - p) : std::strlen(p);
        if (n == 0)
            break;
        out.push_back(String(p, static_cast<int32>(std::min<size_t>(n, 65535))));
        if (semi == nullptr)
            break;
        p = semi + 1;
    }
    return out;
}

ConfigFile::ConfigFile(char type_, const String &host_) : type(type_), host(host_) {}

void ConfigFile::clear()
{
    fileName = String();
    serverId = 0;
    type = 0;
    host = String();
    nschs = 0;
    schemas = String();
    modified = false;
    nameSpace = false;
    objRepository = String();
    others.clear();
    schemaLine_ = 0;
}

String ConfigFile::descriptionPath(const String &name, char type)
{
    const char *root = readEnvVar("VELMORIA");
    String path = String(root != nullptr ? root : "") + "/servers/" + name;
    path += type == 'r' ? ".rsv" : ".sv";
    return path;
}

bool ConfigFile::read(const String &name, char type_)
{
    if (type_ == 0) {
        if (read(name, 'i'))
            return true;
        return read(name, 'r');
    }
    KV_ASSERT(type_ == 'i' || type_ == 'r');
    clear();
    type = type_;
    if (readFile(descriptionPath(name, type_)))
        return true;
    fileName = String();
    return false;
}

bool ConfigFile::readFile(const String &path)
{
    std::string text;
    switch (readSmallFile(toCharPtr(path), text)) {
    case SmallFile::ok: break;
    case SmallFile::cannotOpen:
        if (errno == EMFILE || errno == ENFILE)
            noDescriptor();
        return false;
    case SmallFile::notRegular: error(libMsg("CNFNOTREGULAR"), path); return false;
    case SmallFile::tooLarge:
        error(libMsg("CNFTOOLARGE"), path, static_cast<int32>(SMALL_FILE_MAX));
        return false;
    case SmallFile::readError:
        error(libMsg("CNFREADERR"), path, String(std::strerror(errno)));
        return false;
    }
    char t = type;
    clear();
    type = t;
    fileName = path;
    // A line is taken in pieces of at most LINE_PIECE characters; each piece
    // counts as a line of its own, and ends at a NUL byte.
    int32 lineNo = 0;
    bool goesOn = false;        // the previous piece was not the end of its line
    bool previousKept = false;  // ... and it is the last of the kept lines
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end =
            std::min(nl == std::string::npos ? text.size() : nl, at + LINE_PIECE);
        std::string line = text.substr(at, end - at);
        line.resize(std::strlen(line.c_str()));
        ++lineNo;
        const std::size_t kept = others.size();
        parseLine(line, lineNo);
        const bool keptNow = others.size() == kept + 1;
        // A kept line goes back whole: split at the piece boundary, a long
        // comment would come back with its tail as a line of text.
        if (keptNow && goesOn && previousKept) {
            others[kept - 1] += others.back();
            others.pop_back();
        }
        previousKept = keptNow;
        goesOn = end < text.size() && text[end] != '\n';
        at = end < text.size() && text[end] == '\n' ? end + 1 : end;
    }
    modified = false;
    return true;
}

void ConfigFile::parseLine(const std::string &line, int32 lineNo)
{
    if (line.empty() || line[0] == '#' || trimmed(line).empty()) {
        others.push_back(line);
        return;
    }
    size_t tab = line.find('\t');
    std::string key = trimmed(line.substr(0, tab));
    if (key.empty())
        error(libMsg("CNFMALFORMED3"), fileName, lineNo);
    String value;
    if (tab != std::string::npos)
        value = toKString(trimmed(line.substr(line.rfind('\t') + 1)));
    std::string lower = key;
    for (char &c : lower)
        c = static_cast<char>(toLowerCase(c));
    Token tok = tokenOf(lower);
    String kkey = toKString(key);
    switch (tok) {
    case T_SERVERID:
        if (value.isNull())
            error(libMsg("CNFMALFORMED1"), fileName, kkey, lineNo);
        if (!parseServerId(toStd(value), serverId))
            error(libMsg("CNFBADID"), fileName, kkey, lineNo, value);
        if (type != 'i')
            others.push_back(line);
        return;
    case T_HOST:
        if (type == 'r')
            host = value;
        else
            others.push_back(line);
        return;
    case T_SCHEMAS:
    case T_NAMESPACES:
        // One list per description: a second would silently replace or
        // merge into the first.
        if (schemaLine_ != 0)
            error(libMsg("CNFREPEATED"), fileName, kkey, lineNo, schemaLine_);
        schemaLine_ = lineNo;
        addSchemaList(value, tok == T_NAMESPACES);
        return;
    case T_OBJREPOSITORY:
        objRepository = value;
        if (type != 'i')
            others.push_back(line);
        return;
    default:
        others.push_back(line);
        resolveOthers(tok, kkey, value, lineNo);
        return;
    }
}

void ConfigFile::addSchemaList(const String &value, bool asNameSpace)
{
    nameSpace = asNameSpace;
    if (value.isNull())
        return;
    KV_ASSERT(nschs == 0);
    nschs += value.count(',') + 1;
    if (!schemas.isNull())
        schemas += ",";
    schemas += value;
}

void ConfigFile::resolveOthers(Token, const String &, const String &, int32) {}

void ConfigFile::storeOthers(std::FILE *f)
{
    for (const std::string &line : others)
        std::fprintf(f, "%s\n", line.c_str());
}

String ConfigFile::getServerName() const
{
    std::string path = toStd(fileName);
    std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return toKString(last.substr(0, last.find('.')));
}

String ConfigFile::getSchName(int32 i) const
{
    std::vector<std::string> e = entries(schemas);
    if (i < 0 || static_cast<size_t>(i) >= e.size())
        return String();
    return toKString(nameOf(e[static_cast<size_t>(i)]));
}

bool ConfigFile::findSchema(const String &name) const
{
    std::string n = toStd(name);
    for (const std::string &e : entries(schemas))
        if (nameOf(e) == n)
            return true;
    return false;
}

bool ConfigFile::setObjectRepository(const String &repository) const
{
    return objRepository == repository;
}

bool ConfigFile::store()
{
    if (fileName.isNull())
        return false;
    if (!modified)
        return true;
    std::string lines;
    auto line = [&lines](const char *key, const std::string &value) {
        const std::string l = std::string(key) + "\t\t" + value;
        lines += l + '\n';
        return l.size() <= LINE_PIECE;
    };
    bool fits = true;
    if (type == 'i')
        fits = line("ServerId", std::to_string(serverId)) && fits;
    if (type == 'r')
        fits = line("Host", toStd(host)) && fits;
    // A namespace list must stay one: writing it back as "Schemas" would
    // change how the server's schemas are reached.
    fits = line(nameSpace ? "NameSpaces" : "Schemas", toStd(schemas)) && fits;
    std::string head;
    head.swap(lines);
    if (type == 'i')
        fits = line("ObjectRepository", toStd(objRepository)) && fits;
    std::string tail;
    tail.swap(lines);
    // A longer line would be read back cut, with an entry torn in two and
    // the rest taken for a line of its own: the old file is kept instead.
    if (!fits)
        return false;

    // A description reached through a symbolic link is rewritten where the
    // link points, and the link stays.
    std::string path = toStd(fileName);
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    // The temporary file sits beside the description so that the rename
    // stays on one file system.  One left by a killed process of the same
    // number is ours to replace; a link placed under its name is not
    // followed.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            noDescriptor();
        return false;
    }
    // The new file keeps the owner and the mode of the old one: the server
    // may run under another account, and a description only its group may
    // read must not become readable by everyone.  Only root (or a member of
    // the group) may give a file away; otherwise it stays the writer's.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ::fchmod(fd, old.st_mode & 07777);
    }
    std::FILE *f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    std::fputs(head.c_str(), f);
    storeOthers(f);
    std::fputs(tail.c_str(), f);
    bool ok = std::fflush(f) == 0 && !std::ferror(f) && ::fsync(fd) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    modified = false;
    return true;
}

bool ConfigFile::delSchema(const String &name)
{
    if (fileName.isNull() || schemas.isNull())
        return false;
    std::string n = toStd(name);
    std::string kept;
    int32 removed = 0;
    for (const std::string &e : entries(schemas)) {
        if (nameOf(e) == n) {
            ++removed;
            continue;
        }
        if (!kept.empty())
            kept += ",";
        kept += e;
    }
    if (removed == 0)
        return false;
    // A name listed more than once leaves with all its entries.
    KV_ASSERT(nschs >= removed);
    nschs -= removed;
    schemas = toKString(kept);
    modified = true;
    return true;
}

bool DbConfigFile::findServer(const String &name, bool checkList, char type_)
{
    if (!checkList) {
        if (name.isNull())
            return false;
        return read(name, type_);
    }
    std::vector<String> list = serversList();
    if (name.isNull()) {
        if (list.empty())
            error(libMsg("NOSVINSERVERS"));
        return read(list.front(), type_);
    }
    if (std::find(list.begin(), list.end(), name) == list.end())
        error(libMsg("SVNOTINSERVERS"), name);
    return read(name, type_);
}

bool DbConfigFile::find(const String &schema, char type_)
{
    std::vector<String> list = serversList();
    if (schema.isNull())
        return !list.empty() && read(list.front(), type_);
    for (const String &server : list)
        if (read(server, type_) && findSchema(schema))
            return true;
    fileName = String();
    return false;
}

String DbConfigFile::accessiblesServers()
{
    String out;
    for (const String &s : serversList()) {
        if (!out.isNull())
            out += "\t";
        out += s;
    }
    return out;
}

bool DbConfigFile::addSchema(const String &name)
{
    if (fileName.isNull())
        return false;
    char ty = type;
    KV_ASSERT(ty == 'r');
    std::vector<std::string> list = entries(schemas);
    if (std::find(list.begin(), list.end(), toStd(name)) == list.end()) {
        if (!schemas.isNull())
            schemas += ",";
        schemas += name;
        ++nschs;
        modified = true;
    }
    return store();
}

bool DbConfigFile::delSchema(const String &name)
{
    if (fileName.isNull())
        return false;
    char ty = type;
    KV_ASSERT(ty == 'r');
    const bool r = ConfigFile::delSchema(name);
    const bool stored = store();
    return r && stored;
}

}  // namespace kv
